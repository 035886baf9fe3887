# Seed images come from the assembler at build time, into the fuzzer's work folder.
add_dependencies(fuzz_vm vmasm_seeds)
add_custom_command(TARGET fuzz_vm POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fuzz-work/fuzz_vm
  COMMAND vmasm_seeds ${CMAKE_BINARY_DIR}/fuzz-work/fuzz_vm)
