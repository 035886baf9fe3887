// Sound memory: the pool's size and free list, resampling into chunks
// against a resampler written apart, and least-recently-used eviction.
#include "snd_engine_fixture.h"

#include <vorbis/vorbisfile.h>

using namespace snd_test;

namespace {

// The loader's rule written out per frame: a 24.8 step truncated from the
// rate ratio, the source frame found from the output frame directly.
std::vector<int> Reference(const std::vector<int> &decoded, int samples, int channels, int rate, int speed) {
    float step = (float)rate / (float)speed;
    int frames = (int)((double)samples / step);
    int64_t fixedStep = (int64_t)(step * 256.0f);
    std::vector<int> out;
    for (int i = 0; i < frames; i++) {
        int64_t src = std::min<int64_t>((int64_t)i * fixedStep / 256, samples - 1);
        for (int c = 0; c < channels; c++)
            out.push_back(decoded[(size_t)(src * channels + c)]);
    }
    return out;
}

void SetSoundMegs(int megs) { Cvar_Store("com_soundMegs", std::to_string(megs).c_str(), true); }

std::vector<int> Signed16(const std::vector<int> &wavValues, int bits) {
    std::vector<int> out;
    for (int v : wavValues)
        out.push_back(bits == 8 ? (v - 128) * 256 : (int16_t)v);
    return out;
}

} // namespace

TEST_F(SoundTest, PoolSizeFollowsMegabytesAndRate) {
    const struct {
        int megs, speed, chunks;
    } cases[] = {
        {8, 22050, 12288}, {8, 48000, 26624}, {8, 44100, 24576}, {1, 22050, 1536}, {1, 11025, 768},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.speed);
        SetSoundMegs(c.megs);
        dma.speed = c.speed;
        SndMem_Startup();
        EXPECT_EQ(sndMem.chunkCount, c.chunks);
        EXPECT_EQ(sndMem.freeBytes, (int64_t)c.chunks * 2064);
        EXPECT_EQ(sndMem.usedBytes, 0);
        // The last chunk is the head, each links to the one before.
        ASSERT_EQ(sndMem.freeList, &sndMem.pool[c.chunks - 1]);
        EXPECT_EQ(sndMem.pool[c.chunks - 1].next, &sndMem.pool[c.chunks - 2]);
        EXPECT_EQ(sndMem.pool[0].next, nullptr);
    }
    SetSoundMegs(8);
    dma.speed = 22050;
    SndMem_Startup();
    EXPECT_EQ(sndMem.freeBytes, 25362432);
    soundChunk_t *pool = sndMem.pool;
    soundChunk_t *c = SndMem_TakeChunk();
    EXPECT_EQ(sndMem.freeBytes, 25362432 - 2064);
    EXPECT_EQ(sndMem.usedBytes, 2064);
    EXPECT_EQ(c->next, nullptr);
    SndMem_PrintUsage();
    EXPECT_NE(TakeOutput().find("25360368 bytes free sound buffer memory, 2064 total used\n"), std::string::npos);
    // A restart of the same size keeps the block and threads it again.
    SndMem_Startup();
    EXPECT_EQ(sndMem.pool, pool);
    EXPECT_EQ(sndMem.usedBytes, 0);
    EXPECT_NE(TakeOutput().find("Sound memory manager started\n"), std::string::npos);
}

struct resampleCase_t {
    int rate, speed, bits, channels, frames;
};

class Resample : public SoundTest, public ::testing::WithParamInterface<resampleCase_t> {};

TEST_P(Resample, PoolHoldsTheIndependentlyResampledValues) {
    const resampleCase_t c = GetParam();
    dma.speed = c.speed;
    SndMem_Startup();
    wavLayout_t w;
    w.rate = c.rate;
    w.bits = c.bits;
    w.channels = c.channels;
    // Left and right apart in sign, so a side swap cannot pass.
    for (int i = 0; i < c.frames; i++)
        for (int ch = 0; ch < c.channels; ch++) {
            int v = ((i * 97) % 20000) + 1;
            w.values.push_back(c.bits == 8 ? (ch ? 127 - (v % 127) : 129 + (v % 126)) : (ch ? -v : v));
        }
    Put("sound/r.wav", BuildWav(w));
    snd.sfxCount = 1;
    sfx_t *sfx = &snd.sfx[0];
    V_strncpyz(sfx->name, "sound/r.wav", sizeof(sfx->name));
    ASSERT_EQ(S_LoadSoundData(sfx), 1) << TakeOutput();
    std::vector<int> want = Reference(Signed16(w.values, c.bits), c.frames, c.channels, c.rate, c.speed);
    EXPECT_EQ(sfx->lengthFrames * c.channels, (int)want.size());
    EXPECT_EQ(sfx->channelCount, c.channels);
    std::vector<int> got = StoredValues(sfx);
    EXPECT_EQ(got, want);
    EXPECT_EQ(ChunkCount(sfx), ((int)want.size() + 1023) / 1024);
    for (size_t i = 0; i + 1 < got.size() && c.channels == 2; i += 2)
        ASSERT_TRUE(got[i] > 0 && got[i + 1] < 0) << "frame " << i / 2;
    EXPECT_EQ(TempBytes(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    RatesWidthsChannels, Resample,
    ::testing::Values(resampleCase_t{22050, 22050, 16, 1, 5000}, resampleCase_t{22050, 44100, 16, 2, 3001},
                      resampleCase_t{44100, 22050, 16, 2, 4000}, resampleCase_t{11025, 48000, 16, 2, 2000},
                      resampleCase_t{48000, 22050, 16, 1, 9000}, resampleCase_t{22050, 44100, 8, 2, 1500},
                      resampleCase_t{8000, 44100, 8, 1, 700}, resampleCase_t{44100, 11025, 8, 2, 2222},
                      resampleCase_t{192000, 8000, 16, 2, 20000}, resampleCase_t{1, 22050, 16, 2, 3}));

TEST_F(SoundTest, ResamplingExamples) {
    // 22050 Hz mono of 44100 samples at 44100 Hz: 88200 frames in 87 chunks,
    // every sample twice.
    dma.speed = 44100;
    SndMem_Startup();
    wavLayout_t w;
    for (int i = 0; i < 44100; i++)
        w.values.push_back(i % 30000 - 15000);
    Put("sound/m.wav", BuildWav(w));
    snd.sfxCount = 1;
    sfx_t *sfx = &snd.sfx[0];
    V_strncpyz(sfx->name, "sound/m.wav", sizeof(sfx->name));
    ASSERT_EQ(S_LoadSoundData(sfx), 1);
    EXPECT_EQ(sfx->lengthFrames, 88200);
    EXPECT_EQ(ChunkCount(sfx), 87);
    std::vector<int> got = StoredValues(sfx);
    for (int i = 0; i < 88200; i++)
        ASSERT_EQ(got[(size_t)i], w.values[(size_t)i / 2]) << i;

    // 44100 Hz stereo at 22050 Hz keeps every second frame, sides in place.
    dma.speed = 22050;
    SndMem_Startup();
    wavLayout_t s;
    s.rate = 44100;
    s.channels = 2;
    for (int i = 0; i < 1000; i++) {
        s.values.push_back(i);
        s.values.push_back(-i - 1);
    }
    Put("sound/s.wav", BuildWav(s));
    V_strncpyz(sfx->name, "sound/s.wav", sizeof(sfx->name));
    ASSERT_EQ(S_LoadSoundData(sfx), 1);
    EXPECT_EQ(sfx->lengthFrames, 500);
    got = StoredValues(sfx);
    for (int i = 0; i < 500; i++) {
        ASSERT_EQ(got[(size_t)i * 2], 2 * i);
        ASSERT_EQ(got[(size_t)i * 2 + 1], -2 * i - 1);
    }
}

TEST_F(SoundTest, OggLoadsIntoThePoolAsItDecodes) {
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        dma.speed = 44100;
        SndMem_Startup();
        Put("sound/o.ogg", EncodeOgg(22050, channels, 12000));
        OggVorbis_File vf;
        ASSERT_EQ(ov_fopen(OsPath("sound/o.ogg").c_str(), &vf), 0);
        std::vector<int> decoded;
        int16_t buf[2048];
        int bs;
        for (long n; (n = ov_read(&vf, (char *)buf, sizeof(buf), 0, 2, 1, &bs)) > 0;)
            decoded.insert(decoded.end(), buf, buf + n / 2);
        ov_clear(&vf);
        ASSERT_EQ(decoded.size(), (size_t)12000 * channels);

        snd.sfxCount = 1;
        sfx_t *sfx = &snd.sfx[0];
        memset(sfx, 0, sizeof(*sfx));
        V_strncpyz(sfx->name, "sound/o", sizeof(sfx->name));
        ASSERT_EQ(S_LoadSoundData(sfx), 1) << TakeOutput();
        EXPECT_EQ(sfx->lengthFrames, 24000);
        EXPECT_EQ(StoredValues(sfx), Reference(decoded, 12000, channels, 22050, 44100));
    }
}

// -- eviction ------------------------------------------------------------------------------

class Eviction : public SoundTest {
  protected:
    // A mono 22050 Hz sound filling the given number of chunks.
    void PutSound(const char *name, int chunks) {
        wavLayout_t w;
        w.values.assign((size_t)chunks * 1024, 1000);
        Put(name, BuildWav(w));
    }
    void SetUp() override {
        SoundTest::SetUp();
        SetSoundMegs(1); // 1536 chunks at 22050 Hz
        PutSound("sound/feedback/hit.wav", 1);
        S_StartRegistration();
        ASSERT_EQ(sndMem.chunkCount, 1536);
        ASSERT_EQ(snd.sfxCount, 1);
        ASSERT_TRUE(snd.sfx[0].chunkList);
    }
    int Register(const char *name, int time) {
        snd.soundTime = time;
        return S_FindName(name);
    }
};

TEST_F(Eviction, LeastRecentlyUsedGoesFirstNeverTheOneLoading) {
    PutSound("sound/a.wav", 600);
    PutSound("sound/b.wav", 600);
    PutSound("sound/c.wav", 600);
    int a = Register("sound/a.wav", 10), b = Register("sound/b.wav", 20);
    ASSERT_EQ(a, 1);
    ASSERT_EQ(b, 2);
    EXPECT_EQ(sndMem.usedBytes, 1201 * 2064);
    int c = Register("sound/c.wav", 30);
    ASSERT_EQ(c, 3);
    EXPECT_EQ(snd.sfx[a].loaded, 0);
    EXPECT_EQ(snd.sfx[a].chunkList, nullptr);
    EXPECT_TRUE(snd.sfx[b].chunkList && snd.sfx[c].chunkList && snd.sfx[0].chunkList);
    EXPECT_NE(TakeOutput().find("S_FreeOldestSound: freeing sound sound/a.wav\n"), std::string::npos);

    // Started again, a comes back and b, now the oldest, makes room.
    snd.soundTime = 40;
    S_StartSoundOnChannel(nullptr, 3, 1, a);
    EXPECT_TRUE(snd.sfx[a].chunkList);
    EXPECT_EQ(snd.sfx[b].chunkList, nullptr);
    EXPECT_TRUE(snd.sfx[c].chunkList);
    EXPECT_EQ(StoredValues(&snd.sfx[a]), std::vector<int>(600 * 1024, 1000));
    EXPECT_EQ(sndMem.usedBytes + sndMem.freeBytes, (int64_t)1536 * 2064);
}

TEST_F(Eviction, SoundLargerThanThePoolFailsWithAMessage) {
    PutSound("sound/small.wav", 100);
    int small = Register("sound/small.wav", 5);
    PutSound("sound/huge.wav", 1537);
    EXPECT_EQ(Register("sound/huge.wav", 6), 0);
    std::string out = TakeOutput();
    EXPECT_NE(out.find("sound/huge.wav needs more sound memory than the pool holds"), std::string::npos) << out;
    EXPECT_NE(out.find("could not find sound/huge.wav - using default"), std::string::npos);
    // Nothing was thrown out for it.
    EXPECT_TRUE(snd.sfx[small].chunkList);
    EXPECT_EQ(sndMem.usedBytes, 101 * 2064);
}

TEST_F(Eviction, NothingLeftToEvictFailsTheLoadInsteadOfLooping) {
    PutSound("sound/a.wav", 800);
    PutSound("sound/b.wav", 800);
    int a = Register("sound/a.wav", 1000);
    ASSERT_EQ(a, 1);
    // The clock went back (a reset): a's last use lies ahead, so it is no
    // candidate, and the default sound is all there is to free.
    snd.soundTime = 10;
    EXPECT_EQ(S_FindName("sound/b.wav"), 0);
    std::string out = TakeOutput();
    EXPECT_NE(out.find("no sound memory left for sound/b.wav"), std::string::npos) << out;
    EXPECT_TRUE(snd.sfx[a].chunkList);
    EXPECT_EQ(snd.sfx[0].chunkList, nullptr);
    EXPECT_EQ(sndMem.usedBytes, 800 * 2064);
    EXPECT_EQ(sndMem.usedBytes + sndMem.freeBytes, (int64_t)1536 * 2064);
    EXPECT_EQ(TempBytes(), 0);
}
