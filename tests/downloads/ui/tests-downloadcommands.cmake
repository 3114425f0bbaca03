# The download list's context menu and its enabling, the ordering and state
# commands, deletion, renaming, destination and open-folder, with the real
# manager and the queue records read back by a fresh store.
gw_add_test(tst_downloadlistcommands SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_downloadlistcommands.cpp
            LIBS gw_downloads_ui gw_resources gw_testprogram gw_testlog LABELS gui)
