# The download manager when a disk fills: a full cache pauses instead of
# retrying, and files the decoders could not write wait for Play.
gw_add_test(tst_managerfulldisk
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_managerfulldisk.cpp
    LIBS gw_engine gw_test_nntp gw_testrecords gw_testsmallfs gw_testyenc gw_testfiles gw_testwrites Qt5::Network
    LABELS unit
    TIMEOUT 120)
