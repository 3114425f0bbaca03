gw_add_test(tst_configurationfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_configurationfile.cpp
            LIBS gw_app gw_testfiles Qt5::Xml LABELS unit)
gw_add_test(tst_schedule SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_schedule.cpp
            LIBS gw_app LABELS unit)
gw_add_test(tst_housekeeping SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_housekeeping.cpp
            LIBS gw_app gw_testfiles LABELS unit)
