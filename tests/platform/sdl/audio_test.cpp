// The audio ring: sizing, the callback's copies and wraps, and real devices (dummy and disk drivers).
#include "sdl_fixture.h"

#include "sound/snd_public.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>
#include "../../vt_tempdir.h"

namespace {

TEST(SdlAudioRing, SizeIsAPowerOfTwoOfWholeFrames) {
    const struct {
        int mix, device, channels, expect;
    } cases[] = {
        {0, 1024, 2, 32768}, // 20480 rounded up
        {1000, 1024, 2, 1024},
        {1001, 512, 2, 1024}, // lowered to 1000 first
        {3, 512, 2, 2},
        {1, 512, 2, 1},
        {0, 0, 2, 1},
        {0, 512, 1, 8192},
        {-5, 256, 1, 4096}, // a negative request counts as none
        {0x7fffffff, 512, 2, 1 << 24},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Sys_AudioRingSamples(c.mix, c.device, c.channels), c.expect)
            << c.mix << " " << c.device << " " << c.channels;
}

TEST(SdlAudioRing, RateFromKhz) {
    const int khz[] = {8, 11, 22, 44, 48, 0, 16, 96};
    const int hz[] = {8000, 11025, 22050, 44100, 48000, 22050, 22050, 22050};
    for (size_t i = 0; i < std::size(khz); i++)
        EXPECT_EQ(Sys_AudioRateForKhz(khz[i]), hz[i]);
}

// Drives the callback directly over a ring of the given size.
struct ringFixture_t {
    std::vector<unsigned char> ring;
    ringFixture_t(int bytes, int bits) : ring((size_t)bytes) {
        for (int i = 0; i < bytes; i++)
            ring[(size_t)i] = (unsigned char)(1 + (i * 7) % 255);
        dma = {};
        dma.samplebits = bits;
        dma.buffer = ring.data();
        audioState.ringBytes = bytes;
        audioState.open.store(1);
    }
    ~ringFixture_t() {
        dma.buffer = nullptr;
        audioState.ringBytes = 0;
        audioState.open.store(0);
        audioState.readPosition.store(0);
    }
    std::vector<unsigned char> Pull(int bytes) {
        std::vector<unsigned char> out((size_t)bytes, 0xEE); // exact size: over-writes are seen
        Sys_AudioCallback(nullptr, out.data(), bytes);
        return out;
    }
};

TEST(SdlAudioCallback, CopiesAcrossTheEndAndKeepsThePosition) {
    const struct {
        int ringBytes, bits, startSample, request, endSample;
    } cases[] = {
        {16, 16, 0, 8, 4},    // inside the ring
        {16, 16, 6, 8, 2},    // two pieces, position = what came from the start
        {16, 16, 4, 8, 0},    // reaching the end exactly
        {16, 16, 3, 40, 7},   // more than the whole ring: copies modulo, never past it
        {2, 16, 0, 4096, 0},  // a one-sample ring
        {8, 8, 9, 3, 3},      // a position past the end starts over
        {1024, 32, 100, 4000, 76},
    };
    for (const auto &c : cases) {
        ringFixture_t f(c.ringBytes, c.bits);
        audioState.readPosition.store((uint32_t)c.startSample);
        std::vector<unsigned char> out = f.Pull(c.request);
        const int bytes = c.bits / 8;
        int start = c.startSample * bytes >= c.ringBytes ? 0 : c.startSample * bytes;
        for (int i = 0; i < c.request; i++)
            ASSERT_EQ(out[(size_t)i], f.ring[(size_t)((start + i) % c.ringBytes)]) << "byte " << i;
        EXPECT_EQ(Sys_AudioPosition(), c.endSample) << c.ringBytes << " " << c.request;
    }
}

TEST(SdlAudioCallback, SilenceWhileNotOpen) {
    ringFixture_t f(64, 16);
    audioState.open.store(0);
    std::vector<unsigned char> out = f.Pull(100);
    EXPECT_EQ(out, std::vector<unsigned char>(100, 0));
    EXPECT_EQ(Sys_AudioPosition(), 0);
}

class SdlAudioDevice : public ::testing::Test {
  protected:
    void TearDown() override {
        S_CloseOutput();
        Sys_AudioClose();
    }
};

TEST_F(SdlAudioDevice, DummyDeviceTakesTheAskedFormatAndSizesTheRing) {
    VT_SdlStartCore(nullptr, "dummy");
    Cvar_Get("s_khz", "44", 0);
    ASSERT_TRUE(S_OpenSoundOutput(&soundOps));
    const std::string &out = VT_SdlOutput();
    EXPECT_NE(out.find("SDL_Init( SDL_INIT_AUDIO )... OK\nSDL audio driver is \"dummy\".\n"), std::string::npos);
    EXPECT_NE(out.find("SDL_AudioSpec:\n  Format:   AUDIO_S16LSB\n  Freq:     44100\n  Samples:  1024\n"
                       "  Channels: 2\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Starting SDL audio callback...\nSDL audio initialized.\n"), std::string::npos);
    EXPECT_EQ(dma.samples, 32768);
    EXPECT_EQ(dma.sampleFrames, 16384);
    EXPECT_EQ(dma.channels, 2);
    EXPECT_EQ(dma.samplebits, 16);
    EXPECT_EQ(dma.floatSamples, 0);
    EXPECT_EQ(dma.submission_chunk, 1);
    EXPECT_EQ(dma.speed, 44100);
    EXPECT_EQ(audioState.ringBytes, 65536);
    // Opening again answers at once.
    EXPECT_EQ(Sys_AudioOpen(), 1);
    EXPECT_EQ(VT_SdlOutput().find("SDL_Init( SDL_INIT_AUDIO )", out.find("initialized")), std::string::npos);
    Sys_AudioClose();
    EXPECT_EQ(dma.buffer, nullptr);
    EXPECT_EQ(audioState.ringBytes, 0);
    EXPECT_NE(VT_SdlOutput().find("Closing SDL audio playback device...\nSDL audio playback device closed.\n"
                                  "SDL audio shut down.\n"),
              std::string::npos);
}

TEST_F(SdlAudioDevice, EightBitRequestAndItsClearedRing) {
    VT_SdlStartCore(nullptr, "dummy");
    Cvar_Get("s_sdlBits", "12", 0);
    Cvar_Get("s_sdlChannels", "1", 0);
    Cvar_Get("s_sdlMixSamps", "1000", 0);
    ASSERT_TRUE(S_OpenSoundOutput(&soundOps));
    EXPECT_NE(VT_SdlOutput().find("  Format:   AUDIO_U8\n  Freq:     22050\n  Samples:  512\n  Channels: 1\n"),
              std::string::npos)
        << VT_SdlOutput();
    EXPECT_EQ(dma.samples, 1024);
    Sys_AudioLock();
    for (int i = 0; i < dma.samples; i++)
        ASSERT_EQ(dma.buffer[i], 0x80);
    Sys_AudioUnlock();
}

TEST_F(SdlAudioDevice, DriverThatCannotStartGivesZero) {
    VT_SdlStartCore(nullptr, "no-such-driver");
    EXPECT_EQ(Sys_AudioOpen(), 0);
    EXPECT_NE(VT_SdlOutput().find("SDL_Init( SDL_INIT_AUDIO )... FAILED ("), std::string::npos);
    EXPECT_EQ(dma.buffer, nullptr);
}

// A fake mixer paints under the lock while the dummy device's thread reads
// the ring: the address checker (or a thread checker build) sees any race.
TEST_F(SdlAudioDevice, MixerAndCallbackShareTheRingCleanly) {
    VT_SdlStartCore(nullptr, "dummy");
    Cvar_Get("s_sdlDevSamps", "128", 0);
    Cvar_Get("s_sdlMixSamps", "512", 0);
    ASSERT_TRUE(S_OpenSoundOutput(&soundOps));
    int moves = 0, last = Sys_AudioPosition();
    // 400 ms of painting, longer while the device has not moved (a loaded machine starts its thread late).
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::milliseconds(400), latest = start + std::chrono::seconds(10);
    unsigned char value = 1;
    for (auto now = start; now < until || (moves <= 3 && now < latest); now = std::chrono::steady_clock::now()) {
        Sys_AudioLock();
        for (int i = 0; i < dma.samples * dma.samplebits / 8; i++)
            dma.buffer[i] = value;
        Sys_AudioUnlock();
        value++;
        int pos = Sys_AudioPosition();
        EXPECT_GE(pos, 0);
        EXPECT_LT(pos, dma.samples);
        moves += pos != last;
        last = pos;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GT(moves, 3); // the device really ran
}

// The disk driver writes exactly the callback's bytes: the file must be the
// ring played round and round from where the device stood.
void CheckDiskOutput(int devSamples, int mixSamples) {
    const std::string dir = VT_TestTempDir("vt-diskaudio");
    ASSERT_NE(dir, "");
    const std::string path = dir + "/out.raw";
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    VT_SdlStartCore(nullptr, "disk");
    Cvar_Get("s_sdlDevSamps", std::to_string(devSamples).c_str(), 0);
    Cvar_Get("s_sdlMixSamps", std::to_string(mixSamples).c_str(), 0);
    ASSERT_TRUE(S_OpenSoundOutput(&soundOps)) << VT_SdlOutput();
    const int ringBytes = audioState.ringBytes;
    std::vector<unsigned char> ring((size_t)ringBytes);
    for (int i = 0; i < ringBytes; i++)
        ring[(size_t)i] = (unsigned char)(1 + (i * 7) % 255); // never 0: silence stands out
    Sys_AudioLock();
    memcpy(dma.buffer, ring.data(), ring.size());
    Sys_AudioUnlock();
    std::vector<unsigned char> data;
    size_t start = 0;
    auto readBack = [&] {
        std::ifstream in(path, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        for (start = 0; start < data.size() && data[start] == 0;)
            start++; // paused device, then the cleared ring
    };
    // Half a second of playing, longer while a loaded machine has not played three rings of it yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int waits = 0; waits < 200 && (readBack(), data.size() - start <= (size_t)ringBytes * 3); waits++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Sys_AudioClose();
    readBack();
    unlink(path.c_str());
    ASSERT_GT(data.size() - start, (size_t)ringBytes * 3) << "too little played to cross the ring's end";
    int offset = -1;
    for (int p = 0; p < ringBytes && offset < 0; p++) {
        bool same = true;
        for (int j = 0; j < ringBytes && same; j++)
            same = data[start + (size_t)j] == ring[(size_t)((p + j) % ringBytes)];
        if (same)
            offset = p;
    }
    ASSERT_GE(offset, 0) << "the output is not the ring";
    for (size_t j = 0; start + j < data.size(); j++)
        ASSERT_EQ(data[start + j], ring[(size_t)((offset + (int)j) % ringBytes)]) << "byte " << j;
}

TEST_F(SdlAudioDevice, DiskOutputIsTheRingAcrossWraps) { CheckDiskOutput(300, 1000); }

TEST_F(SdlAudioDevice, DiskOutputWithRequestsLargerThanTheRing) { CheckDiskOutput(600, 64); }

} // namespace
