// The mixer over a ring in memory: the clock, paint passes, channels and
// loops, muting to the mirror buffer, every output format, the clip routines,
// the test tone, and the raw ring with its music producer.
#include "snd_engine_fixture.h"

#include "platform/sys_sdl_local.h"

#include <cmath>
#include <cstdint>
#include <vector>

using namespace snd_test;

namespace {

constexpr int RING_FRAMES = 16384;

// What one painted value becomes in a 16-bit output.
int Out16(int value, int gain) { return std::clamp(((value * gain) >> 8) >> 8, -32768, 32767); }
int ToneSum(int t) { return (int)(sin((double)t * 0.1) * 20000.0 * 256.0); }

class Mixer : public SoundTest {
  protected:
    void SetUp() override {
        SoundTest::SetUp();
        Cvar_Store("com_soundMegs", "1", true);
        sndCvars.volume = Cvar_Get("s_volume", "0.8", 0);
        sndCvars.musicVolume = Cvar_Get("s_musicVolume", "0.25", 0);
        sndCvars.mixAhead = Cvar_Get("s_mixAhead", "0.2", 0);
        sndCvars.mixOffset = Cvar_Get("s_mixOffset", "0", 0);
        sndCvars.testSound = Cvar_Get("s_testsound", "0", 0);
        sndCvars.show = Cvar_Get("s_show", "0", 0);
        sndCvars.muteWhenUnfocused = Cvar_Get("s_muteWhenUnfocused", "1", 0);
        sndCvars.muteWhenMinimized = Cvar_Get("s_muteWhenMinimized", "1", 0);
        appWindowActive = 1;
        appWindowHidden = 0;
        Format(16, 2, 0);
        wavLayout_t ramp;
        for (int i = 0; i < 1000; i++)
            ramp.values.push_back(i * 10);
        Put("sound/feedback/hit.wav", BuildWav(ramp));
        Put("sound/ramp.wav", BuildWav(ramp));
        S_StartRegistration();
        rampHandle = S_FindName("sound/ramp.wav");
        ASSERT_EQ(rampHandle, 1);
        snd.listener.entityNumber = 0;
        TakeOutput();
    }
    void TearDown() override {
        S_CloseMusicStream();
        S_MixerClose();
        dma.buffer = nullptr;
        audioState.readPosition.store(0);
        SoundTest::TearDown();
    }
    void Format(int bits, int channels, int isFloat) {
        S_MixerClose();
        dma.samplebits = bits;
        dma.channels = channels;
        dma.floatSamples = isFloat ? 0x100 : 0;
        dma.samples = RING_FRAMES * channels;
        dma.sampleFrames = RING_FRAMES;
        dma.submission_chunk = 1;
        dma.speed = 22050;
        ring.assign((size_t)dma.samples * (size_t)(bits / 8), 0);
        dma.buffer = ring.data();
        S_MixerOpen();
        snd.paintedTime = snd.soundTime = 0;
    }
    // One frame with the device at this position (in frames).
    void MixAt(int frame) {
        audioState.readPosition.store((uint32_t)(frame * dma.channels));
        sndMix.lastMixTime = Com_EventTime();
        S_MixFrame(0);
    }
    short Left(int frame) const {
        short v;
        memcpy(&v, ring.data() + (size_t)frame * 4, 2);
        return v;
    }
    short Right(int frame) const {
        short v;
        memcpy(&v, ring.data() + (size_t)frame * 4 + 2, 2);
        return v;
    }
    std::vector<unsigned char> ring;
    int rampHandle = 0;
};

} // namespace

// -- clock and passes ---------------------------------------------------------------------

TEST_F(Mixer, PaintsAheadOfTheDeviceAndNotAgainWhileItStands) {
    MixAt(0);
    EXPECT_EQ(snd.paintedTime, 4410); // 0.2 s at 22050 Hz, over two passes
    EXPECT_EQ(sndMix.lastMixedClock, 0);
    S_StartLocalSound(rampHandle, 6);
    MixAt(0); // the device has not moved: nothing new is painted
    for (int f = 0; f < 1000; f++)
        ASSERT_EQ(Left(f), 0) << f;
    MixAt(100);
    EXPECT_EQ(snd.soundTime, 100);
    EXPECT_EQ(snd.paintedTime, 100 + 4410);
    const int gain = 204 * 127; // s_volume 0.8 and a local sound's volume
    for (int f = 0; f < 1100; f++) {
        const int expected = f >= 100 ? Out16((f - 100) * 10, gain) : 0;
        ASSERT_EQ(Left(f), expected) << f;
        ASSERT_EQ(Right(f), expected) << f;
    }
    EXPECT_EQ(Left(1100), 0);
    // Once the device is past its end the channel is free again.
    MixAt(1200);
    for (const soundChannel_t &ch : snd.channels)
        EXPECT_EQ(ch.sfx, nullptr);
}

TEST_F(Mixer, WrappingDeviceAdvancesTheClockByWholeRings) {
    MixAt(RING_FRAMES - 10);
    MixAt(5);
    EXPECT_EQ(sndMix.ringPasses, 1);
    EXPECT_EQ(snd.soundTime, RING_FRAMES + 5);
    EXPECT_EQ(snd.paintedTime, RING_FRAMES + 5 + 4410);
}

TEST_F(Mixer, LoopsRepeatSeamlesslyFromAnyStart) {
    struct {
        int start;
    } cases[] = {{0}, {3000}, {300}, {999}};
    for (const auto &c : cases) {
        memset(sndMix.paint, 0, sizeof(sndMix.paint));
        snd.loopChannelCount = 1;
        soundChannel_t &ch = snd.loopChannels[0];
        memset(&ch, 0, sizeof(ch));
        ch.sfx = &snd.sfx[rampHandle];
        ch.leftVolume = 90;
        ch.rightVolume = 45;
        snd.paintedTime = c.start;
        S_PaintAndTransfer(c.start + 4096);
        EXPECT_EQ(snd.paintedTime, c.start + 4096);
        for (int f = 0; f < 4096; f++) {
            const int t = c.start + f, pos = t % RING_FRAMES, value = (t % 1000) * 10;
            ASSERT_EQ(Left(pos), Out16(value, 204 * 90)) << c.start << " " << f;
            ASSERT_EQ(Right(pos), Out16(value, 204 * 45)) << c.start << " " << f;
        }
    }
}

TEST_F(Mixer, DopplerOfOneIsThePlainPathAndTwoAveragesPairs) {
    snd.loopChannelCount = 1;
    soundChannel_t &ch = snd.loopChannels[0];
    ch.sfx = &snd.sfx[rampHandle];
    ch.leftVolume = ch.rightVolume = 255;
    ch.doppler = 1;
    ch.dopplerFactor = 1.0f;
    sndMix.mixVolume = 255;
    memset(sndMix.paint, 0, sizeof(sndMix.paint));
    S_Paint16(&ch, ch.sfx, 0, 400, 0);
    for (int f = 0; f < 400; f++)
        ASSERT_EQ(sndMix.paint[f].left, (f * 10 * 255 * 255) >> 8);
    ch.dopplerFactor = 2.0f;
    memset(sndMix.paint, 0, sizeof(sndMix.paint));
    S_Paint16(&ch, ch.sfx, 0, 400, 0);
    for (int f = 0; f < 400; f++) {
        const float sum = (float)((2 * f) * 10 + (2 * f + 1) * 10);
        ASSERT_EQ(sndMix.paint[f].left, (int)(sum * (255.0f * 255.0f) / 512.0f)) << f;
    }
}

// A fractional doppler step over a stereo sound starts frames at odd values
// and steps over chunk ends: every read must stay on the sound's own values.
TEST_F(Mixer, StereoDopplerAtFractionalStepsReadsOnlyTheSound) {
    wavLayout_t w;
    w.channels = 2;
    w.values.assign(2 * 5000, 1000);
    Put("sound/flat.wav", BuildWav(w));
    const int handle = S_FindName("sound/flat.wav");
    ASSERT_GT(handle, 0);
    soundChannel_t ch = {};
    ch.sfx = &snd.sfx[handle];
    ch.leftVolume = ch.rightVolume = 255;
    ch.doppler = 1;
    sndMix.mixVolume = 256;
    for (float factor : {1.3f, 0.7f, 2.55f}) {
        ch.dopplerFactor = factor;
        memset(sndMix.paint, 0, sizeof(sndMix.paint));
        S_Paint16(&ch, ch.sfx, 0, 1500, 0);
        for (int f = 0; f < 1500; f++) {
            if (!sndMix.paint[f].left)
                continue; // a step that covers no value adds nothing
            // The divisor counts values per channel, so a step over one value weighs double.
            for (int v : {sndMix.paint[f].left, sndMix.paint[f].right}) {
                ASSERT_GE(v, 1000 * 255 / 2) << factor << " " << f;
                ASSERT_LE(v, 1000 * 255 * 2) << factor << " " << f;
            }
        }
    }
}

// -- muting ---------------------------------------------------------------------------------

TEST_F(Mixer, WindowStateMutesToTheMirrorAsTheCvarsSay) {
    struct {
        int hidden, active, muteMinimized, muteUnfocused, muted;
    } cases[] = {
        {0, 1, 1, 1, 0}, {1, 0, 1, 1, 1}, {1, 0, 0, 1, 0}, {0, 0, 1, 1, 1},
        {0, 0, 1, 0, 0}, {1, 1, 1, 0, 1}, {1, 1, 0, 1, 0},
    };
    Cvar_Store("s_testsound", "1", true);
    int at = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.hidden << c.active << c.muteMinimized << c.muteUnfocused);
        Format(16, 2, 0);
        appWindowHidden = c.hidden;
        appWindowActive = c.active;
        Cvar_Store("s_muteWhenMinimized", c.muteMinimized ? "1" : "0", true);
        Cvar_Store("s_muteWhenUnfocused", c.muteUnfocused ? "1" : "0", true);
        MixAt(at += 10);
        const short *mirror = (const short *)sndMix.mirror;
        const int f = at + 7, expected = Out16(ToneSum(f), 256);
        ASSERT_NE(expected, 0);
        EXPECT_EQ(Left(f), c.muted ? 0 : expected);
        EXPECT_EQ(mirror[f * 2], c.muted ? expected : 0);
        EXPECT_EQ(sndMix.outputMuted, c.muted);
    }
}

TEST_F(Mixer, RestoringClearsRingAndMirrorBeforeMixingResumes) {
    Cvar_Store("s_testsound", "1", true);
    appWindowActive = 0;
    MixAt(0);
    const short *mirror = (const short *)sndMix.mirror;
    EXPECT_NE(mirror[20], 0);
    ring[0] = 0x55; // what the ring held while muted must not come back
    appWindowActive = 1;
    Cvar_Store("s_testsound", "0", true);
    MixAt(100);
    for (int i = 0; i < RING_FRAMES * 2; i++) {
        ASSERT_EQ(mirror[i], 0) << i;
        ASSERT_EQ(((const short *)ring.data())[i], 0) << i;
    }
}

// -- output formats ---------------------------------------------------------------------------

TEST_F(Mixer, TestToneInEveryOutputFormat) {
    struct {
        int bits, channels, isFloat;
    } cases[] = {{16, 2, 0}, {16, 1, 0}, {8, 2, 0}, {8, 1, 0}, {32, 2, 1}, {32, 1, 1}, {32, 2, 0}};
    Cvar_Store("s_testsound", "1", true);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.channels << " channels, float " << c.isFloat);
        Format(c.bits, c.channels, c.isFloat);
        const int start = RING_FRAMES - 1000; // the pass crosses the ring's end
        MixAt(start);
        EXPECT_EQ(snd.paintedTime, start + 4410);
        for (int t = start; t < start + 4410; t++) {
            const int pos = t % RING_FRAMES;
            for (int ch = 0; ch < c.channels; ch++) {
                const size_t at = (size_t)pos * (size_t)c.channels + (size_t)ch;
                const int v16 = Out16(ToneSum(t), 256);
                if (c.bits == 16) {
                    ASSERT_EQ(((const short *)ring.data())[at], v16) << t;
                } else if (c.bits == 8) {
                    ASSERT_EQ(ring[at], (unsigned char)((v16 >> 8) + 128)) << t;
                } else if (c.isFloat) {
                    const float expected = (float)(ToneSum(t) + 128) * (1.0f / 8388480.0f);
                    ASSERT_FLOAT_EQ(((const float *)ring.data())[at], expected) << t;
                } else {
                    ASSERT_EQ(((const int *)ring.data())[at], 0) << t; // 32-bit integer output writes nothing
                }
            }
        }
    }
}

TEST_F(Mixer, TestToneHasTheRateOverTwentyPiAndItsLevel) {
    Cvar_Store("s_testsound", "1", true);
    MixAt(0);
    // Upward zero crossings over the pass give the frequency.
    int crossings = 0, first = -1, last = -1, peak = 0;
    for (int f = 1; f < 4410; f++) {
        peak = std::max(peak, (int)std::abs(Left(f)));
        if (Left(f - 1) < 0 && Left(f) >= 0) {
            if (first < 0)
                first = f;
            last = f;
            crossings++;
        }
    }
    const double hz = 22050.0 * (crossings - 1) / (last - first);
    EXPECT_NEAR(hz, 22050.0 / (20.0 * M_PI), 1.0);
    EXPECT_GE(peak, 19990);
    EXPECT_LE(peak, 20000);
}

// -- clipping -----------------------------------------------------------------------------------

TEST(ClipSamples, VectorRoutineEqualsPortableOnEveryLengthAndAlignment) {
    constexpr int MAX_LENGTH = 200, MAX_START = 16;
    alignas(64) static unsigned char source[(MAX_LENGTH + MAX_START + 4) * 4 + 64];
    alignas(64) static short vectorOut[MAX_LENGTH + MAX_START + 16], portableOut[MAX_LENGTH + MAX_START + 16];
    const int special[] = {INT_MAX, INT_MIN, 32767 << 8, (32767 << 8) + 255, 32768 << 8, -32768 * 256, -32769 * 256,
                           -1, 0, 255, 256, -256, -257};
    uint32_t seed = 12345;
    for (int length = 0; length <= MAX_LENGTH; length++) {
        for (int start = 0; start < MAX_START; start++) {
            for (int byteOffset = 0; byteOffset < 4; byteOffset++) {
                unsigned char *base = source + byteOffset + start * 4;
                for (int i = 0; i < length; i++) {
                    seed = seed * 1664525u + 1013904223u;
                    int v = (seed >> 28) < 4 ? special[(seed >> 8) % (sizeof(special) / sizeof(special[0]))]
                                             : (int)(seed ^ (seed << 7)) >> (seed & 7);
                    memcpy(base + i * 4, &v, 4);
                }
                for (int i = 0; i < length + 2; i++)
                    vectorOut[start + i] = portableOut[start + i] = (short)0x7A7A;
                S_ClipSamples16MMX((const int *)(void *)base, vectorOut + start, length);
                S_ClipSamples16((const int *)(void *)base, portableOut + start, length);
                for (int i = 0; i < length + 2; i++)
                    ASSERT_EQ(vectorOut[start + i], portableOut[start + i])
                        << "length " << length << " start " << start << " offset " << byteOffset << " at " << i;
            }
        }
    }
    const int saturating[] = {INT_MAX, INT_MIN, 32768 << 8, -32769 * 256, 100 << 8, -100 << 8};
    short out[6];
    S_ClipSamples16(saturating, out, 6);
    const short expected[] = {32767, -32768, 32767, -32768, 100, -100};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(out[i], expected[i]);
}

// -- raw ring and music -----------------------------------------------------------------------------

TEST_F(Mixer, RawSamplesRefusesFormatsOutsideItsRange) {
    const unsigned char data[64] = {};
    struct {
        int frames, rate, width, channels;
    } bad[] = {{-1, 22050, 2, 2}, {4, 0, 2, 2}, {4, -5, 2, 2}, {4, 22050, 3, 2},
               {4, 22050, 0, 2}, {4, 22050, 2, 0}, {4, 22050, 2, 3}, {4, 22050, 4, 1}};
    for (const auto &b : bad) {
        s_rawEnd = 7;
        S_RawSamples(b.frames, b.rate, b.width, b.channels, data, 1.0f);
        EXPECT_EQ(s_rawEnd, 7) << b.frames << " " << b.rate << " " << b.width << " " << b.channels;
    }
    S_RawSamples(0, 22050, 2, 2, data, 1.0f);
    EXPECT_EQ(s_rawEnd, 7);
}

TEST_F(Mixer, RawSamplesScaleAndResampleEveryFormat) {
    const short stereo[] = {100, -200, 300, -400};
    S_RawSamples(2, 22050, 2, 2, (const unsigned char *)stereo, 0.5f);
    EXPECT_EQ(s_rawEnd, 2);
    EXPECT_EQ(sndMix.raw[0].left, 128 * 100);
    EXPECT_EQ(sndMix.raw[1].right, 128 * -400);
    // Half the rate repeats every frame twice.
    const short mono[] = {10, 20, 30};
    S_RawSamples(3, 11025, 2, 1, (const unsigned char *)mono, 1.0f);
    EXPECT_EQ(s_rawEnd, 8);
    const int monoExpected[] = {10, 10, 20, 20, 30, 30};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(sndMix.raw[2 + i].left, 256 * monoExpected[i]);
        EXPECT_EQ(sndMix.raw[2 + i].right, 256 * monoExpected[i]);
    }
    const unsigned char bytes[] = {128 + 5, 128 - 7};
    S_RawSamples(1, 22050, 1, 2, bytes, 1.0f);
    EXPECT_EQ(sndMix.raw[8].left, 5 * 256 * 256);
    EXPECT_EQ(sndMix.raw[8].right, -7 * 256 * 256);
    S_RawSamples(2, 22050, 1, 1, bytes, 1.0f);
    EXPECT_EQ(sndMix.raw[9].right, 5 * 256 * 256);
    EXPECT_EQ(sndMix.raw[10].left, -7 * 256 * 256);
    EXPECT_EQ(s_rawEnd, 11);
}

TEST_F(Mixer, RawFramesArePaintedAtTheirTime) {
    std::vector<short> frames(200);
    for (int i = 0; i < 100; i++) {
        frames[(size_t)i * 2] = (short)(i * 50);
        frames[(size_t)i * 2 + 1] = (short)(-i * 50);
    }
    S_RawSamples(100, 22050, 2, 2, (const unsigned char *)frames.data(), 1.0f);
    MixAt(0);
    for (int f = 0; f < 120; f++) {
        ASSERT_EQ(Left(f), f < 100 ? (f * 50 * 256) >> 8 : 0) << f;
        ASSERT_EQ(Right(f), f < 100 ? (-f * 50 * 256) >> 8 : 0) << f;
    }
}

class Music : public Mixer {
  protected:
    void PutMusic(const char *name, int frames) {
        wavLayout_t w;
        w.channels = 2;
        for (int i = 0; i < frames; i++) {
            w.values.push_back((i % 1000) & 0xFFFF);
            w.values.push_back((uint32_t)(-(i % 1000)) & 0xFFFF);
        }
        Put(name, BuildWav(w));
    }
};

TEST_F(Music, OneRefillFillsTheRingInStepsOfTheRefillBuffer) {
    PutMusic("music/long.wav", 40000);
    S_StartBackgroundTrack("music/long.wav", nullptr);
    S_RefillMusic();
    EXPECT_EQ(s_rawEnd, 16384); // 7500 + 7500 + 1384 frames
    const int vol = (int)(0.25f * 256.0f);
    for (int t : {0, 7499, 7500, 15000, 16383}) {
        EXPECT_EQ(sndMix.raw[t].left, vol * (t % 1000)) << t;
        EXPECT_EQ(sndMix.raw[t].right, vol * -(t % 1000)) << t;
    }
    S_PrintInfo();
    EXPECT_NE(TakeOutput().find("Background file: music/long.wav\n"), std::string::npos);
}

TEST_F(Music, OneFileLoopsForeverAndAnIntroGivesWayToItsLoop) {
    PutMusic("music/short.wav", 3000);
    wavLayout_t other;
    other.channels = 2;
    other.values.assign(2 * 2000, 1234);
    Put("music/loop.wav", BuildWav(other));
    S_StartBackgroundTrack("music/short.wav", "");
    S_RefillMusic();
    EXPECT_EQ(s_rawEnd, 16384);
    EXPECT_EQ(sndMix.raw[3000 * 5 + 17].left, 64 * 17);

    S_StartBackgroundTrack("music/short.wav", "music/loop.wav");
    s_rawEnd = 0;
    S_RefillMusic();
    EXPECT_EQ(sndMix.raw[2999].left, 64 * 999);
    EXPECT_EQ(sndMix.raw[3000].left, 64 * 1234);
    EXPECT_EQ(sndMix.raw[5000].left, 64 * 1234);
    EXPECT_EQ(s_rawEnd, 16384);
}

TEST_F(Music, ZeroVolumePausesAndMissingOrEmptyFilesEndTheMusic) {
    PutMusic("music/long.wav", 40000);
    Cvar_Store("s_musicVolume", "0", true);
    S_StartBackgroundTrack("music/long.wav", nullptr);
    S_RefillMusic();
    EXPECT_EQ(s_rawEnd, 0);
    Cvar_Store("s_musicVolume", "0.5", true);
    S_RefillMusic();
    EXPECT_EQ(s_rawEnd, 16384);
    EXPECT_EQ(sndMix.raw[5].left, 128 * 5); // from the start: nothing was skipped

    TakeOutput();
    S_StartBackgroundTrack("music/none.wav", nullptr);
    EXPECT_NE(TakeOutput().find("^3WARNING: couldn't open music file music/none.wav\n"), std::string::npos);
    EXPECT_EQ(S_MusicLoopName(), nullptr);

    // A loop file without samples ends the music instead of reopening it for ever.
    wavLayout_t empty;
    empty.channels = 2;
    Put("music/empty.wav", BuildWav(empty));
    S_StartBackgroundTrack("music/empty.wav", nullptr);
    s_rawEnd = 0;
    S_RefillMusic();
    EXPECT_EQ(S_MusicLoopName(), nullptr);
    EXPECT_EQ(s_rawEnd, 0);

    wavLayout_t mono;
    mono.values.assign(100, 1);
    Put("music/mono.wav", BuildWav(mono));
    S_StartBackgroundTrack("music/mono.wav", nullptr);
    EXPECT_NE(TakeOutput().find("^3WARNING: music file music/mono.wav is not 22k stereo\n"), std::string::npos);
    EXPECT_NE(S_MusicLoopName(), nullptr);
}
