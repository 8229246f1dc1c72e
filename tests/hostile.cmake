# Servers that misbehave on purpose, and fetches and whole runs against them.
find_package(Threads REQUIRED)

add_library(hostile_support STATIC hostile_servers.cpp)
target_include_directories(hostile_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(hostile_support PUBLIC common test_support Threads::Threads)

kestrix_add_test(hostile_fetch_tests hostile_fetch_test.cpp)
target_link_libraries(hostile_fetch_tests PRIVATE fetch hostile_support)

kestrix_add_test(hostile_run_tests hostile_run_test.cpp)
target_link_libraries(hostile_run_tests PRIVATE harvest fetch hostile_support)
