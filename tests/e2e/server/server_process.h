// A dedicated server child process on a free local port, its console log kept in a file.
#pragma once

#include <string>
#include <vector>

struct serverProcess_t {
    int pid = -1;
    int input = -1; // the server's standard input
    int port = 0;
    std::string log; // path of the captured standard error
    std::string home;
};

// Starts the server on `host` (127.0.0.1 or ::1) with the extra "+set" lines; waits until it answers
// getinfo. False when it did not come up. testSettings adds the tests' native game module and
// sv_pure 0; without them the server runs with the defaults, as scripts/run starts it.
bool SP_Start(serverProcess_t *sp, const char *host, const std::vector<std::string> &extra,
              bool testSettings = true);
// Types a console line.
void SP_Type(serverProcess_t *sp, const std::string &line);
// "quit", then waits; returns the whole log.
std::string SP_Stop(serverProcess_t *sp);
std::string SP_Log(const serverProcess_t *sp);
bool SP_HasIPv6Loopback();
int SP_NowMs();
// In a forked child: HOME (and the cache folder below it) set, the sanitizer's leak report off (the tests end programs mid-way), each
// "NAME=value" of env put, then the program args[0] run with args; never returns.
[[noreturn]] void SP_ExecChild(std::vector<std::string> &args, const std::string &home,
                               const std::vector<std::string> &env = {});
