# The program's instances in a test's own folders, the window's faked
# platform layers and dialog pictures (header-only; a test links what it uses).
add_library(gw_testprograminstances INTERFACE)
target_include_directories(gw_testprograminstances INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(gw_testprograminstances INTERFACE gw_engine gw_uicommon)
add_library(gw_testwindow INTERFACE)
target_include_directories(gw_testwindow INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(gw_testwindow INTERFACE gw_mainwindow gw_platformfakes gw_testprograminstances)
add_library(gw_testscreenshot INTERFACE)
target_include_directories(gw_testscreenshot INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(gw_testscreenshot INTERFACE Qt5::Widgets Qt5::Test)
