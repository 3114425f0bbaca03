# The destination folders dialog and its entry dialog, driven through their
# widgets offscreen, against a store and configuration file of their own.
gw_add_test(tst_dialogdestinationfolders SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dialogdestinationfolders.cpp
            LIBS gw_downloads_ui gw_uicommon gw_app LABELS gui)
# The test reaches the forms' widgets by their names.
set_property(TARGET tst_dialogdestinationfolders PROPERTY AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/src/downloads/ui)
