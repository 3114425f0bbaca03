gw_add_test(tst_localpeer SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_localpeer.cpp LIBS gw_platform LABELS unit TIMEOUT 120)
gw_add_test(tst_systempriority SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_systempriority.cpp LIBS gw_platform LABELS unit)
gw_add_test(tst_singleapplication SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_singleapplication.cpp LIBS gw_platform_ui
            LABELS unit TIMEOUT 120)
