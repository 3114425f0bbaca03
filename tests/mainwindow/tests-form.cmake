# The main window's designer form and the images every form names, offscreen.
gw_add_test(tst_mainwindowform SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindowform.cpp
            LIBS gw_mainwindow LABELS gui)
