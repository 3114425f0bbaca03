# Preloaded into a real program process: holds it at the first sync of a named
# file, or at a write into a named folder, until the test kills it.
add_library(gw_test_synchold MODULE ${CMAKE_CURRENT_LIST_DIR}/SyncHold.c)
target_link_libraries(gw_test_synchold PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(gw_test_synchold PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
