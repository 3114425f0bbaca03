# The window's preview and extraction commands reach their slots, offscreen.
gw_add_test(tst_mainwindowpreviewextract SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindowpreviewextract.cpp
            LIBS gw_testwindow LABELS gui)
