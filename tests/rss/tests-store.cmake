# The SQLite store, the configuration store's RSS operations and the command thread.
gw_add_test(tst_rssstore SOURCES tst_rssstore.cpp RssTestStore.h RssOutsideLock.h LIBS gw_rss gw_testlog gw_testsmallfs)
gw_add_test(tst_rsscommandthread SOURCES tst_rsscommandthread.cpp RssTestStore.h RssOutsideLock.h LIBS gw_rss)
gw_add_test(tst_rssinsertthread SOURCES tst_rssinsertthread.cpp RssTestStore.h RssOutsideLock.h LIBS gw_rss)
gw_add_test(tst_rsssql SOURCES tst_rsssql.cpp LIBS gw_rss)
