# The servers panel where it meets the window: the settings dialog's servers
# import, export and association, a servers file on the command line, the
# server dialog through the table, the wizard, the ticks and the keep-awake log.
gw_add_test(tst_mainwindowservers SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindowservers.cpp
            LIBS gw_testwindow gw_testlog gw_testheldsync LABELS gui)
# The test reaches the dialogs' widgets by their names.
set_property(TARGET tst_mainwindowservers PROPERTY AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/src/dialogs/ui
                                                                        ${PROJECT_SOURCE_DIR}/src/servers/ui)
