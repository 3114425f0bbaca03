# Whether the yEnc articles of a file make up the whole file they state.
gw_add_test(tst_postedsize SOURCES tst_postedsize.cpp LIBS gw_engine)
