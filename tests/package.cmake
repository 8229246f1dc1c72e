# The files of the installed program besides the programs themselves: its
# desktop and AppStream metadata, the manual page and bash completion.
add_test(NAME package_metadata
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_metadata_test.sh $<TARGET_FILE:kestrix-get>
          ${CMAKE_BINARY_DIR}/dist/org.kestrix.kestrix.metainfo.xml ${CMAKE_SOURCE_DIR}/app/kestrix.desktop
          ${CMAKE_BINARY_DIR}/dist/kestrix-get.1 $<$<BOOL:${KESTRIX_WITH_APP}>:${CMAKE_BINARY_DIR}/dist/kestrix.1>)
add_test(NAME package_completion
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_completion_test.sh
          ${CMAKE_SOURCE_DIR}/dist/kestrix-get.bash-completion $<TARGET_FILE:kestrix-get>)
# 77: kestrix-get is not built in this build folder.
set_tests_properties(package_metadata package_completion PROPERTIES SKIP_RETURN_CODE 77)
