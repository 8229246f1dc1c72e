find_package(Qt6 REQUIRED COMPONENTS Test)

kestrix_add_test(app_window_tests app_test_main.cpp app_window_test.cpp)
target_link_libraries(app_window_tests PRIVATE window Qt6::Test)

kestrix_add_test(app_run_log_tests app_test_main.cpp app_run_log_test.cpp)
target_link_libraries(app_run_log_tests PRIVATE window Qt6::Test)

# The window's events, and runs started from it against a loopback site.
kestrix_add_test(app_events_tests app_test_main.cpp app_events_test.cpp)
target_link_libraries(app_events_tests PRIVATE window test_support Qt6::Test)

# Where the run folders go: beside the program, else in the Pictures
# folder, found also without HOME.
kestrix_add_test(app_runs_folder_tests app_test_main.cpp app_runs_folder_test.cpp)
target_link_libraries(app_runs_folder_tests PRIVATE window)

# Closing the window and the signals that end the program.
kestrix_add_test(app_closing_tests app_test_main.cpp app_closing_test.cpp)
target_link_libraries(app_closing_tests PRIVATE window)

kestrix_add_test(app_picture_tests app_test_main.cpp app_picture_test.cpp)
target_link_libraries(app_picture_tests PRIVATE window)

# Starts the real program on a virtual X display of its own.
kestrix_add_test(app_start_tests app_start_test.cpp)
target_compile_definitions(app_start_tests PRIVATE KESTRIX_PROGRAM="$<TARGET_FILE:kestrix>")
add_dependencies(app_start_tests kestrix)

# The real program where no window system can be reached.
kestrix_add_test(app_no_display_tests app_no_display_test.cpp)
target_compile_definitions(app_no_display_tests PRIVATE KESTRIX_PROGRAM="$<TARGET_FILE:kestrix>")
target_include_directories(app_no_display_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
add_dependencies(app_no_display_tests kestrix)
