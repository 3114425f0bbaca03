# Extraction while downloading; sets made by rar and par2 at test time.
gw_add_test(tst_rarearlyextract SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_rarearlyextract.cpp
            LIBS gw_postprocess gw_testyenc gw_testfixtures LABELS e2e TIMEOUT 240)
