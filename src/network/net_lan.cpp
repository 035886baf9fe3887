// The local interface table, the local-network test and the IPv6 multicast
// group of LAN server scans.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "network/net_local.h"

// Accepts loopback and the private and link-local ranges by their leading bytes, then tries the
// subnets in the interface table. Types other than loopback, IPv4 and IPv6 are never local. With
// an empty table only the fixed ranges count.
bool NET_OnLocalNetwork(const netAddress_t *a) {
    if (a->type == ADDR_LOOPBACK)
        return true;
    if (a->type == ADDR_IP4) {
        const uint8_t *b = a->ip;
        if (b[0] == 10 || b[0] == 127)
            return true;
        // The mask keeps the high four bits, so second bytes 16 to 31 pass: 20 & 0xF0 is 16, while
        // 32 & 0xF0 is 32.
        if (b[0] == 172 && (b[1] & 0xF0) == 16)
            return true;
        if (b[0] == 192 && b[1] == 168)
            return true;
    } else if (a->type == ADDR_IP6) {
        // Link-local is a 10-bit prefix: 0xFE, then a second byte from 0x80 to 0xBF.
        if (a->ip[0] == 0xFE && (a->ip[1] & 0xC0) == 0x80)
            return true;
        // Clearing the lowest bit accepts both 0xFC and 0xFD, the unique local range.
        if ((a->ip[0] & 0xFE) == 0xFC)
            return true;
    } else {
        return false;
    }
    for (int i = 0; i < net.localCount; i++) {
        const localAddress_t *l = &net.local[i];
        if (l->type != a->type)
            continue;
        const uint8_t *addr, *mask;
        int n;
        if (a->type == ADDR_IP4) {
            addr = (const uint8_t *)&((const sockaddr_in *)&l->addr)->sin_addr;
            mask = (const uint8_t *)&((const sockaddr_in *)&l->netmask)->sin_addr;
            n = 4;
        } else {
            addr = (const uint8_t *)&((const sockaddr_in6 *)&l->addr)->sin6_addr;
            mask = (const uint8_t *)&((const sockaddr_in6 *)&l->netmask)->sin6_addr;
            n = 16;
        }
        bool match = true;
        // Only bits set in the netmask have to agree. With mask 0xF0, bytes 0x35 and 0x3A differ
        // by 0x0F, which the mask removes, so they match.
        for (int k = 0; k < n && match; k++)
            match = ((a->ip[k] ^ addr[k]) & mask[k]) == 0;
        if (match)
            return true;
    }
    return false;
}

void NET_PrintLocalAddresses() {
    for (int i = 0; i < net.localCount; i++) {
        const localAddress_t *l = &net.local[i];
        char host[NI_MAXHOST];
        socklen_t len = l->type == ADDR_IP6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        // Numeric output avoids a name lookup. On failure an empty string is printed in place of
        // the address.
        if (getnameinfo((const sockaddr *)&l->addr, len, host, sizeof(host), nullptr, 0, NI_NUMERICHOST))
            host[0] = 0;
        Com_Print(l->type == ADDR_IP6 ? "IP6: %s\n" : "IP: %s\n", host);
    }
}

// Rebuilds the table from the start and stops quietly once it is full. The entries are copies, so
// the caller may free the list afterwards.
void NET_FillLocalTable(const ifaddrs *list) {
    net.localCount = 0;
    for (const ifaddrs *i = list; i && net.localCount < MAX_LOCAL_ADDRESSES; i = i->ifa_next) {
        // getifaddrs can report interfaces without an address, so the pointers are tested before
        // the family is read.
        if (!i->ifa_addr || !i->ifa_netmask || !i->ifa_name || !(i->ifa_flags & IFF_UP))
            continue;
        int family = i->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        localAddress_t *l = &net.local[net.localCount++];
        memset(l, 0, sizeof(*l));
        V_strncpyz(l->ifname, i->ifa_name, sizeof(l->ifname));
        l->type = family == AF_INET ? ADDR_IP4 : ADDR_IP6;
        // The source is only as large as its family's structure; copying a full sockaddr_storage
        // would read past it.
        size_t size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        memcpy(&l->addr, i->ifa_addr, size);
        memcpy(&l->netmask, i->ifa_netmask, size);
    }
}

void NET_GetLocalAddress() {
    char hostname[256];
    if (gethostname(hostname, sizeof(hostname)))
        return;
    // gethostname need not terminate a name that it had to cut.
    hostname[sizeof(hostname) - 1] = 0;
    Com_Print("Hostname: %s\n", hostname);
    // Cleared before the query, so a failing getifaddrs leaves an empty table rather than old
    // entries.
    net.localCount = 0;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list)) {
        Com_Print("NET_GetLocalAddress: Unable to get list of network interfaces: %s\n", strerror(errno));
        return;
    }
    NET_FillLocalTable(list);
    freeifaddrs(list);
    NET_PrintLocalAddresses();
}

// Does nothing without an IPv6 socket or when a multicast socket is already set, so repeated calls
// do not join twice.
void NET_JoinMulticast6() {
    if (net.ip6Socket < 0 || net.multicastSocket >= 0 || (netCvars.enabled && (netCvars.enabled->integer & 8)))
        return;
    const in6_addr *bound = &net.boundTo6.sin6_addr;
    // A socket kept to this machine stays off the local network's group too.
    if (IN6_IS_ADDR_LOOPBACK(bound))
        return;
    // A socket bound to one particular address may not receive datagrams sent to the group, so a
    // second one is bound to the group address on the same port. If that cannot be opened,
    // ip6Socket is used instead.
    bool specific = !IN6_IS_ADDR_UNSPECIFIED(bound) && !IN6_IS_ADDR_MULTICAST(bound);
    bool own = false;
    if (specific) {
        char group[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, &net.mcastRequest.ipv6mr_multiaddr, group, sizeof(group));
        int err = 0;
        net.multicastSocket = NET_IP6Socket(group, ntohs(net.boundTo6.sin6_port), nullptr, &err);
        own = net.multicastSocket >= 0;
    }
    if (!own)
        net.multicastSocket = net.ip6Socket;
    // Index 0 leaves the choice of interface to the system.
    if (net.mcastRequest.ipv6mr_interface) {
        unsigned idx = net.mcastRequest.ipv6mr_interface;
        if (setsockopt(net.multicastSocket, IPPROTO_IPV6, IPV6_MULTICAST_IF, &idx, sizeof(idx)) < 0) {
            Com_Print("NET_JoinMulticast6: Couldn't set scope on multicast socket: %s\n", strerror(errno));
            if (own) {
                close(net.multicastSocket);
                net.multicastSocket = -1;
                return;
            }
        }
    }
    if (setsockopt(net.multicastSocket, IPPROTO_IPV6, IPV6_JOIN_GROUP, &net.mcastRequest, sizeof(net.mcastRequest)) <
        0) {
        Com_Print("NET_JoinMulticast6: Couldn't join multicast group: %s\n", strerror(errno));
        // Only a descriptor opened here is closed; the shared one still serves as ip6Socket.
        if (own) {
            close(net.multicastSocket);
            net.multicastSocket = -1;
        }
    }
}

void NET_DropMulticast6() {
    if (net.multicastSocket >= 0) {
        // Closing a separate descriptor also ends its membership. The shared socket stays open and
        // so has to leave the group explicitly.
        if (net.multicastSocket != net.ip6Socket)
            close(net.multicastSocket);
        else
            setsockopt(net.multicastSocket, IPPROTO_IPV6, IPV6_LEAVE_GROUP, &net.mcastRequest,
                       sizeof(net.mcastRequest));
    }
    // Resetting to -1 allows NET_JoinMulticast6 to run again.
    net.multicastSocket = -1;
}
