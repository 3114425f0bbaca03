# The server dialog (checks, ports, nicknames, counter, connection test
# against the fake server) and the first-run wizard, offscreen.
gw_add_test(tst_dialogservermanagement SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dialogservermanagement.cpp
            LIBS gw_servers_ui gw_servers gw_uicommon gw_engine gw_app gw_test_nntp gw_testscreenshot
            LABELS gui TIMEOUT 180)
gw_add_test(tst_dialogwizard SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dialogwizard.cpp
            LIBS gw_servers_ui gw_servers gw_uicommon gw_engine gw_app LABELS gui)
# The tests reach the forms' widgets by their names.
set_property(TARGET tst_dialogservermanagement tst_dialogwizard PROPERTY AUTOUIC_SEARCH_PATHS
             ${PROJECT_SOURCE_DIR}/src/servers/ui)
