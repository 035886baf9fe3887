// Fuzzes the typed readers in both modes over random bytes: the first byte
// picks the mode, every later byte picks the next reader.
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
    if (size < 2)
        return 0;
    // About a quarter of the input, at most 64 bytes, picks readers and the rest is the message. A
    // size of 100 gives 26 leading bytes, so 25 reader calls over a 74-byte body; a size of 2
    // leaves one body byte and calls none.
    size_t ops = size / 4 + 1;
    if (ops > 64)
        ops = 64;
    size_t body = size - ops;
    if (body > sizeof(buf))
        body = sizeof(buf);
    memcpy(buf, data + ops, body);
    msg_t m;
    MSG_Setup(&m, buf, (int)body);
    m.size = (int)body;
    if (data[0] & 1)
        MSG_StartReadingOutOfBand(&m);
    else
        MSG_StartReading(&m);
    uint8_t out[64];
    try {
        for (size_t i = 1; i < ops; i++) {
            switch (data[i] % 12) {
            case 0: MSG_GetChar(&m); break;
            case 1: MSG_GetByte(&m); break;
            case 2: MSG_GetShort(&m); break;
            case 3: MSG_GetLong(&m); break;
            case 4: MSG_GetFloat(&m); break;
            case 5: MSG_GetAngle16(&m); break;
            case 6: MSG_GetEntityNumber(&m); break;
            // The length is at most 63, so it fits in out. A byte of 67 lands here (67 % 12 is 7)
            // and asks for 3 bytes.
            case 7: MSG_GetBytes(&m, out, data[i] % 64); break;
            case 8: MSG_GetString(&m); break;
            case 9: MSG_GetBigString(&m); break;
            case 10: MSG_GetLine(&m); break;
            // Bit counts run from -40 to 40, so zero, negative and over-wide requests are all
            // tried.
            case 11: MSG_GetBits(&m, (int)(data[i] % 81) - 40); break;
            }
        }
    } catch (const comAbort_t &) {
        Com_ResetErrorState(); // bad bit counts in out-of-band mode
    }
    return 0;
}
