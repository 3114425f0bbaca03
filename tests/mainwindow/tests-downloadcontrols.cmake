# The window's download controls, free-space labels and NZB intake roads
# wired through the window, with a recording engine, offscreen.
gw_add_test(tst_mainwindowdownloadcontrols SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindowdownloadcontrols.cpp
            LIBS gw_testwindow LABELS gui)
