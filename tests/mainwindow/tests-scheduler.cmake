# The window's scheduler and end-of-downloads commands, the Help menu's
# boxes and the "-launchnzb" association, with fakes and a fixed clock.
gw_add_test(tst_mainwindowscheduler SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindowscheduler.cpp
            LIBS gw_testwindow LABELS gui)
set_property(TARGET tst_mainwindowscheduler PROPERTY AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/src/dialogs/ui)
