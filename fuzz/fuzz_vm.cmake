# Each input loads much of the engine: fewer mutated runs.
set(fuzz_runs 1000)
# Seed images come from the assembler at build time, into the fuzzer's seed folder.
add_dependencies(fuzz_vm vmasm_seeds)
add_custom_command(TARGET fuzz_vm POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${fuzz_seed_dir}
  COMMAND vmasm_seeds ${fuzz_seed_dir})
