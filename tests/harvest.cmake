kestrix_add_test(harvest_tests
  harvest_ahead_test.cpp
  harvest_candidate_test.cpp
  harvest_download_file_test.cpp
  harvest_events_test.cpp
  harvest_failures_test.cpp
  harvest_folder_test.cpp
  harvest_pass_test.cpp
  harvest_run_test.cpp
  harvest_seen_urls_test.cpp)
target_link_libraries(harvest_tests PRIVATE harvest fetch test_support)
