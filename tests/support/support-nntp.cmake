# Fake NNTP server and HTTP proxy, test certificates and the INN fixture reader for the
# connection and download tests.
add_library(gw_test_nntp STATIC
    ${CMAKE_CURRENT_LIST_DIR}/FakeHttpProxy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FakeHttpProxy.h
    ${CMAKE_CURRENT_LIST_DIR}/FakeNntpServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FakeNntpServer.h
    ${CMAKE_CURRENT_LIST_DIR}/InnTestbed.cpp
    ${CMAKE_CURRENT_LIST_DIR}/InnTestbed.h
    ${CMAKE_CURRENT_LIST_DIR}/SilentListener.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SilentListener.h
    ${CMAKE_CURRENT_LIST_DIR}/TestCertificates.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TestCertificates.h)
target_include_directories(gw_test_nntp PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(gw_test_nntp PUBLIC Qt5::Core Qt5::Network)
