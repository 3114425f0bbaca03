# The download controls on widgets of their own, with a recording engine and
# a clock the test moves.
gw_add_test(tst_downloadcontrols SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_downloadcontrols.cpp
            LIBS gw_downloads_ui gw_resources LABELS gui)
