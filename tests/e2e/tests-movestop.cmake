# The real program killed while it moves a job's files to a new destination,
# then started again: the move goes on, or every file goes back.
gw_add_test(tst_e2e_movestop SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_movestop.cpp
            LIBS gw_engine gw_app gw_testfixtures gw_testprogram gw_testfiles
            LABELS e2e TIMEOUT 400)
add_dependencies(tst_e2e_movestop gravelwick gw_test_synchold)
