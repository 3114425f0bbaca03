# The window's shell with fake platform layers, a fake clock and a loopback
# HTTP server: timers, dispatcher, tray, priority, ticks and the alarm.
gw_add_test(tst_mainwindowshell SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindowshell.cpp
            LIBS gw_testwindow gw_test_http LABELS gui)
