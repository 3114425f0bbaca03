# The window of a program whose folder cannot be written (a read-only mount):
# its layout is kept in the per-user data folder, offscreen.
gw_add_test(tst_mainwindowreadonly SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindowreadonly.cpp
            LIBS gw_testwindow LABELS gui)
