# The e-mail group's rules and its test mail, offscreen, against the fake
# SMTP server.
gw_add_test(tst_mailsettingspage SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mailsettingspage.cpp
            LIBS gw_dialogs_ui gw_uicommon gw_testprogram gw_test_nntp LABELS gui)
