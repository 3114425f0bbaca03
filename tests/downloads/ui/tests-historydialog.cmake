# The NZB history window on real history files, and its popup calendar,
# offscreen, in a program folder of their own.
gw_add_test(tst_dialoghistorynzb SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dialoghistorynzb.cpp
            LIBS gw_downloads_ui gw_downloads gw_uicommon gw_engine gw_app gw_resources gw_testheldsync
            LABELS gui)
set_property(TARGET tst_dialoghistorynzb PROPERTY AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/src/downloads/ui)
gw_add_test(tst_popupcalendar SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_popupcalendar.cpp
            LIBS gw_downloads_ui gw_resources LABELS gui)
