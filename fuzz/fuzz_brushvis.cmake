# Each input loads much of the engine: fewer mutated runs.
set(fuzz_runs 300)
# The brush visualisation is the real client's, which the engine library leaves out. Seed maps come from the
# BSP writer's example descriptions, written into the seed folder at build time.
target_link_libraries(${name} PRIVATE vt_client)
set(brushvis_seed_dir ${fuzz_seed_dir})
file(MAKE_DIRECTORY ${brushvis_seed_dir})
file(GLOB brushvis_seed_descs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/bspwriter/maps/*.map)
set(brushvis_seeds)
foreach(desc ${brushvis_seed_descs})
  get_filename_component(seed ${desc} NAME_WE)
  add_custom_command(OUTPUT ${brushvis_seed_dir}/seed-${seed}.bsp
    COMMAND bspwriter ${desc} ${brushvis_seed_dir}/seed-${seed}.bsp
    DEPENDS bspwriter ${desc} VERBATIM)
  list(APPEND brushvis_seeds ${brushvis_seed_dir}/seed-${seed}.bsp)
endforeach()
add_custom_target(fuzz_brushvis_seeds ALL DEPENDS ${brushvis_seeds})
add_dependencies(${name} fuzz_brushvis_seeds)
