// The program's sound as a listener gets it: SDL's disk audio driver writes
// every byte the device plays to a file, and the tests read tone, level,
// channel and timing from the samples.
#include <gtest/gtest.h>

#include "client_process.h"
#include "server_process.h"
#include "snd_fixture.h"
#include "../../vt_testfiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace snd_test;

namespace {

constexpr int RATE = 22050;

struct output_t {
    std::vector<short> left, right;
};

struct soundRun_t {
    clientProcess_t cp;
    std::string file;

    bool Start(std::vector<std::string> extra) {
        const std::string dir = VT_TestTempDir("vt-e2e-snd");
        if (dir.empty())
            return false;
        file = dir + "/played.raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        std::vector<std::string> args = {"+set", "s_muteWhenUnfocused", "0", "+set", "s_muteWhenMinimized", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        return CP_Start(&cp, args) && CP_WaitFor(&cp, "Sound initialization successful.", 30000);
    }
    ~soundRun_t() { CP_Stop(&cp); }
    // Frames the device has played so far.
    long Played() const {
        struct stat st;
        return stat(file.c_str(), &st) == 0 ? (long)st.st_size / 4 : 0;
    }
    void WaitPlayed(long frames) const {
        for (int i = 0; i < 400 && Played() < frames; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    output_t Read() const {
        const std::string data = VT_ReadFile(file);
        output_t out;
        for (size_t i = 0; i + 4 <= data.size(); i += 4) {
            short l, r;
            memcpy(&l, &data[i], 2);
            memcpy(&r, &data[i + 2], 2);
            out.left.push_back(l);
            out.right.push_back(r);
        }
        return out;
    }
    void PutGameFile(const std::string &gamePath, const bytes_t &bytes) const {
        std::filesystem::create_directories(std::filesystem::path(cp.home + "/vtmod/" + gamePath).parent_path());
        WriteBytes(cp.home + "/vtmod/" + gamePath, bytes);
    }
};

long FirstNonZero(const std::vector<short> &v, long from) {
    for (long i = std::max(from, 0L); i < (long)v.size(); i++)
        if (v[(size_t)i])
            return i;
    return -1;
}

// Frequency from upward zero crossings, and the peak, over a stretch.
void Measure(const std::vector<short> &v, long from, long count, double *hz, int *peak) {
    long first = -1, last = -1, crossings = 0;
    *peak = 0;
    for (long i = from + 1; i < from + count && i < (long)v.size(); i++) {
        *peak = std::max(*peak, std::abs((int)v[(size_t)i]));
        if (v[(size_t)i - 1] < 0 && v[(size_t)i] >= 0) {
            if (first < 0)
                first = i;
            last = i;
            crossings++;
        }
    }
    *hz = crossings > 1 ? (double)RATE * (double)(crossings - 1) / (double)(last - first) : 0.0;
}

} // namespace

TEST(SoundOutput, TestToneHasTheRateOverTwentyPiAndFullLevel) {
    soundRun_t run;
    ASSERT_TRUE(run.Start({"+set", "s_testsound", "1"})) << run.cp.out;
    // On a loaded machine the device may play silence for a while before the first mix: half a second
    // of tone is waited for from wherever it starts.
    output_t out;
    long start = -1;
    for (int waits = 0; waits < 40 && (start < 0 || (long)out.left.size() - start <= RATE / 2); waits++) {
        run.WaitPlayed(run.Played() + RATE / 2);
        out = run.Read();
        start = FirstNonZero(out.left, 0);
    }
    ASSERT_GE(start, 0) << "no tone in the output";
    ASSERT_GT((long)out.left.size() - start, RATE / 2);
    double hz;
    int peak;
    Measure(out.left, start, RATE / 2, &hz, &peak);
    EXPECT_NEAR(hz, RATE / (20.0 * M_PI), 1.0);
    EXPECT_GE(peak, 19900);
    EXPECT_LE(peak, 20000);
    for (long i = start; i < start + RATE / 2; i++)
        ASSERT_EQ(out.left[(size_t)i], out.right[(size_t)i]) << i;
}

TEST(SoundOutput, PlayedWavAppearsAtOnceOnItsChannelAtItsLevel) {
    soundRun_t run;
    ASSERT_TRUE(run.Start({})) << run.cp.out;
    wavLayout_t w;
    w.channels = 2;
    for (int i = 0; i < RATE / 2; i++) {
        w.values.push_back(10000);
        w.values.push_back(0);
    }
    run.PutGameFile("sound/e2e_left.wav", BuildWav(w));
    run.WaitPlayed(run.Played() + RATE / 4);
    const long before = run.Played();
    CP_Type(&run.cp, "play sound/e2e_left.wav");
    run.WaitPlayed(before + RATE * 2);
    output_t out = run.Read();
    const long onset = FirstNonZero(out.left, 0);
    ASSERT_GE(onset, 0) << run.cp.out;
    // Heard from about where the device stood when typed (frame and device latency allowed).
    EXPECT_GE(onset, before - RATE / 20);
    EXPECT_LE(onset, before + RATE / 2);
    const int expected = ((10000 * 204 * 127) >> 8) >> 8; // s_volume 0.8, a local sound's volume
    for (long i = onset; i < onset + RATE / 2 - 1; i++) {
        ASSERT_EQ(out.left[(size_t)i], expected) << i;
        ASSERT_EQ(out.right[(size_t)i], 0) << i;
    }
    EXPECT_EQ(FirstNonZero(out.left, onset + RATE / 2), -1) << "the sound did not end";
}

TEST(SoundOutput, MusicPlaysBothChannelsAtTheMusicVolumeAndLoops) {
    soundRun_t run;
    ASSERT_TRUE(run.Start({})) << run.cp.out;
    run.PutGameFile("music/e2e.ogg", EncodeOgg(RATE, 2, RATE / 2));
    run.WaitPlayed(run.Played() + RATE / 4);
    const long before = run.Played();
    CP_Type(&run.cp, "music music/e2e.ogg");
    run.WaitPlayed(before + RATE * 3);
    output_t out = run.Read();
    const long onset = FirstNonZero(out.left, 0);
    ASSERT_GE(onset, 0) << run.cp.out;
    EXPECT_GE(onset, before - RATE / 20);
    EXPECT_LE(onset, before + RATE / 2);
    // Tones of 220 Hz left and 330 Hz right at half scale, through s_musicVolume 0.25.
    double hz;
    int peak;
    Measure(out.left, onset + 2000, RATE / 4, &hz, &peak);
    EXPECT_NEAR(hz, 220.0, 2.0);
    EXPECT_NEAR(peak, 16384 / 4, 400);
    Measure(out.right, onset + 2000, RATE / 4, &hz, &peak);
    EXPECT_NEAR(hz, 330.0, 2.0);
    EXPECT_NEAR(peak, 16384 / 4, 400);
    // Half a second of music, and still playing two seconds on: it loops.
    Measure(out.left, onset + RATE * 2, RATE / 4, &hz, &peak);
    EXPECT_NEAR(hz, 220.0, 2.0);
    EXPECT_GT(peak, 3000);
}

// A window without focus (or none at all) mutes the output under the
// default cvars: the device plays silence while mixing goes on.
TEST(SoundOutput, UnfocusedWindowMutesUnderTheDefaultCvars) {
    soundRun_t run;
    ASSERT_TRUE(run.Start({"+set", "s_muteWhenMinimized", "1", "+set", "s_muteWhenUnfocused", "1", "+set",
                           "s_testsound", "1"}))
        << run.cp.out;
    CP_Type(&run.cp, "s_info");
    ASSERT_TRUE(CP_WaitFor(&run.cp, "22050 speed", 10000, run.cp.out.size()));
    run.WaitPlayed(run.Played() + RATE);
    output_t out = run.Read();
    ASSERT_GT(out.left.size(), (size_t)RATE);
    EXPECT_EQ(FirstNonZero(out.left, 0), -1);
    EXPECT_EQ(FirstNonZero(out.right, 0), -1);
}
