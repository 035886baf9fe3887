// Private state of the network layer, shared by its files (and seen by its
// white-box tests).
#pragma once

#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>

#include "common/common.h"
#include "network/net_public.h"

constexpr int MAX_LOCAL_ADDRESSES = 32;
constexpr int SOCKS_RELAY_HEADER_BYTES = 10;
constexpr int SOCKS_MAX_RELAYED = 2000;
constexpr int SOCKS_TIMEOUT_MSEC = 3000; // bound on each control-connection step

struct localAddress_t {
    char ifname[16];
    netAddressType_t type;
    sockaddr_storage addr;
    sockaddr_storage netmask;
};

struct netState_t {
    // -- sockets (descriptors, -1 when closed) --
    int ipSocket;
    int ip6Socket;
    int multicastSocket; // -1, ip6Socket itself, or its own descriptor
    bool networkingEnabled;
    sockaddr_in6 boundTo6; // what ip6Socket is bound to
    // -- multicast request --
    ipv6_mreq mcastRequest; // group and interface index
    // -- local interface table --
    localAddress_t local[MAX_LOCAL_ADDRESSES];
    int localCount;
    // -- SOCKS5 relay --
    int socksControlSocket;
    bool usingSocks;
    sockaddr_in socksRelayAddress;
};
extern netState_t net;

struct netCvars_t {
    cvarEntry_t *enabled, *ip, *port, *ip6, *port6, *mcast6addr, *mcast6iface;
    cvarEntry_t *socksEnabled, *socksServer, *socksPort, *socksUsername, *socksPassword;
    cvarEntry_t *dropsim;
    cvarEntry_t *showpackets, *showdrop, *vport;
};
extern netCvars_t netCvars;

int NET_Clock();
bool Sys_StringToSockaddr(const char *host, sockaddr *out, int size, int family, int kind);
void NET_AddressToSockaddr(const netAddress_t *a, sockaddr_storage *out);
void NET_SockaddrToAddress(const sockaddr *s, netAddress_t *a);
int NET_IPSocket(const char *iface, int port, int *err);
int NET_IP6Socket(const char *iface, int port, sockaddr_in6 *bound, int *err);
void NET_OpenSocks(int port);
// The SOCKS reply parsers, apart from the socket code: 0 on success, else
// the failure's message has been printed.
bool NET_SocksCheckMethodReply(const uint8_t *buf, int len, int *method);
bool NET_SocksCheckAuthReply(const uint8_t *buf, int len);
bool NET_SocksCheckAssociateReply(const uint8_t *buf, int len, sockaddr_in *relay);
// Unwraps a relay datagram in place: false when its header is bad.
bool NET_SocksUnwrap(msg_t *msg, netAddress_t *from);
int NET_SocksWrap(uint8_t *out, int outSize, const void *data, int length, const netAddress_t *to);
struct ifaddrs;
// Fills the local interface table from an interface list (getifaddrs form).
void NET_FillLocalTable(const ifaddrs *list);
void NET_GetPacket(fd_set *ready);
void NET_DispatchPacket(const netAddress_t *from, msg_t *msg);
