# Shared RAR functions, split-set joiners and the unsplit worker.
gw_add_test(tst_rarfunctions SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_rarfunctions.cpp
            LIBS gw_postprocess gw_testfixtures LABELS e2e TIMEOUT 180)
gw_add_test(tst_splitjoin SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_splitjoin.cpp
            LIBS gw_postprocess gw_testfixtures LABELS unit TIMEOUT 120)
gw_add_test(tst_threadunsplit SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_threadunsplit.cpp
            LIBS gw_postprocess gw_testfixtures LABELS unit TIMEOUT 120)
gw_add_test(tst_splitstream SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_splitstream.cpp
            LIBS gw_postprocess gw_testfixtures LABELS e2e TIMEOUT 120)
gw_add_test(tst_workerjobqueue SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_workerjobqueue.cpp
            LIBS gw_postprocess LABELS unit TIMEOUT 120)
