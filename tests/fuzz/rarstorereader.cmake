# The stored-RAR header reader, fed whole volumes.
gw_add_fuzz(fuzz_rarstorereader
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_rarstorereader.cpp
                    ${PROJECT_SOURCE_DIR}/src/postprocess/RarStoreReader.cpp
                    ${PROJECT_SOURCE_DIR}/src/postprocess/RarStoreReader.h
            LIBS gw_engine Qt5::Core SECONDS 30)
