# The real program plays the demo; the parser beside it is the real client's.
target_sources(bench_timedemo PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e/client/client_process.cpp
  ${CMAKE_SOURCE_DIR}/tests/e2e/server/server_process.cpp)
target_include_directories(bench_timedemo PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e/client ${CMAKE_SOURCE_DIR}/tests/e2e/server)
target_link_libraries(bench_timedemo PRIVATE vt_client vt_testclient util)
add_dependencies(bench_timedemo vt_test_content vantor)
target_compile_definitions(bench_timedemo PRIVATE VT_EXECUTABLE="$<TARGET_FILE:vantor>"
  SV_CONTENT_DIR="${CMAKE_BINARY_DIR}/content")
