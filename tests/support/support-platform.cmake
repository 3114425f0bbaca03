# Fakes of the platform layers (power, taskbar progress, sound), header-only.
add_library(gw_platformfakes INTERFACE)
target_include_directories(gw_platformfakes INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(gw_platformfakes INTERFACE gw_platform)
# A private dbus-daemon for tests that speak D-Bus (header-only).
add_library(gw_privatebus INTERFACE)
target_include_directories(gw_privatebus INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(gw_privatebus INTERFACE Qt5::Core Qt5::DBus)
