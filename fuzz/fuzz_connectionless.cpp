// Fuzzes the connectionless path of a received packet: the mark, the text
// line readers and, for a "connect" request, the packed tail from byte 12
// (decoded whole and only as far as the line, which must agree).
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
    static uint8_t buf[NET_RECV_BUFFER_BYTES];
    if (size > MAX_MSGLEN)
        size = MAX_MSGLEN;
    memcpy(buf, data, size);
    msg_t m;
    MSG_Setup(&m, buf, sizeof(buf));
    m.size = (int)size;
    MSG_StartReadingOutOfBand(&m);
    if (MSG_GetLong(&m) != CONNECTIONLESS_MARK)
        return 0;
    bool connect = size >= 12 && !memcmp(buf + 4, "connect ", 8);
    static char partLine[MAX_STRING_CHARS];
    if (connect) {
        // The server decodes only the line; it must read what a whole decode gives.
        static uint8_t part[NET_RECV_BUFFER_BYTES];
        memcpy(part, data, size);
        msg_t p;
        MSG_Setup(&p, part, sizeof(part));
        p.size = (int)size;
        MSG_StartReadingOutOfBand(&p);
        MSG_GetLong(&p);
        Huffman_DecodeLine(&p, 12, MAX_STRING_CHARS - 1 - 8);
        strcpy(partLine, MSG_GetLine(&p));
        Huffman_DecodeMessage(&m, 12);
    }
    MSG_StartReadingOutOfBand(&m);
    MSG_GetLong(&m);
    const char *line = MSG_GetLine(&m);
    if (connect && strcmp(line, partLine))
        __builtin_trap();
    Cmd_TokenizeRaw(line);
    for (int i = 0; i < Cmd_ArgCount(); i++)
        (void)Cmd_ArgAt(i);
    MSG_GetString(&m);
    MSG_GetBigString(&m);
    return 0;
}
