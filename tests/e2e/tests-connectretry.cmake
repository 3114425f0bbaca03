# The real program against a loopback server that rejects its login.
gw_add_test(tst_e2e_connectretry SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_connectretry.cpp
            LIBS gw_engine gw_app gw_testfixtures gw_testprogram gw_test_nntp Qt5::Network
            LABELS e2e TIMEOUT 120)
add_dependencies(tst_e2e_connectretry gravelwick)
