# The decoder is the real client's, which the engine library leaves out.
target_link_libraries(${name} PRIVATE vt_client)
target_compile_definitions(${name} PRIVATE VT_BINARY_DIR="${CMAKE_BINARY_DIR}")
