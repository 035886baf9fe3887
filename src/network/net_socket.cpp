// UDP sockets over IPv4 and IPv6: the net_* cvars, opening with the port
// search, sending, the receive loop with its dispatch, and the select() wait.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "network/net_local.h"
#include "platform/sys_public.h"

// Owns the engine's UDP sockets, kept in net, and moves datagrams between them and the handlers in
// netHooks. NET_OpenSockets registers the cvars, then opens, reopens or closes according to
// net_enabled and to what changed. Outgoing data passes through Sys_SendPacket, which picks a
// socket by address type and may wrap the data for the SOCKS relay. Incoming data starts at the
// select() in NET_WaitForPackets, is read by NET_GetPacket and ends in the dispatch hook. Loopback
// packets skip the sockets and reach the same hook through NET_DeliverLoopback.
netState_t net = {
    -1, -1, -1, false, {}, {}, {}, 0, -1, false, {},
};
netCvars_t netCvars;
// Empty until the shell fills it at start-up.
netHooks_t netHooks;

// The hook replaces the system clock when one is installed; otherwise time comes from
// Sys_ClockMsec.
int NET_Clock() { return netHooks.clock ? netHooks.clock() : Sys_ClockMsec(); }

// -- Console variables -----------------------------------------------------------

static cvarEntry_t *NET_Var(const char *name, const char *value, uint32_t flags, const char *help,
                            const char *mins = nullptr, const char *maxs = nullptr, int check = CVAR_CHECK_NONE) {
    cvarEntry_t *v = Cvar_Get(name, value, flags);
    // Without a check type the limits are ignored, so a caller that passes mins and maxs must pass
    // the type as well.
    if (check != CVAR_CHECK_NONE)
        Cvar_SetRange(v, mins, maxs, check);
    Cvar_SetHelp(v, help);
    return v;
}

// Registers every socket variable; true when one was changed since the last
// call (the modified marks are taken and cleared).
static bool NET_RegisterCvars() {
    const uint32_t restartArchive = CVAR_ARCHIVE | CVAR_ON_RESTART | CVAR_SAVE_IF_CHANGED;
    netCvars_t &c = netCvars;
    c.enabled = NET_Var("net_enabled", "3", restartArchive | CVAR_KEEP_ON_RESTART,
                        "Networking options, bitmask:\n 1 - enable IPv4\n 2 - enable IPv6\n 4 - prioritize IPv6 "
                        "connections over IPv4\n 8 - disable IPv6 multicast",
                        nullptr, nullptr, CVAR_CHECK_INTEGER);
    c.ip = NET_Var("net_ip", "0.0.0.0", CVAR_ON_RESTART,
                   "Specifies network interface address client should use for outgoing UDP connections using IPv4.");
    c.port = NET_Var("net_port", "27960", CVAR_ON_RESTART | CVAR_KEEP_ON_RESTART, "The network port to use (IPv4).",
                     "0", "65535", CVAR_CHECK_INTEGER);
    c.ip6 = NET_Var("net_ip6", "::", CVAR_ON_RESTART,
                    "Specifies network interface address client should use for outgoing UDP connections using IPv6.");
    c.port6 = NET_Var("net_port6", "27960", CVAR_ON_RESTART | CVAR_KEEP_ON_RESTART,
                      "The network port to use (IPv6).", "0", "65535", CVAR_CHECK_INTEGER);
    c.mcast6addr = NET_Var("net_mcast6addr", "ff04::7d3b:52e9:1a6c:48f0", restartArchive,
                           "Multicast address to use for scanning for IPv6 servers on the local network.");
    c.mcast6iface = NET_Var("net_mcast6iface", "", restartArchive, "Outgoing interface to use for scan.");
    c.socksEnabled = NET_Var("net_socksEnabled", "0", restartArchive,
                             "Toggle the use of network socks 5 protocol enabling firewall access (can only be set at "
                             "initialization time from the OS command line).",
                             "0", "1", CVAR_CHECK_INTEGER);
    c.socksServer = NET_Var("net_socksServer", "", restartArchive,
                            "Set the address (name or IP number) of the SOCKS server (firewall machine), NOT a VTATEST "
                            "server (can only be set at initialization time from the OS command line).");
    c.socksPort = NET_Var("net_socksPort", "1080", restartArchive,
                          "Set proxy and/or firewall port, default is 1080 (can only be set at initialization time "
                          "from the OS command line).",
                          "0", "65535", CVAR_CHECK_INTEGER);
    c.socksUsername = NET_Var("net_socksUsername", "", restartArchive,
                              "Variable holds username for socks firewall. Supports no authentication and "
                              "username/password authentication method (RFC-1929). It does NOT support GSS-API method "
                              "(RFC-1961) authentication (can only be set at initialization time from the OS command "
                              "line).");
    // The password is never archived and never visible to modules.
    c.socksPassword = NET_Var("net_socksPassword", "", CVAR_ON_RESTART | CVAR_SECRET,
                              "Variable holds password for socks firewall access. Supports no authentication and "
                              "username/password authentication method (RFC-1929). It does NOT support GSS-API method "
                              "(RFC-1961) authentication (can only be set at initialization time from the OS command "
                              "line).");
    c.dropsim = NET_Var("net_dropsim", "", CVAR_TRANSIENT, "Simulated packet drops.");

    bool modified = false;
    cvarEntry_t *all[] = {c.enabled,      c.ip,          c.port,       c.ip6,           c.port6,
                          c.mcast6addr,   c.mcast6iface, c.socksEnabled, c.socksServer, c.socksPort,
                          c.socksUsername, c.socksPassword, c.dropsim};
    // The loop must not stop at the first changed variable: each mark has to be cleared, or the
    // next call would report an old change again and reopen the sockets for nothing.
    for (cvarEntry_t *v : all) {
        if (v->modified)
            modified = true;
        v->modified = 0;
    }
    return modified;
}

// -- Opening and closing ---------------------------------------------------------

static void NET_CloseFd(int *fd) {
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

// Safe to call with some or none of the sockets open, since each descriptor is tested first and
// left at -1.
static void NET_CloseAll() {
    NET_CloseFd(&net.ipSocket);
    // The multicast descriptor may be the IPv6 socket itself, which must be closed once only. The
    // comparison needs ip6Socket intact, so this runs before NET_CloseFd sets that to -1.
    if (net.multicastSocket >= 0 && net.multicastSocket != net.ip6Socket)
        close(net.multicastSocket);
    net.multicastSocket = -1;
    NET_CloseFd(&net.ip6Socket);
    NET_CloseFd(&net.socksControlSocket);
    net.usingSocks = false;
}

// These errors mean the system lacks the address family, so trying further ports is pointless; the
// port searches stop on them.
static bool NET_NoFamily(int err) { return err == EAFNOSUPPORT || err == EPROTONOSUPPORT; }

// The system's default buffer holds only a few dozen large datagrams; a
// failure leaves the default, which still works.
static void NET_SetReceiveBuffer(int fd, const char *caller) {
    int bytes = NET_SOCKET_RECEIVE_BYTES;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)) < 0)
        Com_Print("WARNING: %s: setsockopt SO_RCVBUF: %s\n", caller, strerror(errno));
}

// Returns a bound, non-blocking IPv4 socket that the caller owns, or -1 with the reason in err. An
// empty iface binds to all interfaces. Failures after socket() close the descriptor before
// returning, so the port search can call this repeatedly without leaking.
int NET_IPSocket(const char *iface, int port, int *err) {
    *err = 0;
    Com_Print("Opening IP socket: %s:%i\n", iface, port);
    sockaddr_in addr{};
    if (iface[0]) {
        if (!Sys_StringToSockaddr(iface, (sockaddr *)&addr, sizeof(addr), AF_INET, SOCK_DGRAM)) {
            *err = EADDRNOTAVAIL;
            return -1;
        }
    } else {
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = INADDR_ANY;
    }
    addr.sin_port = htons((uint16_t)port);
    int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) {
        *err = errno;
        Com_Print("WARNING: NET_IPSocket: socket: %s\n", strerror(errno));
        return -1;
    }
    int on = 1;
    // NET_GetPacket reads on until a socket has nothing left, so a blocking socket would stall the
    // frame on the last read.
    if (ioctl(fd, FIONBIO, &on) < 0) {
        *err = errno;
        Com_Print("WARNING: NET_IPSocket: ioctl FIONBIO: %s\n", strerror(errno));
        close(fd);
        return -1;
    }
    // Without this option the system refuses sends to a broadcast address. The rest of the traffic
    // does not need it, so a failure only warns.
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) < 0)
        Com_Print("WARNING: NET_IPSocket: setsockopt SO_BROADCAST: %s\n", strerror(errno));
    NET_SetReceiveBuffer(fd, "NET_IPSocket");
    if (bind(fd, (sockaddr *)&addr, sizeof(addr)) < 0) {
        *err = errno;
        Com_Print("WARNING: NET_IPSocket: bind: %s\n", strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// The IPv6 counterpart of NET_IPSocket, with the same results and cleanup. When bound is given, it
// receives the address and port asked for, in network byte order, and only on success.
int NET_IP6Socket(const char *iface, int port, sockaddr_in6 *bound, int *err) {
    *err = 0;
    // Brackets keep the colons of a numeric address apart from the one before the port, as in
    // [::1]:27960.
    if (strchr(iface, ':'))
        Com_Print("Opening IP6 socket: [%s]:%i\n", iface, port);
    else
        Com_Print("Opening IP6 socket: %s:%i\n", iface, port);
    sockaddr_in6 addr{};
    if (iface[0]) {
        if (!Sys_StringToSockaddr(iface, (sockaddr *)&addr, sizeof(addr), AF_INET6, SOCK_DGRAM)) {
            *err = EADDRNOTAVAIL;
            return -1;
        }
    } else {
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_any;
    }
    addr.sin6_port = htons((uint16_t)port);
    int fd = socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) {
        *err = errno;
        Com_Print("WARNING: NET_IP6Socket: socket: %s\n", strerror(errno));
        return -1;
    }
    int on = 1;
    if (ioctl(fd, FIONBIO, &on) < 0) {
        *err = errno;
        Com_Print("WARNING: NET_IP6Socket: ioctl FIONBIO: %s\n", strerror(errno));
        close(fd);
        return -1;
    }
    // Keeps this socket to IPv6 traffic. A dual-stack socket on "::" would also claim the IPv4
    // side of the port, and the IPv4 socket, which opens afterwards, could then fail to bind the
    // same number.
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)) < 0)
        Com_DevPrint("WARNING: NET_IP6Socket: setsockopt IPV6_V6ONLY: %s\n", strerror(errno));
    NET_SetReceiveBuffer(fd, "NET_IP6Socket");
    if (bind(fd, (sockaddr *)&addr, sizeof(addr)) < 0) {
        *err = errno;
        Com_Print("WARNING: NET_IP6Socket: bind: %s\n", strerror(errno));
        close(fd);
        return -1;
    }
    if (bound)
        *bound = addr;
    return fd;
}

static bool NET_IsLoopback4(const char *host) {
    sockaddr_in a{};
    return Sys_StringToSockaddr(host, (sockaddr *)&a, sizeof(a), AF_INET, SOCK_DGRAM) &&
           (ntohl(a.sin_addr.s_addr) >> 24) == 127;
}

// Where the IPv6 socket goes. Given no address and port of its own, it
// follows IPv4's settings, whether IPv4 opens too or not: an operator who
// keeps the server to this machine ("+set net_ip 127.0.0.1") or moves its
// port means the server, not one family. A single other IPv4 address has no
// IPv6 counterpart to take, so IPv6 then stays closed (null) until net_ip6
// names one.
// The port IPv6 last took by following IPv4's: net_port6 holding it still
// means "follow" when the sockets open again.
static int net_followedPort6 = -1;

// Returns the address to bind, or null to keep IPv6 closed. The caller sets port6 to net_port6
// beforehand, because it is overwritten only when IPv6 follows IPv4's port. The returned text may
// belong to a cvar and is not the caller's to free.
static const char *NET_IP6Address(bool ip4Too, int *port6) {
    const char *ip6 = netCvars.ip6->string;
    // With net_port at 28000 and net_port6 still at DEFAULT_GAME_PORT, port6 becomes 28000. A
    // net_port6 the operator chose otherwise stays as it is.
    if (netCvars.port6->integer == DEFAULT_GAME_PORT || netCvars.port6->integer == net_followedPort6)
        *port6 = netCvars.port->integer;
    const char *ip = netCvars.ip->string;
    // An explicit net_ip6 wins over anything in net_ip. If IPv4 listens everywhere, net_ip6 is
    // returned as well, which by then is either that explicit address or "::".
    if (strcmp(ip6, "::") || !ip[0] || !strcmp(ip, "0.0.0.0"))
        return ip6;
    if (strchr(ip, ':'))
        return ip; // an IPv6 address: IPv4 cannot take it, IPv6 listens there
    if (NET_IsLoopback4(ip))
        return "::1";
    if (ip4Too)
        Com_Print("IPv6 stays closed: net_ip %s is one IPv4 address; set net_ip6 to the IPv6 address to use too\n",
                  ip);
    else
        Com_Print("WARNING: no socket opens: net_enabled %i is IPv6 only and net_ip %s is one IPv4 address; set "
                  "net_ip6 to the IPv6 address to listen on\n",
                  netCvars.enabled->integer, ip);
    return nullptr;
}

// Expects the sockets to be closed already, as it overwrites the descriptors in net. IPv6 and IPv4
// are opened independently, so one family failing does not prevent the other.
static void NET_OpenAll() {
    int port = netCvars.port->integer;
    int port6 = netCvars.port6->integer;
    NET_GetLocalAddress();
    int enabled = netCvars.enabled->integer;
    const char *ip6 = (enabled & 2) ? NET_IP6Address(enabled & 1, &port6) : nullptr;
    const bool following = port6 != netCvars.port6->integer;

    if (ip6) {
        int i;
        // Tries PORT_SEARCH_COUNT consecutive ports: if 27960 is taken, the next attempt is 27961.
        // The port that worked is written back, so net_port6 shows where the socket really
        // listens.
        for (i = 0; i < PORT_SEARCH_COUNT; i++) {
            int err;
            net.ip6Socket = NET_IP6Socket(ip6, port6 + i, &net.boundTo6, &err);
            if (net.ip6Socket >= 0) {
                Cvar_AssignInt("net_port6", port6 + i);
                net_followedPort6 = following ? port6 + i : -1;
                break;
            }
            if (NET_NoFamily(err))
                break;
        }
        if (net.ip6Socket < 0)
            Com_Print("WARNING: Couldn't bind to a v6 ip address.\n");
    }
    if (enabled & 1) {
        // The same search for IPv4, starting again at net_port; the two families can therefore end
        // up on different ports.
        for (int i = 0; i < PORT_SEARCH_COUNT; i++) {
            int err;
            net.ipSocket = NET_IPSocket(netCvars.ip->string, port + i, &err);
            if (net.ipSocket >= 0) {
                Cvar_AssignInt("net_port", port + i);
                // The proxy is told the port that was actually bound, so the handshake has to wait
                // until the search has succeeded.
                if (netCvars.socksEnabled->integer)
                    NET_OpenSocks(port + i);
                break;
            }
            if (NET_NoFamily(err))
                break;
        }
        if (net.ipSocket < 0)
            Com_Print("WARNING: Couldn't bind to a v4 ip address.\n");
    }

    sockaddr_in6 group{};
    if (netCvars.mcast6addr->string[0] &&
        Sys_StringToSockaddr(netCvars.mcast6addr->string, (sockaddr *)&group, sizeof(group), AF_INET6, SOCK_DGRAM)) {
        // Only fills in the join request: the group address, and the interface index looked up by
        // name. Index 0 leaves the choice of interface to the system.
        net.mcastRequest.ipv6mr_multiaddr = group.sin6_addr;
        net.mcastRequest.ipv6mr_interface =
            netCvars.mcast6iface->string[0] ? if_nametoindex(netCvars.mcast6iface->string) : 0;
    } else {
        Com_Print("WARNING: NET_JoinMulticast6: Incorrect multicast address given, please set cvar %s to a sane "
                  "value.\n",
                  "net_mcast6addr");
        // An unusable group address turns multicast off by adding bit 8, so 3 becomes 3 | 8 = 11.
        // Sys_SendPacket tests that bit before sending to ADDR_MULTICAST6.
        Cvar_Store("net_enabled", Com_FormatTemp("%i", netCvars.enabled->integer | 8), true);
    }
}

// Brings the sockets to the wanted state. networkingEnabled records that opening was requested,
// not that a bind succeeded, so code that uses a socket still has to test its descriptor for -1.
void NET_OpenSockets(bool wanted) {
    // Must come first: it fills netCvars, which the next line dereferences, and collects the
    // changes that decide about a reopen below.
    bool modified = NET_RegisterCvars();
    // net_enabled 0 overrides wanted: open sockets are closed and none are opened.
    if (!netCvars.enabled->integer) {
        if (net.networkingEnabled) {
            net.networkingEnabled = false;
            NET_CloseAll();
        }
        return;
    }
    // Already in the wanted state. Open sockets are closed and opened again only if a cvar
    // changed, since a needless reopen would lose queued datagrams and could move to another port.
    if (wanted == net.networkingEnabled) {
        if (!wanted || !modified)
            return;
        NET_CloseAll();
        NET_OpenAll();
        return;
    }
    if (wanted) {
        net.networkingEnabled = true;
        NET_OpenAll();
    } else {
        net.networkingEnabled = false;
        NET_CloseAll();
    }
}

void NET_CloseSockets() {
    if (net.networkingEnabled)
        NET_OpenSockets(false);
}

// Reopens through the changed-cvar test, so net_restart with no changed variable leaves open
// sockets alone.
static void NET_ReopenSockets_f() { NET_OpenSockets(true); }

void NET_Startup() {
    NET_OpenSockets(true);
    Cmd_AddCommand("net_restart", NET_ReopenSockets_f);
}

void NET_Shutdown() {
    NET_CloseSockets();
    Cmd_DeleteCommand("net_restart");
}

// -- Sending ---------------------------------------------------------------------

void Sys_SendPacket(int length, const void *data, const netAddress_t *to) {
    // Types without a socket, loopback among them, must be handled before this call; one that gets
    // here ends the program with a fatal error.
    if (to->type != ADDR_BROADCAST && to->type != ADDR_IP4 && to->type != ADDR_IP6 && to->type != ADDR_MULTICAST6)
        Com_RaiseError(ERROR_FATAL, "Sys_SendPacket: bad address type %i", (int)to->type);
    if (length < 0)
        return;
    // The null test covers a send before the cvars are registered.
    if (to->type == ADDR_MULTICAST6 && netCvars.enabled && (netCvars.enabled->integer & 8))
        return;
    // A hook that returns true has taken over the packet, and the real socket is then left out.
    if (netHooks.send && netHooks.send(length, data, to))
        return;
    bool v4 = to->type == ADDR_BROADCAST || to->type == ADDR_IP4;
    int fd = v4 ? net.ipSocket : net.ip6Socket;
    if (fd < 0)
        return;
    sockaddr_storage ss;
    NET_AddressToSockaddr(to, &ss);
    // The system expects the address length of the socket's family, not the larger size of
    // sockaddr_storage.
    socklen_t len = v4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    ssize_t ret;
    // Only unicast IPv4 goes through the relay; broadcast and IPv6 packets are sent directly even
    // while SOCKS is in use.
    if (to->type == ADDR_IP4 && net.usingSocks) {
        uint8_t relayed[SOCKS_RELAY_HEADER_BYTES + SOCKS_MAX_RELAYED];
        int n = NET_SocksWrap(relayed, sizeof(relayed), data, length, to);
        if (n < 0) {
            Com_DevPrint("Sys_SendPacket: %i bytes are too many for the SOCKS relay\n", length);
            return;
        }
        ret = sendto(fd, relayed, (size_t)n, 0, (sockaddr *)&net.socksRelayAddress, sizeof(net.socksRelayAddress));
    } else {
        ret = sendto(fd, data, (size_t)length, 0, (sockaddr *)&ss, len);
    }
    if (ret < 0) {
        // The non-blocking socket has no room at the moment. The packet is dropped silently, a
        // loss UDP users must cope with anyway.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        // Seen when no interface can carry a broadcast, for instance on a machine without a
        // network; not worth a message per packet.
        if (errno == EADDRNOTAVAIL && to->type == ADDR_BROADCAST)
            return;
        Com_Print("Sys_SendPacket: %s\n", strerror(errno));
    }
}

// -- Receiving -------------------------------------------------------------------

bool NET_ServerTakesPacket(const netAddress_t *from) {
    static cvarRef_t svRunning = {"sv_running"}, dedicated = {"dedicated"};
    if (Cvar_RefInt(&svRunning))
        return true;
    // Between maps a dedicated server still answers the network (an operator's rcon starts the next map);
    // the loopback only ever carries this program's own client, which has no server to reach then.
    return from->type != ADDR_LOOPBACK && Cvar_RefInt(&dedicated);
}

// The third argument tells the hook whether the server (true) or the client (false) gets the
// packet.
void NET_DispatchPacket(const netAddress_t *from, msg_t *msg) {
    if (netHooks.dispatch)
        netHooks.dispatch(from, msg, NET_ServerTakesPacket(from));
}

void NET_DeliverLoopback() {
    // Packets queued for the client side go to the client whatever the server's state, hence the
    // fixed false.
    NET_DrainLoopback(SIDE_CLIENT, [](const netAddress_t *from, msg_t *msg) {
        if (netHooks.dispatch)
            netHooks.dispatch(from, msg, false);
    });
    // What the server does not take is read and dropped: nobody else was sent it.
    NET_DrainLoopback(SIDE_SERVER, [](const netAddress_t *from, msg_t *msg) {
        if (netHooks.dispatch && NET_ServerTakesPacket(from))
            netHooks.dispatch(from, msg, true);
    });
}

// Reads one datagram from fd into msg: 1 read, 0 nothing, -1 oversize.
static int NET_ReadSocket(int fd, msg_t *msg, netAddress_t *from) {
    sockaddr_storage ss;
    socklen_t slen = sizeof(ss);
    ssize_t n = recvfrom(fd, msg->data, MAX_MSGLEN, 0, (sockaddr *)&ss, &slen);
    if (n < 0) {
        // The first two errors mean the socket is empty. The connection errors report that an
        // earlier datagram was turned away by its destination, which is normal when a peer has
        // gone.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNREFUSED && errno != ECONNRESET)
            Com_Print("NET_GetPacket: %s\n", strerror(errno));
        return 0;
    }
    NET_SockaddrToAddress((const sockaddr *)&ss, from);
    msg->size = (int)n;
    // A datagram that comes from the relay's exact address and port carries a relay header.
    // Unwrapping removes it and replaces from with the real sender; datagrams from elsewhere pass
    // through as direct traffic.
    if (fd == net.ipSocket && net.usingSocks && slen >= sizeof(sockaddr_in) &&
        !memcmp(&ss, &net.socksRelayAddress, sizeof(sockaddr_in))) {
        if (!NET_SocksUnwrap(msg, from))
            return -1;
    }
    // recvfrom cuts a longer datagram at MAX_MSGLEN, so a full read cannot be told from a
    // truncated one and both are refused. n is still the size before any relay header was removed.
    if (n >= MAX_MSGLEN) {
        NET_PrintLimited(from, "Oversize packet from %s\n", NET_AddressText(from));
        return -1;
    }
    return 1;
}

// ready is the set select() filled in, and is not refreshed between reads. A socket drained in the
// meantime simply reports nothing, which works because the sockets are non-blocking.
void NET_GetPacket(fd_set *ready) {
    // One buffer serves all packets, so msg is valid only during the dispatch call; a handler that
    // needs the data later must copy it.
    static uint8_t buffer[NET_RECV_BUFFER_BYTES];
    // Bounded: under a flood the sockets never drain, and the frame must still run.
    for (int read = 0; read < NET_PACKETS_PER_WAIT; read++) {
        msg_t msg;
        MSG_Setup(&msg, buffer, sizeof(buffer));
        netAddress_t from;
        int got = 0;
        int fds[3] = {net.ipSocket, net.ip6Socket,
                      net.multicastSocket != net.ip6Socket ? net.multicastSocket : -1};
        // IPv4 is tried first on each pass, then IPv6, then a separate multicast socket. One
        // datagram is taken per pass.
        for (int fd : fds) {
            if (fd < 0 || !FD_ISSET(fd, ready))
                continue;
            got = NET_ReadSocket(fd, &msg, &from);
            if (got)
                break;
        }
        // Either the sockets are empty or the datagram was refused. Whatever is still queued stays
        // in the socket for the next wait.
        if (got <= 0)
            return;
        float drop = netCvars.dropsim ? netCvars.dropsim->value : 0.0f;
        // net_dropsim is a percentage, scaled to a rand() range that ends at 2147483647. At 25 the
        // limit is about 536870912, so roughly one packet in four is read and then discarded.
        if (drop > 0.0f && drop <= 100.0f && rand() < (double)drop * 21474836.47)
            continue;
        NET_DispatchPacket(&from, &msg);
    }
}

// Waits up to usec microseconds. Returns 0 when a socket became ready and was read, and 1 after a
// timeout, an error or a plain sleep.
int NET_WaitForPackets(int usec) {
    NET_ReportHeldLines();
    // select() rejects a negative timeout, so an overdue wait becomes a poll.
    if (usec < 0)
        usec = 0;
    fd_set ready;
    FD_ZERO(&ready);
    int highest = -1;
    int fds[3] = {net.ipSocket, net.ip6Socket, net.multicastSocket != net.ip6Socket ? net.multicastSocket : -1};
    for (int fd : fds) {
        if (fd < 0)
            continue;
        FD_SET(fd, &ready);
        if (fd > highest)
            highest = fd;
    }
    // With no socket open the time still has to pass, or a caller that paces its frames by this
    // wait would spin.
    if (highest < 0) {
        usleep((useconds_t)usec);
        return 1;
    }
    timeval tv;
    // tv_usec must stay below one million, hence the split: 1500000 gives 1 second and 500000
    // microseconds.
    tv.tv_sec = usec / 1000000;
    tv.tv_usec = usec % 1000000;
    int n = select(highest + 1, &ready, nullptr, nullptr, &tv);
    if (n > 0) {
        NET_GetPacket(&ready);
        return 0;
    }
    // EINTR means that a signal ended the wait early, which is no fault; the caller sees it as a
    // timeout.
    if (n < 0 && errno != EINTR)
        Com_Print("^3Warning: select() syscall failed: %s\n", strerror(errno));
    return 1;
}
