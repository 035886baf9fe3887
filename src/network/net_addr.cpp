// Addresses: parsing, name resolution, comparison and text forms.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "network/net_local.h"

// -- Resolving -------------------------------------------------------------------

static const addrinfo *NET_FirstOfFamily(const addrinfo *list, int family) {
    // The first match wins, so the resolver's own order decides between several addresses of one
    // family.
    for (const addrinfo *a = list; a; a = a->ai_next)
        if (a->ai_family == family)
            return a;
    return nullptr;
}

// Zeroes out first, so it holds zeros after a failure. Family 0 accepts IPv4 or IPv6 and leaves
// the choice to the cvar bits below. The port stays 0, because no service name goes to
// getaddrinfo.
bool Sys_StringToSockaddr(const char *host, sockaddr *out, int size, int family, int kind) {
    memset(out, 0, (size_t)size);
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = kind;
    // Accepts literal addresses only, so no name lookup can hold up the caller.
    if (netHooks.numericOnly)
        hints.ai_flags = AI_NUMERICHOST;
    addrinfo *res = nullptr;
    int err = getaddrinfo(host, nullptr, &hints, &res);
    if (err) {
        Com_Print("%s: Error resolving %s: %s\n", "Sys_StringToSockaddr", host,
                  err == EAI_NONAME ? "Unknown host." : gai_strerror(err));
        return false;
    }
    const addrinfo *pick = nullptr;
    if (family) {
        pick = NET_FirstOfFamily(res, family);
    } else {
        // Bit 1 allows IPv4, bit 2 allows IPv6 and bit 4 tries IPv6 first; 3 applies until the
        // cvar exists. So 3 takes IPv4 and falls back to IPv6, 7 does the reverse, and 1 never
        // yields an IPv6 address.
        int enabled = netCvars.enabled ? netCvars.enabled->integer : 3;
        if (enabled & 4) {
            if (enabled & 2)
                pick = NET_FirstOfFamily(res, AF_INET6);
            if (!pick && (enabled & 1))
                pick = NET_FirstOfFamily(res, AF_INET);
        } else {
            if (enabled & 1)
                pick = NET_FirstOfFamily(res, AF_INET);
            if (!pick && (enabled & 2))
                pick = NET_FirstOfFamily(res, AF_INET6);
        }
    }
    bool ok = false;
    if (pick) {
        // pick points into res, so the copy has to happen before freeaddrinfo. The smaller length
        // keeps it inside the caller's buffer.
        int n = (int)pick->ai_addrlen < size ? (int)pick->ai_addrlen : size;
        memcpy(out, pick->ai_addr, (size_t)n);
        ok = true;
    } else {
        Com_Print("%s: Error resolving %s: No address of required type found.\n", "Sys_StringToSockaddr", host);
    }
    freeaddrinfo(res);
    return ok;
}

// The port is copied in network byte order, and netAddress_t keeps it that way. A family other
// than these two leaves the address zeroed.
void NET_SockaddrToAddress(const sockaddr *s, netAddress_t *a) {
    memset(a, 0, sizeof(*a));
    if (s->sa_family == AF_INET) {
        const sockaddr_in *in = (const sockaddr_in *)s;
        a->type = ADDR_IP4;
        memcpy(a->ip, &in->sin_addr, 4);
        a->port = in->sin_port;
    } else if (s->sa_family == AF_INET6) {
        const sockaddr_in6 *in6 = (const sockaddr_in6 *)s;
        a->type = ADDR_IP6;
        memcpy(a->ip, &in6->sin6_addr, 16);
        a->port = in6->sin6_port;
        a->scope = in6->sin6_scope_id;
    }
}

void NET_AddressToSockaddr(const netAddress_t *a, sockaddr_storage *out) {
    memset(out, 0, sizeof(*out));
    // Both pointers view the same zeroed storage; the address type decides which layout is filled
    // in.
    sockaddr_in *in = (sockaddr_in *)out;
    sockaddr_in6 *in6 = (sockaddr_in6 *)out;
    switch (a->type) {
    case ADDR_BROADCAST:
        in->sin_family = AF_INET;
        in->sin_port = a->port;
        in->sin_addr.s_addr = INADDR_BROADCAST;
        break;
    case ADDR_IP4:
        in->sin_family = AF_INET;
        in->sin_port = a->port;
        memcpy(&in->sin_addr, a->ip, 4);
        break;
    case ADDR_IP6:
        in6->sin6_family = AF_INET6;
        in6->sin6_port = a->port;
        memcpy(&in6->sin6_addr, a->ip, 16);
        in6->sin6_scope_id = a->scope;
        break;
    case ADDR_MULTICAST6:
        in6->sin6_family = AF_INET6;
        in6->sin6_port = a->port;
        // The group comes from the shared multicast request, not from a->ip.
        in6->sin6_addr = net.mcastRequest.ipv6mr_multiaddr;
        break;
    default:
        break; // family 0
    }
}

bool NET_ResolveAddress(const char *host, netAddress_t *address, int family) {
    sockaddr_storage ss;
    // Translates the ADDR_ constant to the system's family; anything but the two IP types becomes
    // 0, meaning either.
    int sysFamily = family == ADDR_IP4 ? AF_INET : family == ADDR_IP6 ? AF_INET6 : 0;
    memset(address, 0, sizeof(*address));
    if (!Sys_StringToSockaddr(host, (sockaddr *)&ss, sizeof(ss), sysFamily, SOCK_DGRAM))
        return false;
    NET_SockaddrToAddress((const sockaddr *)&ss, address);
    return address->type != ADDR_BAD;
}

// -- Parsing -----------------------------------------------------------------------

int NET_ParseAddress(const char *text, netAddress_t *address, int family) {
    // Returns 0 on failure, 1 for "localhost" or an explicit port, and 2 when the default port was
    // filled in. On failure the type is ADDR_BAD.
    memset(address, 0, sizeof(*address));
    if (!text) {
        address->type = ADDR_BAD;
        return 0;
    }
    // Exact match only: "localhost:27961" goes on to the resolver and becomes an ordinary IP
    // address.
    if (!strcmp(text, "localhost")) {
        address->type = ADDR_LOOPBACK;
        return 1;
    }
    char base[MAX_STRING_CHARS];
    // The split below writes terminators into the text, so it works on a copy.
    V_strncpyz(base, text, sizeof(base));

    char *host = base;
    const char *portText = nullptr;
    // Brackets separate an IPv6 host from its port: "[::1]:27961" gives host "::1" and port text
    // "27961".
    if (base[0] == '[') {
        host = base + 1;
        char *close = strchr(host, ']');
        if (close) {
            *close = 0;
            if (close[1] == ':')
                portText = close + 2;
        }
    } else {
        char *first = strchr(base, ':');
        bool several = first && strchr(first + 1, ':');
        if (!several) {
            if (first) {
                *first = 0;
                portText = first + 1;
            }
        } else {
            char *close = strchr(base, ']');
            if (close)
                *close = 0;
        }
    }
    if (!NET_ResolveAddress(host, address, family)) {
        memset(address, 0, sizeof(*address));
        address->type = ADDR_BAD;
        return 0;
    }
    if (portText) {
        long port = strtol(portText, nullptr, 10);
        address->port = htons((uint16_t)port);
        return 1;
    }
    address->port = htons(DEFAULT_GAME_PORT);
    return 2;
}

// -- Comparing ---------------------------------------------------------------------

bool NET_CompareBaseAdrMask(const netAddress_t *a, const netAddress_t *b, int bits) {
    // Compares the leading bits of two addresses of one type and ignores the port. Loopback
    // addresses are equal whatever the bit count.
    if (a->type != b->type)
        return false;
    if (a->type == ADDR_LOOPBACK)
        return true;
    if (a->type == ADDR_IP4) {
        if (bits > 32)
            bits = 32;
    } else if (a->type == ADDR_IP6) {
        if (bits > 128)
            bits = 128;
    } else {
        Com_Print("%s: bad address type\n", "NET_CompareBaseAdrMask");
        return false;
    }
    // With 0 bits, two addresses of the same IP type match.
    if (bits < 0)
        bits = 0;
    // Whole bytes are compared first, then the rest under a mask: 20 bits give 2 whole bytes and r
    // = 4, so the third byte is tested with 0xF0. At full length r is 0 and no byte past the
    // address is read.
    int whole = bits >> 3;
    if (memcmp(a->ip, b->ip, (size_t)whole))
        return false;
    int r = bits & 7;
    if (r) {
        uint8_t mask = (uint8_t)(0xFF << (8 - r));
        if ((a->ip[whole] ^ b->ip[whole]) & mask)
            return false;
    }
    return true;
}

// The 128 is cut to 32 for IPv4, so the whole address counts for either family.
bool NET_SameHost(const netAddress_t *a, const netAddress_t *b) { return NET_CompareBaseAdrMask(a, b, 128); }

bool NET_SameAddress(const netAddress_t *a, const netAddress_t *b) {
    if (!NET_SameHost(a, b))
        return false;
    // Only the IP types are told apart by port; two loopback addresses already match here.
    if (a->type == ADDR_IP4 || a->type == ADDR_IP6)
        return a->port == b->port;
    return true;
}

bool NET_IsLoopback(const netAddress_t *a) { return a->type == ADDR_LOOPBACK; }

// -- Text forms ----------------------------------------------------------------------

static void NET_NumericHost(const netAddress_t *a, char *out, int size) {
    out[0] = 0;
    sockaddr_storage ss;
    NET_AddressToSockaddr(a, &ss);
    socklen_t len = ss.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    // Family 0 marks a type without a socket form. NI_NUMERICHOST keeps this from asking a name
    // server; on failure the text is empty.
    if (ss.ss_family == 0 || getnameinfo((sockaddr *)&ss, len, out, (socklen_t)size, nullptr, 0, NI_NUMERICHOST))
        out[0] = 0;
}

const char *NET_HostText(const netAddress_t *a) {
    // Shared by every call: the next one overwrites the text, so copy it to keep it or to print
    // two hosts at once.
    static char text[48];
    switch (a->type) {
    case ADDR_LOOPBACK: V_strncpyz(text, "loopback", sizeof(text)); break;
    case ADDR_BOT: V_strncpyz(text, "bot", sizeof(text)); break;
    case ADDR_IP4:
    case ADDR_IP6: NET_NumericHost(a, text, sizeof(text)); break;
    case ADDR_BROADCAST: V_strncpyz(text, "broadcast", sizeof(text)); break;
    case ADDR_MULTICAST6: V_strncpyz(text, "multicast", sizeof(text)); break;
    default: V_strncpyz(text, "bad", sizeof(text)); break;
    }
    return text;
}

const char *NET_AddressText(const netAddress_t *a) {
    // Room for the longest host text with brackets and port: nothing is cut.
    static char text[48 + 8];
    char host[48];
    switch (a->type) {
    case ADDR_IP4:
        NET_NumericHost(a, host, sizeof(host));
        snprintf(text, sizeof(text), "%s:%hu", host, ntohs(a->port));
        break;
    case ADDR_IP6:
        NET_NumericHost(a, host, sizeof(host));
        // The brackets keep the port apart from the address's own colons, in the form
        // NET_ParseAddress splits again.
        snprintf(text, sizeof(text), "[%s]:%hu", host, ntohs(a->port));
        break;
    default: V_strncpyz(text, NET_HostText(a), sizeof(text)); break;
    }
    return text;
}
