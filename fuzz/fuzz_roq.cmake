# Seed cinematics come from the RoQ writer at build time, into the fuzzer's seed folder.
set(roq_seed_dir ${fuzz_seed_dir})
file(MAKE_DIRECTORY ${roq_seed_dir})
add_custom_command(OUTPUT ${roq_seed_dir}/every-kind.roq
  COMMAND roqwriter --seeds ${roq_seed_dir}
  DEPENDS roqwriter VERBATIM)
add_custom_target(fuzz_roq_seeds ALL DEPENDS ${roq_seed_dir}/every-kind.roq)
add_dependencies(${name} fuzz_roq_seeds)
