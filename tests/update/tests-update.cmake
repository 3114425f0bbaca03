gw_add_test(tst_updateversion SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_updateversion.cpp
            LIBS gw_update LABELS unit)
gw_add_test(tst_versioncheck SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_versioncheck.cpp
            LIBS gw_update gw_test_http gw_test_nntp LABELS unit)
gw_add_test(tst_updatedownload SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_updatedownload.cpp
            LIBS gw_update gw_test_http gw_test_nntp gw_testheldsync LABELS unit)
gw_add_test(tst_internetwatch SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_internetwatch.cpp
            LIBS gw_update gw_test_http LABELS unit)
