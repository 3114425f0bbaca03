# A small tmpfs that tests fill to the byte (header-only; needs root to mount).
add_library(gw_testsmallfs INTERFACE)
target_include_directories(gw_testsmallfs INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(gw_testsmallfs INTERFACE Qt5::Core)
