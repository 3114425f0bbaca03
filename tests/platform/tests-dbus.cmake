# The D-Bus layers against a private dbus-daemon (and python-dbusmock's logind).
gw_add_test(tst_logindpower SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_logindpower.cpp
            LIBS gw_platform gw_privatebus LABELS e2e TIMEOUT 120)
gw_add_test(tst_launcherentryprogress SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_launcherentryprogress.cpp
            LIBS gw_platform gw_privatebus LABELS e2e TIMEOUT 60)
