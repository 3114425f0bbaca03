# The servers import and export dialog and its two flows, offscreen, with the
# boxes and file choosers answered through the seam.
gw_add_test(tst_dialogimportexportservers SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dialogimportexportservers.cpp
            LIBS gw_servers_ui gw_servers gw_uicommon gw_resources gw_testscreenshot gw_testheldsync LABELS gui)
# The test reaches the form's widgets by their names.
set_property(TARGET tst_dialogimportexportservers PROPERTY AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/src/servers/ui)
