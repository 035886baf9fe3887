# The real client with our renderer drawing into memory, over the built test content.
target_link_libraries(bench_video PRIVATE vt_client)
add_dependencies(bench_video vt_test_content vt_renderer_opengl)
target_compile_definitions(bench_video PRIVATE SV_CONTENT_DIR="${CMAKE_BINARY_DIR}/content")
