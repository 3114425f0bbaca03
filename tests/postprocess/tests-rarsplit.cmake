# Shared RAR functions, split-set joiners and the unsplit worker.
gw_add_test(tst_rarfunctions SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_rarfunctions.cpp
            LIBS gw_postprocess gw_testfixtures LABELS e2e TIMEOUT 180)
