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
  # Folders under src/ other than widget folders are core: no widgets there.
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT rel MATCHES "(^|/)ui$" AND NOT rel MATCHES "^(uicommon|mainwindow)(/|$)")
    set_property(GLOBAL APPEND PROPERTY GW_CORE_TARGETS ${target})
    set_property(GLOBAL APPEND PROPERTY GW_CORE_FOLDERS ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  # Forms sit beside their class, where AUTOUIC looks first.
  # Includes are rooted at src/ ("engine/NzbFile.h").
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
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
  # par2 (OpenMP) spins its threads at every barrier by default: on a machine
  # with more busy threads than cores, a set made in a tenth of a second
  # took over a minute. Passive waits keep it as fast when idle.
  set_tests_properties(${name} PROPERTIES
      LABELS "${GW_LABELS}" TIMEOUT ${GW_TIMEOUT}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;GW_SOURCE_DIR=${PROJECT_SOURCE_DIR};GW_BINARY_DIR=${PROJECT_BINARY_DIR};OMP_WAIT_POLICY=passive")
  if(GW_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${GW_FIXTURES}")
  endif()
  # Freed memory of every size is filled (the per-thread cache off), so a use
  # after free crashes the test instead of reading what the memory still held.
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
      "GLIBC_TUNABLES=glibc.malloc.tcache_count=0" "MALLOC_PERTURB_=165")
endfunction()

# Everything a target links, directly or through other targets' link interfaces.
function(gw_collect_links target out)
  set(seen ${${out}})
  foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(libs ${target} ${prop})
    if(NOT libs)
      continue()
    endif()
    foreach(lib ${libs})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
      if(lib IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${lib})
      if(TARGET ${lib})
        gw_collect_links(${lib} seen)
      endif()
    endforeach()
  endforeach()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Fails configure when one of targets reaches, through any link interface,
# one of the libraries in forbidden; why ends the message.
function(gw_refuse_links targets forbidden why)
  foreach(t ${targets})
    if(NOT TARGET ${t})
      continue()
    endif()
    set(reach "")
    gw_collect_links(${t} reach)
    foreach(f ${forbidden})
      if(f IN_LIST reach)
        message(FATAL_ERROR "Layering: ${t} reaches ${f}; ${why}")
      endif()
    endforeach()
  endforeach()
endfunction()

# The layers, enforced: a core target that can reach widgets or the web views,
# through its own links or anyone else's, fails the configure step; so does a
# widget or web view header included from a core folder.
function(gw_check_layers)
  # Qt5::Multimedia itself is allowed in a core target: the sound layer plays
  # audio, no widgets.
  get_property(cores GLOBAL PROPERTY GW_CORE_TARGETS)
  gw_refuse_links("${cores}"
      "Qt5::Widgets;Qt5::WebKit;Qt5::WebKitWidgets;Qt5::MultimediaWidgets;Qt5::PrintSupport;Qt5::Svg"
      "widgets belong in a ui folder.")
  # The engine and what it stands on run without a display (the benchmark):
  # no GUI stack at all, not even through the sound layer.
  gw_refuse_links("gw_QsLog;gw_platform;gw_app;gw_engine" "Qt5::Gui;Qt5::Multimedia;Qt5::Widgets"
      "the engine and the layers below it link no GUI libraries.")
  get_property(folders GLOBAL PROPERTY GW_CORE_FOLDERS)
  foreach(d ${folders})
    file(GLOB files ${d}/*.h ${d}/*.cpp)
    foreach(f ${files})
      file(STRINGS ${f} hits REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]((QtWidgets|QtWebKit|QtWebKitWidgets|QtMultimediaWidgets)[/>]|(QApplication|QWidget|QDialog|QMainWindow|QMessageBox|QWebView|QWebPage|QSystemTrayIcon)[>\"])")
      if(hits)
        message(FATAL_ERROR "Layering: ${f} is in a core folder and includes a widget header: ${hits}")
      endif()
    endforeach()
  endforeach()
endfunction()
