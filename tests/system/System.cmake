# The system tests drive the real server binary: they link the protocol client and learn the server's path
# from a compile definition; building them builds the server first.
include(${CMAKE_CURRENT_LIST_DIR}/support/SystemSupport.cmake)
target_link_libraries(system_tests PRIVATE vorlheim_system_support)
if(TARGET vorlheim-server)
  add_dependencies(system_tests vorlheim-server)
  target_compile_definitions(system_tests PRIVATE VORLHEIM_SERVER_PATH="$<TARGET_FILE:vorlheim-server>")
else()
  target_compile_definitions(system_tests PRIVATE VORLHEIM_SERVER_PATH="")
endif()
