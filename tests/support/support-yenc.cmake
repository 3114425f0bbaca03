# A small yEnc encoder that makes test articles and benchmark input.
add_library(gw_testyenc STATIC
    ${CMAKE_CURRENT_LIST_DIR}/YencEncoder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/YencEncoder.h)
target_include_directories(gw_testyenc PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(gw_testyenc PUBLIC Qt5::Core ZLIB::ZLIB)
