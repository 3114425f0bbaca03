# The servers panel on bare widgets offscreen: table, warnings, start and
# stop with a stand-in engine, connection statuses and the import.
gw_add_test(tst_serverspanel SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_serverspanel.cpp
            LIBS gw_servers_ui gw_testlog gw_testheldsync LABELS gui)
