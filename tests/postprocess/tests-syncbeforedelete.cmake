# Joined and extracted files on the disk before their sources go; the disk's
# sync made to fail for chosen files. Real sets made by rar at test time.
gw_add_test(tst_syncbeforedelete SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_syncbeforedelete.cpp
            LIBS gw_postprocess gw_testfixtures gw_testfailedsync LABELS e2e TIMEOUT 300)
