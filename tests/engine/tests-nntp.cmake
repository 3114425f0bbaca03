# NNTP connection against the in-process fake server.
gw_add_test(tst_nntpconnection SOURCES tst_nntpconnection.cpp
            LIBS gw_engine gw_test_nntp gw_testrecords gw_testyenc gw_testwrites LABELS unit TIMEOUT 180)
gw_add_test(tst_proxyinstance SOURCES tst_proxyinstance.cpp LIBS gw_engine gw_testfixtures LABELS unit)
gw_add_test(tst_outputfilewriter SOURCES tst_outputfilewriter.cpp LIBS gw_engine gw_testfixtures LABELS unit)
gw_add_test(tst_partoutput SOURCES tst_partoutput.cpp LIBS gw_engine gw_testwrites gw_testfixtures LABELS unit)
gw_add_test(tst_speedsampler SOURCES tst_speedsampler.cpp LIBS gw_engine gw_test_nntp LABELS unit)
# How many requests a connection keeps in flight.
gw_add_test(tst_pipelinedepth SOURCES tst_pipelinedepth.cpp LIBS gw_engine LABELS unit)
# The first connection to a server opening alone.
gw_add_test(tst_connectgate SOURCES tst_connectgate.cpp LIBS gw_engine LABELS unit)
# Idle connections dropped from the main thread.
gw_add_test(tst_idleconnectiondrops SOURCES tst_idleconnectiondrops.cpp LIBS gw_engine LABELS unit)
