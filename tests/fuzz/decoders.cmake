# The article decoders on arbitrary bodies, one target per encoding. The
# decoder sources are compiled into each target so the fuzzer sees their
# branches (the libraries themselves are built without coverage).
set(GW_DECODER_FUZZ_SOURCES
    ${PROJECT_SOURCE_DIR}/src/engine/NntpSegmentDecoder.cpp
    ${PROJECT_SOURCE_DIR}/src/engine/NntpSegmentDecoder.h
    ${PROJECT_SOURCE_DIR}/src/engine/ArticleDecoding.cpp
    ${PROJECT_SOURCE_DIR}/src/engine/ArticleDecoding.h
    ${PROJECT_SOURCE_DIR}/src/engine/YencDecoder.cpp
    ${PROJECT_SOURCE_DIR}/src/engine/YencDecoder.h
    ${PROJECT_SOURCE_DIR}/src/engine/Crc32.cpp
    ${PROJECT_SOURCE_DIR}/src/engine/Crc32.h)
foreach(name fuzz_yenc fuzz_uudecode fuzz_base64)
  gw_add_fuzz(${name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp ${GW_DECODER_FUZZ_SOURCES}
              LIBS gw_engine Qt5::Core ZLIB::ZLIB SECONDS 30)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src/engine)
endforeach()
