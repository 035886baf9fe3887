# Each input loads much of the engine: fewer mutated runs.
set(fuzz_runs 1000)
# Seed maps come from the BSP writer's example descriptions, written into the seed folder at build time.
set(bsp_seed_dir ${fuzz_seed_dir})
file(MAKE_DIRECTORY ${bsp_seed_dir})
file(GLOB bsp_seed_descs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/bspwriter/maps/*.map)
set(bsp_seeds)
foreach(desc ${bsp_seed_descs})
  get_filename_component(seed ${desc} NAME_WE)
  add_custom_command(OUTPUT ${bsp_seed_dir}/seed-${seed}.bsp
    COMMAND bspwriter ${desc} ${bsp_seed_dir}/seed-${seed}.bsp
    DEPENDS bspwriter ${desc} VERBATIM)
  list(APPEND bsp_seeds ${bsp_seed_dir}/seed-${seed}.bsp)
endforeach()
add_custom_target(fuzz_bsp_seeds ALL DEPENDS ${bsp_seeds})
add_dependencies(${name} fuzz_bsp_seeds)
