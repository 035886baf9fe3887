# The parser is the real client's; the local game runs over the generated test map and game module.
target_link_libraries(bench_clparse PRIVATE vt_client)
add_dependencies(bench_clparse vt_test_content)
target_compile_definitions(bench_clparse PRIVATE SV_CONTENT_DIR="${CMAKE_BINARY_DIR}/content")
