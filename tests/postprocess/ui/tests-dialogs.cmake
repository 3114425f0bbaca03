# The preview choice dialog, offscreen.
gw_add_test(tst_dialogstreamingchoice SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dialogstreamingchoice.cpp
            LIBS gw_postprocess_ui LABELS gui)
# The manual repair, extraction and join dialog, offscreen, with par2 and rar.
gw_add_test(tst_dialogmanualrepairextract SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dialogmanualrepairextract.cpp
            LIBS gw_postprocess_ui gw_uicommon gw_testfixtures LABELS gui e2e TIMEOUT 300)
