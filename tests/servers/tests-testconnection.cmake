# The connection test thread against the fake NNTP server, and the trusted
# certificates kept beside the server records.
gw_add_test(tst_threadtestconnection SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_threadtestconnection.cpp
            LIBS gw_servers gw_engine gw_test_nntp LABELS unit TIMEOUT 120)
gw_add_test(tst_serverpins SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_serverpins.cpp
            LIBS gw_servers gw_engine gw_testrecords LABELS unit)
