# Names taken from outside: subjects' quoted parts, safe file names and paths.
gw_add_test(tst_safenames SOURCES tst_safenames.cpp LIBS gw_engine)
gw_add_test(tst_nzbnames SOURCES tst_nzbnames.cpp LIBS gw_engine)
gw_add_test(tst_downloadorder SOURCES tst_downloadorder.cpp LIBS gw_engine)
gw_add_test(tst_outputnames SOURCES tst_outputnames.cpp LIBS gw_engine gw_testyenc)
