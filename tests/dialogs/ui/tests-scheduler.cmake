# The weekly scheduler and its entry dialog, driven through their widgets
# offscreen against a store of their own.
gw_add_test(tst_dialogscheduler SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dialogscheduler.cpp
            LIBS gw_dialogs_ui gw_uicommon gw_app LABELS gui)
# The tests reach the forms' widgets by their names.
set_property(TARGET tst_dialogscheduler PROPERTY AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/src/dialogs/ui)
