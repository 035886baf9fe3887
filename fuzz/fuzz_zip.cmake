# Seed archives come from the zip writer at build time, into the fuzzer's seed folder.
set(zip_seed_dir ${fuzz_seed_dir})
file(MAKE_DIRECTORY ${zip_seed_dir})
add_custom_command(OUTPUT ${zip_seed_dir}/stored.zip
  COMMAND vt_zipwriter_cli --seeds ${zip_seed_dir}
  DEPENDS vt_zipwriter_cli VERBATIM)
add_custom_target(fuzz_zip_seeds ALL DEPENDS ${zip_seed_dir}/stored.zip)
add_dependencies(${name} fuzz_zip_seeds)
