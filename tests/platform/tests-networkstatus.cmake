# Qt's network-status watcher asked to look once.
gw_add_test(tst_networkstatuspoll SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_networkstatuspoll.cpp
            LIBS gw_platform Qt5::Network LABELS unit)
