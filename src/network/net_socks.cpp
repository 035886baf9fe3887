// The SOCKS5 relay for IPv4 datagrams: the control-connection handshake with
// the optional login, UDP ASSOCIATE, and the relay header.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "network/net_local.h"

// Sets up a SOCKS5 UDP relay and converts datagrams to and from its format. NET_OpenSocks runs the
// handshake over TCP: method choice, optional login, then the associate request, with each reply
// checked by its own parser. Its results are net.socksRelayAddress and net.usingSocks, which the
// sending and receiving code consult before calling NET_SocksWrap or NET_SocksUnwrap. The control
// socket stays open afterwards, because the proxy ends the association when that connection
// closes.
static const char *const SOCKS_WHO = "NET_OpenSocks";

// -- Reply parsers -----------------------------------------------------------------

bool NET_SocksCheckMethodReply(const uint8_t *buf, int len, int *method) {
    if (len != 2 || buf[0] != 5) {
        Com_Print("%s: bad auth.method response\n", SOCKS_WHO);
        return false;
    }
    // 0 is no authentication and 2 is username and password. Anything else ends the handshake,
    // including 255, by which the proxy says that it accepts none of the offered methods.
    if (buf[1] != 0 && buf[1] != 2) {
        Com_Print("%s: unsupported auth.method\n", SOCKS_WHO);
        return false;
    }
    *method = buf[1];
    return true;
}

bool NET_SocksCheckAuthReply(const uint8_t *buf, int len) {
    // The login exchange has its own version number, 1 rather than 5, and a status of 0 means
    // success.
    if (len != 2 || buf[0] != 1 || buf[1] != 0) {
        Com_Print("%s: bad auth response\n", SOCKS_WHO);
        return false;
    }
    return true;
}

bool NET_SocksCheckAssociateReply(const uint8_t *buf, int len, sockaddr_in *relay) {
    // Ten bytes is the full length of an IPv4 reply: four fixed bytes, the address at 4 to 7 and
    // the port at 8 and 9. The test comes first so that the reads below stay within the received
    // data.
    if (len < 10 || buf[0] != 5) {
        Com_Print("%s: bad response\n", SOCKS_WHO);
        return false;
    }
    if (buf[1] != 0) {
        Com_Print("%s: request denied: %i\n", SOCKS_WHO, buf[1]);
        return false;
    }
    if (buf[3] != 1) {
        Com_Print("%s: relay address is not IPV4: %i\n", SOCKS_WHO, buf[3]);
        return false;
    }
    // NET_ReadSocket compares the whole structure with memcmp, so its padding bytes must be zero.
    // Address and port stay in network byte order, as received.
    memset(relay, 0, sizeof(*relay));
    relay->sin_family = AF_INET;
    memcpy(&relay->sin_addr, buf + 4, 4);
    memcpy(&relay->sin_port, buf + 8, 2);
    return true;
}

// -- Relay header ------------------------------------------------------------------

int NET_SocksWrap(uint8_t *out, int outSize, const void *data, int length, const netAddress_t *to) {
    if (length > SOCKS_MAX_RELAYED || length < 0 || SOCKS_RELAY_HEADER_BYTES + length > outSize)
        return -1;
    out[0] = 0;
    out[1] = 0;
    out[2] = 0; // fragment number
    out[3] = 1; // IPv4
    memcpy(out + 4, to->ip, 4);
    memcpy(out + 8, &to->port, 2);
    if (length > 0)
        memcpy(out + SOCKS_RELAY_HEADER_BYTES, data, (size_t)length);
    return SOCKS_RELAY_HEADER_BYTES + length;
}

bool NET_SocksUnwrap(msg_t *msg, netAddress_t *from) {
    const uint8_t *d = msg->data;
    // Besides short or malformed headers this refuses a non-zero fragment number, as nothing here
    // reassembles fragments. msg and from are untouched on failure.
    if (msg->size < SOCKS_RELAY_HEADER_BYTES || d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 1)
        return false;
    memset(from, 0, sizeof(*from));
    from->type = ADDR_IP4;
    memcpy(from->ip, d + 4, 4);
    memcpy(&from->port, d + 8, 2);
    // The size is reduced first because the move below must count the payload alone. Source and
    // destination overlap, hence memmove.
    msg->size -= SOCKS_RELAY_HEADER_BYTES;
    memmove(msg->data, msg->data + SOCKS_RELAY_HEADER_BYTES, (size_t)msg->size);
    return true;
}

// -- Control connection --------------------------------------------------------------
// Every step waits at most SOCKS_TIMEOUT_MSEC: a proxy that stalls must not
// hang the engine.

static bool NET_SocksWait(int fd, short events) {
    pollfd p = {fd, events, 0};
    int n;
    do
        n = poll(&p, 1, SOCKS_TIMEOUT_MSEC);
    while (n < 0 && errno == EINTR);
    // poll() leaves errno alone on a timeout, so it is set here to give the callers' strerror()
    // text a meaning.
    if (n == 0)
        errno = ETIMEDOUT;
    return n > 0;
}

static bool NET_SocksSend(int fd, const uint8_t *buf, int len) {
    int done = 0;
    // A stream socket may accept part of the data, so the rest is sent from where it stopped.
    // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end the
    // program.
    while (done < len) {
        if (!NET_SocksWait(fd, POLLOUT))
            return false;
        ssize_t n = send(fd, buf + done, (size_t)(len - done), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return false;
        }
        done += (int)n;
    }
    return true;
}

// Receives until want bytes are there (or the peer stops); -1 on an error.
static int NET_SocksRecv(int fd, uint8_t *buf, int max, int want) {
    int got = 0;
    while (got < want) {
        if (!NET_SocksWait(fd, POLLIN))
            return got ? got : -1;
        ssize_t n = recv(fd, buf + got, (size_t)(max - got), 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        got += (int)n;
    }
    return got;
}

void NET_OpenSocks(int port) {
    // Stays false until the last step has succeeded, so any early return leaves the game sending
    // directly. The descriptor belongs to net, and a later call or NET_CloseAll closes it.
    net.usingSocks = false;
    Com_Print("Opening connection to SOCKS server.\n");
    if (net.socksControlSocket >= 0)
        close(net.socksControlSocket);
    net.socksControlSocket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    int fd = net.socksControlSocket;
    if (fd < 0) {
        Com_Print("WARNING: NET_OpenSocks: socket: %s\n", strerror(errno));
        return;
    }
    // Set before connect(), which could otherwise block far longer than the timeout.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

    sockaddr_in server{};
    if (!Sys_StringToSockaddr(netCvars.socksServer->string, (sockaddr *)&server, sizeof(server), AF_INET,
                              SOCK_STREAM)) {
        Com_Print("WARNING: %s failed\n", SOCKS_WHO);
        return;
    }
    server.sin_port = htons((uint16_t)netCvars.socksPort->integer);
    if (connect(fd, (sockaddr *)&server, sizeof(server)) < 0) {
        bool ok = false;
        // The connection is still being made. The socket also becomes writable when the attempt
        // fails, so SO_ERROR has to tell the two apart.
        if (errno == EINPROGRESS && NET_SocksWait(fd, POLLOUT)) {
            int soErr = 0;
            socklen_t l = sizeof(soErr);
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &l);
            errno = soErr;
            ok = soErr == 0;
        }
        if (!ok) {
            Com_Print("%s: connect: %s\n", SOCKS_WHO, strerror(errno));
            return;
        }
    }

    const char *user = netCvars.socksUsername->string;
    const char *pass = netCvars.socksPassword->string;
    bool login = user[0] || pass[0];
    uint8_t buf[600];
    int len;
    if (login) {
        // Version 5, then the number of methods, then the methods: with a login set, both 0 and 2
        // are offered.
        const uint8_t offer[] = {5, 2, 0, 2};
        len = NET_SocksSend(fd, offer, 4) ? 4 : -1;
    } else {
        const uint8_t offer[] = {5, 1, 0};
        len = NET_SocksSend(fd, offer, 3) ? 3 : -1;
    }
    if (len < 0) {
        Com_Print("%s: send: %s\n", SOCKS_WHO, strerror(errno));
        return;
    }
    len = NET_SocksRecv(fd, buf, 32, 2);
    if (len < 0) {
        Com_Print("%s: recv: %s\n", SOCKS_WHO, strerror(errno));
        return;
    }
    int method;
    if (!NET_SocksCheckMethodReply(buf, len, &method))
        return;

    if (method == 2) {
        // Each length must fit in one byte, so longer texts are cut at 255. The largest message is
        // 3 + 255 + 255 = 513 bytes, within buf. A two-letter name with a three-letter password
        // takes 3 + 2 + 3 = 8.
        int ulen = (int)strnlen(user, 255), plen = (int)strnlen(pass, 255);
        buf[0] = 1;
        buf[1] = (uint8_t)ulen;
        memcpy(buf + 2, user, (size_t)ulen);
        buf[2 + ulen] = (uint8_t)plen;
        memcpy(buf + 3 + ulen, pass, (size_t)plen);
        bool sent = NET_SocksSend(fd, buf, 3 + ulen + plen);
        memset(buf, 0, sizeof(buf)); // the password does not linger
        if (!sent) {
            Com_Print("%s: send: %s\n", SOCKS_WHO, strerror(errno));
            return;
        }
        len = NET_SocksRecv(fd, buf, 64, 2);
        if (len < 0) {
            Com_Print("%s: recv: %s\n", SOCKS_WHO, strerror(errno));
            return;
        }
        if (!NET_SocksCheckAuthReply(buf, len))
            return;
    }

    // Command 3 asks for a UDP association over IPv4. The address is left at zero, and the local
    // port goes in at offset 8 in network order: 27960 becomes the bytes 0x6D 0x38.
    uint8_t request[10] = {5, 3, 0, 1, 0, 0, 0, 0, 0, 0};
    uint16_t p = htons((uint16_t)port);
    memcpy(request + 8, &p, 2);
    if (!NET_SocksSend(fd, request, 10)) {
        Com_Print("%s: send: %s\n", SOCKS_WHO, strerror(errno));
        return;
    }
    len = NET_SocksRecv(fd, buf, 68, 10);
    if (len < 0) {
        Com_Print("%s: recv: %s\n", SOCKS_WHO, strerror(errno));
        return;
    }
    if (!NET_SocksCheckAssociateReply(buf, len, &net.socksRelayAddress))
        return;
    net.usingSocks = true;
}
