# The real program started on a program folder whose files were damaged
# between two runs: settings restored from their last good copy and the
# user told, bad values at their defaults, unreadable records kept and named.
gw_add_test(tst_e2e_damaged SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_damaged.cpp
            LIBS gw_engine gw_app Qt5::Network LABELS e2e TIMEOUT 300)
add_dependencies(tst_e2e_damaged gravelwick)
