# A new destination for an NZB whose files are placed or being placed: real
# RAR sets extracted by the real worker, the real clean-up, then the move.
gw_add_test(tst_destinationmove SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_destinationmove.cpp
            LIBS gw_downloads_ui gw_postprocess gw_resources gw_testprogram gw_testlog gw_testfiles
                 gw_testfixtures gw_testsmallfs
            LABELS gui TIMEOUT 240)
