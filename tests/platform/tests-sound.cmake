gw_add_test(tst_soundplayer SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_soundplayer.cpp LIBS gw_platform_media gw_platform gw_testlog LABELS unit)
