/* A native module for the tests: entries that add, forward system calls and re-enter. */
#include <stdint.h>

typedef intptr_t (*trap_t)(intptr_t, ...);
static trap_t trap;

#ifdef WITH_DLLENTRY
__attribute__((visibility("default"))) void dllEntry(trap_t t) { trap = t; }
#endif

__attribute__((visibility("default"))) intptr_t vmMain(int command, int a0, int a1, int a2) {
    if (!trap && command >= 1 && command <= 3)
        return -1;
    switch (command) {
    case 0:
        return a0 + a1 + a2;
    case 1: /* system call a0 with the arguments 2..10; its result + 1 */
        return trap(a0, 2, 3, 4, 5, 6, 7, 8, 9, 10) + 1;
    case 2: /* system call a0 with the one argument a1, as a tail call: nothing more was passed */
        return trap(a0, (intptr_t)a1);
    case 3: /* system call a0 with thirteen arguments 101..113 */
        return trap(a0, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113);
    default:
        return -command;
    }
}
