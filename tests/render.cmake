# Rendered pages: the browser process, escaped links, and
# whole runs (kestrix-get's included) with a browser, without and with a
# hanging one.
kestrix_add_test(render_tests
  render_page_test.cpp
  render_run_test.cpp
  render_unescape_test.cpp)
target_link_libraries(render_tests PRIVATE harvest fetch render kestrix_cli test_support)
