# Fixture makers shared by the post-processing tests: random files, real RAR
# sets made with Debian's rar, and same-length renames of stored entry names.
add_library(gw_testfixtures STATIC
    ${CMAKE_CURRENT_LIST_DIR}/TestFixtures.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TestFixtures.h)
target_include_directories(gw_testfixtures PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(gw_testfixtures PUBLIC gw_testfiles Qt5::Core ZLIB::ZLIB)
