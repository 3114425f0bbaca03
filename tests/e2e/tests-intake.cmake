# The real program given a large NZB on its command line while later starts
# hand over more: they are queued in the order given.
gw_add_test(tst_e2e_intake SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_intake.cpp
            LIBS gw_engine gw_app Qt5::Network LABELS e2e TIMEOUT 240)
add_dependencies(tst_e2e_intake gravelwick)
