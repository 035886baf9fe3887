# The header reader is the real client's, which the engine library leaves out.
target_link_libraries(${name} PRIVATE vt_client)
