# The log viewer offscreen, on log files written by the program's logger.
gw_add_test(tst_dialoglogs SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dialoglogs.cpp
            LIBS gw_dialogs_ui gw_uicommon gw_app gw_QsLog gw_testfiles gw_testprogram gw_resources
            gw_testscreenshot gw_testheldsync LABELS gui)
set_property(TARGET tst_dialoglogs PROPERTY AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/src/dialogs/ui)
