# Ogg Vorbis sounds and music decode through vorbisfile.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VT_VORBIS REQUIRED IMPORTED_TARGET vorbisfile vorbis ogg)
target_link_libraries(vt_engine PUBLIC PkgConfig::VT_VORBIS)
