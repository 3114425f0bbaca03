gw_add_test(tst_htmlentitydecoder SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_htmlentitydecoder.cpp
            LIBS gw_search LABELS unit)
gw_add_test(tst_searchsortkeys SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_searchsortkeys.cpp
            LIBS gw_search LABELS unit)
gw_add_test(tst_binsearch SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_binsearch.cpp
            LIBS gw_search gw_test_http gw_testheldsync gw_testsmallfs LABELS unit)
gw_add_test(tst_nzbindex SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_nzbindex.cpp
            LIBS gw_search gw_test_http LABELS unit)
gw_add_test(tst_nzbcc SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_nzbcc.cpp
            LIBS gw_search gw_test_http LABELS unit)
gw_add_test(tst_networkaccessmanager SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_networkaccessmanager.cpp
            LIBS gw_search gw_test_http gw_test_nntp ZLIB::ZLIB LABELS unit)
gw_add_test(tst_yabsearch SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_yabsearch.cpp
            LIBS gw_search gw_test_http gw_testheldsync LABELS unit)
