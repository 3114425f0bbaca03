# The settings' association command against a fake association layer.
gw_add_test(tst_nzbassociationprompt SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_nzbassociationprompt.cpp
            LIBS gw_dialogs_ui gw_uicommon gw_platformfakes LABELS gui)
