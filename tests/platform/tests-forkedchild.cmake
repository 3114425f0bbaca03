# Children of a fork that die with the thread that forked them.
gw_add_test(tst_forkedchildguard SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_forkedchildguard.cpp
            LIBS gw_platform LABELS unit TIMEOUT 60)
