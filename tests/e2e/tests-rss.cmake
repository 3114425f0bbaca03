# The real program polls a feed from a loopback HTTP server: the items reach
# the database and the page, and a restart keeps them once.
gw_add_test(tst_e2e_rss SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_rss.cpp
            LIBS gw_rss gw_engine gw_app gw_test_nntp Qt5::Network Qt5::Sql LABELS e2e TIMEOUT 300)
target_include_directories(tst_e2e_rss PRIVATE ${PROJECT_SOURCE_DIR}/tests/rss)
add_dependencies(tst_e2e_rss gravelwick)
