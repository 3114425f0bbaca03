# PAR2 packet reader and verification while downloading; sets made by par2.
gw_add_test(tst_par2packetreader SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_par2packetreader.cpp
            LIBS gw_postprocess gw_testfixtures LABELS e2e TIMEOUT 120)
gw_add_test(tst_par2liveverify SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_par2liveverify.cpp
            LIBS gw_postprocess gw_testyenc gw_testfixtures LABELS e2e TIMEOUT 240)
