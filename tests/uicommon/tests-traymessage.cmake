# The one road of tray messages: outside text shown as plain text.
gw_add_test(tst_traymessage SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_traymessage.cpp
            LIBS gw_uicommon LABELS gui)
