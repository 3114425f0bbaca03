# The real program whose data folder is on a read-only mount.
gw_add_test(tst_e2e_readonlydata SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_readonlydata.cpp
            LIBS gw_engine gw_app gw_testprogram
            LABELS e2e TIMEOUT 120)
add_dependencies(tst_e2e_readonlydata gravelwick)
