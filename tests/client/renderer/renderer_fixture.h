// The engine started as a client with our renderer drawing into memory, a
// home path of the test's own (probe renderers are copied into it), print
// capture, and the renderer's view of its last frame. Set VT_SHOT_DIR to
// write each frame a test shows with Shot as a PNG there, to look at.
#pragma once

#include <gtest/gtest.h>

#include "client/cl_cgame.h"
#include "client/cl_connect.h"
#include "client/cl_state.h"
#include "filesystem/fs_public.h"
#include "re_record.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <zlib.h>
#include "../../vt_engine_fixture.h"
#include "../../vt_rendererview.h"
#include "../../vt_tempdir.h"

namespace rtest {

using vt_test::Captured;
using vt_test::CaptureFlush;

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RendererTest : public ::testing::Test {
  protected:
    std::string home;
    char redirect[65536];
    bool capturing = false;

    void SetUp() override {
        home = VT_TestTempDir("vt-re");
        setenv("HOME", home.c_str(), 1);
        std::string made = "mkdir -p " + home + "/vtmod";
        EXPECT_EQ(system(made.c_str()), 0);
    }
    void TearDown() override { StopCapture(); }

    // Puts a probe renderer (probe, nosym, refuse, nostart) in the home path.
    void AddProbe(const char *name) {
        std::string copy = std::string("cp " CL_RENDERER_PROBES "/vantrix_tdg_") + name + "_x86_64.so " + home +
                           "/vtmod/";
        ASSERT_EQ(system(copy.c_str()), 0);
    }
    std::string CommandLine(const std::string &extra, const char *base = VT_BINARY_DIR "/content") {
        return std::string("+set dedicated 0 +set fs_basepath ") + base + " +set fs_homepath " + home +
               " +set net_enabled 0 +set r_headless 1 " + extra;
    }
    void Start(const std::string &extra = "") {
        StartCapture();
        Com_Startup(strdup(CommandLine(extra).c_str()));
    }

    void StartCapture() {
        Captured().clear();
        Com_RedirectStart(redirect, sizeof(redirect), CaptureFlush);
        capturing = true;
    }
    std::string StopCapture() {
        if (capturing)
            Com_RedirectStop();
        capturing = false;
        return Captured();
    }
    // What was printed since the last call.
    std::string Output() {
        Com_RedirectStop();
        Com_RedirectStart(redirect, sizeof(redirect), CaptureFlush);
        std::string text = Captured();
        Captured().clear();
        return text;
    }
    void Run(const std::string &text) {
        Cbuf_AddText((text + "\n").c_str());
        Cbuf_Run();
    }
    // Runs fn; the drop message, or "" when none was raised.
    std::string DropOf(const std::function<void()> &fn) {
        Com_ResetErrorState();
        try {
            fn();
        } catch (const comAbort_t &) {
            return Com_LastErrorText();
        }
        return "";
    }
    // Starts the client game as after a gamestate (the phase linked at least); the drop message or "".
    std::string StartCGame() {
        if (clientPhase.state < PHASE_LINKED)
            clientPhase.state = PHASE_LINKED;
        return DropOf([] { CL_InitCGame(); });
    }

    // Our renderer's picture and last frame, from the loaded library.
    const reTestView_t *View() { return VT_RendererView(VT_BINARY_DIR "/content"); }
    const uint8_t *Pixel(int x, int y) {
        const reTestView_t *v = View();
        return v->pixels + ((size_t)y * v->width + x) * 4;
    }
    std::string HomeFile(const std::string &name) { return home + "/vtmod/" + name; }
};

inline void PngChunk(std::string &out, const char *type, const std::string &data) {
    auto be = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            out += (char)(v >> s);
    };
    be((uint32_t)data.size());
    std::string body = std::string(type, 4) + data;
    out += body;
    be((uint32_t)crc32(0, (const Bytef *)body.data(), (uInt)body.size()));
}

// The picture as VT_SHOT_DIR/<name>.png; nothing without VT_SHOT_DIR.
inline void Shot(const reTestView_t *v, const char *name) {
    const char *dir = getenv("VT_SHOT_DIR");
    if (!dir || !v)
        return;
    std::string raw;
    for (int y = 0; y < v->height; y++) {
        raw += '\0';
        for (int x = 0; x < v->width; x++)
            raw.append((const char *)v->pixels + ((size_t)y * v->width + x) * 4, 3);
    }
    std::string packed(compressBound((uLong)raw.size()), '\0');
    uLongf size = (uLongf)packed.size();
    compress((Bytef *)packed.data(), &size, (const Bytef *)raw.data(), (uLong)raw.size());
    packed.resize(size);
    std::string ihdr;
    for (uint32_t n : {(uint32_t)v->width, (uint32_t)v->height})
        for (int s = 24; s >= 0; s -= 8)
            ihdr += (char)(n >> s);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    std::string png = "\x89PNG\r\n\x1a\n";
    PngChunk(png, "IHDR", ihdr);
    PngChunk(png, "IDAT", packed);
    PngChunk(png, "IEND", "");
    std::ofstream(std::string(dir) + "/" + name + ".png", std::ios::binary) << png;
}

inline std::string Rgb(const uint8_t *p) {
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

} // namespace rtest
