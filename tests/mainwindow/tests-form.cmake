# The main window's designer form and the images every form names, offscreen.
gw_add_test(tst_mainwindowform SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindowform.cpp
            LIBS gw_mainwindow LABELS gui)
# The test builds the form itself, on a bare window.
set_property(TARGET tst_mainwindowform PROPERTY AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/src/mainwindow)
