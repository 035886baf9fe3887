# JPEG images for the renderer's import table go through libjpeg (the client's
# cl_jpeg.cpp; linked here since the client's object set builds on the engine).
find_package(JPEG REQUIRED)
target_link_libraries(vt_engine PUBLIC JPEG::JPEG)
