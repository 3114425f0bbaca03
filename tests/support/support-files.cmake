# Whole-file writes and reads for tests that compare file contents (header-only).
add_library(gw_testfiles INTERFACE)
target_include_directories(gw_testfiles INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(gw_testfiles INTERFACE Qt5::Core)
