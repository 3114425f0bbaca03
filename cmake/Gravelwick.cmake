# gw_folder_library(<target> [LIBS ...] [EXCLUDE file ...])
# One static library per source folder: every .cpp/.h/.ui/.qrc of the folder
# (not of its sub-folders) goes in, so adding a file needs no CMake edit.
function(gw_folder_library target)
  cmake_parse_arguments(GW "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c
       ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.ui
       ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  foreach(ex ${GW_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT srcs)
    # A folder without code yet still gives a target others can name.
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES
      AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/src/forms)
  if(GW_LIBS)
    target_link_libraries(${target} PUBLIC ${GW_LIBS})
  endif()
endfunction()

# gw_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [FIXTURES ...])
# One QtTest binary per unit, run headless.
function(gw_add_test name)
  cmake_parse_arguments(GW "" "TIMEOUT" "SOURCES;LIBS;LABELS;FIXTURES" ${ARGN})
  add_executable(${name} ${GW_SOURCES})
  target_link_libraries(${name} PRIVATE Qt5::Test ${GW_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT GW_LABELS)
    set(GW_LABELS unit)
  endif()
  if(NOT GW_TIMEOUT)
    set(GW_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES
      LABELS "${GW_LABELS}" TIMEOUT ${GW_TIMEOUT}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;GW_SOURCE_DIR=${PROJECT_SOURCE_DIR};GW_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(GW_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${GW_FIXTURES}")
  endif()
endfunction()
