# Dot-unstuffing of received article bodies against a line-by-line
# reference (the reference's own branches steer the fuzzer to dots and
# line ends).
gw_add_fuzz(fuzz_dotstuffing SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_dotstuffing.cpp
            LIBS gw_engine Qt5::Core Qt5::Network SECONDS 30)
