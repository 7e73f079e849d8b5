add_executable(kestrane-host "${PROJECT_SOURCE_DIR}/platform/host/kestrane-host.cpp")
target_link_libraries(kestrane-host PRIVATE ksm_host)
