# The wait box offscreen.
gw_add_test(tst_dialogwait SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dialogwait.cpp LIBS gw_dialogs_ui LABELS gui)
