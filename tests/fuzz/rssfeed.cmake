# The feed reader on arbitrary bytes; the reader and the item record are
# compiled into the target so that the fuzzer sees their coverage.
set(gw_rss_dir ${PROJECT_SOURCE_DIR}/src/rss)
gw_add_fuzz(fuzz_rssfeed
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_rssfeed.cpp
                    ${gw_rss_dir}/RssFeedReader.cpp ${gw_rss_dir}/RssFeedScanner.cpp
                    ${gw_rss_dir}/RssItemCollector.cpp ${gw_rss_dir}/RssResult.cpp ${gw_rss_dir}/RssResult.h
                    ${PROJECT_SOURCE_DIR}/src/app/XmlNesting.cpp
            LIBS Qt5::Core Qt5::Xml
            SECONDS 30)
