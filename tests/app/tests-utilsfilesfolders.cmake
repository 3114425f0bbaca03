gw_add_test(tst_utilsfilesfolders SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_utilsfilesfolders.cpp
            LIBS gw_app gw_testfiles LABELS unit)
