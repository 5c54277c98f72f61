# Resources packed into the util test program, read through the packed-resource fallback as ":/packed/...".
qt_add_resources(util_tests util_test_resources
  PREFIX "/"
  BASE "${CMAKE_CURRENT_LIST_DIR}/resources"
  FILES
    "${CMAKE_CURRENT_LIST_DIR}/resources/packed/greeting.txt"
    "${CMAKE_CURRENT_LIST_DIR}/resources/packed/bytes.bin"
    "${CMAKE_CURRENT_LIST_DIR}/resources/packed/folder/inner.txt")
