# The end-of-downloads dialog with an injected clock, against a store and
# configuration file of its own, reloaded by a fresh store.
gw_add_test(tst_dialogshutdown SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dialogshutdown.cpp
            LIBS gw_dialogs_ui gw_uicommon gw_app LABELS gui)
set_property(TARGET tst_dialogshutdown PROPERTY AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/src/dialogs/ui)
