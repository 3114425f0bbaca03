# A positioned write that a test can hold, fail or cut short (header-only).
add_library(gw_testwrites INTERFACE)
target_include_directories(gw_testwrites INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(gw_testwrites INTERFACE Qt5::Core)
