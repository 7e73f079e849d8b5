# ksm_folder_library(<target> FOLDERS <dir>... [LINKS <extra lib>...] [EXCLUDE <regex>])
# One static library per source folder; the sources are globbed so that a new
# header/source pair needs no edit here.
function(ksm_folder_library target)
  cmake_parse_arguments(A "" "EXCLUDE" "FOLDERS;LINKS" ${ARGN})
  set(srcs)
  foreach(dir ${A_FOLDERS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      "${PROJECT_SOURCE_DIR}/${dir}/*.cpp" "${PROJECT_SOURCE_DIR}/${dir}/*.h")
    list(APPEND srcs ${found})
  endforeach()
  if(A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${A_EXCLUDE}")
  endif()
  if(NOT srcs)
    set(srcs "${PROJECT_SOURCE_DIR}/cmake/juce_unit.cpp")
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${target} PUBLIC ksm_juce ${A_LINKS})
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  set_property(GLOBAL APPEND PROPERTY KSM_FOLDER_LIBS ${target})
endfunction()

# ksm_test(<name> SOURCES <file>... LIBS <folder lib>...)
# A GoogleTest executable whose cases CTest runs one by one. It links only the
# folder libraries it names (as one rescanned group), so a suite builds without
# the folders it does not use.
function(ksm_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  if(NOT A_LIBS)
    message(FATAL_ERROR "ksm_test(${name}): name the folder libraries in LIBS")
  endif()
  list(JOIN A_LIBS "," group)
  target_link_libraries(${name} PRIVATE ksm_testsupport "$<LINK_GROUP:RESCAN,${group}>" ksm_juce)
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT 300)
endfunction()
