# The window's speed chart as the window configures it.
gw_add_test(tst_mainwindowserverschart SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindowserverschart.cpp
            LIBS gw_mainwindow LABELS gui)
