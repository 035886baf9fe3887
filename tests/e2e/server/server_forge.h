// UDP datagrams to a local server from any source address and port, through a raw socket: what a sender
// of forged requests does. Where the machine gives no raw socket, the tests that need one skip.
#pragma once

#include <string>

struct forger_t {
    int sock = -1;
    int port = 0; // the server's, on 127.0.0.1
    forger_t() = default;
    forger_t(const forger_t &) = delete;
    forger_t &operator=(const forger_t &) = delete;
    ~forger_t();
};

// False, with the reason, where this process may open no raw socket.
bool SF_Open(forger_t *f, int serverPort, std::string *why);
// One connectionless request (the mark, the text and its terminating zero) from sourceIp:sourcePort.
void SF_Send(forger_t *f, const char *sourceIp, int sourcePort, const std::string &text);
// The local port of a connected UDP socket: the port a forger claims to be the owner's.
int SF_LocalPort(int sock);
