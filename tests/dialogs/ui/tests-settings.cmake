# The settings dialog's mappings and text cleaning, without a dialog.
gw_add_test(tst_settingsrules SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_settingsrules.cpp LIBS gw_dialogs_ui)
# The settings dialog offscreen, against a program folder of its own.
gw_add_test(tst_dialogsettings SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dialogsettings.cpp
            LIBS gw_dialogs_ui gw_uicommon gw_app gw_resources gw_test_nntp gw_testheldsync LABELS gui)
# The test reaches the form's widgets by their names.
set_property(TARGET tst_dialogsettings PROPERTY AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/src/dialogs/ui)
