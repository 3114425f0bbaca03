# The server dialog's connection test thread against the private INN.
gw_add_test(tst_e2e_testconnection SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_testconnection.cpp
            LIBS gw_servers gw_engine gw_test_nntp LABELS e2e FIXTURES inn TIMEOUT 120)
