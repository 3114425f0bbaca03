# The feed reader's fast scanner against the XML stream reader.
gw_add_test(tst_rssfeedreader SOURCES tst_rssfeedreader.cpp LIBS gw_rss LABELS unit TIMEOUT 120)
