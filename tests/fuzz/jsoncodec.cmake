gw_add_fuzz(fuzz_jsoncodec SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_jsoncodec.cpp LIBS gw_movies)
