# The watched folder as the window starts, updates and stops it, and the
# download list's column dialog, offscreen with a recording engine.
gw_add_test(tst_mainwindowwatchedfolder SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindowwatchedfolder.cpp
            LIBS gw_testwindow LABELS gui)
set_property(TARGET tst_mainwindowwatchedfolder PROPERTY AUTOUIC_SEARCH_PATHS
             ${PROJECT_SOURCE_DIR}/src/dialogs/ui ${PROJECT_SOURCE_DIR}/src/downloads/ui)
