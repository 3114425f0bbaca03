# The about box, the what's-new pages and the change log, offscreen.
gw_add_test(tst_dialoginfo SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dialoginfo.cpp
            LIBS gw_dialogs_ui gw_uicommon gw_testfiles LABELS gui)
set_property(TARGET tst_dialoginfo PROPERTY AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/src/dialogs/ui)
