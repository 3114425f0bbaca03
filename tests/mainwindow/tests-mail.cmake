# The Logs menu entry: one kept log viewer, shown again after it was closed.
gw_add_test(tst_mainwindowmail SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindowmail.cpp
            LIBS gw_testwindow LABELS gui)
