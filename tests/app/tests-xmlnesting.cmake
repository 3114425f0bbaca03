gw_add_test(tst_xmlnesting SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_xmlnesting.cpp LIBS gw_app LABELS unit)
