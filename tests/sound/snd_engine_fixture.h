// A started sound system without a device: a temporary game folder, the
// hunk, the codec list and an output format, every printed line captured.
#pragma once

#include "snd_fixture.h"
#include "sound/snd_local.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include "../vt_engine_fixture.h"
#include "../vt_tempdir.h"

namespace snd_test {

using vt_test::Captured;
using vt_test::RedirectBuffer;
constexpr auto FlushCapture = vt_test::CaptureFlush;

class SoundTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Z_StartupSmall();
        Cvar_Startup();
        Cbuf_Reset();
        Cmd_Startup();
        root = VT_TestTempDir("vt_snd");
        ASSERT_NE(root, "");
        std::filesystem::create_directories(root + "/base/vtmod");
        std::filesystem::create_directories(root + "/home");
        std::ofstream(root + "/base/vtmod/default.cfg") << "// defaults\n";
        Cvar_Store("fs_basepath", (root + "/base").c_str(), true);
        Cvar_Store("fs_homepath", (root + "/home").c_str(), true);
        Cvar_Store("developer", "1", true);
        Captured().clear();
        Com_RedirectStart(RedirectBuffer(), 1 << 16, FlushCapture);
        FS_Startup(0);
        ASSERT_TRUE(Hunk_Startup(64));
        memset(&dma, 0, sizeof(dma));
        dma.channels = 2;
        dma.speed = 22050;
        memset(&snd, 0, sizeof(snd));
        S_CodecListBuild();
        snd.started = 1;
        S_ResetChannels();
        TakeOutput();
    }
    void TearDown() override {
        Com_RedirectStop();
        SndMem_Shutdown();
        std::filesystem::remove_all(root);
    }

    // Printed text since the last call.
    static std::string TakeOutput() {
        Captured() += RedirectBuffer();
        RedirectBuffer()[0] = 0;
        std::string out;
        out.swap(Captured());
        return out;
    }
    // A file in the game folder, by its game path.
    void Put(const std::string &gamePath, const bytes_t &data) { WriteBytes(root + "/base/vtmod/" + gamePath, data); }
    std::string OsPath(const std::string &gamePath) const { return root + "/base/vtmod/" + gamePath; }

    // Temporary hunk memory still held.
    static int TempBytes() {
        hunkReport_t r = Hunk_Inspect();
        return r.low.temp - r.low.permanent + r.high.temp - r.high.permanent;
    }

    std::string root;
};

// The values a loaded sound holds, chunk after chunk.
inline std::vector<int> StoredValues(const sfx_t *sfx) {
    std::vector<int> out;
    int left = sfx->lengthFrames * sfx->channelCount;
    for (const soundChunk_t *c = sfx->chunkList; c && left > 0; c = c->next)
        for (int i = 0; i < SND_CHUNK_VALUES && left > 0; i++, left--)
            out.push_back(c->data[i]);
    return out;
}

inline int ChunkCount(const sfx_t *sfx) {
    int n = 0;
    for (const soundChunk_t *c = sfx->chunkList; c; c = c->next)
        n++;
    return n;
}

} // namespace snd_test
