# Each input loads much of the engine: fewer mutated runs.
set(fuzz_runs 1000)
target_link_libraries(fuzz_routecache PRIVATE vt_aasgen)
