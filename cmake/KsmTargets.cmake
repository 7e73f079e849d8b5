# ksm_folder_library(<target> FOLDERS <dir>... [DEPS <folder lib>...] [FILES <file>...]
#                    [EXCLUDE <file>...] [LINKS <extra lib>...])
# One static library per source folder; the sources are globbed so that a new
# header/source pair needs no edit here. DEPS are the folder libraries below
# this one: the folders depend on each other in one direction only, so plain
# link order resolves every symbol. FILES adds sources of another folder and
# EXCLUDE drops sources (both relative to the project).
function(ksm_folder_library target)
  cmake_parse_arguments(A "" "" "FOLDERS;DEPS;FILES;EXCLUDE;LINKS" ${ARGN})
  set(srcs)
  foreach(dir ${A_FOLDERS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      "${PROJECT_SOURCE_DIR}/${dir}/*.cpp" "${PROJECT_SOURCE_DIR}/${dir}/*.h")
    list(APPEND srcs ${found})
  endforeach()
  foreach(f ${A_EXCLUDE})
    list(REMOVE_ITEM srcs "${PROJECT_SOURCE_DIR}/${f}")
  endforeach()
  foreach(f ${A_FILES})
    list(APPEND srcs "${PROJECT_SOURCE_DIR}/${f}")
  endforeach()
  if(NOT srcs)
    set(srcs "${PROJECT_SOURCE_DIR}/cmake/juce_unit.cpp")
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${target} PUBLIC ${A_DEPS} ksm_juce ${A_LINKS})
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# ksm_test(<name> SOURCES <file>... LIBS <folder lib>...)
# A GoogleTest executable whose cases CTest runs one by one. It links the
# folder libraries it names and what lies below them, so a suite builds without
# the folders above the ones it uses.
function(ksm_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  if(NOT A_LIBS)
    message(FATAL_ERROR "ksm_test(${name}): name the folder libraries in LIBS")
  endif()
  target_link_libraries(${name} PRIVATE ksm_testsupport ${A_LIBS})
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  include(GoogleTest)
  # Labelled with the suite's name, so that a build of some suites can run just those.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT 300 LABELS ${name})
endfunction()
