# The PNG reader is the bundled renderer's, built in on its own.
target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/renderer/re_png.cpp)
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/renderer)
target_compile_definitions(${name} PRIVATE VT_BINARY_DIR="${CMAKE_BINARY_DIR}")
find_package(PNG REQUIRED)
target_link_libraries(${name} PRIVATE PNG::PNG ZLIB::ZLIB)
