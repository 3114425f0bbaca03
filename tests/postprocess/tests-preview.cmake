# Video preview thread on real RAR sets (rar runs here).
gw_add_test(tst_threadstreamunrar SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_threadstreamunrar.cpp
            LIBS gw_postprocess gw_testfixtures LABELS e2e TIMEOUT 300)
# The preview choice dialog, offscreen.
gw_add_test(tst_dialogstreamingchoice SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dialogstreamingchoice.cpp
            LIBS gw_postprocess_ui LABELS gui)
# The manual repair, extraction and join dialog, offscreen, with par2 and rar.
gw_add_test(tst_dialogmanualrepairextract SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dialogmanualrepairextract.cpp
            LIBS gw_postprocess_ui gw_testfixtures LABELS gui e2e TIMEOUT 300)
