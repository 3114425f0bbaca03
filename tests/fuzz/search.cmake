# The search pages' readers on arbitrary bytes: the BinSearch scraper and the
# entity decoder. The search core is compiled into each target so that the
# fuzzer sees its coverage.
file(GLOB gw_search_sources ${PROJECT_SOURCE_DIR}/src/search/*.cpp ${PROJECT_SOURCE_DIR}/src/search/*.h)
gw_add_fuzz(fuzz_binsearch
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_binsearch.cpp ${gw_search_sources}
            LIBS gw_engine gw_app Qt5::Core Qt5::Network Qt5::Xml
            SECONDS 45)
gw_add_fuzz(fuzz_htmlentities
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_htmlentities.cpp
                    ${PROJECT_SOURCE_DIR}/src/search/HtmlEntityDecoder.cpp
            LIBS Qt5::Core
            SECONDS 30)
# The NzbIndex page scanner against Qt's XML readers on the same bytes.
gw_add_fuzz(fuzz_nzbindex
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_nzbindex.cpp
                    ${PROJECT_SOURCE_DIR}/src/search/NzbIndexScanner.cpp
                    ${PROJECT_SOURCE_DIR}/src/search/NzbIndexStreamReader.cpp
                    ${PROJECT_SOURCE_DIR}/src/app/XmlNesting.cpp
            LIBS Qt5::Core Qt5::Xml
            SECONDS 45)
