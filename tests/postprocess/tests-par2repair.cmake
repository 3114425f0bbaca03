# Our own PAR2 repair: the GF(2^16) kernels, and repairs of sets made by par2
# compared with what par2 does with the same damage.
gw_add_test(tst_gf16region SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_gf16region.cpp LIBS gw_postprocess
            LABELS unit TIMEOUT 60)
gw_add_test(tst_par2repairer SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_par2repairer.cpp
            LIBS gw_postprocess gw_testfixtures gw_testsmallfs LABELS e2e TIMEOUT 300)
gw_add_test(tst_par2solver SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_par2solver.cpp LIBS gw_postprocess
            LABELS unit TIMEOUT 60)
gw_add_test(tst_par2workerpool SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_par2workerpool.cpp LIBS gw_postprocess
            LABELS unit TIMEOUT 60)
