# The close of the main window (decision, stop and save), termination
# signals, and the command line and messages through the window, offscreen.
gw_add_test(tst_mainwindowclose SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindowclose.cpp
            LIBS gw_mainwindow gw_testrecords gw_testlog LABELS gui)
