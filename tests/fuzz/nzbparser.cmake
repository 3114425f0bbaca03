# The NZB reader on arbitrary bytes; what it accepts must write and read back.
gw_add_fuzz(fuzz_nzbparser SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_nzbparser.cpp LIBS gw_engine SECONDS 45)
