# A private INN for the end-to-end tests: started once before every test
# that names the fixture "inn", stopped after the last one. The ports and
# the test CA are in ${PROJECT_BINARY_DIR}/inn-testbed.env (see InnTestbed).
add_test(NAME inn_start COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/inn/fixture.sh start
         ${PROJECT_BINARY_DIR}/inn-testbed.env)
set_tests_properties(inn_start PROPERTIES FIXTURES_SETUP inn LABELS e2e TIMEOUT 120)
add_test(NAME inn_stop COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/inn/fixture.sh stop
         ${PROJECT_BINARY_DIR}/inn-testbed.env)
set_tests_properties(inn_stop PROPERTIES FIXTURES_CLEANUP inn LABELS e2e TIMEOUT 120)

gw_add_test(tst_e2e_nntp SOURCES tst_e2e_nntp.cpp LIBS gw_engine gw_test_nntp gw_testrecords LABELS e2e FIXTURES inn TIMEOUT 300)
