// Runs the real executable as a child process for end-to-end tests.
#pragma once

#include <string>
#include <vector>

struct e2eResult_t {
    int status = -1;     // exit status, or 128 + signal
    bool timedOut = false;
    std::string out, err;
};

// Path of the built executable.
std::string E2E_Executable();
// A fresh folder for HOME.
std::string E2E_TempHome();
// Runs the executable with the arguments, feeding `input` on standard input
// (then closing it), with HOME set; kills it after `timeoutMs`.
e2eResult_t E2E_Run(const std::vector<std::string> &args, const std::string &input, const std::string &home,
                    int timeoutMs = 20000);
// The same, writing each chunk of input `delayMs` after the one before.
e2eResult_t E2E_RunChunks(const std::vector<std::string> &args, const std::vector<std::string> &chunks,
                          const std::string &home, int delayMs, int timeoutMs = 20000);
// E2E_Run under another program: wrapper's words, then the executable and its arguments (strace,
// for example). Extra "NAME=value" words are put into the child's environment.
e2eResult_t E2E_RunWrapped(const std::vector<std::string> &wrapper, const std::vector<std::string> &args,
                           const std::string &input, const std::string &home, int timeoutMs = 20000,
                           const std::vector<std::string> &env = {});
