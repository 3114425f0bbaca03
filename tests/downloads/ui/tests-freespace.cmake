# The free-space guard: which volume holds a folder, the labels and the
# shortage (no widgets), then the status bar, pause and message box.
gw_add_test(tst_freespaceguard SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_freespaceguard.cpp
            LIBS gw_downloads_ui gw_downloads gw_testlog gw_testsmallfs LABELS gui)
