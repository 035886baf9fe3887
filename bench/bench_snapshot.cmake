# The snapshot benchmark runs over the generated test map and native test game module.
add_dependencies(bench_snapshot vt_test_content)
target_compile_definitions(bench_snapshot PRIVATE SV_CONTENT_DIR="${CMAKE_BINARY_DIR}/content")
