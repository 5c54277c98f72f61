# The client side of the game protocol for the system tests and the load program: framing, message
# composition, blocking and non-blocking clients, the server as a child process, a strict XML check.
# It knows the path of the server binary and makes the server be built before it.
if(NOT TARGET vorlheim_system_support)
  set(support_dir "${PROJECT_SOURCE_DIR}/tests/system/support")
  add_library(vorlheim_system_support STATIC
    ${support_dir}/WireFraming.cpp
    ${support_dir}/WireDeframer.cpp
    ${support_dir}/WireMessage.cpp
    ${support_dir}/WireConnection.cpp
    ${support_dir}/WireClient.cpp
    ${support_dir}/GameMessages.cpp
    ${support_dir}/GamePlayer.cpp
    ${support_dir}/ServerProcess.cpp
    ${support_dir}/TemporaryFolder.cpp
    ${support_dir}/StrictXml.cpp
    ${support_dir}/SystemSettings.cpp)
  target_include_directories(vorlheim_system_support PUBLIC ${support_dir})
  target_link_libraries(vorlheim_system_support PUBLIC kavro_core)
  if(TARGET vorlheim-server)
    add_dependencies(vorlheim_system_support vorlheim-server)
    target_compile_definitions(vorlheim_system_support PRIVATE
      VORLHEIM_SERVER_PATH="$<TARGET_FILE:vorlheim-server>")
  endif()
endif()
