# The end of an NZB whose destination is full: the real clean-up on a small
# tmpfs, the row, the log, the queue record and the journal.
gw_add_test(tst_nzbendfulldisk SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_nzbendfulldisk.cpp
            LIBS gw_downloads_ui gw_resources gw_testprogram gw_testlog gw_testfiles gw_testsmallfs LABELS gui)
