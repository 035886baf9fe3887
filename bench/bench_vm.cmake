target_link_libraries(bench_vm PRIVATE vmasm)

# The native kernels twice, beside each other in one run: at -O3, and at -O2
# without loop-to-library-call and vector rewrites, inlining or tail-call
# loops, so that native code does the same work, word by word and call by call,
# as the bytecode.
foreach(variant O3 O2)
  add_library(bench_vm_kernels_${variant} OBJECT ${CMAKE_SOURCE_DIR}/bench/native/vm_kernels.cpp)
  target_link_libraries(bench_vm_kernels_${variant} PRIVATE benchmark::benchmark)
  target_compile_definitions(bench_vm_kernels_${variant} PRIVATE VT_BENCH_KERNELS=benchKernels${variant})
  target_compile_options(bench_vm_kernels_${variant} PRIVATE ${VT_WARNINGS})
  target_link_libraries(bench_vm PRIVATE bench_vm_kernels_${variant})
endforeach()
target_compile_options(bench_vm_kernels_O3 PRIVATE -O3)
target_compile_options(bench_vm_kernels_O2 PRIVATE -O2 -fno-inline -fno-optimize-sibling-calls
  $<$<CXX_COMPILER_ID:GNU>:-fno-tree-loop-distribute-patterns -fno-tree-vectorize>
  $<$<CXX_COMPILER_ID:Clang>:-fno-vectorize -fno-slp-vectorize -fno-builtin>)

# A native module making system calls through the engine's real entry, plain C at -O2 outside the
# sanitizers, like a module built elsewhere.
add_library(bench_vm_module MODULE ${CMAKE_SOURCE_DIR}/bench/native/vm_module.c)
set_property(TARGET bench_vm_module PROPERTY COMPILE_OPTIONS -O2 -fvisibility=hidden)
set_property(TARGET bench_vm_module PROPERTY LINK_OPTIONS "")
set_target_properties(bench_vm_module PROPERTIES PREFIX "" OUTPUT_NAME "bench_vm_module")
add_dependencies(bench_vm bench_vm_module)
target_compile_definitions(bench_vm PRIVATE VT_BENCH_VM_MODULE="$<TARGET_FILE:bench_vm_module>")
