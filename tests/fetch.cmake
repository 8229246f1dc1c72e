find_package(PkgConfig REQUIRED)
pkg_check_modules(KESTRIX_FETCH_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(OpenSSL REQUIRED)
find_package(Threads REQUIRED)

# Loopback servers and sites, a loopback proxy and a test certificate
# authority; the fetch, harvest, program and hostile tests share them.
add_library(fetch_test_support STATIC
  support/fetch_servers.cpp support/fetch_tls.cpp support/loopback_site.cpp)
target_include_directories(fetch_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(fetch_test_support PUBLIC
  common PkgConfig::KESTRIX_FETCH_HTTPLIB OpenSSL::SSL OpenSSL::Crypto Threads::Threads)

kestrix_add_test(fetch_tests
  fetch_binder_test.cpp
  fetch_cookie_test.cpp
  fetch_exchange_test.cpp
  fetch_limits_test.cpp
  fetch_memory_file_test.cpp
  fetch_redirect_tls_test.cpp
  fetch_stream_test.cpp)
target_link_libraries(fetch_tests PRIVATE fetch fetch_test_support)
