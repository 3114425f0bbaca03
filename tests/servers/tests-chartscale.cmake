# The speed chart's settings, limit computation and rounding.
gw_add_test(tst_chartxyscale SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_chartxyscale.cpp LIBS gw_servers)
