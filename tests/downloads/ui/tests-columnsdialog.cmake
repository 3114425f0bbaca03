# The download list's column dialog offscreen, against a configuration file
# of its own.
gw_add_test(tst_dialoghideshowcolumns SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dialoghideshowcolumns.cpp
            LIBS gw_downloads_ui gw_uicommon gw_resources gw_app gw_testscreenshot LABELS gui)
# The test reaches the form's widgets by their names.
set_property(TARGET tst_dialoghideshowcolumns PROPERTY AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/src/downloads/ui)
