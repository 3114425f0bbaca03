# The search page as the window wires it, against loopback sites: engine
# states, history, all-sites tabs, and fetched NZBs reaching intake.
gw_add_test(tst_mainwindowsearch SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindowsearch.cpp
            LIBS gw_testwindow gw_test_http gw_testheldsync LABELS gui)
