# The tool bar's Settings action: the dialog opens modally and its OK is
# applied to the running program.
gw_add_test(tst_mainwindowsettings SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindowsettings.cpp
            LIBS gw_testwindow LABELS gui)
set_property(TARGET tst_mainwindowsettings PROPERTY AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/src/dialogs/ui)
