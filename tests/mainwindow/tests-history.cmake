# The NZB history entry of the Tools menu and the hand-over of a selection
# to intake, with a recording engine, offscreen.
gw_add_test(tst_mainwindowhistory SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindowhistory.cpp
            LIBS gw_testwindow LABELS gui)
