# The real program killed with SIGKILL at points of a download from the
# private INN, then started again: the NZB ends whole and nothing is left over.
gw_add_test(tst_e2e_crash SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_crash.cpp
            LIBS gw_engine gw_app gw_testfixtures gw_testprogram gw_test_nntp Qt5::Network
            LABELS e2e FIXTURES inn TIMEOUT 400)
add_dependencies(tst_e2e_crash gravelwick gw_test_synchold)
