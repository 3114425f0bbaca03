gw_add_test(tst_schedulertick SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_schedulertick.cpp LIBS gw_shell LABELS unit)
gw_add_test(tst_endofdownloads SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_endofdownloads.cpp LIBS gw_shell LABELS unit)
gw_add_test(tst_closedecision SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_closedecision.cpp LIBS gw_shell LABELS unit)
gw_add_test(tst_commandlinehandler SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_commandlinehandler.cpp
            LIBS gw_shell gw_testlog LABELS unit)
gw_add_test(tst_prioritylevels SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_prioritylevels.cpp LIBS gw_shell LABELS unit)
