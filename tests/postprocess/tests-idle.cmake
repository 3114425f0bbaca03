# Idle workers sleep until work or a stop comes: wake-ups of an idle engine.
gw_add_test(tst_idlewaits SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_idlewaits.cpp LIBS gw_postprocess LABELS unit)
