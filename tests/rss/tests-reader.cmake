# The feed reader's fast scanner against the XML stream reader.
gw_add_test(tst_rssfeedreader SOURCES tst_rssfeedreader.cpp LIBS gw_rss LABELS unit TIMEOUT 120)
# The file name the listing sites give in an item's description.
gw_add_test(tst_rsspostedfilename SOURCES tst_rsspostedfilename.cpp LIBS gw_rss LABELS unit)
