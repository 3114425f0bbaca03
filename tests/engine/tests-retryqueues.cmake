# The per-server retry queues of the download manager, on their own.
gw_add_test(tst_retryqueues
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_retryqueues.cpp
    LIBS gw_engine
    LABELS unit)
