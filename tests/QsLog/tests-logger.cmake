gw_add_test(tst_qslog SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_qslog.cpp LIBS gw_QsLog gw_testsmallfs LABELS unit)
