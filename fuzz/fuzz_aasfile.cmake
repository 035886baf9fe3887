# Each input loads much of the engine: fewer mutated runs.
set(fuzz_runs 1000)
