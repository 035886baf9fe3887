target_link_libraries(bench_vm PRIVATE vmasm)
