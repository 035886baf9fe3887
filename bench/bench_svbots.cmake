# The server runs the native test game over the generated bot field.
add_dependencies(bench_svbots vt_test_content)
target_compile_definitions(bench_svbots PRIVATE SV_CONTENT_DIR="${CMAKE_BINARY_DIR}/content")
