# The browser's tabs, page frame and downloads against loopback pages: titles,
# middle-click closing, new-window and marker links, refused schemes, the
# page script's site, 401 logins, certificates, and files pages lead to.
gw_add_test(tst_browsertabs SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_browsertabs.cpp
            LIBS gw_web_ui gw_search_ui gw_test_http gw_test_nntp gw_testprograminstances LABELS gui)
gw_add_test(tst_browserdownloads SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_browserdownloads.cpp
            LIBS gw_web_ui gw_test_http gw_testprograminstances gw_testheldsync gw_testsmallfs LABELS gui)
gw_add_test(tst_webdialogs SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_webdialogs.cpp
            LIBS gw_web_ui gw_testprograminstances LABELS gui)
