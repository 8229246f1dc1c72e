# Runs the real kestrix-get program, and its parts in-process.
kestrix_add_test(cli_tests cli_test.cpp)
target_link_libraries(cli_tests PRIVATE kestrix_cli test_support)
target_compile_definitions(cli_tests PRIVATE KESTRIX_GET="$<TARGET_FILE:kestrix-get>"
                                            KESTRIX_VERSION="${PROJECT_VERSION}")
add_dependencies(cli_tests kestrix-get)
