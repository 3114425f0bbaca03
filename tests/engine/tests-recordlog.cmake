# The queue records' change log: replay, cut-short entries, kills, the writer.
gw_add_test(tst_recordlog SOURCES tst_recordlog.cpp LIBS gw_engine gw_testrecords gw_testfiles)
gw_add_test(tst_queueorder SOURCES tst_queueorder.cpp LIBS gw_engine gw_testrecords gw_testfiles)
