# Termination signals turned into a Qt signal through a pipe.
gw_add_test(tst_terminationsignals SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_terminationsignals.cpp
            LIBS gw_platform LABELS unit)
