# The web browser page as the window wires it, against loopback pages: the
# address line, marker links reaching the search and movies tabs, an NZB
# from a page reaching the download list, favourites and options, and the
# tabs restored after a restart.
gw_add_test(tst_mainwindowweb SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindowweb.cpp
            LIBS gw_testwindow gw_test_http gw_test_nntp gw_testheldsync LABELS gui)
