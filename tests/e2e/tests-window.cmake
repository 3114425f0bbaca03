# The real program as a user starts it: a later start hands it an NZB and an
# empty message, kill -TERM during the download from the private INN closes
# it with the queue saved, and a restart keeps the same queue.
gw_add_test(tst_e2e_window SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_window.cpp
            LIBS gw_engine gw_app gw_test_nntp Qt5::Network LABELS e2e FIXTURES inn TIMEOUT 300)
add_dependencies(tst_e2e_window gravelwick)
# The real program downloads, repairs, extracts and cleans up an NZB given
# on its command line, from the private INN; a clean post is taken from what
# was verified and extracted while it downloaded.
gw_add_test(tst_e2e_program SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_program.cpp
            LIBS gw_postprocess gw_engine gw_app gw_testfixtures gw_test_nntp Qt5::Network LABELS e2e FIXTURES inn TIMEOUT 300)
add_dependencies(tst_e2e_program gravelwick)
