gw_add_test(tst_jsoncodec SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_jsoncodec.cpp
            LIBS gw_movies LABELS unit)
gw_add_test(tst_movieclients SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_movieclients.cpp ${CMAKE_CURRENT_LIST_DIR}/tst_movieclients.h
            LIBS gw_movies gw_test_http gw_test_nntp LABELS unit)
gw_add_test(tst_movietexts SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_movietexts.cpp
            LIBS gw_movies LABELS unit)
gw_add_test(tst_movieresultpage SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_movieresultpage.cpp
            LIBS gw_movies LABELS unit)
