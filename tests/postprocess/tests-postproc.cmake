# PAR2, RAR extraction and clean-up workers; real par2 and rar run here.
gw_add_test(tst_parinterface SOURCES tst_parinterface.cpp LIBS gw_platform gw_testfixtures LABELS e2e TIMEOUT 180)
gw_add_test(tst_threadparity SOURCES tst_threadparity.cpp LIBS gw_postprocess gw_testfixtures
            LABELS e2e TIMEOUT 240)
gw_add_test(tst_threadunrar SOURCES tst_threadunrar.cpp LIBS gw_postprocess gw_testfixtures
            LABELS e2e TIMEOUT 240)
gw_add_test(tst_threadclean SOURCES tst_threadclean.cpp LIBS gw_postprocess gw_testfixtures
            LABELS e2e TIMEOUT 120)
