# The download list's commands as the window wires them: menu, buttons and
# keys reach the commands, and the commands reach the manager and the store.
gw_add_test(tst_mainwindowdownloadcommands SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindowdownloadcommands.cpp
            LIBS gw_testwindow LABELS gui)
set_property(TARGET tst_mainwindowdownloadcommands PROPERTY AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/src/dialogs/ui)
