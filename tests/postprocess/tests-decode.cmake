# Article decoders, CRC-32 and the file decoder thread.
gw_add_test(tst_yenckernels SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_yenckernels.cpp
            LIBS gw_postprocess gw_testyenc LABELS unit)
gw_add_test(tst_nntpsegmentdecoder SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_nntpsegmentdecoder.cpp
            LIBS gw_postprocess gw_testyenc gw_testfixtures LABELS unit)
gw_add_test(tst_threadfiledecoder SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_threadfiledecoder.cpp
            LIBS gw_postprocess gw_testyenc gw_testfixtures LABELS unit)
gw_add_test(tst_threadfiledecoder_rar SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_threadfiledecoder_rar.cpp
            LIBS gw_postprocess gw_testyenc gw_testfixtures LABELS e2e)
gw_add_test(tst_decoderoads SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_decoderoads.cpp
            LIBS gw_postprocess gw_test_nntp gw_testyenc gw_testfixtures LABELS unit TIMEOUT 180)
