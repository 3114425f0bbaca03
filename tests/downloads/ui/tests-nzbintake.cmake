# NZB intake on its roads, against the real engine objects (not started) in
# a program folder of its own; the download dialog answered by the test.
gw_add_test(tst_nzbintake SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_nzbintake.cpp
            LIBS gw_downloads_ui gw_downloads gw_engine gw_app gw_resources gw_testprograminstances gw_testheldsync
            LABELS gui)
