# Connections left idle are dropped by the main thread; work that comes
# later connects again and downloads from the private INN, plain and TLS.
gw_add_test(tst_e2e_idledrop SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_idledrop.cpp
            LIBS gw_postprocess gw_engine gw_test_nntp Qt5::Network
            LABELS e2e FIXTURES inn TIMEOUT 300)
