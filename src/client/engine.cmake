# JPEG images for the renderer's import table go through libjpeg (the client's
# cl_jpeg.cpp; linked here since the client's object set builds on the engine).
find_package(JPEG REQUIRED)
target_link_libraries(vt_engine PUBLIC JPEG::JPEG)

# The console's message filters are PCRE2 regular expressions.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VT_PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
target_link_libraries(vt_engine PUBLIC PkgConfig::VT_PCRE2)
