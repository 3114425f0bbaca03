# A log destination that keeps the lines, for tests that read the log (header-only).
add_library(gw_testlog INTERFACE)
target_include_directories(gw_testlog INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(gw_testlog INTERFACE gw_QsLog)
