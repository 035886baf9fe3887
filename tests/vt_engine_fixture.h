// What every folder's fixture shares: printed text captured (what the
// redirect buffer flushes gathers in one string per test program) and the
// engine started as the program starts it, under a fresh home folder.
#pragma once

#include "shell/sh_public.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include "vt_tempdir.h"

namespace vt_test {

inline std::string &Captured() {
    static std::string text;
    return text;
}

inline void CaptureFlush(const char *text) { Captured() += text; }

// A redirect buffer whose flushes land in Captured().
constexpr int REDIRECT_BUFFER_BYTES = 1 << 16;
inline char *RedirectBuffer() {
    static char buffer[REDIRECT_BUFFER_BYTES];
    return buffer;
}

// Starts capturing into RedirectBuffer(); an error stops the redirect, so
// tests start it again after one.
inline void StartCapture() { Com_RedirectStart(RedirectBuffer(), REDIRECT_BUFFER_BYTES, CaptureFlush); }

// Printed text since the last call, emptied by the call.
inline std::string TakeOutput() {
    Captured() += RedirectBuffer();
    RedirectBuffer()[0] = 0;
    std::string out;
    out.swap(Captured());
    return out;
}

// Captures what is printed while it lives, into Captured().
struct PrintCapture {
    PrintCapture() {
        Captured().clear();
        StartCapture();
    }
    ~PrintCapture() { Com_RedirectStop(); }
    PrintCapture(const PrintCapture &) = delete;
    PrintCapture &operator=(const PrintCapture &) = delete;
    // Everything printed since the capture began.
    const std::string &Text() {
        Captured() += RedirectBuffer();
        RedirectBuffer()[0] = 0;
        return Captured();
    }
    // What was printed since the last Take, emptied by the call.
    std::string Take() { return TakeOutput(); }
};

// A fresh temporary folder, made HOME; empty when it could not be made.
inline std::string UseFreshHome(const char *prefix) {
    std::string home = VT_TestTempDir(prefix);
    setenv("HOME", home.c_str(), 1);
    return home;
}

// The engine's start-up over a command line, which lives for the whole run.
inline void StartEngine(const std::string &commandLine) { Com_Startup(strdup(commandLine.c_str())); }

} // namespace vt_test
