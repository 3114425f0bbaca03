# The screenshot writer: pages, menus and the tray menu, offscreen.
gw_add_test(tst_pagescreenshots SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_pagescreenshots.cpp
            LIBS gw_mainwindow LABELS gui)
