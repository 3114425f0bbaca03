gw_add_test(tst_startup SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_startup.cpp
            LIBS gw_startup gw_engine gw_app gw_testfiles gw_testprogram gw_testrecords LABELS unit)
