// The bytecode benchmark's kernels in C++, built twice with different flags (bench_vm.cmake).
#pragma once

#include <cstdint>

// The system-call handler both the bytecode and the native kernels reach (bench_vm.cpp).
int64_t BenchSyscall(int64_t *args);

// In the order of the bytecode module's commands.
constexpr int BENCH_KERNELS = 21;
struct benchKernels_t {
    int (*run[BENCH_KERNELS])(int n);
};
// With -O3 and everything it allows; and at -O2 without the rewrites the
// bytecode has no counterpart for: loops turned into library calls or
// vector code, inlined or loop-turned recursion.
extern const benchKernels_t benchKernelsO3, benchKernelsO2;
