# The real program fed broken NZBs and damaged articles from a loopback
# server: clear errors, no failure told as a success, the user's files kept.
gw_add_test(tst_e2e_badinput SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_badinput.cpp
            LIBS gw_engine gw_app gw_testfixtures gw_testfiles gw_testprogram gw_test_nntp gw_testyenc gw_testfixtures Qt5::Network
            LABELS e2e TIMEOUT 300)
add_dependencies(tst_e2e_badinput gravelwick)
