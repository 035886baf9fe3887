// The sound interface: empty fronts, start-up with and without sound, the
// commands, muting until registration, and teardown, over SDL's dummy audio.
#include "snd_engine_fixture.h"

#include "sound/snd_public.h"

#include <cstdlib>

using namespace snd_test;

namespace {

class Interface : public SoundTest {
  protected:
    void SetUp() override {
        SoundTest::SetUp();
        memset(&snd, 0, sizeof(snd));
        memset(&soundOps, 0, sizeof(soundOps));
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        Cvar_Store("com_soundMegs", "1", true);
        wavLayout_t w;
        w.values.assign(1000, 5000);
        Put("sound/feedback/hit.wav", BuildWav(w));
        Put("sound/a.wav", BuildWav(w));
    }
    void TearDown() override {
        S_TeardownSoundSystem();
        unsetenv("SDL_AUDIODRIVER");
        SoundTest::TearDown();
    }
    static void Run(const char *line) { Cmd_RunLine(line); }
    static int Playing() {
        int n = 0;
        for (const soundChannel_t &ch : snd.channels)
            n += ch.sfx != nullptr;
        return n;
    }
};

} // namespace

TEST_F(Interface, EmptyTableFrontsDoNothingAndGiveZero) {
    const float3_t origin = {0, 0, 0};
    const axis3_t axis = {};
    S_CallStartSound(origin, 0, 0, 1);
    S_CallStartLocalSound(1, 0);
    S_CallStartBackgroundTrack("a", "b");
    S_CallStopMusic();
    S_CallRawSamples(1, 0, 2, 2, nullptr, 1.0f);
    S_CallStopAll();
    S_CallClearLoops(1);
    S_CallAddLoopingSound(0, origin, origin, 1);
    S_CallAddRealLoopingSound(0, origin, origin, 1);
    S_CallStopEntityLoop(0);
    S_CallSetListener(0, origin, axis);
    S_CallUpdateEntityPosition(0, origin);
    S_CallFrameUpdate(16);
    S_CallStopAndMute();
    S_CallStartRegistration();
    S_CallClearBuffer();
    S_CallPrintInfo();
    S_CallPrintList();
    EXPECT_EQ(S_CallFindName("sound/a.wav"), 0);
    EXPECT_EQ(TakeOutput(), "");
    EXPECT_EQ(S_CallFindName(""), 0);
    EXPECT_EQ(S_CallFindName(nullptr), 0);
    EXPECT_EQ(TakeOutput(), "NULL sound\nNULL sound\n");
}

TEST_F(Interface, DisabledSoundRegistersNoCommandsAndNoSlots) {
    Cvar_Store("s_initsound", "0", true);
    S_SetupSoundSystem();
    const std::string out = TakeOutput();
    EXPECT_NE(out.find("Sound disabled.\n--------------------------------\n"), std::string::npos) << out;
    EXPECT_FALSE(Cmd_Exists("play"));
    EXPECT_FALSE(Cmd_Exists("s_info"));
    EXPECT_EQ(soundOps.frameUpdate, nullptr);
    EXPECT_EQ(Cvar_Find("s_khz"), nullptr);
    EXPECT_NE(Cvar_Find("s_volume"), nullptr);
}

TEST_F(Interface, StartUpFillsEveryslotAndTeardownEmptiesThem) {
    S_SetupSoundSystem();
    const std::string out = TakeOutput();
    EXPECT_NE(out.find("------ Initializing Sound ------\n"), std::string::npos);
    EXPECT_NE(out.find("----- Sound Info -----\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    2 channels\n"), std::string::npos) << out;
    EXPECT_NE(out.find("22050 speed\n"), std::string::npos) << out;
    EXPECT_NE(out.find("No background file.\n----------------------\nSound initialization successful.\n"
                       "--------------------------------\n"),
              std::string::npos)
        << out;
    void *const *slot = (void *const *)&soundOps;
    for (size_t i = 0; i < 20; i++)
        EXPECT_NE(slot[i], nullptr) << i;
    for (const char *c : {"play", "music", "stopmusic", "s_list", "s_stop", "s_info"})
        EXPECT_TRUE(Cmd_Exists(c)) << c;
    EXPECT_TRUE(snd.started);
    EXPECT_TRUE(snd.muted);

    S_TeardownSoundSystem();
    for (size_t i = 0; i < 20; i++)
        EXPECT_EQ(slot[i], nullptr) << i;
    for (const char *c : {"play", "music", "stopmusic", "s_list", "s_stop", "s_info"})
        EXPECT_FALSE(Cmd_Exists(c)) << c;
    EXPECT_FALSE(snd.started);
    EXPECT_EQ(snd.sfxCount, 0);
}

TEST_F(Interface, KhzOutsideTheRatesGoesBackToItsDefault) {
    struct {
        const char *set, *kept;
        bool warned;
    } cases[] = {{"33", "22", true}, {"44", "44", false}, {"0", "22", true}, {"8", "8", false}};
    for (const auto &c : cases) {
        Cvar_Store("s_khz", c.set, false); // as "+set" does
        S_SetupSoundSystem();
        const std::string out = TakeOutput();
        EXPECT_EQ(out.find("WARNING: cvar 's_khz' must be one of (8, 11, 22, 44, 48), setting to '22'\n") !=
                      std::string::npos,
                  c.warned)
            << c.set << out;
        EXPECT_STREQ(Cvar_StringValue("s_khz"), c.kept);
        S_TeardownSoundSystem();
    }
}

TEST_F(Interface, PlayAndMusicCommandsAndMutingUntilRegistration) {
    S_SetupSoundSystem();
    S_CallStartSound(nullptr, 0, 0, 0);
    EXPECT_EQ(Playing(), 0); // muted until registration
    S_CallStartRegistration();
    TakeOutput();
    Run("play");
    EXPECT_EQ(TakeOutput(), "Usage: play <sound filename> [sound filename] [sound filename] ...\n");
    Run("play sound/a.wav sound/nosuch.wav");
    EXPECT_EQ(Playing(), 1) << TakeOutput(); // the missing one registers as the default and is not played
    EXPECT_EQ(snd.channels[95].entityChannel, 6);
    Run("music");
    Run("music a b c");
    EXPECT_EQ(TakeOutput().find("Usage: music <musicfile> [loopfile]\nUsage: music <musicfile> [loopfile]\n") !=
                  std::string::npos,
              true);
    Run("s_stop");
    EXPECT_EQ(Playing(), 0);

    S_CallStopAndMute();
    Run("play sound/a.wav");
    EXPECT_EQ(Playing(), 0);
    S_CallStartRegistration();
    Run("play sound/a.wav");
    EXPECT_EQ(Playing(), 1);
    TakeOutput();
    Run("s_list");
    const std::string list = TakeOutput();
    EXPECT_NE(list.find("  1000[16bit] : sound/a.wav[resident ]\n"), std::string::npos) << list;
    EXPECT_NE(list.find("Total resident: "), std::string::npos) << list;
}
