# Content for the sound benchmark is made by the tests' writers and libvorbisenc.
pkg_check_modules(VT_BENCH_VORBISENC REQUIRED IMPORTED_TARGET vorbisenc)
target_include_directories(bench_sound PRIVATE ${CMAKE_SOURCE_DIR}/tests/sound)
target_link_libraries(bench_sound PRIVATE PkgConfig::VT_BENCH_VORBISENC)
