/* A native module for the tests: entries that add, forward system calls and re-enter. */
#include <stdint.h>

typedef intptr_t (*trap_t)(intptr_t, ...);
static trap_t trap;

#ifdef WITH_DLLENTRY
__attribute__((visibility("default"))) void dllEntry(trap_t t) { trap = t; }
#endif

__attribute__((visibility("default"))) intptr_t vmMain(int command, int a0, int a1, int a2) {
    switch (command) {
    case 0:
        return a0 + a1 + a2;
    case 1: /* system call a0 with the arguments 2..10; its result + 1 */
        if (!trap)
            return -1;
        return trap(a0, 2, 3, 4, 5, 6, 7, 8, 9, 10) + 1;
    default:
        return -command;
    }
}
