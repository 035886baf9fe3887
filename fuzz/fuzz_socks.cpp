// Fuzzes the SOCKS5 reply parsers and the relay-header unwrapping.
#include <cstring>

#include <netinet/in.h>

#include "network/net_local.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Z_StartupSmall();
    Z_StartupMain(16);
    Cvar_Startup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static uint8_t buf[NET_RECV_BUFFER_BYTES];
    // The three reply checks see at most 80 bytes, while the unwrap below gets up to MAX_MSGLEN.
    int len = size > 80 ? 80 : (int)size;
    int method;
    sockaddr_in relay;
    NET_SocksCheckMethodReply(data, len, &method);
    NET_SocksCheckAuthReply(data, len);
    if (NET_SocksCheckAssociateReply(data, len, &relay) && relay.sin_family != AF_INET)
        __builtin_trap();
    if (size > MAX_MSGLEN)
        size = MAX_MSGLEN;
    memcpy(buf, data, size);
    msg_t m;
    MSG_Setup(&m, buf, sizeof(buf));
    m.size = (int)size;
    netAddress_t from{};
    // An accepted datagram must lose exactly the SOCKS5 UDP header for IPv4: 2 reserved bytes,
    // fragment, address type, 4 address bytes and 2 port bytes. So 110 bytes in must leave 100.
    if (NET_SocksUnwrap(&m, &from) && (m.size != (int)size - 10 || from.type != ADDR_IP4))
        __builtin_trap();
    return 0;
}
