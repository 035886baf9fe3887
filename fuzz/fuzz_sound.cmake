# Each input decodes whole sound files: fewer mutated runs.
set(fuzz_runs 2000)
# The sound fuzz target makes its own valid WAV and Ogg files to damage, with
# the tests' content writers and libvorbisenc.
pkg_check_modules(VT_FUZZ_VORBISENC REQUIRED IMPORTED_TARGET vorbisenc)
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/sound)
target_link_libraries(${name} PRIVATE PkgConfig::VT_FUZZ_VORBISENC)
