gw_add_test(tst_framesearchresults SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_framesearchresults.cpp
            LIBS gw_search_ui gw_test_http LABELS gui)
