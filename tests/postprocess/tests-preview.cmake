# Video preview thread on real RAR sets (rar runs here).
gw_add_test(tst_threadstreamunrar SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_threadstreamunrar.cpp
            LIBS gw_postprocess gw_testfixtures LABELS e2e TIMEOUT 300)
