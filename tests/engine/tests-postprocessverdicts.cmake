# What a post-processing run found about an NZB's files, and the outcome it gives.
gw_add_test(tst_postprocessverdicts
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_postprocessverdicts.cpp
    LIBS gw_engine
    LABELS unit
    TIMEOUT 60)
