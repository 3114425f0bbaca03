# The servers panel in the window against the real engine and the private
# INN of the "inn" fixture: two servers started and one stopped, and the
# connection rows while an NZB downloads.
gw_add_test(tst_e2e_servers SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_servers.cpp
            LIBS gw_mainwindow gw_postprocess gw_engine gw_test_nntp gw_platformfakes Qt5::Network
            LABELS e2e FIXTURES inn TIMEOUT 240)
