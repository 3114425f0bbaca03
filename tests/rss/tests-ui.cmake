# The RSS page's widgets over a real database and command thread.
gw_add_test(tst_rsspanel SOURCES tst_rsspanel.cpp RssTestStore.h RssOutsideLock.h LIBS gw_rss_ui gw_rss gw_resources gw_testsmallfs gw_test_http LABELS gui TIMEOUT 300)
# The test fills the dialogs' forms itself.
set_target_properties(tst_rsspanel PROPERTIES AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/src/rss/ui)
# The item table of the RSS page alone, over a real store.
gw_add_test(tst_rssresultstable SOURCES tst_rssresultstable.cpp RssTestStore.h LIBS gw_rss_ui gw_rss gw_resources LABELS gui)
