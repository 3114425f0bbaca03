# The movies tab and the picture wall as the window wires them.
gw_add_test(tst_mainwindowmovies SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindowmovies.cpp
            LIBS gw_testwindow gw_test_http LABELS gui)
