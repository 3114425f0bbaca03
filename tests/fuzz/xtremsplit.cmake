# XtremSplit header reader and the join of a first part built from the input.
# The joiner sources are compiled into the target so the fuzzer sees their
# branches (the libraries themselves are built without coverage).
gw_add_fuzz(fuzz_xtremsplit
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_xtremsplit.cpp
                    ${PROJECT_SOURCE_DIR}/src/postprocess/XtremSplit.cpp
                    ${PROJECT_SOURCE_DIR}/src/postprocess/XtremSplit.h
                    ${PROJECT_SOURCE_DIR}/src/postprocess/AbstractSplit.cpp
                    ${PROJECT_SOURCE_DIR}/src/postprocess/AbstractSplit.h
                    ${PROJECT_SOURCE_DIR}/src/postprocess/StreamingContext.cpp
                    ${PROJECT_SOURCE_DIR}/src/postprocess/StreamingContext.h
                    ${PROJECT_SOURCE_DIR}/src/postprocess/JoinRecord.cpp
                    ${PROJECT_SOURCE_DIR}/src/postprocess/NoReplaceMove.cpp
                    ${PROJECT_SOURCE_DIR}/src/postprocess/WriteBehind.cpp
            LIBS gw_engine Qt5::Core SECONDS 30)
target_include_directories(fuzz_xtremsplit PRIVATE ${PROJECT_SOURCE_DIR}/src/postprocess)
