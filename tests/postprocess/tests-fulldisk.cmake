# The file decoder on a full working folder (a small tmpfs filled to the byte).
gw_add_test(tst_decoderfulldisk SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_decoderfulldisk.cpp
            LIBS gw_postprocess gw_testyenc gw_testfixtures gw_testsmallfs LABELS unit)
