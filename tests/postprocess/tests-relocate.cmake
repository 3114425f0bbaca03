# A move to a new destination killed half-way, then run again from its note.
gw_add_test(tst_relocateresume SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_relocateresume.cpp
            LIBS gw_postprocess gw_testfixtures LABELS unit TIMEOUT 120)
