# kestrix-get's parts in-process.
kestrix_add_test(cli_options_tests cli_options_test.cpp)
target_link_libraries(cli_options_tests PRIVATE kestrix_cli)

# Whole runs of the real kestrix-get program.
kestrix_add_test(cli_run_tests cli_run_test.cpp)
target_link_libraries(cli_run_tests PRIVATE kestrix_cli test_support)
target_compile_definitions(cli_run_tests PRIVATE KESTRIX_GET="$<TARGET_FILE:kestrix-get>"
                                                KESTRIX_VERSION="${PROJECT_VERSION}")
add_dependencies(cli_run_tests kestrix-get)
