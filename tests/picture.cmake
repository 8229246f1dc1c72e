# The picture pass: its reading of pages, and whole runs of kestrix-get on
# loopback with it, without it, and with a stand-in browser.
kestrix_add_test(picture_tests
  picture_pass_test.cpp
  picture_run_test.cpp)
target_link_libraries(picture_tests PRIVATE harvest fetch kestrix_cli test_support)
