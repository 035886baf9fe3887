// Fuzzes the delta readers (user command, entity, player state) over random
// bit streams; drop errors are the refusals they may raise.
#include <cstring>

#include "common/common.h"
#include "network/net_public.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Z_StartupSmall();
    Z_StartupMain(16);
    Cvar_Startup();
    Cmd_Startup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static uint8_t buf[MAX_MSGLEN];
    if (size < 1)
        return 0;
    // The first input byte picks the readers and the rest is the bit stream, cut to the buffer's
    // size.
    size_t body = size - 1 > sizeof(buf) ? sizeof(buf) : size - 1;
    memcpy(buf, data + 1, body);
    msg_t m;
    MSG_Setup(&m, buf, (int)body);
    m.size = (int)body;
    MSG_StartReading(&m);
    static entityState ebase, eout;
    static playerState pbase, pout;
    static userCommand_t cbase, cout;
    try {
        for (int i = 0; i < 64 && m.readPos <= m.size; i++) {
            // Four 2-bit fields of the first byte choose the reader in turn, repeating every four
            // rounds. 0xE4 gives 0, 1, 2, 3: user command, entity, then player state twice, since
            // 2 and 3 share the default.
            switch ((data[0] >> (i % 4 * 2)) & 3) {
            case 0: MSG_GetDeltaUserCommand(&m, 0x5A5A, &cbase, &cout); cbase = cout; break;
            case 1: {
                int n = MSG_GetEntityNumber(&m);
                // A negative entity number is replaced by 0 before the delta is read.
                MSG_GetDeltaEntity(&m, &ebase, &eout, n < 0 ? 0 : n);
                ebase = eout;
                break;
            }
            // Odd rounds read against the previous player state, even rounds against no base, so
            // both forms are reached.
            default: MSG_GetDeltaPlayerState(&m, (i & 1) ? &pbase : nullptr, &pout); pbase = pout; break;
            }
        }
    } catch (const comAbort_t &) {
        Com_ResetErrorState();
    }
    return 0;
}
