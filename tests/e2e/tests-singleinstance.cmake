# Two real processes of the program: the running instance and later starts.
gw_add_test(tst_singleinstance SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_singleinstance.cpp
            LIBS gw_testfiles LABELS e2e TIMEOUT 240)
add_dependencies(tst_singleinstance gravelwick)
