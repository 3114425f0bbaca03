# The speed chart drawn offscreen: grid, curve, filled area and redraws on
# model changes.
gw_add_test(tst_chartxy SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_chartxy.cpp LIBS gw_servers_ui gw_resources LABELS gui)
