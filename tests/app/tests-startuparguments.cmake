gw_add_test(tst_startuparguments SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_startuparguments.cpp
            LIBS gw_app gw_testfiles LABELS unit)
