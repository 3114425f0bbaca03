# The disk's sync failing for chosen files (header-only: FailedSync.h defines
# fsync, fdatasync and sync_file_range for the binary that includes it).
add_library(gw_testfailedsync INTERFACE)
target_include_directories(gw_testfailedsync INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(gw_testfailedsync INTERFACE Qt5::Core ${CMAKE_DL_LIBS})
