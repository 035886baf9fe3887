# The flood benchmark runs a server over the generated test map.
add_dependencies(bench_flood vt_test_content)
target_compile_definitions(bench_flood PRIVATE SV_CONTENT_DIR="${CMAKE_BINARY_DIR}/content")
