# The NZB history store: save, load, list and rename of ".gwz" entries in a
# program folder of its own (no widgets).
gw_add_test(tst_historystore SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_historystore.cpp
            LIBS gw_downloads gw_engine gw_app LABELS unit)
