# The window, input and audio device go through SDL2; every program built on
# the engine links it (a dedicated server never opens its video part).
find_package(PkgConfig REQUIRED)
pkg_check_modules(VT_SDL2 REQUIRED IMPORTED_TARGET sdl2)
target_link_libraries(vt_lower PUBLIC PkgConfig::VT_SDL2)
