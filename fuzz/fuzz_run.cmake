# Runs one fuzz target the same way every time: cmake -DFUZZER=<target> -DOUT=<folder>
# -DRUNS=<count> -DCORPUS=<folder> -DSEEDS=<folder> -P fuzz_run.cmake. New inputs go to OUT,
# which is emptied first, so nothing a former run found changes this one.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${FUZZER} -seed=1 -runs=${RUNS} -reload=0 -use_cmp=0 -use_memmem=0 -timeout=120 -rss_limit_mb=4096 -print_final_stats=1
  ${OUT} ${CORPUS} ${SEEDS} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed: ${result}")
endif()
