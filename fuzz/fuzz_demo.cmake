# Each input loads much of the engine: fewer mutated runs.
set(fuzz_runs 1000)
# The parser is the real client's, which the engine library leaves out.
target_link_libraries(${name} PRIVATE vt_client)
# The client starts our renderer, drawing into memory only, from the built content.
target_compile_definitions(${name} PRIVATE VT_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VT_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(${name} vt_renderer_opengl vt_test_content)
