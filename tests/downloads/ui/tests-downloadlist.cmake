# The downloads panel's numbers and texts without widgets: percentages,
# speeds, remaining times and the end-of-NZB mail.
gw_add_test(tst_downloadprogress SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_downloadprogress.cpp
            LIBS gw_downloads)
# The download list's rows, icons, columns, tree widget and progress
# painting, built from real model objects offscreen.
gw_add_test(tst_downloadlistrows SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_downloadlistrows.cpp
            LIBS gw_downloads_ui gw_resources gw_testprogram LABELS gui)
