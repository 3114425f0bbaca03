# PAR2 packet reader (main, file description, slice checksum and recovery
# slice packets), the slice checksums and the sliding slice search, compiled
# into the target so the fuzzer sees their branches.
gw_add_fuzz(fuzz_par2packets
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_par2packets.cpp
                    ${PROJECT_SOURCE_DIR}/src/postprocess/Par2PacketReader.cpp
                    ${PROJECT_SOURCE_DIR}/src/postprocess/Par2PacketReader.h
                    ${PROJECT_SOURCE_DIR}/src/postprocess/Par2FileScan.cpp
                    ${PROJECT_SOURCE_DIR}/src/postprocess/Par2FileScan.h
                    ${PROJECT_SOURCE_DIR}/src/postprocess/Par2StreamScan.cpp
                    ${PROJECT_SOURCE_DIR}/src/postprocess/Par2StreamScan.h
                    ${PROJECT_SOURCE_DIR}/src/postprocess/Md5Lanes.cpp
                    ${PROJECT_SOURCE_DIR}/src/postprocess/Md5Lanes.h
                    ${PROJECT_SOURCE_DIR}/src/postprocess/Par2SliceFinder.cpp
                    ${PROJECT_SOURCE_DIR}/src/postprocess/Par2SliceFinder.h
                    ${PROJECT_SOURCE_DIR}/src/postprocess/Par2Set.h
            LIBS gw_engine Qt5::Core OpenSSL::Crypto ZLIB::ZLIB SECONDS 30)
