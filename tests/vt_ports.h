// UDP ports for tests: a run of ports on the loopback address that no socket holds when asked, first
// one the kernel picked, so two suites, or a server the user runs, do not meet on a port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace vt_ports_detail {
// A socket bound to port (0: the kernel's choice) of the loopback address, or -1.
inline int Bind(bool v6, int port) {
    int s = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return -1;
    int r;
    if (v6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons((uint16_t)port);
        a.sin6_addr = in6addr_loopback;
        r = bind(s, (sockaddr *)&a, sizeof(a));
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        r = bind(s, (sockaddr *)&a, sizeof(a));
    }
    if (r != 0) {
        close(s);
        return -1;
    }
    return s;
}

inline int PortOf(int s) {
    sockaddr_storage a{};
    socklen_t n = sizeof(a);
    if (getsockname(s, (sockaddr *)&a, &n) != 0)
        return 0;
    return a.ss_family == AF_INET6 ? ntohs(((sockaddr_in6 *)&a)->sin6_port) : ntohs(((sockaddr_in *)&a)->sin_port);
}
} // namespace vt_ports_detail

// A UDP socket on 127.0.0.1 at a port the kernel picked, given in *port; -1 (and port 0) when none.
inline int VT_BindLoopbackUdp(int *port) {
    const int s = vt_ports_detail::Bind(false, 0);
    *port = s >= 0 ? vt_ports_detail::PortOf(s) : 0;
    return s;
}

// The first of count ports in a row that were all free on 127.0.0.1 (and on ::1 too when bothFamilies and
// the machine has it), or 0 when none were found.
inline int VT_FreeUdpPorts(int count = 1, bool bothFamilies = false) {
    using namespace vt_ports_detail;
    if (bothFamilies) {
        int probe = Bind(true, 0);
        bothFamilies = probe >= 0;
        if (probe >= 0)
            close(probe);
    }
    for (int attempt = 0; attempt < 64; attempt++) {
        int first = Bind(false, 0);
        if (first < 0)
            return 0;
        const int base = PortOf(first);
        std::vector<int> held = {first};
        bool ok = base > 0 && base + count <= 65535;
        for (int i = 0; ok && i < count; i++) {
            if (i > 0) {
                int s = Bind(false, base + i);
                ok = s >= 0;
                if (ok)
                    held.push_back(s);
            }
            if (ok && bothFamilies) {
                int s = Bind(true, base + i);
                ok = s >= 0;
                if (ok)
                    held.push_back(s);
            }
        }
        for (int s : held)
            close(s);
        if (ok)
            return base;
    }
    return 0;
}

#include <string>

// The words that put a program's sockets on loopback at free ports, leaving out what args sets itself.
inline std::vector<std::string> VT_LoopbackNetArgs(const std::vector<std::string> &args) {
    bool ownAddress = false, ownPort = false;
    for (const std::string &a : args) {
        ownAddress |= a.find("net_ip") != std::string::npos;
        ownPort |= a.find("net_port") != std::string::npos;
    }
    std::vector<std::string> words;
    if (!ownAddress)
        words.insert(words.end(), {"+set", "net_ip", "127.0.0.1", "+set", "net_ip6", "::1"});
    if (!ownPort) {
        const std::string port = std::to_string(VT_FreeUdpPorts(2, true));
        words.insert(words.end(), {"+set", "net_port", port, "+set", "net_port6", port});
    }
    return words;
}
