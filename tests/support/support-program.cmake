# A configuration store in a program folder of the test's own (header-only).
add_library(gw_testprogram INTERFACE)
target_include_directories(gw_testprogram INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(gw_testprogram INTERFACE gw_app)
