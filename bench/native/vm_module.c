/* A native module for bench_vm: command 0 makes a0 system calls through the function dllEntry received,
   one value each, summing their results, as the bytecode kernel "syscalls" does. */
#include <stdint.h>

typedef intptr_t (*trap_t)(intptr_t, ...);
static trap_t trap;

__attribute__((visibility("default"))) void dllEntry(trap_t t) { trap = t; }

__attribute__((visibility("default"))) intptr_t vmMain(int command, int a0, int a1, int a2) {
    (void)a1;
    (void)a2;
    int sum = 0;
    if (command == 0)
        for (int i = 0; i < a0; i++)
            sum += (int)trap(1, (intptr_t)i);
    return sum;
}
