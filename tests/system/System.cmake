# The system tests drive the real server binary through the protocol client library, which knows the
# server's path; building them builds the server first.
include(${CMAKE_CURRENT_LIST_DIR}/support/SystemSupport.cmake)
target_link_libraries(system_tests PRIVATE vorlheim_system_support)
