# A loopback HTTP server with canned answers, for the version check, the update
# download and the internet watch.
add_library(gw_test_http STATIC
    ${CMAKE_CURRENT_LIST_DIR}/FakeHttpServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FakeHttpServer.h)
target_include_directories(gw_test_http PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(gw_test_http PUBLIC Qt5::Core Qt5::Network)
