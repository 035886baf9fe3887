// Shared by the zone and hunk tests: a bare core (zones and cvars, no
// start-up) and a capture of everything printed.
#pragma once

#include <gtest/gtest.h>

#include "common/common.h"
#include "../../vt_engine_fixture.h"

#include <cstdint>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define VT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VT_TEST_ASAN 1
#endif
#endif
#ifdef VT_TEST_ASAN
#include <sanitizer/asan_interface.h>
// Tests that look at a block's trailer or at freed memory open it first.
#define VT_Open(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define VT_Open(p, n) ((void)(p), (void)(n))
#endif

inline std::string &VT_CapturedText() { return vt_test::Captured(); }
constexpr auto VT_CaptureFlush = vt_test::CaptureFlush;

// Prints between Begin and End land in the returned text, nowhere else.
struct printCapture_t {
    char buffer[4096];
    void Begin() {
        VT_CapturedText().clear();
        ASSERT_FALSE(Com_RedirectStart(buffer, sizeof(buffer), VT_CaptureFlush));
    }
    std::string End() {
        Com_RedirectStop();
        return VT_CapturedText();
    }
};

inline std::string VT_Capture(void (*fn)()) {
    printCapture_t cap;
    cap.Begin();
    fn();
    return cap.End();
}

// Runs fn and returns the text of the non-fatal error it raises ("" when none).
template <typename Fn> std::string VT_DropText(Fn fn) {
    try {
        fn();
    } catch (const comAbort_t &) {
        return std::string(Com_LastErrorText());
    }
    return "";
}

class MemoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        Z_StartupSmall();
        ASSERT_TRUE(Z_StartupMain(1));
        Cvar_Startup();
    }
};

inline zoneBlock_t *VT_HeaderOf(void *p) { return (zoneBlock_t *)p - 1; }
