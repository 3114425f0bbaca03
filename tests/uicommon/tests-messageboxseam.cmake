# The seam every message box and folder chooser goes through, offscreen.
gw_add_test(tst_messageboxseam SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_messageboxseam.cpp
            LIBS gw_uicommon LABELS gui)
