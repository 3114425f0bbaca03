# The two destination menus of the window: their entries after updates, and
# what their entries do, with the file manager answered by the test.
gw_add_test(tst_mainwindowdestinations SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindowdestinations.cpp
            LIBS gw_testwindow LABELS gui)
