# Fakes of the platform layers (power, taskbar progress, sound), header-only.
add_library(gw_platformfakes INTERFACE)
target_include_directories(gw_platformfakes INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(gw_platformfakes INTERFACE gw_platform)
