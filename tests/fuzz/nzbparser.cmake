# The NZB reader on arbitrary bytes: its two roads must agree, and what it
# accepts must write and read back. The reader and the model are compiled
# into the target itself so that the fuzzer sees their coverage.
set(gw_model_dir ${PROJECT_SOURCE_DIR}/src/engine)
gw_add_fuzz(fuzz_nzbparser
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_nzbparser.cpp
                    ${gw_model_dir}/NzbParser.cpp ${gw_model_dir}/NzbFastReader.cpp
                    ${gw_model_dir}/NzbFiles.cpp ${gw_model_dir}/NzbOutputClaims.cpp
                    ${gw_model_dir}/NzbDocumentWriter.cpp
                    ${gw_model_dir}/NzbFile.cpp ${gw_model_dir}/NzbSegment.cpp ${gw_model_dir}/PostedSize.cpp
                    ${gw_model_dir}/SafeNames.cpp ${gw_model_dir}/MissingSlices.cpp
                    ${PROJECT_SOURCE_DIR}/src/app/UtilsFilesFolders.cpp
                    ${PROJECT_SOURCE_DIR}/src/app/XmlNesting.cpp
            LIBS Qt5::Core
            SECONDS 45)
target_include_directories(fuzz_nzbparser PRIVATE ${gw_model_dir})
