// A bare engine core for the SDL platform tests: zones, cvars, commands, captured prints.
#pragma once

#include <gtest/gtest.h>

#include "client/cl_public.h"
#include "common/common.h"
#include "shell/sh_public.h"
#include "../../vt_engine_fixture.h"
#include "platform/sys_sdl_local.h"

#include <cstdlib>
#include <string>
#include <vector>

inline std::string &VT_SdlPrinted() { return vt_test::Captured(); }
constexpr auto VT_SdlFlush = vt_test::CaptureFlush;

// Prints stay in a buffer the tests read; flushed on every fill.
inline void VT_SdlStartCore(const char *videoDriver, const char *audioDriver = "dummy") {
    if (videoDriver)
        setenv("SDL_VIDEODRIVER", videoDriver, 1);
    if (audioDriver)
        setenv("SDL_AUDIODRIVER", audioDriver, 1);
    // The client's key state and video modes reach the platform through the shell's tables.
    Shell_InstallHooks();
    Z_StartupSmall();
    Z_StartupMain(8);
    Cvar_Startup();
    Cmd_Startup();
    Cvar_Get("developer", "0", 0);
    Cvar_Store("developer", "1", true);
    static char buffer[8192];
    VT_SdlPrinted().clear();
    Com_RedirectStart(buffer, sizeof(buffer), VT_SdlFlush);
}

inline const std::string &VT_SdlOutput() {
    Com_RedirectStop();
    static char buffer[8192];
    Com_RedirectStart(buffer, sizeof(buffer), VT_SdlFlush);
    return VT_SdlPrinted();
}

struct vtEvent_t {
    int type, value, value2;
    bool operator==(const vtEvent_t &o) const { return type == o.type && value == o.value && value2 == o.value2; }
};

inline void PrintTo(const vtEvent_t &e, std::ostream *os) {
    *os << "{" << Com_EventTypeName(e.type) << " " << e.value << " " << e.value2 << "}";
}

// Everything queued since the last call, the closing empty event left out.
inline std::vector<vtEvent_t> VT_SdlTakeEvents() {
    std::vector<vtEvent_t> out;
    for (int guard = 0; guard < 1000; guard++) {
        queuedEvent_t ev = Sys_GetEvent();
        if (ev.type == SE_NONE)
            break;
        out.push_back({ev.type, ev.value, ev.value2});
        if (ev.data)
            Z_Free(ev.data);
    }
    return out;
}
