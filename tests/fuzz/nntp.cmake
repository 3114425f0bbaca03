# Dot-unstuffing of received article bodies against a line-by-line
# reference (the reference's own branches steer the fuzzer to dots and
# line ends).
# The unstuffer is compiled into the target so that the fuzzer sees its branches.
gw_add_fuzz(fuzz_dotstuffing SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_dotstuffing.cpp
                                   ${PROJECT_SOURCE_DIR}/src/engine/DotUnstuffer.cpp
            LIBS gw_engine Qt5::Core Qt5::Network SECONDS 30)
