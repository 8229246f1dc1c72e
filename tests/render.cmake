# Rendered pages: the browser process, the links it adds, escaped links.
kestrix_add_test(render_tests
  render_links_test.cpp
  render_page_test.cpp
  render_unescape_test.cpp)
target_link_libraries(render_tests PRIVATE harvest fetch fetch_test_support)
