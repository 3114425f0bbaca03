gw_add_test(tst_slidingstackedwidget SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_slidingstackedwidget.cpp
            LIBS gw_movies_ui LABELS gui)
gw_add_test(tst_formtabmovies SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_formtabmovies.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tst_formtabmovies.h
            LIBS gw_movies_ui gw_test_http LABELS gui)
set_property(TARGET tst_formtabmovies PROPERTY AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/src/movies/ui)
gw_add_test(tst_picturewall SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_picturewall.cpp
            LIBS gw_movies_ui gw_test_http gw_testheldsync LABELS gui)
set_property(TARGET tst_picturewall PROPERTY AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/src/movies/ui)
gw_add_test(tst_googlesearcher SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_googlesearcher.cpp
            LIBS gw_movies_ui gw_test_http LABELS gui)
