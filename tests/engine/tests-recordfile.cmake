# Record writes on a full disk: a real small file system and a step-by-step seam.
gw_add_test(tst_recordfile SOURCES tst_recordfile.cpp LIBS gw_engine gw_testfiles gw_testsmallfs)
