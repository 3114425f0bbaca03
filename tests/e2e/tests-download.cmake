# Whole downloads through the download manager with the real decoders from
# the private INN of the "inn" fixture: plain, TLS and with a login.
gw_add_test(tst_e2e_download SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_download.cpp
            LIBS gw_postprocess gw_engine gw_test_nntp Qt5::Network
            LABELS e2e FIXTURES inn TIMEOUT 300)
