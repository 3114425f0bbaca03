# The post-processing journal kept beside an NZB's working folder.
gw_add_test(tst_jobjournal
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_jobjournal.cpp
    LIBS gw_engine
    LABELS unit
    TIMEOUT 120)
