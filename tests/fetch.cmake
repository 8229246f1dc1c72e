kestrix_add_test(fetch_tests
  fetch_binder_test.cpp
  fetch_cookie_test.cpp
  fetch_exchange_test.cpp
  fetch_failure_test.cpp
  fetch_frozen_connection_test.cpp
  fetch_layer_shutdown_test.cpp
  fetch_limits_test.cpp
  fetch_memory_file_test.cpp
  fetch_redirect_tls_test.cpp
  fetch_stream_test.cpp)
target_link_libraries(fetch_tests PRIVATE fetch test_support)
