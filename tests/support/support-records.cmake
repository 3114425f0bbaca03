# Record images written byte by byte, raw segment file reads and a sample
# server, for the record tests (header-only; the tests link the library whose
# records they check).
add_library(gw_testrecords INTERFACE)
target_include_directories(gw_testrecords INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(gw_testrecords INTERFACE Qt5::Core Qt5::Gui)
