# The console is the real client's.
target_link_libraries(bench_console PRIVATE vt_client)
