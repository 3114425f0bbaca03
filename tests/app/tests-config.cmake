gw_add_test(tst_configurationfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_configurationfile.cpp
            LIBS gw_app gw_testfiles gw_testprogram Qt5::Xml LABELS unit)
gw_add_test(tst_schedule SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_schedule.cpp
            LIBS gw_app gw_testprogram LABELS unit)
gw_add_test(tst_housekeeping SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_housekeeping.cpp
            LIBS gw_app gw_testfiles gw_testprogram LABELS unit)
