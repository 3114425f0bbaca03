# The real program with its destination, then its working folder, cache and
# queue records, on a small tmpfs that fills up: nothing is lost, nothing
# truncated is placed, the job never ends as a success or failure for lack
# of space, and once there is room a restart finishes it byte for byte.
gw_add_test(tst_e2e_fulldisk SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_fulldisk.cpp
            LIBS gw_engine gw_app gw_testfixtures gw_testfiles gw_test_nntp gw_testsmallfs Qt5::Network
            LABELS e2e FIXTURES inn TIMEOUT 600)
add_dependencies(tst_e2e_fulldisk gravelwick)
