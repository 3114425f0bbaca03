# Extraction while downloading; sets made by rar and par2 at test time.
gw_add_test(tst_rarearlyextract SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_rarearlyextract.cpp
            LIBS gw_postprocess gw_testyenc gw_testfixtures gw_testsmallfs LABELS e2e TIMEOUT 240)
# Stored sets unpacked by copies: the header reader and the early copies.
gw_add_test(tst_rarstorecopy SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_rarstorecopy.cpp
            LIBS gw_postprocess gw_testfixtures gw_testsmallfs LABELS e2e TIMEOUT 300)
# Extraction while downloading against a kill, look-alike folders and passwords.
gw_add_test(tst_rarearlyhostile SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_rarearlyhostile.cpp
            LIBS gw_postprocess gw_testfixtures LABELS e2e TIMEOUT 240)
