# The movement HUD and the brush visualisation are the real client's; the HUD reads the client game laid out
# for it (content/vthud) and draws through our renderer in memory.
target_link_libraries(bench_hud PRIVATE vt_client vt_bspwriter)
add_dependencies(bench_hud vt_test_content vt_renderer_opengl)
target_compile_definitions(bench_hud PRIVATE VT_CONTENT_DIR="${CMAKE_BINARY_DIR}/content")
