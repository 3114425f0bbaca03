# Placing a job's files beside the user's: renames, copies across file systems
# and what a killed copy leaves for the next run.
gw_add_test(tst_noreplacemove SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_noreplacemove.cpp
            LIBS gw_postprocess gw_testfixtures LABELS unit TIMEOUT 120)
