// Fuzzes the adaptive decoder on untrusted "connect" tails, and checks that
// whatever it decodes survives an encode and decode round trip.
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "network/net_public.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static uint8_t buf[MAX_MSGLEN + 64];
    static uint8_t copy[MAX_MSGLEN + 64];
    if (size > MAX_MSGLEN)
        size = MAX_MSGLEN;
    memcpy(buf, data, size);
    msg_t m;
    MSG_Setup(&m, buf, MAX_MSGLEN);
    m.size = (int)size;
    int offset = size > 12 ? 12 : 0;
    Huffman_DecodeMessage(&m, offset);
    if (m.size < offset || m.size > MAX_MSGLEN)
        abort();

    int plain = m.size;
    memcpy(copy, buf, (size_t)plain);
    msg_t e;
    MSG_Setup(&e, buf, MAX_MSGLEN);
    e.size = plain;
    Huffman_EncodeMessage(&e, offset);
    if (e.overflowed)
        return 0;
    Huffman_DecodeMessage(&e, offset);
    if (e.size != plain || memcmp(buf, copy, (size_t)plain) != 0)
        abort();
    return 0;
}
