# The load run starts the real server and plays it with the scripted test client.
target_sources(bench_flood_load PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e/server/server_process.cpp)
target_include_directories(bench_flood_load PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e/server)
target_link_libraries(bench_flood_load PRIVATE vt_testclient)
add_dependencies(bench_flood_load vt_test_content vantor)
target_compile_definitions(bench_flood_load PRIVATE VT_EXECUTABLE="$<TARGET_FILE:vantor>"
  SV_CONTENT_DIR="${CMAKE_BINARY_DIR}/content")
