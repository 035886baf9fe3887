// Fuzzes Netchan_Receive with a sequence of packets (2-byte length, then the
// bytes) on both sides, with challenge 0 so the checksum passes.
#include <cstring>

#include "common/common.h"
#include "network/net_public.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Z_StartupSmall();
    Z_StartupMain(16);
    Cvar_Startup();
    Cmd_Startup();
    Netchan_Startup(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static netChannel_t chans[2];
    static uint8_t buf[NET_RECV_BUFFER_BYTES];
    netAddress_t from{};
    from.type = ADDR_LOOPBACK;
    Netchan_Begin(SIDE_CLIENT, &chans[0], &from, 1, 0, false);
    Netchan_Begin(SIDE_SERVER, &chans[1], &from, 1, 0, size & 1);
    size_t at = 0;
    while (at + 2 <= size) {
        size_t len = (size_t)data[at] | ((size_t)(data[at + 1] & 0x3F) << 8);
        netChannel_t *chan = &chans[data[at + 1] >> 7];
        at += 2;
        if (len > size - at)
            len = size - at;
        memcpy(buf, data + at, len);
        at += len;
        msg_t m;
        MSG_Setup(&m, buf, (data[at - 1 < size ? at - 1 : 0] & 1) ? MAX_MSGLEN : sizeof(buf));
        m.size = (int)len;
        if (Netchan_Receive(chan, &m)) {
            // Whatever arrived must stay inside the buffer and read cleanly.
            if (m.size > m.maxsize || m.readPos > m.size)
                __builtin_trap();
            MSG_SetBitMode(&m);
            while (m.readPos <= m.size && MSG_GetByte(&m) != -1) {
            }
        }
    }
    return 0;
}
