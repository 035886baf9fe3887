// A network address as every side keeps it: the network resolves and
// compares them, the foundation's keyed digest and the server's filters read
// them.
#pragma once

#include <cstddef>
#include <cstdint>

enum netAddressType_t : int32_t {
    ADDR_BAD = 0,
    ADDR_BOT = 1,
    ADDR_LOOPBACK = 2,
    ADDR_BROADCAST = 3,
    ADDR_IP4 = 4,
    ADDR_IP6 = 5,
    ADDR_MULTICAST6 = 6,
};
constexpr int ADDR_EITHER_FAMILY = 7; // family filter: IPv4 or IPv6 by net_enabled

//   +0 type | +4 address[16] (IPv4 in the first 4) | +20 port | +24 scope
// address and port are in network byte order.
struct netAddress_t {
    netAddressType_t type;
    uint8_t ip[16];
    uint16_t port;
    uint32_t scope;
};
static_assert(sizeof(netAddress_t) == 28);
static_assert(offsetof(netAddress_t, ip) == 4);
static_assert(offsetof(netAddress_t, port) == 20);
static_assert(offsetof(netAddress_t, scope) == 24);
