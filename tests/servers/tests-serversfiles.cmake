# The servers export file and the previous version's servers file with its
# password helper (stand-in scripts and the real one).
gw_add_test(tst_serversexportfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_serversexportfile.cpp LIBS gw_servers)
gw_add_test(tst_oldserversfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_oldserversfile.cpp LIBS gw_servers)
add_dependencies(tst_oldserversfile MigrateFromOldGravelwick)
