# Each input is slow to code: fewer mutated runs.
set(fuzz_runs 500)
