# The window's repaint cap, offscreen.
gw_add_test(tst_paintthrottle SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_paintthrottle.cpp
            LIBS gw_uicommon LABELS gui)
