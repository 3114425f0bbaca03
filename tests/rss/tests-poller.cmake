# Feed polling against a loopback HTTP(S) server in Python, and the three
# threads on one database file at once.
gw_add_test(tst_rsspoller SOURCES tst_rsspoller.cpp RssTestStore.h RssFeedServer.h RssFetchCases.h RssOutsideLock.h PeakMemory.h
            LIBS gw_rss gw_search gw_test_nntp LABELS e2e TIMEOUT 300)
gw_add_test(tst_rssconcurrency SOURCES tst_rssconcurrency.cpp RssTestStore.h LIBS gw_rss TIMEOUT 300)
gw_add_test(tst_threadrss SOURCES tst_threadrss.cpp RssTestStore.h RssFeedServer.h RssFetchCases.h PeakMemory.h
            LIBS gw_rss gw_test_nntp gw_test_http LABELS e2e TIMEOUT 300)
