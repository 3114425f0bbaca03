gw_add_test(tst_sizeformat SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_sizeformat.cpp
            LIBS gw_uicommon LABELS unit)
