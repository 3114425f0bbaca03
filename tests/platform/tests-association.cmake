# The .nzb association through the XDG files, checked with xdg-mime in
# temporary XDG folders; runs update-mime-database and update-desktop-database.
gw_add_test(tst_xdgnzbfileassociation SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_xdgnzbfileassociation.cpp
            LIBS gw_platform gw_testfiles gw_testheldsync LABELS e2e)
