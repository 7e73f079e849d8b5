# The JUCE modules are compiled exactly once, into ksm_juce; every other target
# links it and inherits its definitions and include folders.
add_library(ksm_juce STATIC "${CMAKE_CURRENT_LIST_DIR}/juce_unit.cpp")

target_link_libraries(ksm_juce PRIVATE
  juce::juce_core
  juce::juce_events
  juce::juce_data_structures
  juce::juce_graphics
  juce::juce_gui_basics
  juce::juce_gui_extra
  juce::juce_audio_basics
  juce::juce_audio_formats
  juce::juce_audio_processors
  juce::juce_dsp)

target_compile_definitions(ksm_juce PRIVATE
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_STANDALONE_APPLICATION=0
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_USE_FLAC=0
  JUCE_USE_OGGVORBIS=0
  JUCE_USE_MP3AUDIOFORMAT=0
  JUCE_USE_LAME_AUDIO_FORMAT=0
  JUCE_USE_WINDOWS_MEDIA_FORMAT=0
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
  JUCE_INCLUDE_PNGLIB_CODE=0
  JUCE_INCLUDE_JPEGLIB_CODE=0
  JUCE_INCLUDE_ZLIB_CODE=0
  JUCE_PLUGINHOST_VST=0
  JUCE_PLUGINHOST_VST3=0
  JUCE_PLUGINHOST_AU=0
  JUCE_PLUGINHOST_LADSPA=0
  JUCE_PLUGINHOST_LV2=0
  JUCE_PLUGINHOST_ARA=0
  JucePlugin_Enable_ARA=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_USE_XRANDR=0
  JUCE_USE_XINERAMA=0
  JUCE_USE_XCURSOR=0
  JUCE_USE_XSHM=0
  JUCE_USE_XRENDER=0
  JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

target_include_directories(ksm_juce SYSTEM PRIVATE /usr/include/freetype2)

# Re-export what the modules define so that users see the same configuration
# without compiling the module sources again.
target_compile_definitions(ksm_juce INTERFACE
  $<TARGET_PROPERTY:ksm_juce,COMPILE_DEFINITIONS>)
target_include_directories(ksm_juce SYSTEM INTERFACE
  $<TARGET_PROPERTY:ksm_juce,INCLUDE_DIRECTORIES>)

target_link_libraries(ksm_juce PUBLIC
  png jpeg z freetype fontconfig Threads::Threads dl rt)

set_target_properties(ksm_juce PROPERTIES CXX_VISIBILITY_PRESET default)
