# The downloads panel's numbers and texts without widgets: percentages,
# speeds, remaining times and the end-of-NZB mail.
gw_add_test(tst_downloadprogress SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_downloadprogress.cpp
            LIBS gw_downloads)
# The download list's rows, icons, columns, tree widget and progress
# painting, built from real model objects offscreen.
gw_add_test(tst_downloadlistrows SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_downloadlistrows.cpp
            LIBS gw_downloads_ui gw_resources gw_testprogram LABELS gui)
# The engine's events, post-processing steps, the end of an NZB with its
# mail, and the speed refresh, each on real rows and model objects.
gw_add_test(tst_downloadlistevents SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_downloadlistevents.cpp
            LIBS gw_downloads_ui gw_resources gw_testprogram gw_testlog LABELS gui)
