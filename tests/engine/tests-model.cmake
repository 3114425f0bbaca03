# The NZB model, the NZB reader and writer, queue records and server records.
gw_add_test(tst_modelnzb SOURCES tst_modelnzb.cpp LIBS gw_engine gw_testlog)
gw_add_test(tst_modelparser SOURCES tst_modelparser.cpp LIBS gw_engine)
gw_add_test(tst_nzbfastreader SOURCES tst_nzbfastreader.cpp LIBS gw_engine)
gw_add_test(tst_nzborderfile SOURCES tst_nzborderfile.cpp LIBS gw_engine)
gw_add_test(tst_modelrecords SOURCES tst_modelrecords.cpp LIBS gw_startup gw_engine gw_testrecords gw_testfiles gw_testprogram)
gw_add_test(tst_modelservers SOURCES tst_modelservers.cpp LIBS gw_engine gw_testrecords gw_testfiles)
gw_add_test(tst_modelservercipher SOURCES tst_modelservercipher.cpp LIBS gw_engine gw_testrecords gw_testfiles LABELS e2e)
gw_add_test(tst_servercolor SOURCES tst_servercolor.cpp LIBS gw_engine Qt5::Gui)
