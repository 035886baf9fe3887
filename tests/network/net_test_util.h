// Shared helpers of the network tests: engine set-up, drop-error capture and
// print capture.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/common.h"
#include "../vt_engine_fixture.h"
#include "network/net_public.h"

inline void NetTest_StartEngine() {
    Z_StartupSmall();
    Z_StartupMain(16);
    Cvar_Startup();
    Cmd_Startup();
}

// Runs f, expects a drop error and returns its text.
template <class F> std::string NetTest_ExpectDrop(F &&f) {
    std::string text;
    try {
        f();
        ADD_FAILURE() << "no drop error";
    } catch (const comAbort_t &e) {
        EXPECT_EQ(e.code, ERROR_DROP);
        text = Com_LastErrorText();
    }
    Com_ResetErrorState();
    return text;
}

// Collects everything printed while it lives.
using NetTest_PrintCapture = vt_test::PrintCapture;
