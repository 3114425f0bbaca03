gw_add_test(tst_autostart SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_autostart.cpp
            LIBS gw_platform gw_testfiles LABELS unit)
