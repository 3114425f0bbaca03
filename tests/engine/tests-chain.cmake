# Post-processing chain of the download manager, driven with fake workers.
gw_add_test(tst_chain
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_chain.cpp
    LIBS gw_engine
    LABELS unit
    TIMEOUT 60)
