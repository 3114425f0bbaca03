# Mail and proxy passwords in the configuration file: encrypted when no
# keyring runs, in a keyring (a fake here) otherwise, clear values migrated.
gw_add_test(tst_configsecrets SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_configsecrets.cpp
            LIBS gw_app gw_testfiles gw_testprogram Qt5::Xml LABELS unit)
