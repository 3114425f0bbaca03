# The settings dialog's default folders for a program installed where it
# cannot write (its own process: the store is one per process).
gw_add_test(tst_dialogsettingsdefaults SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dialogsettingsdefaults.cpp
            LIBS gw_dialogs_ui gw_uicommon gw_app gw_resources LABELS gui)
set_property(TARGET tst_dialogsettingsdefaults PROPERTY AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/src/dialogs/ui)
