# The plug-in module: one shared library holding the plug-in's folder libraries
# (no host code), with the two Audio Unit entries exported. Nothing references
# the entries from inside, so the linker is told to keep them.
add_library(Kestrane SHARED "${PROJECT_SOURCE_DIR}/cmake/juce_unit.cpp")
target_link_libraries(Kestrane PRIVATE ksm_plugin)
target_link_options(Kestrane PRIVATE
  "LINKER:--undefined=KestraneAUFactory"
  "LINKER:--undefined=JuceAUFactory"
  "LINKER:--no-undefined")
set_target_properties(Kestrane PROPERTIES
  OUTPUT_NAME Kestrane
  LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/plugin")
