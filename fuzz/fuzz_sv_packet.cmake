# Each input loads much of the engine: fewer mutated runs.
set(fuzz_runs 1000)
# The server packet fuzzer runs the native test game module over the generated test map.
add_dependencies(fuzz_sv_packet vt_test_content)
target_compile_definitions(fuzz_sv_packet PRIVATE SV_CONTENT_DIR="${CMAKE_BINARY_DIR}/content")
