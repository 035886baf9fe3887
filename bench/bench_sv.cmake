# The server benchmark runs over the generated test map.
add_dependencies(bench_sv vt_test_content)
target_compile_definitions(bench_sv PRIVATE SV_CONTENT_DIR="${CMAKE_BINARY_DIR}/content")
