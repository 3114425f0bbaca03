# Removal of finished downloads' files on a thread of its own.
gw_add_test(tst_deferredremoval SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_deferredremoval.cpp
            LIBS gw_platform LABELS unit)
