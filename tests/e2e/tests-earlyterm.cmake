# The real program sent SIGTERM while it starts: it closes as it does later.
gw_add_test(tst_e2e_earlyterm SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_earlyterm.cpp
            LIBS gw_engine gw_app gw_testprogram LABELS e2e TIMEOUT 180)
add_dependencies(tst_e2e_earlyterm gravelwick)
