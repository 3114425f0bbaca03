# Recovery slices asked for the missing articles of a download.
gw_add_test(tst_missingslices SOURCES tst_missingslices.cpp LIBS gw_engine gw_testyenc gw_testfixtures)
