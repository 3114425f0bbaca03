# Post-processing chain with the real PAR2, RAR and clean-up workers on sets
# made by par2 and rar; the last case downloads a damaged set from the
# private INN of the "inn" fixture and repairs it.
gw_add_test(tst_e2e_chain SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_chain.cpp
            LIBS gw_postprocess gw_engine gw_testfixtures gw_test_nntp Qt5::Network
            LABELS e2e FIXTURES inn TIMEOUT 400)
