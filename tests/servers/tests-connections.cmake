# The connection rows' bookkeeping and texts, without widgets.
gw_add_test(tst_connectionrows SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_connectionrows.cpp LIBS gw_servers)
