# Idle workers sleep until work or a stop comes: wake-ups of an idle engine.
gw_add_test(tst_idlewaits SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_idlewaits.cpp LIBS gw_postprocess LABELS unit)
# The manager's own timers after a job, and work that comes after idle.
gw_add_test(tst_engineidle SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_engineidle.cpp
            LIBS gw_postprocess gw_engine gw_test_nntp gw_testyenc LABELS unit TIMEOUT 120)
