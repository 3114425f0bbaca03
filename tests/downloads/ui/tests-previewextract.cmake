# "Extract successful download" on real RAR and split sets made at test
# time, its progress dialogs and result boxes, offscreen.
gw_add_test(tst_manualextractcommands SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_manualextractcommands.cpp
            LIBS gw_downloads_ui gw_resources gw_testfixtures LABELS e2e gui)
# The video preview from the list with a stand-in player script on PATH: its
# refusals, the player chooser, the RAR and joining roads, stops and two
# previews side by side.
gw_add_test(tst_videopreviewcommand SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_videopreviewcommand.cpp
            LIBS gw_downloads_ui gw_resources gw_testfixtures LABELS e2e gui)
set_property(TARGET tst_videopreviewcommand PROPERTY AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/src/postprocess/ui)
