# The NZB download dialog and the save of an NZB to disk, offscreen.
gw_add_test(tst_dialogdownloadnzb SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dialogdownloadnzb.cpp
            LIBS gw_downloads_ui gw_resources gw_testscreenshot gw_testheldsync LABELS gui)
