// Scripted test clients as the server tests hold them, and the remote console's answers they gather.
#pragma once

#include "testclient.h"

#include <memory>
#include <string>

// A test client on the heap: the record is large (its command rings), and a vector of them moves only
// the pointers as it grows.
struct clientBox_t {
    std::unique_ptr<testClient_t> tc = std::make_unique<testClient_t>();
    testClient_t *operator->() { return tc.get(); }
    testClient_t *get() { return tc.get(); }
};

// Every "print" reply to one remote command: they stop coming once the server has said it all.
inline std::string SP_RconPrints(testClient_t *tc, const char *password, const std::string &command) {
    TC_SendConnectionless(tc, std::string("rcon ") + password + " " + command);
    std::string all;
    for (std::string part = TC_ReceiveConnectionless(tc, 3000); !part.empty();
         part = TC_ReceiveConnectionless(tc, 300))
        if (part.rfind("print\n", 0) == 0)
            all += part.substr(6);
    return all;
}

// The server commands the client received that start with `prefix`.
inline int SP_CountCommands(const testClient_t *tc, const std::string &prefix) {
    int n = 0;
    for (const std::string &c : tc->receivedCommands)
        n += c.rfind(prefix, 0) == 0;
    return n;
}
