// Game system calls with arbitrary numbers and arguments from a bytecode module: every call either
// works or raises a drop error; none may touch memory outside the module's data or crash.
#include "server/sv_local.h"
#include "shell/sh_public.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include "../tests/vt_tempdir.h"

namespace {
// Numbers with a service, without those that run commands or write files.
const int gameCallNumbers[] = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   11,  13,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,
    25,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  100,
    101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 200, 201, 202, 203, 204, 205, 206, 207,
    208, 209, 210, 211, 300, 301, 302, 303, 304, 305, 306, 307, 308, 309, 310, 311, 312, 313, 314, 315, 316,
    317, 318, 400, 419, 420, 422, 500, 506, 509, 511, 513, 514, 517, 518, 519, 520, 521, 522, 524, 527, 532,
    533, 535, 536, 537, 549, 550, 554, 564, 570, 572, 575, 576, 578, 580, 581, 600, 601, 603, 700, 46,  99,
    -1,  702};
constexpr int NUMBER_COUNT = sizeof(gameCallNumbers) / sizeof(gameCallNumbers[0]);
constexpr int ARGS = 13;
constexpr size_t RECORD = 2 + ARGS * 4;

bool Restart() {
    Com_ResetErrorState();
    try {
        SV_StartMap("svtest", 0);
    } catch (const comAbort_t &) {
        return false;
    }
    return gvm && !gvm->entryPoint;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::string home = VT_TestTempDir("vt-fuzz-sv");
    setenv("HOME", home.c_str(), 1);
    std::string line = "+set dedicated 1 +set fs_basepath " SV_CONTENT_DIR " +set fs_homepath " + home +
                       "/home +set net_enabled 0 +set vm_game 1";
    Com_Startup(strdup(line.c_str()));
    if (!Restart())
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (size_t at = 0; at + RECORD <= size; at += RECORD) {
        if (!gvm && !Restart())
            abort();
        const uint8_t *r = data + at;
        int64_t args[16] = {};
        args[0] = gameCallNumbers[(r[0] | r[1] << 8) % NUMBER_COUNT];
        // Half the words become offsets into the module's client array, where calls can succeed.
        int64_t scratch = (int64_t)(serverLevel.gameClients - gvm->dataBase);
        for (int i = 0; i < ARGS; i++) {
            int32_t v;
            memcpy(&v, r + 2 + i * 4, 4);
            args[i + 1] = (v & 1) ? scratch + ((v >> 1) & 0x3FFC) : v >> 1;
        }
        Com_ResetErrorState();
        try {
            SV_GameTrapDispatch(args);
        } catch (const comAbort_t &) {
        }
    }
    return 0;
}
