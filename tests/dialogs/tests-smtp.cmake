# The SMTP notifier against Debian's aiosmtpd on loopback (plain, STARTTLS,
# TLS with the test CA) and an in-process fake server for faults.
gw_add_test(tst_smtp SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_smtp.cpp
            LIBS gw_dialogs gw_test_nntp gw_testprogram LABELS e2e TIMEOUT 180)
