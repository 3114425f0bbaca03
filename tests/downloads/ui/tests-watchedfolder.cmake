# The watched-folder thread on real folders with short pauses (no widgets).
gw_add_test(tst_threadwatchedfolder SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_threadwatchedfolder.cpp
            LIBS gw_downloads gw_app LABELS unit)
