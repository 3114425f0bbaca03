# Download manager, connection threads and speed accounting against the fake
# NNTP server.
gw_add_test(tst_manager
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_manager.cpp
    LIBS gw_engine gw_test_nntp gw_testrecords Qt5::Network
    LABELS unit
    TIMEOUT 240)
# A close while the manager's thread is still starting its workers.
gw_add_test(tst_managershutdown SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_managershutdown.cpp LIBS gw_engine LABELS unit)
