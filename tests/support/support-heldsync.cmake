# The disk's sync, read, write and listing held for as long as a test wants
# (header-only: HeldSync.h defines fsync and fdatasync for the binary that
# includes it, HeldRead.h defines read, HeldWrite.h write, HeldOpendir.h
# opendir; all gate through HeldGate.h).
add_library(gw_testheldsync INTERFACE)
target_include_directories(gw_testheldsync INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(gw_testheldsync INTERFACE Qt5::Core ${CMAKE_DL_LIBS})
