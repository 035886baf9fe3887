// Forged UDP datagrams for the end-to-end tests.
#include "server_forge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// The descriptor is -1 until a socket was opened, and forger_t cannot be copied, so it is closed
// once.
forger_t::~forger_t() {
    if (sock >= 0)
        close(sock);
}

bool SF_Open(forger_t *f, int serverPort, std::string *why) {
    // With IPPROTO_RAW the sender supplies the IP header itself, which is what lets SF_Send choose
    // the source address.
    f->sock = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    f->port = serverPort;
    if (f->sock < 0)
        *why = std::string("no raw socket here (") + strerror(errno) + "): forged sources are not tried";
    return f->sock >= 0;
}

void SF_Send(forger_t *f, const char *sourceIp, int sourcePort, const std::string &text) {
    // The zero is appended as a string of its own, because the end of a literal is not copied into
    // a std::string.
    std::string payload = "\xff\xff\xff\xff" + text + std::string(1, '\0');
    unsigned char packet[1500] = {};
    // The headers take 28 bytes and the mark and zero 5, so a text of more than 1467 characters is
    // silently not sent.
    if (sizeof(ip) + sizeof(udphdr) + payload.size() > sizeof(packet))
        return;
    ip *iph = (ip *)packet;
    udphdr *udp = (udphdr *)(packet + sizeof(ip));
    size_t total = sizeof(ip) + sizeof(udphdr) + payload.size();
    iph->ip_v = 4;
    iph->ip_hl = 5;
    iph->ip_ttl = 64;
    iph->ip_p = IPPROTO_UDP;
    iph->ip_len = htons((uint16_t)total); // the kernel fills in the identifier and the header checksum
    inet_pton(AF_INET, sourceIp, &iph->ip_src);
    inet_pton(AF_INET, "127.0.0.1", &iph->ip_dst);
    udp->uh_sport = htons((uint16_t)sourcePort);
    udp->uh_dport = htons((uint16_t)f->port);
    // Counts the UDP header and payload but not the IP header: "getinfo forged" gives 19 bytes of
    // payload, 27 here and 47 in total.
    udp->uh_ulen = htons((uint16_t)(sizeof(udphdr) + payload.size())); // no checksum: optional over IPv4
    memcpy(packet + sizeof(ip) + sizeof(udphdr), payload.data(), payload.size());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = iph->ip_dst;
    (void)sendto(f->sock, packet, total, 0, (const sockaddr *)&to, sizeof(to));
}

int SF_LocalPort(int sock) {
    sockaddr_in a{};
    socklen_t n = sizeof(a);
    if (getsockname(sock, (sockaddr *)&a, &n) < 0)
        return 0;
    return ntohs(a.sin_port);
}
