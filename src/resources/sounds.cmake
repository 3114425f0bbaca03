# The sounds ship beside the program in an "MP3" folder; copied at configure
# time so that every build tree (and the tests) finds them next to bin/.
# scripts/make-sounds.py makes them.
file(GLOB gw_sounds CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/MP3/*.mp3)
foreach(sound ${gw_sounds})
  get_filename_component(name ${sound} NAME)
  configure_file(${sound} ${PROJECT_BINARY_DIR}/bin/MP3/${name} COPYONLY)
endforeach()
