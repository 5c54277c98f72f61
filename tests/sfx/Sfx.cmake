# The listening program of the sound tests (a process of its own: OpenAL Soft reads its driver settings once
# per process), and the packed resources of the streamed-sound tests as a binary resource file that a test
# registers and unregisters while it plays.
add_executable(sfx_listen ${CMAKE_CURRENT_LIST_DIR}/SfxListen.cpp)
target_link_libraries(sfx_listen PRIVATE kavro_sfx)
add_dependencies(sfx_tests sfx_listen)
target_compile_definitions(sfx_tests PRIVATE KAVRO_SFX_LISTEN="$<TARGET_FILE:sfx_listen>")

qt_add_binary_resources(sfx_test_resources ${CMAKE_CURRENT_LIST_DIR}/resources/sfx.qrc
  DESTINATION ${CMAKE_CURRENT_BINARY_DIR}/sfx-resources.rcc)
add_dependencies(sfx_tests sfx_test_resources)
target_compile_definitions(sfx_tests PRIVATE KAVRO_SFX_TEST_RCC="${CMAKE_CURRENT_BINARY_DIR}/sfx-resources.rcc")
