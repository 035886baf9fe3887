# Each input loads much of the engine: fewer mutated runs.
set(fuzz_runs 1000)
# The game-call fuzzer runs a bytecode module over the generated test map.
add_dependencies(fuzz_gamecalls vt_test_content)
target_compile_definitions(fuzz_gamecalls PRIVATE SV_CONTENT_DIR="${CMAKE_BINARY_DIR}/content")
