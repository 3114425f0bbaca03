# Size and free space of a folder's volume.
gw_add_test(tst_diskspace SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_diskspace.cpp LIBS gw_platform LABELS unit)
