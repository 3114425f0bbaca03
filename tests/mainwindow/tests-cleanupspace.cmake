# A clean-up that finds the destination full, inside the window: the
# downloads pause, the reason is shown once, and Play runs it again.
gw_add_test(tst_mainwindowcleanupspace SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindowcleanupspace.cpp
            LIBS gw_testwindow gw_testsmallfs gw_testfiles LABELS gui)
