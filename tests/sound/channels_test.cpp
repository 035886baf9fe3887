// The registry, channel allocation and stealing, looping sounds and their
// merge, doppler, spatial volumes and the listener, as tables of cases.
#include "snd_engine_fixture.h"

#include <climits>
#include <cmath>
#include <functional>

using namespace snd_test;

namespace {

// Drives the calls that register, start, loop and place sounds, then reads the shared engine state
// in snd directly to see what they did. Setup leaves four records, the default at 0 and a, b and c
// at 1 to 3, and many expected handles and counts rest on that. Channels are handed out from 95
// downwards, which is why tests can name a channel by its index. Since snd outlives a table row,
// rows reset the channels or loops when leftovers would change the result. Messages gather in a
// captured buffer that TakeOutput empties, so it is drained before a call whose output matters.
class Channels : public SoundTest {
  protected:
    // The files have to be in place before S_StartRegistration, which loads sound/feedback/hit.wav
    // as record 0. The order of the three S_FindName calls then fixes the handles 1, 2 and 3. The
    // file empty.wav is stored but not registered, so a test begins with a record count of 4.
    void SetUp() override {
        SoundTest::SetUp();
        Cvar_Store("com_soundMegs", "1", true);
        wavLayout_t w;
        w.values.assign(1000, 5000);
        Put("sound/feedback/hit.wav", BuildWav(w));
        for (const char *name : {"sound/a.wav", "sound/b.wav", "sound/c.wav"})
            Put(name, BuildWav(w));
        // With no values the file holds no frames. It is there for the loop test, which needs a
        // sound that loads but has length 0.
        wavLayout_t empty;
        Put("sound/empty.wav", BuildWav(empty));
        S_StartRegistration();
        a = S_FindName("sound/a.wav");
        b = S_FindName("sound/b.wav");
        c = S_FindName("sound/c.wav");
        ASSERT_EQ(a, 1);
        ASSERT_EQ(b, 2);
        ASSERT_EQ(c, 3);
        snd.listener.entityNumber = 0;
        snd.listener.axis[0][0] = snd.listener.axis[1][1] = snd.listener.axis[2][2] = 1;
        TakeOutput();
    }
    // Expects a drop error with the text; the error machinery is set back
    // so that the next case starts clean.
    void ExpectDrop(const std::function<void()> &fn, const std::string &text) {
        // The text is compared before Com_ResetErrorState runs. Output capture is then started
        // again, because callers go on reading messages through TakeOutput after a drop.
        EXPECT_THROW(fn(), comAbort_t);
        EXPECT_EQ(std::string(Com_LastErrorText()), text);
        Com_ResetErrorState();
        Com_RedirectStart(RedirectBuffer(), 1 << 16, FlushCapture);
    }
    // Counts the one-shot channels that hold this exact record for this entity. Looping sounds
    // live in snd.loopChannels and are not part of the number.
    int Playing(int handle, int entity) const {
        int n = 0;
        for (const soundChannel_t &ch : snd.channels)
            n += ch.sfx == &snd.sfx[handle] && ch.entityNumber == entity;
        return n;
    }
    int a = 0, b = 0, c = 0;
};

} // namespace

// -- registry -----------------------------------------------------------------------------

TEST_F(Channels, NamesHashToBucketsAndRegisterOnce) {
    // Each character is weighted by 119 plus its position and the sum is taken modulo 128. For "a"
    // that is 97 * 119 = 11543, bucket 23; for "ab.wav" it is 11543 + 98 * 120 = 23303, bucket 7,
    // with nothing after the dot counted. Case and slash direction do not matter either, as the
    // next comparison shows.
    EXPECT_EQ(S_HashName("a"), ('a' * 119) % 128);
    EXPECT_EQ(S_HashName("ab.wav"), ('a' * 119 + 'b' * 120) % 128);
    EXPECT_EQ(S_HashName("Sound\\A.wav"), S_HashName("sound/a.ogg"));
    EXPECT_EQ(S_FindName("SOUND/A.WAV"), a);
    EXPECT_EQ(S_FindName("sound/a.wav"), a);
    EXPECT_EQ(snd.sfxCount, 4);
    // Same bucket (the hash stops at the dot), another record; the missing
    // Ogg file is served by the WAV of the same base name.
    EXPECT_EQ(S_FindName("sound/a.ogg"), 4);
    EXPECT_EQ(snd.sfxCount, 5);
    // A new record goes in at the head of its bucket, so the Ogg name comes first and links on to
    // the older WAV record. A lookup therefore has to compare whole names, not just take the first
    // record of the bucket.
    EXPECT_EQ(snd.hash[S_HashName("sound/a.wav")], &snd.sfx[4]);
    EXPECT_EQ(snd.sfx[4].nextInBucket, &snd.sfx[a]);
}

TEST_F(Channels, RegistrationRefusesBadNames) {
    // Every refusal gives handle 0, which is the default sound's record. The limit is 63
    // characters: 64 are refused here, while the 63 tried further down get past the length check
    // and return 0 because there is no such file.
    const struct {
        std::string name;
        const char *message;
    } cases[] = {
        {std::string(64, 'x'), "Sound name exceeds MAX_VPATH\n"},
        {"", "^3WARNING: Sound name is empty\n"},
        {"*falling1.wav", "^3WARNING: Tried to load player sound directly: *falling1.wav\n"},
        {"sound/missing.wav", "^3WARNING: could not find sound/missing.wav - using default\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(S_FindName(c.name.c_str()), 0);
        EXPECT_NE(TakeOutput().find(c.message), std::string::npos);
    }
    // A missing file stays registered, as a default sound.
    int count = snd.sfxCount;
    // The missing file was the last row, so its record is the newest, at count - 1. Asking again
    // must find that record and still answer 0, without adding another for the same name.
    EXPECT_EQ(S_FindName("sound/missing.wav"), 0);
    EXPECT_EQ(snd.sfxCount, count);
    EXPECT_EQ(snd.sfx[count - 1].isDefault, 1);
    TakeOutput();
    EXPECT_EQ(S_FindName(std::string(63, 'y').c_str()), 0);
    EXPECT_EQ(TakeOutput().find("MAX_VPATH"), std::string::npos);

    // With the engine stopped even a name that is registered and loaded answers 0.
    snd.started = 0;
    EXPECT_EQ(S_FindName("sound/a.wav"), 0);
}

TEST_F(Channels, DefaultSoundIsRecordZero) {
    EXPECT_STREQ(snd.sfx[0].name, "sound/feedback/hit.wav");
    EXPECT_EQ(snd.sfx[0].isDefault, 0);
    EXPECT_EQ(snd.sfx[0].lengthFrames, 1000);
    // A second registration only unmutes.
    snd.muted = 1;
    S_StartRegistration();
    EXPECT_EQ(snd.muted, 0);
    EXPECT_EQ(snd.sfxCount, 4);
}

// Runs on the plain fixture, where hit.wav was not stored. Record 0 must exist all the same,
// because handle 0 is what failed registrations return.
TEST_F(SoundTest, MissingDefaultSoundStaysRecordZero) {
    snd.muted = 1;
    S_StartRegistration();
    EXPECT_EQ(snd.muted, 0);
    EXPECT_EQ(snd.sfxCount, 1);
    EXPECT_EQ(snd.sfx[0].isDefault, 1);
    EXPECT_NE(TakeOutput().find("^3WARNING: could not find sound/feedback/hit.wav - using default\n"),
              std::string::npos);
    EXPECT_EQ(sndMem.chunkCount, 12288);
}

// A full table is a refusal, never the end of the program: the name plays nothing, said once, and the
// names registered before it are still found.
TEST_F(SoundTest, NamesPastAFullTableAreRefusedAndTheProgramGoesOn) {
    S_StartRegistration();
    // Starts at 1 because record 0 is already taken, so SND_SFX_MAX - 1 names fill the table. None
    // of them has a file, but a missing file still takes a record.
    for (int i = 1; i < SND_SFX_MAX; i++)
        S_FindName(("sound/n" + std::to_string(i)).c_str());
    EXPECT_EQ(snd.sfxCount, SND_SFX_MAX);
    TakeOutput();
    EXPECT_EQ(S_FindName("sound/one-too-many"), 0);
    EXPECT_EQ(S_FindName("sound/two-too-many"), 0);
    // The whole output is compared, not searched, which proves that the second refused name
    // printed nothing.
    EXPECT_EQ(TakeOutput(), "^3WARNING: 4096 sounds are registered, all there is room for: \"sound/one-too-many\" "
                            "plays nothing\n");
    EXPECT_EQ(snd.sfxCount, SND_SFX_MAX);
    // The returned handle would be 0 whether the name was found or refused, as it has no file. The
    // unchanged count and the lack of a warning are what tell the two apart.
    S_FindName("sound/n7");
    EXPECT_EQ(snd.sfxCount, SND_SFX_MAX) << "still registered";
    EXPECT_EQ(TakeOutput().find("all there is room for"), std::string::npos);
}

// Each module registers within a budget of its own: past it a new name is refused to that module alone
// (said once per module life), names it holds are still found, and the other module and the engine go on.
// Once a module stops, what only it registered is kept, and gives up its record when the table needs one.
TEST_F(Channels, ModulesRegisterWithinBudgetsAndGiveWayOnceStopped) {
    // The budget counts the names a module holds, not the records it adds. Registering sound/a.wav
    // uses one place although the engine already has it, so the loop from 1 adds budget - 1 more
    // and lands exactly on the limit of 3072.
    const int cgameBudget = S_SoundBudget(SND_OWNER_CGAME);
    EXPECT_EQ(S_RegisterModuleSound("sound/a.wav", SND_OWNER_CGAME), a) << "a name the engine holds too";
    for (int i = 1; i < cgameBudget; i++)
        S_RegisterModuleSound(("sound/cg" + std::to_string(i)).c_str(), SND_OWNER_CGAME);
    TakeOutput();
    const int count = snd.sfxCount;
    // Refused even though the engine holds sound/b.wav and no new record would be needed, because
    // the name is new to this module. The interface, with its own budget, gets the same name a few
    // lines below.
    EXPECT_EQ(S_RegisterModuleSound("sound/b.wav", SND_OWNER_CGAME), 0);
    EXPECT_EQ(S_RegisterModuleSound("sound/cg-past", SND_OWNER_CGAME), 0);
    EXPECT_EQ(TakeOutput(), "^3WARNING: the client game registered 3072 sounds, all it may: \"sound/b.wav\" and the "
                            "names after it play nothing\n");
    EXPECT_EQ(snd.sfxCount, count) << "a refused name takes no record";
    EXPECT_EQ(S_RegisterModuleSound("sound/a.wav", SND_OWNER_CGAME), a);
    EXPECT_EQ(S_RegisterModuleSound("sound/b.wav", SND_OWNER_UI), b);
    EXPECT_EQ(S_FindName("sound/c.wav"), c);

    // Stopped: its records stay loaded for its next start, which has its budget back.
    snd.soundTime = 100;
    S_StartSoundOnChannel(nullptr, 3, 1, a);
    S_ReleaseModuleSounds(SND_OWNER_CGAME);
    EXPECT_EQ(S_RegisterModuleSound("sound/a.wav", SND_OWNER_CGAME), a);
    // The handle is 0 because the file is missing, just as it would be for a refusal. The record
    // count going up by one shows that the name was accepted this time and that the release gave
    // the budget back.
    EXPECT_EQ(S_RegisterModuleSound("sound/cg-past", SND_OWNER_CGAME), 0);
    EXPECT_EQ(snd.sfxCount, count + 1);
    TakeOutput();
    // Filling the table takes the records nobody holds, the least recently used first; the engine's and
    // the interface's stay, and nothing plays a record that now names another sound.
    S_ReleaseModuleSounds(SND_OWNER_CGAME);
    snd.sfx[a].lastUse = 50;
    S_StartSoundOnChannel(nullptr, 3, 1, a); // the engine's record, playing
    // The record has to be searched for by name, since registering a name without a file returned
    // 0 and not its index.
    int cg1 = 0;
    for (int i = 0; i < snd.sfxCount; i++)
        if (!strcmp(snd.sfx[i].name, "sound/cg1"))
            cg1 = i;
    ASSERT_GT(cg1, 0);
    // The negative time makes this record the least recently used of those nobody holds. A channel
    // and a loop are then pointed at it by hand, so that the test can see both being cut loose
    // when the record is given to another name.
    snd.sfx[cg1].lastUse = -5;
    snd.channels[40].sfx = &snd.sfx[cg1];
    snd.loops[9].sfx = &snd.sfx[cg1];
    snd.loops[9].active = 1;
    // Each engine name takes a fresh record until the table is full, and the loop ends only
    // because of that. The next registration finds no room and has to reuse a record, which must
    // be the one prepared above.
    while (snd.sfxCount < SND_SFX_MAX)
        S_FindName(("sound/engine" + std::to_string(snd.sfxCount)).c_str());
    S_RegisterModuleSound("sound/fresh", SND_OWNER_UI);
    EXPECT_STREQ(snd.sfx[cg1].name, "sound/fresh");
    EXPECT_EQ(snd.channels[40].sfx, nullptr);
    EXPECT_EQ(snd.loops[9].active, 0);
    EXPECT_EQ(snd.loops[9].sfx, nullptr);
    EXPECT_EQ(S_FindName("sound/a.wav"), a);
    EXPECT_EQ(S_FindName("sound/b.wav"), b);
    // The reused record must also have left the bucket of its old name. If it stayed linked there,
    // the chain would run through a record that now belongs to another bucket.
    for (const sfx_t *s = snd.hash[S_HashName("sound/cg1")]; s; s = s->nextInBucket)
        EXPECT_STRNE(s->name, "sound/cg1");
    TakeOutput();
}

// -- starting sounds ----------------------------------------------------------------------

TEST_F(Channels, FreeListHandsOutChannel95First) {
    // The free list works as a stack. Starts take 95, 94 and 93 in turn, and once 95 is released
    // it is handed out again ahead of 92. A null origin leaves fixedOrigin at 0, so the channel
    // follows its entity, while a given origin is copied into the channel.
    snd.soundTime = 100;
    S_StartSoundOnChannel(nullptr, 3, 1, a);
    S_StartSoundOnChannel(nullptr, 3, 1, b);
    EXPECT_EQ(snd.channels[95].sfx, &snd.sfx[a]);
    EXPECT_EQ(snd.channels[94].sfx, &snd.sfx[b]);
    const soundChannel_t &ch = snd.channels[95];
    EXPECT_EQ(ch.takenTime, 100);
    EXPECT_EQ(ch.firstFrameTime, INT_MAX);
    EXPECT_EQ(ch.masterVolume, 127);
    EXPECT_EQ(ch.leftVolume, 127);
    EXPECT_EQ(ch.fixedOrigin, 0);
    EXPECT_EQ(snd.sfx[a].lastUse, 100);
    float3_t at = {1, 2, 3};
    S_StartSoundOnChannel(at, 3, 1, c);
    EXPECT_EQ(snd.channels[93].fixedOrigin, 1);
    EXPECT_EQ(snd.channels[93].origin[2], 3.0f);
    // A released channel is the next one out.
    S_ReleaseChannel(&snd.channels[95]);
    S_StartSoundOnChannel(nullptr, 4, 1, a);
    EXPECT_EQ(snd.channels[95].entityNumber, 4);
}

TEST_F(Channels, OneStartPerEntitySoundAndStepAndNoDoubleStarts) {
    // The second start comes secondDelay after the first: at 19 it is refused, at 20 it plays on a
    // second channel. A null message means that the output is not checked for that row, not that
    // it must be empty.
    const struct {
        const char *what;
        int entity, secondDelay, channelsAfter;
        const char *message;
    } cases[] = {
        {"same step", 3, 0, 1, nullptr},
        {"10 frames later", 3, 10, 1, "^3S_StartSound: Double start (10 ms < 20 ms) for sound/a.wav\n"},
        {"20 frames later", 3, 20, 2, nullptr},
        {"entity 1022, same step", 1022, 0, 1, "Double start (0 ms < 20 ms)"},
        {"the listener, 19 later", 0, 19, 1, "Double start (19 ms < 20 ms)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the instances of the row before would still be running and would count
        // against the starts of this one.
        S_ResetChannels();
        snd.soundTime = 1000;
        S_StartSoundOnChannel(nullptr, c.entity, 1, a);
        snd.soundTime += c.secondDelay;
        TakeOutput();
        S_StartSoundOnChannel(nullptr, c.entity, 1, a);
        EXPECT_EQ(Playing(a, c.entity), c.channelsAfter);
        std::string out = TakeOutput();
        if (c.message) {
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
        }
    }
}

TEST_F(Channels, ConcurrentInstancesAreLimitedPerEntity) {
    const struct {
        int entity, limit;
    } cases[] = {{3, 8}, {0, 16}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entity);
        S_ResetChannels();
        // The refusal comes once the instances running exceed the limit.
        for (int i = 0; i <= c.limit; i++) {
            // Steps of 20 are the shortest that the double-start rule lets through, so a refusal
            // here can come from the instance limit alone. With a limit of 8, the ninth start sees
            // 8 running and passes; the tenth sees 9, which exceeds 8, and is refused.
            snd.soundTime = 100 + 20 * i;
            S_StartSoundOnChannel(nullptr, c.entity, 1, a);
        }
        EXPECT_EQ(Playing(a, c.entity), c.limit + 1);
        TakeOutput();
        snd.soundTime += 20;
        S_StartSoundOnChannel(nullptr, c.entity, 1, a);
        EXPECT_EQ(Playing(a, c.entity), c.limit + 1);
        EXPECT_NE(TakeOutput().find("^3S_StartSound: sound/a.wav hit the concurrent channels limit (" +
                                    std::to_string(c.limit) + ")\n"),
                  std::string::npos);
        // Another sound on the same entity still starts.
        S_StartSoundOnChannel(nullptr, c.entity, 1, b);
        EXPECT_EQ(Playing(b, c.entity), 1);
    }
}

// Every channel busy: which one a new start takes.
TEST_F(Channels, StealingRules) {
    struct busy_t {
        int entity, entityChannel, time;
    };
    const int listener = 0;
    // The rows show three passes. First comes the oldest channel of the same entity, which the
    // listener's own new sounds skip; then the oldest that is neither the listener's nor on entity
    // channel 7; last, if channel 0 belongs to the listener, the oldest of any kind. In the last
    // pass row channel 1 wins with time 31 although it is on entity channel 7. Channels taken at
    // the current time, 100, do not compete, and on equal times the lowest index wins.
    const struct {
        const char *what;
        std::function<busy_t(int)> fill; // channel index -> what it plays
        int entity;                      // of the new sound
        int stolen;                      // index, or -1 for none
    } cases[] = {
        {"own oldest first, though others are older",
         [](int i) { return i == 40 ? busy_t{5, 1, 30} : i == 41 ? busy_t{5, 1, 20} : busy_t{6, 1, 10}; }, 5, 41},
        {"own channel 7 spared: oldest of the others",
         [](int i) { return i == 40 ? busy_t{5, 7, 1} : i == 60 ? busy_t{6, 2, 5} : busy_t{6, 1, 50}; }, 5, 60},
        {"listener's and channel 7 spared by step b",
         [](int i) { return i < 10 ? busy_t{listener, 1, 1} : i < 20 ? busy_t{7, 7, 1} : busy_t{8, 1, 40 + i}; }, 9,
         20},
        {"the listener's new sound steals from others",
         [](int i) { return i == 50 ? busy_t{6, 3, 7} : busy_t{i % 2 ? listener : 6, 1, 9}; }, listener, 50},
        {"first on equal times", [](int i) { return busy_t{6, 1, i < 30 ? 77 : 50}; }, 5, 30},
        {"taken this step do not compete",
         [](int i) { return i == 3 ? busy_t{5, 1, 80} : busy_t{5, 1, 100}; }, 5, 3},
        {"only listener and channel 7, channel 0 the listener's: any channel",
         [](int i) { return i % 2 ? busy_t{9, 7, 30 + i} : busy_t{listener, 1, 60 + i}; }, 5, 1},
        {"only listener and channel 7, channel 0 on channel 7: none",
         [](int i) { return i % 2 ? busy_t{listener, 1, 30 + i} : busy_t{9, 7, 20 + i}; }, 5, -1},
        {"all taken this step: none", [](int) { return busy_t{5, 1, 100}; }, 5, -1},
    };
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.what);
        S_ResetChannels();
        // The channels are filled by hand below, so the free list has to be emptied too. Otherwise
        // the new sound would simply take a free channel and nothing would be stolen.
        snd.freeChannels = nullptr;
        for (int i = 0; i < SND_CHANNELS; i++) {
            busy_t bz = cs.fill(i);
            soundChannel_t &ch = snd.channels[i];
            ch.sfx = &snd.sfx[b];
            ch.entityNumber = bz.entity;
            ch.entityChannel = bz.entityChannel;
            ch.takenTime = bz.time;
        }
        snd.soundTime = 100;
        TakeOutput();
        S_StartSoundOnChannel(nullptr, cs.entity, 2, c);
        std::string out = TakeOutput();
        // Sound c is not used by any of the fills, so the channel that holds it afterwards is the
        // one that was taken. It stays -1 when the start was refused.
        int taken = -1;
        for (int i = 0; i < SND_CHANNELS; i++)
            if (snd.channels[i].sfx == &snd.sfx[c])
                taken = i;
        EXPECT_EQ(taken, cs.stolen);
        if (cs.stolen < 0) {
            EXPECT_NE(out.find("^3S_StartSound: No more channels free for sound/c.wav\n"), std::string::npos) << out;
        } else {
            EXPECT_NE(out.find("No more channels free for sound/c.wav, dropping earliest sound: sound/b.wav\n"),
                      std::string::npos)
                << out;
            EXPECT_EQ(snd.channels[cs.stolen].takenTime, 100);
            EXPECT_EQ(snd.channels[cs.stolen].entityNumber, cs.entity);
        }
    }
}

TEST_F(Channels, NothingStartsWhileMutedOrStopped) {
    float3_t o = {0, 0, 0};
    snd.muted = 1;
    S_StartSound(o, 1, 1, a);
    S_StartLocalSound(a, 1);
    S_AddLoopingSound(1, o, o, a);
    // Mute is lifted before the engine is marked as stopped, so the second group of calls is
    // refused because of started alone.
    snd.muted = 0;
    snd.started = 0;
    S_StartSound(o, 1, 1, a);
    S_StartLocalSound(a, 1);
    S_AddRealLoopingSound(1, o, o, a);
    for (const soundChannel_t &ch : snd.channels)
        EXPECT_EQ(ch.sfx, nullptr);
    EXPECT_EQ(snd.loops[1].active, 0);
}

TEST_F(Channels, HandlesOutOfRangeArePrintedAndIgnored) {
    float3_t o = {0, 0, 0};
    // Four records exist, so 0 to 3 are valid and 4 is the first handle past the end. The message
    // names the function that was called, and no channel may be taken.
    const struct {
        std::function<void()> call;
        const char *message;
    } cases[] = {
        {[&] { S_StartSound(o, 1, 1, -1); }, "^3S_StartSound: handle -1 out of range\n"},
        {[&] { S_StartSound(nullptr, 1, 1, 4); }, "^3S_StartSound: handle 4 out of range\n"},
        {[&] { S_StartLocalSound(99, 1); }, "^3S_StartLocalSound: handle 99 out of range\n"},
        {[&] { S_AddLoopingSound(1, o, o, 4096); }, "^3S_AddLoopingSound: handle 4096 out of range\n"},
        {[&] { S_AddRealLoopingSound(1, o, o, -7); }, "^3S_AddRealLoopingSound: handle -7 out of range\n"},
    };
    for (const auto &c : cases) {
        c.call();
        EXPECT_NE(TakeOutput().find(c.message), std::string::npos) << c.message;
    }
    for (const soundChannel_t &ch : snd.channels)
        EXPECT_EQ(ch.sfx, nullptr);
}

// Entity numbers index the loop records: only 0..1023 pass, negatives too are refused.
TEST_F(Channels, EntityNumbersOutsideTheLoopRecordsAreRefused) {
    float3_t o = {1, 2, 3};
    for (int bad : {-1, INT_MIN, 1024, INT_MAX}) {
        SCOPED_TRACE(bad);
        std::string n = std::to_string(bad);
        // Without an origin the sound follows its entity, so the number would be used as an index
        // and a bad one ends in a drop. S_StartLocalSound fails with S_StartSound's text because
        // it passes the listener's entity on to it.
        ExpectDrop([&] { S_StartSound(nullptr, bad, 1, a); }, "S_StartSound: bad entitynum " + n);
        ExpectDrop([&] { S_UpdateEntityPosition(bad, o); }, "S_UpdateEntityPosition: bad entitynum " + n);
        snd.listener.entityNumber = bad;
        ExpectDrop([&] { S_StartLocalSound(a, 1); }, "S_StartSound: bad entitynum " + n);
        // The listener's entity is read for doppler: out of range, no doppler.
        Cvar_Store("s_doppler", "1", true);
        float3_t v = {100, 0, 0};
        S_AddLoopingSound(5, o, v, a);
        EXPECT_EQ(snd.loops[5].doppler, 0);
        EXPECT_EQ(snd.loops[5].active, 1);
        snd.listener.entityNumber = 0;

        TakeOutput();
        // The loop calls print a warning and return where the calls above drop, so the same bad
        // number has two different outcomes depending on the function.
        S_AddLoopingSound(bad, o, o, a);
        S_AddRealLoopingSound(bad, o, o, a);
        S_StopEntityLoop(bad);
        std::string out = TakeOutput();
        EXPECT_NE(out.find("^3S_AddLoopingSound: bad entitynum " + n + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find("^3S_AddRealLoopingSound: bad entitynum " + n + "\n"), std::string::npos);
        EXPECT_NE(out.find("^3S_StopEntityLoop: bad entitynum " + n + "\n"), std::string::npos);
        // With an origin the entity number indexes nothing and may be anything.
        S_ResetChannels();
        S_StartSound(o, bad, 1, a);
        EXPECT_EQ(snd.channels[95].entityNumber, bad);
        EXPECT_EQ(snd.channels[95].fixedOrigin, 1);
        axis3_t axis = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        // Placing the sounds again must get past the channel with the bad entity number. It has a
        // fixed origin, so the position comes from the channel and the loop records are not
        // indexed with that number.
        S_SetListener(0, o, axis);
    }
    for (int good : {0, 1023}) {
        S_UpdateEntityPosition(good, o);
        EXPECT_EQ(snd.loops[good].origin[1], 2.0f);
        S_AddRealLoopingSound(good, o, o, a);
        EXPECT_EQ(snd.loops[good].active, 1);
        S_StopEntityLoop(good);
        EXPECT_EQ(snd.loops[good].active, 0);
    }
    S_ResetChannels();
    S_StartSound(nullptr, 1023, 1, a);
    EXPECT_EQ(snd.channels[95].entityNumber, 1023);
}

// -- spatialisation -----------------------------------------------------------------------

TEST_F(Channels, SpatialVolumesOverListenerAndSourcePositions) {
    // The expected values fit full volume up to 80 units and a linear fall to zero over the next
    // 1250. At 705 that is 625 / 1250, so half. In stereo each side gets 0.5 * (1 ± the sideways
    // part of the direction), cut to an integer: 127 ahead gives 63 and 63. For the diagonal the
    // distance is 84.85, the scale 0.996 and the sideways part 0.707, so 255 becomes 216 and 37.
    // Mono skips the panning.
    const struct {
        const char *what;
        float listener[3];
        float axis[3][3];
        float source[3];
        int master, outputChannels, left, right;
    } cases[] = {
        {"ahead at 80", {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {80, 0, 0}, 127, 2, 63, 63},
        {"ahead at 80, mono", {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {80, 0, 0}, 127, 1, 127, 127},
        {"ahead at 705: halved", {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {705, 0, 0}, 127, 2, 31, 31},
        {"ahead at 705, mono", {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {705, 0, 0}, 127, 1, 63, 63},
        {"at 1330: silent", {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {1330, 0, 0}, 127, 2, 0, 0},
        {"far beyond: not negative", {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {9000, 0, 0}, 127, 1, 0, 0},
        {"on the listener", {5, 5, 5}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {5, 5, 5}, 90, 2, 45, 45},
        {"to the left", {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 100, 0}, 127, 2, 124, 0},
        {"to the right", {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, -100, 0}, 127, 2, 0, 124},
        {"behind", {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {-50, 0, 0}, 127, 2, 63, 63},
        {"turned listener: right", {0, 0, 0}, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, {100, 0, 0}, 127, 2, 0, 124},
        {"moved listener, left", {1000, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {1000, 580, 0}, 127, 2, 76, 0},
        {"diagonal", {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {60, 60, 0}, 255, 2, 216, 37},
        {"beyond int range", {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {3e38f, 0, 0}, 127, 2, 0, 0},
        {"infinitely far", {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {INFINITY, 0, 0}, 127, 2, 0, 0},
        {"not a number", {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {NAN, 0, 0}, 127, 2, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        dma.channels = c.outputChannels;
        Vec3_Copy(c.listener, snd.listener.origin);
        for (int i = 0; i < 3; i++)
            Vec3_Copy(c.axis[i], snd.listener.axis[i]);
        // Starting from -1, which no row expects, makes an output that was not written show up as
        // a failure.
        int left = -1, right = -1;
        S_SpatialVolumes(c.source, c.master, &left, &right);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(right, c.right);
    }
}

TEST_F(Channels, SetListenerRespatialisesChannels) {
    float3_t far = {705, 0, 0};
    S_StartSound(far, 7, 1, a);       // fixed origin
    S_StartSound(nullptr, 8, 1, b);   // follows entity 8
    S_StartLocalSound(c, 1);          // the listener's own
    float3_t e8 = {0, 100, 0};
    // This only stores the position. The channel's volumes change at the next S_SetListener, so
    // the two calls must come in this order.
    S_UpdateEntityPosition(8, e8);
    axis3_t axis = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float3_t here = {0, 0, 0};
    S_SetListener(0, here, axis);
    EXPECT_EQ(snd.listener.entityNumber, 0);
    // Channels 95, 94 and 93 hold a, b and c in order of starting. The first is at 705, so 127 is
    // halved and split to 31 each side; the second is 100 to the left and gives 124 and 0; the
    // listener's own sound keeps its full 127 on both sides.
    EXPECT_EQ(snd.channels[95].leftVolume, 31);
    EXPECT_EQ(snd.channels[95].rightVolume, 31);
    EXPECT_EQ(snd.channels[94].leftVolume, 124);
    EXPECT_EQ(snd.channels[94].rightVolume, 0);
    EXPECT_EQ(snd.channels[93].leftVolume, 127);
    EXPECT_EQ(snd.channels[93].rightVolume, 127);
    // The entity moves: the next listener update follows it.
    float3_t e8b = {0, -100, 0};
    S_UpdateEntityPosition(8, e8b);
    S_SetListener(0, here, axis);
    EXPECT_EQ(snd.channels[94].leftVolume, 0);
    EXPECT_EQ(snd.channels[94].rightVolume, 124);
}

// -- looping sounds -----------------------------------------------------------------------

TEST_F(Channels, LoopsMergeIntoLoopChannels) {
    struct loop_t {
        int entity;
        float x, y;
        int handle;
        bool real;
    };
    struct channel_t {
        int handle, left, right;
    };
    // Volumes are worked out for each loop and then added per sound: 63 + 31 = 94 for the pair, 63
    // + 45 = 108 for a per-frame loop with a real one, and 3 * 124 = 372 held at 255. A loop too
    // far away to be heard opens no channel but may still be merged into a nearer one.
    const struct {
        const char *what;
        std::vector<loop_t> loops;
        std::vector<channel_t> want;
    } cases[] = {
        {"one ahead", {{1, 80, 0, 1, false}}, {{1, 63, 63}}},
        {"same sound on two entities: sums", {{1, 80, 0, 1, false}, {2, 705, 0, 1, false}}, {{1, 94, 94}}},
        {"sums capped at 255",
         {{1, 0, 100, 1, false}, {2, 0, 100, 1, false}, {3, 0, 100, 1, false}},
         {{1, 255, 0}}},
        {"different sounds apart", {{1, 80, 0, 1, false}, {2, 80, 0, 2, false}}, {{1, 63, 63}, {2, 63, 63}}},
        {"real loops at master 90", {{4, 80, 0, 1, true}}, {{1, 45, 45}}},
        {"real and per-frame merged", {{1, 80, 0, 1, false}, {4, 80, 0, 1, true}}, {{1, 108, 108}}},
        {"out of hearing: no channel", {{1, 5000, 0, 1, false}}, {}},
        {"far one merged into a near one", {{1, 5000, 0, 2, false}, {2, 80, 0, 2, false}}, {{2, 63, 63}}},
    };
    axis3_t axis = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float3_t here = {0, 0, 0}, still = {0, 0, 0};
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.what);
        // The argument 1 also kills real loops. With 0, the real loop on entity 4 would live on
        // into the later rows and add its 45 to sound 1.
        S_ClearLoops(1);
        for (const loop_t &l : cs.loops) {
            float3_t at = {l.x, l.y, 0};
            if (l.real)
                S_AddRealLoopingSound(l.entity, at, still, l.handle);
            else
                S_AddLoopingSound(l.entity, at, still, l.handle);
        }
        snd.soundTime = 500;
        S_SetListener(0, here, axis);
        ASSERT_EQ(snd.loopChannelCount, (int)cs.want.size());
        for (size_t i = 0; i < cs.want.size(); i++) {
            const soundChannel_t &ch = snd.loopChannels[i];
            EXPECT_EQ(ch.sfx, &snd.sfx[cs.want[i].handle]);
            EXPECT_EQ(ch.leftVolume, cs.want[i].left);
            EXPECT_EQ(ch.rightVolume, cs.want[i].right);
            EXPECT_EQ(ch.masterVolume, 127);
        }
        // The time of last use has to be current for every loop added, even one that was merged or
        // is out of hearing. Records that nobody holds are reused by that time, oldest first.
        for (const loop_t &l : cs.loops)
            EXPECT_EQ(snd.sfx[l.handle].lastUse, 500);
    }
}

TEST_F(Channels, AtMost96LoopChannels) {
    axis3_t axis = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float3_t at = {80, 0, 0}, still = {0, 0, 0};
    // 100 distinct sounds, one loop each.
    std::vector<int> handles;
    wavLayout_t w;
    w.values.assign(100, 1);
    // The sounds must all differ, since loops of one sound would merge and never reach the limit.
    // Channels are filled in entity order, so the loops on entities 10 to 105 get one and the last
    // four are left out.
    for (int i = 0; i < 100; i++) {
        std::string name = "sound/l" + std::to_string(i) + ".wav";
        Put(name, BuildWav(w));
        handles.push_back(S_FindName(name.c_str()));
        S_AddLoopingSound(10 + i, at, still, handles.back());
    }
    S_SetListener(0, at, axis);
    EXPECT_EQ(snd.loopChannelCount, 96);
    EXPECT_EQ(snd.loopChannels[95].sfx, &snd.sfx[handles[95]]);
}

TEST_F(Channels, ClearLoopsKeepsRealLoopsUnlessAllAreKilled) {
    float3_t at = {80, 0, 0}, still = {0, 0, 0};
    S_AddLoopingSound(1, at, still, a);
    S_AddRealLoopingSound(2, at, still, b);
    S_ClearLoops(0);
    EXPECT_EQ(snd.loops[1].active, 0);
    EXPECT_EQ(snd.loops[2].active, 1);
    // The count is zero although the real loop is still active, because the merged channels are
    // thrown away here and built again by S_SetListener.
    EXPECT_EQ(snd.loopChannelCount, 0);
    S_ClearLoops(1);
    EXPECT_EQ(snd.loops[2].active, 0);

    // A sound of no length cannot loop.
    int empty = S_FindName("sound/empty.wav");
    // A handle above 0 shows that the empty file got its own record and did not fall back to the
    // default sound, so the drops below are about its length.
    ASSERT_GT(empty, 0);
    ExpectDrop([&] { S_AddLoopingSound(3, at, still, empty); }, "sound/empty.wav has length 0");
    ExpectDrop([&] { S_AddRealLoopingSound(3, at, still, empty); }, "sound/empty.wav has length 0");
}

TEST_F(Channels, DopplerScaleOfMovingLoops) {
    // The factors equal the squared distance after adding the velocity, divided by 100 times the
    // squared distance before. From 10 with velocity 100 that is 110 * 110 / (100 * 100) = 1.21.
    // With 1000 it would be about 102 and is held at 50; with -5 it is 0.0025, not above 1, so
    // doppler is cleared.
    const struct {
        const char *what;
        int sDoppler;
        float listener[3], origin[3], velocity[3];
        int doppler;
        float factor;
    } cases[] = {
        {"moving away a little", 1, {0, 0, 0}, {10, 0, 0}, {100, 0, 0}, 1, 1.21f},
        {"fast: capped at 50", 1, {0, 0, 0}, {10, 0, 0}, {1000, 0, 0}, 1, 50.0f},
        {"slow: at or below 1 cleared", 1, {0, 0, 0}, {10, 0, 0}, {-5, 0, 0}, 0, 0},
        {"still", 1, {0, 0, 0}, {10, 0, 0}, {0, 0, 0}, 0, 1.0f},
        {"doppler off", 0, {0, 0, 0}, {10, 0, 0}, {100, 0, 0}, 0, 1.0f},
        {"from the listener's loop record", 1, {10, 0, 0}, {20, 0, 0}, {100, 0, 0}, 1, 1.21f},
        {"on the listener, moving", 1, {10, 0, 0}, {10, 0, 0}, {100, 0, 0}, 1, 50.0f},
        {"velocity not a number", 1, {0, 0, 0}, {10, 0, 0}, {NAN, 0, 0}, 0, 0},
        {"infinite velocity", 1, {0, 0, 0}, {10, 0, 0}, {INFINITY, 0, 0}, 1, 50.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Cvar_Store("s_doppler", c.sDoppler ? "1" : "0", true);
        // The listener's position for doppler is read from the loop record of its entity, not from
        // snd.listener.origin, so it has to be set before the loop is added.
        S_UpdateEntityPosition(0, c.listener);
        S_AddLoopingSound(5, c.origin, c.velocity, a);
        EXPECT_EQ(snd.loops[5].doppler, c.doppler);
        // A row with doppler 0 and factor 0 leaves the factor unchecked. A row with factor 1.0
        // also expects the neutral value while doppler is off.
        if (c.doppler || c.factor == 1.0f) {
            EXPECT_NEAR(snd.loops[5].dopplerFactor, c.factor, 1e-4);
        }
    }
    // Doppler loops are never merged into an earlier loop; a later loop
    // without doppler is merged into each of them.
    Cvar_Store("s_doppler", "1", true);
    float3_t zero = {0, 0, 0}, o = {10, 0, 0}, fast = {100, 0, 0};
    S_UpdateEntityPosition(0, zero);
    S_ClearLoops(1);
    S_AddLoopingSound(5, o, fast, a);
    S_AddLoopingSound(6, o, fast, a);
    S_AddLoopingSound(7, o, zero, a);
    axis3_t axis = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    S_SetListener(0, zero, axis);
    // Loops 5 and 6 each keep a channel because both have doppler. Loop 7 gets none of its own,
    // but its 63 is added to each of the other two, which gives 63 + 63 = 126 twice.
    ASSERT_EQ(snd.loopChannelCount, 2);
    EXPECT_EQ(snd.loopChannels[0].doppler, 1);
    EXPECT_NEAR(snd.loopChannels[0].dopplerFactor, 1.21f, 1e-4);
    EXPECT_EQ(snd.loopChannels[0].leftVolume, 126); // 5 and 7 together
    EXPECT_EQ(snd.loopChannels[1].doppler, 1);
    EXPECT_EQ(snd.loopChannels[1].leftVolume, 126); // 6 and 7
}

// -- reset --------------------------------------------------------------------------------

TEST_F(Channels, ResetSilencesTheRingAndRebuildsTheFreeList) {
    for (int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        // The ring is filled with 0x33, which is silence in neither format, so every byte has to
        // be rewritten to pass. Silence is 0x80 for 8-bit samples and 0 for 16-bit ones, and the
        // whole 4096 bytes are counted although 16-bit output has just 2048 samples.
        std::vector<uint8_t> ring(4096, 0x33);
        dma.buffer = ring.data();
        dma.samplebits = bits;
        dma.samples = 4096 / (bits / 8);
        s_rawEnd = 77;
        float3_t at = {1, 1, 1};
        S_StartSound(at, 3, 1, a);
        S_AddRealLoopingSound(3, at, at, a);
        S_ResetChannels();
        EXPECT_EQ(std::count(ring.begin(), ring.end(), bits == 8 ? 0x80 : 0), 4096);
        EXPECT_EQ(s_rawEnd, 0);
        EXPECT_EQ(snd.loops[3].active, 0);
        int n = 0;
        // The rebuilt list must run from channel 95 down to 0 with all 96 in it, including the one
        // that was playing before the reset.
        for (soundChannel_t *ch = snd.freeChannels; ch; ch = ch->nextFree, n++)
            EXPECT_EQ(ch, &snd.channels[95 - n]);
        EXPECT_EQ(n, 96);
        // The ring is local to this pass of the loop, so the global pointer is cleared before the
        // memory goes away.
        dma.buffer = nullptr;
    }
    EXPECT_NE(TakeOutput().find("Channel memory manager started\n"), std::string::npos);
}
