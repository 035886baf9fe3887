# The real client with our renderer at 1280 x 1024, in a window under Xvfb when there is one.
target_link_libraries(bench_draw PRIVATE vt_client)
target_include_directories(bench_draw PRIVATE ${CMAKE_SOURCE_DIR}/tools/renderer)
add_dependencies(bench_draw vt_test_content vt_renderer_opengl)
target_compile_definitions(bench_draw PRIVATE SV_CONTENT_DIR="${CMAKE_BINARY_DIR}/content")
