# The shader reader is the bundled renderer's, built in on its own.
target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/renderer/re_shader.cpp)
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/renderer)
