# The pieces of an NNTP connection, each alone.
gw_add_test(tst_nntpcommands SOURCES tst_nntpcommands.cpp LIBS gw_engine LABELS unit)
gw_add_test(tst_nntpreplies SOURCES tst_nntpreplies.cpp LIBS gw_engine LABELS unit)
gw_add_test(tst_nntplinereader SOURCES tst_nntplinereader.cpp LIBS gw_engine LABELS unit TIMEOUT 120)
gw_add_test(tst_nntppipeline SOURCES tst_nntppipeline.cpp LIBS gw_engine LABELS unit)
