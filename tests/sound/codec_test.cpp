// The codecs: WAV chunk rules and refusals, Ogg Vorbis through the file
// system, whole-file loads against streams, and the fall-back by extension.
#include "snd_engine_fixture.h"

#include "zipwriter.h"

#include <vorbis/vorbisfile.h>

#include <cerrno>

using namespace snd_test;

namespace {

std::vector<int> Ramp(int count, int bits) {
    std::vector<int> v;
    for (int i = 0; i < count; i++)
        v.push_back(bits == 8 ? (i * 37) & 0xff : (int16_t)(i * 2741 - 30000));
    return v;
}

bytes_t ExpectedPcm(const wavLayout_t &w) {
    bytes_t out;
    for (int v : w.values)
        PutLe(out, (uint32_t)v, w.bits / 8);
    return out;
}

bytes_t Bytes(const void *p, int n) { return bytes_t((const uint8_t *)p, (const uint8_t *)p + n); }

// The whole stream read in pieces of an odd size.
bytes_t ReadStream(soundStream_t *s) {
    bytes_t out;
    uint8_t buf[777];
    for (int n; (n = S_StreamRead(s, sizeof(buf), buf)) > 0;)
        out.insert(out.end(), buf, buf + n);
    return out;
}

// Decodes an Ogg file straight from its path, beside the engine's file system.
bytes_t DecodeDirect(const std::string &path, int *rate, int *channels) {
    OggVorbis_File vf;
    bytes_t out;
    if (ov_fopen(path.c_str(), &vf) != 0)
        return out;
    vorbis_info *vi = ov_info(&vf, -1);
    *rate = (int)vi->rate;
    *channels = vi->channels;
    char buf[4096];
    int bs;
    for (long n; (n = ov_read(&vf, buf, sizeof(buf), 0, 2, 1, &bs)) > 0;)
        out.insert(out.end(), buf, buf + n);
    ov_clear(&vf);
    return out;
}

} // namespace

// -- WAV ------------------------------------------------------------------------------------

struct wavFormatCase_t {
    int bits, channels, rate;
};

class WavFormats : public SoundTest, public ::testing::WithParamInterface<wavFormatCase_t> {};

TEST_P(WavFormats, LoadAndStreamGiveTheFileSamples) {
    const wavFormatCase_t c = GetParam();
    wavLayout_t w;
    w.bits = c.bits;
    w.channels = c.channels;
    w.rate = c.rate;
    w.values = Ramp(301 * c.channels, c.bits);
    Put("sound/t.wav", BuildWav(w));

    soundFileInfo_t info;
    void *data = S_CodecLoadWhole("sound/t.wav", &info);
    ASSERT_NE(data, nullptr) << TakeOutput();
    EXPECT_EQ(info.rate, c.rate);
    EXPECT_EQ(info.width, c.bits / 8);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.samples, 301);
    EXPECT_EQ(info.size, 301 * c.channels * c.bits / 8);
    EXPECT_EQ(info.dataOffset, 0);
    EXPECT_EQ(Bytes(data, info.size), ExpectedPcm(w));
    Hunk_FreeTempMemory(data);

    soundStream_t *s = S_CodecOpenByName("sound/t.wav");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->info.samples, 301);
    EXPECT_EQ(ReadStream(s), ExpectedPcm(w));
    EXPECT_EQ(S_StreamRead(s, 100, nullptr), 0);
    S_StreamClose(s);
}

INSTANTIATE_TEST_SUITE_P(EveryWidthChannelsAndRate, WavFormats,
                         ::testing::Values(wavFormatCase_t{8, 1, 11025}, wavFormatCase_t{8, 2, 22050},
                                           wavFormatCase_t{16, 1, 22050}, wavFormatCase_t{16, 2, 44100},
                                           wavFormatCase_t{16, 2, 48000}, wavFormatCase_t{8, 1, 8000},
                                           wavFormatCase_t{16, 1, 1}, wavFormatCase_t{16, 2, 192000}));

struct wavRefusal_t {
    const char *what;
    wavLayout_t layout;
    const char *message;
};

static wavLayout_t Layout(void (*edit)(wavLayout_t &)) {
    wavLayout_t w;
    w.values = Ramp(64, 16);
    edit(w);
    return w;
}

TEST_F(SoundTest, WavRefusalsNameTheirReasonAndLoadNothing) {
    const wavRefusal_t cases[] = {
        {"no channels", Layout([](wavLayout_t &w) { w.channels = 0; }), "0 channels are not supported"},
        {"three channels", Layout([](wavLayout_t &w) { w.channels = 3; }), "3 channels are not supported"},
        {"4-bit", Layout([](wavLayout_t &w) { w.bits = 4; }), "Less than 8 bit sound is not supported"},
        {"24-bit", Layout([](wavLayout_t &w) { w.bits = 24; }), "3-byte samples are not supported"},
        {"32-bit", Layout([](wavLayout_t &w) { w.bits = 32; }), "4-byte samples are not supported"},
        {"rate 0", Layout([](wavLayout_t &w) { w.rate = 0; }), "rate 0 is out of range"},
        {"rate 192001", Layout([](wavLayout_t &w) { w.rate = 192001; }), "rate 192001 is out of range"},
        {"negative rate", Layout([](wavLayout_t &w) { w.rate = -5; }), "rate -5 is out of range"},
        {"no fmt", Layout([](wavLayout_t &w) { w.noFmt = true; }), "Couldn't find \"fmt\" chunk"},
        {"no data", Layout([](wavLayout_t &w) { w.noData = true; }), "Couldn't find \"data\" chunk"},
        {"negative data length", Layout([](wavLayout_t &w) { w.dataLength = 0x80000000u; }), "Negative chunk length"},
        {"fmt running past the end", Layout([](wavLayout_t &w) { w.fmtLength = 1 << 30; }),
         "Couldn't find \"data\" chunk"},
    };
    for (const wavRefusal_t &c : cases) {
        SCOPED_TRACE(c.what);
        Put("sound/bad.wav", BuildWav(c.layout));
        soundFileInfo_t info;
        EXPECT_EQ(S_CodecLoadWhole("sound/bad.wav", &info), nullptr);
        std::string out = TakeOutput();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_NE(out.find("^1ERROR: Incorrect/unsupported format in \"sound/bad.wav\""), std::string::npos) << out;
        EXPECT_NE(out.find("^3WARNING: Failed to load sound sound/bad.wav!"), std::string::npos) << out;
        EXPECT_EQ(S_CodecOpenByName("sound/bad.wav"), nullptr);
        EXPECT_NE(TakeOutput().find("Failed to open sound sound/bad.wav!"), std::string::npos);
    }
    // Nothing was left allocated or open by the refusals.
    EXPECT_EQ(TempBytes(), 0);
}

TEST_F(SoundTest, WavChunkWalkSkipsUnknownAndLongFmtChunks) {
    const struct {
        const char *what;
        int fmtExtra;
        std::vector<std::string> before;
    } cases[] = {
        {"18-byte fmt", 2, {}},
        {"odd 17-byte fmt, padded", 1, {}},
        {"odd chunks before fmt", 0, {"LIST", "junk"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        wavLayout_t w;
        w.values = Ramp(100, 16);
        w.fmtExtra = c.fmtExtra;
        w.before = c.before;
        Put("sound/c.wav", BuildWav(w));
        soundFileInfo_t info;
        void *data = S_CodecLoadWhole("sound/c.wav", &info);
        ASSERT_NE(data, nullptr) << TakeOutput();
        EXPECT_EQ(info.samples, 100);
        EXPECT_EQ(Bytes(data, info.size), ExpectedPcm(w));
        Hunk_FreeTempMemory(data);
    }
}

TEST_F(SoundTest, WavDataLengthIsLimitedToTheBytesInTheFile) {
    wavLayout_t w;
    w.channels = 2;
    w.values = Ramp(40, 16); // 20 frames, 80 bytes
    w.dataLength = 0x7ffffff0;
    Put("sound/long.wav", BuildWav(w));
    soundFileInfo_t info;
    void *data = S_CodecLoadWhole("sound/long.wav", &info);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(info.size, 80);
    EXPECT_EQ(info.samples, 20);
    EXPECT_EQ(Bytes(data, info.size), ExpectedPcm(w));
    Hunk_FreeTempMemory(data);

    soundStream_t *s = S_CodecOpenByName("sound/long.wav");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ReadStream(s), ExpectedPcm(w));
    S_StreamClose(s);
}

// -- Ogg Vorbis ----------------------------------------------------------------------------

struct oggCase_t {
    int rate, channels, frames;
};

class OggFormats : public SoundTest, public ::testing::WithParamInterface<oggCase_t> {};

TEST_P(OggFormats, LoadAndStreamMatchAnIndependentDecode) {
    const oggCase_t c = GetParam();
    bytes_t ogg = EncodeOgg(c.rate, c.channels, c.frames);
    ASSERT_FALSE(ogg.empty());
    Put("music/t.ogg", ogg);
    int rate = 0, channels = 0;
    bytes_t direct = DecodeDirect(OsPath("music/t.ogg"), &rate, &channels);
    ASSERT_EQ(direct.size(), (size_t)c.frames * c.channels * 2);

    soundFileInfo_t info;
    void *data = S_CodecLoadWhole("music/t.ogg", &info);
    ASSERT_NE(data, nullptr) << TakeOutput();
    EXPECT_EQ(info.rate, c.rate);
    EXPECT_EQ(info.width, 2);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.samples, c.frames);
    EXPECT_EQ(info.size, c.frames * c.channels * 2);
    EXPECT_EQ(Bytes(data, info.size), direct);

    // The samples are the tone that was encoded (lossy: by signal to noise).
    const int16_t *pcm = (const int16_t *)data;
    double signal = 0, noise = 0;
    for (int i = 0; i < c.frames; i++)
        for (int ch = 0; ch < c.channels; ch++) {
            double want = ToneSample(i, ch, c.rate) * 32767.0;
            signal += want * want;
            noise += (pcm[i * c.channels + ch] - want) * (pcm[i * c.channels + ch] - want);
        }
    EXPECT_GT(signal / (noise + 1), 100.0);
    Hunk_FreeTempMemory(data);

    soundStream_t *s = S_CodecOpenByName("music/t.ogg");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->info.samples, c.frames);
    EXPECT_EQ(ReadStream(s), direct);
    S_StreamClose(s);
}

INSTANTIATE_TEST_SUITE_P(MonoAndStereo, OggFormats,
                         ::testing::Values(oggCase_t{22050, 1, 22050}, oggCase_t{22050, 2, 30000},
                                           oggCase_t{44100, 2, 44100}, oggCase_t{11025, 1, 5000}));

TEST_F(SoundTest, ChainedOggIsRefused) {
    Put("music/chain.ogg", EncodeOgg(22050, 2, 8000, {1, 2}));
    soundFileInfo_t info;
    EXPECT_EQ(S_CodecLoadWhole("music/chain.ogg", &info), nullptr);
    EXPECT_NE(TakeOutput().find("^3WARNING: Failed to load sound music/chain.ogg!"), std::string::npos);
    EXPECT_EQ(S_CodecOpenByName("music/chain.ogg"), nullptr);
    // A single stream of the same content loads.
    Put("music/one.ogg", EncodeOgg(22050, 2, 8000, {2}));
    void *data = S_CodecLoadWhole("music/one.ogg", &info);
    EXPECT_NE(data, nullptr);
    Hunk_FreeTempMemory(data);
}

// The identification header's rate, patched and the page's checksum redone.
static bytes_t WithOggRate(bytes_t ogg, uint32_t rate) {
    ogg_sync_state oy;
    ogg_sync_init(&oy);
    char *buf = ogg_sync_buffer(&oy, (long)ogg.size());
    memcpy(buf, ogg.data(), ogg.size());
    ogg_sync_wrote(&oy, (long)ogg.size());
    ogg_page og;
    EXPECT_EQ(ogg_sync_pageout(&oy, &og), 1);
    size_t bodyAt = (size_t)(og.body - (unsigned char *)buf);
    memcpy(og.body + 12, &rate, 4);
    ogg_page_checksum_set(&og);
    memcpy(ogg.data(), buf, bodyAt + (size_t)og.body_len);
    ogg_sync_clear(&oy);
    return ogg;
}

TEST_F(SoundTest, OggRateOutsideTheRangeIsRefused) {
    bytes_t ogg = EncodeOgg(22050, 1, 4000);
    for (uint32_t rate : {192001u, 0x7fffffffu}) {
        SCOPED_TRACE(rate);
        Put("music/r.ogg", WithOggRate(ogg, rate));
        soundFileInfo_t info;
        EXPECT_EQ(S_CodecLoadWhole("music/r.ogg", &info), nullptr);
        std::string out = TakeOutput();
        EXPECT_NE(out.find("out of range"), std::string::npos) << out;
        EXPECT_EQ(S_CodecOpenByName("music/r.ogg"), nullptr);
    }
    Put("music/r.ogg", WithOggRate(ogg, 192000));
    soundStream_t *s = S_CodecOpenByName("music/r.ogg");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->info.rate, 192000);
    S_StreamClose(s);
}

// The last page's granule position (the stream's length in frames), patched.
static bytes_t WithOggLength(bytes_t ogg, int64_t frames) {
    ogg_sync_state oy;
    ogg_sync_init(&oy);
    char *buf = ogg_sync_buffer(&oy, (long)ogg.size());
    memcpy(buf, ogg.data(), ogg.size());
    ogg_sync_wrote(&oy, (long)ogg.size());
    ogg_page og, last{};
    while (ogg_sync_pageout(&oy, &og) == 1)
        last = og;
    for (int i = 0; i < 8; i++)
        last.header[6 + i] = (unsigned char)((uint64_t)frames >> (8 * i));
    ogg_page_checksum_set(&last);
    memcpy(ogg.data(), buf, ogg.size());
    ogg_sync_clear(&oy);
    return ogg;
}

TEST_F(SoundTest, OggLengthClaimsAreNotTrustedBeyondTheData) {
    bytes_t ogg = EncodeOgg(22050, 2, 10000);
    for (int64_t claim : {(int64_t)100000, (int64_t)1 << 40}) {
        SCOPED_TRACE(claim);
        Put("music/more.ogg", WithOggLength(ogg, claim));
        soundFileInfo_t info;
        void *data = S_CodecLoadWhole("music/more.ogg", &info);
        ASSERT_NE(data, nullptr) << TakeOutput();
        EXPECT_GE(info.samples, 10000);
        EXPECT_LT(info.samples, 11000);
        EXPECT_EQ(info.size, info.samples * 4);
        Hunk_FreeTempMemory(data);
    }
}

TEST_F(SoundTest, DecodesLargerThanTheFreeHunkFailWithAMessage) {
    Put("music/o.ogg", EncodeOgg(22050, 2, 10000));
    wavLayout_t w;
    w.values = Ramp(10000, 16);
    Put("sound/w.wav", BuildWav(w));
    // Room for 20000 bytes, short of the 20008 a block of them takes.
    void *fill = Hunk_AllocateTempMemory(Hunk_Remaining() - 20000 - 16);
    soundFileInfo_t info;
    EXPECT_EQ(S_CodecLoadWhole("music/o.ogg", &info), nullptr);
    EXPECT_EQ(S_CodecLoadWhole("sound/w.wav", &info), nullptr);
    std::string out = TakeOutput();
    EXPECT_NE(out.find("^1ERROR: Out of memory reading \"music/o.ogg\""), std::string::npos) << out;
    EXPECT_NE(out.find("^1ERROR: Out of memory reading \"sound/w.wav\""), std::string::npos) << out;
    Hunk_FreeTempMemory(fill);
    EXPECT_EQ(TempBytes(), 0);
    void *data = S_CodecLoadWhole("sound/w.wav", &info);
    EXPECT_NE(data, nullptr);
    Hunk_FreeTempMemory(data);
}

TEST_F(SoundTest, TruncatedOggLoadsWhatItHolds) {
    bytes_t ogg = EncodeOgg(22050, 2, 22050);
    ogg.resize(ogg.size() / 2);
    Put("music/half.ogg", ogg);
    soundFileInfo_t info;
    void *data = S_CodecLoadWhole("music/half.ogg", &info);
    if (data) {
        EXPECT_GT(info.samples, 0);
        EXPECT_LE(info.samples, 22050);
        EXPECT_EQ(info.size, info.samples * 4 + info.size % 4);
        Hunk_FreeTempMemory(data);
    }
}

// -- resolving names -----------------------------------------------------------------------

TEST_F(SoundTest, NamesFallBackAcrossTheCodecsExtensions) {
    wavLayout_t w;
    w.values = Ramp(10, 16);
    bytes_t wav = BuildWav(w);
    bytes_t ogg = EncodeOgg(22050, 1, 3000);
    const struct {
        const char *what;
        std::vector<std::string> files;
        const char *request;
        int wantSamples; // 10 from the WAV, 3000 from the Ogg, 0 refused
        bool devWarning;
    } cases[] = {
        {"wav missing, ogg present", {"s/a.ogg"}, "s/a.wav", 3000, true},
        {"no extension: wav first", {"s/a.wav", "s/a.ogg"}, "s/a", 10, false},
        {"no extension: ogg next", {"s/a.ogg"}, "s/a", 3000, false},
        {"unknown extension keeps it", {"s/a.mp3.wav"}, "s/a.mp3", 10, false},
        {"unknown extension, ogg", {"s/a.mp3.ogg"}, "s/a.mp3", 3000, false},
        {"upper-case extension", {"s/a.WAV"}, "s/a.WAV", 10, false},
        {"ogg named, wav present", {"s/a.wav"}, "s/a.ogg", 10, true},
        {"nothing there", {"s/other.wav"}, "s/a.wav", 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(root + "/base/vtmod/s");
        for (const std::string &f : c.files)
            Put(f, f.find(".ogg") != std::string::npos ? ogg : wav);
        TakeOutput();
        soundFileInfo_t info{};
        void *data = S_CodecLoadWhole(c.request, &info);
        std::string out = TakeOutput();
        if (!c.wantSamples) {
            EXPECT_EQ(data, nullptr);
            EXPECT_NE(out.find(std::string("^3WARNING: Failed to load sound ") + c.request + "!"), std::string::npos);
            continue;
        }
        ASSERT_NE(data, nullptr) << out;
        EXPECT_EQ(info.samples, c.wantSamples);
        EXPECT_EQ(out.find("not present") != std::string::npos, c.devWarning) << out;
        if (c.devWarning) {
            EXPECT_NE(out.find(std::string("^3WARNING: ") + c.request + " not present, using "), std::string::npos);
        }
        Hunk_FreeTempMemory(data);
    }
}

TEST_F(SoundTest, WithoutCodecsEveryNameFails) {
    wavLayout_t w;
    w.values = Ramp(10, 16);
    Put("s/a.wav", BuildWav(w));
    S_CodecListClear();
    soundFileInfo_t info;
    EXPECT_EQ(S_CodecLoadWhole("s/a.wav", &info), nullptr);
    EXPECT_EQ(S_CodecOpenByName("s/a"), nullptr);
    std::string out = TakeOutput();
    EXPECT_NE(out.find("^3WARNING: Failed to load sound s/a.wav!"), std::string::npos);
    EXPECT_NE(out.find("^3WARNING: Failed to open sound s/a!"), std::string::npos);
}

// -- inside packages -----------------------------------------------------------------------

TEST_F(SoundTest, SoundsInsideAPackageDecodeThroughPrivateHandles) {
    bytes_t ogg = EncodeOgg(22050, 2, 20000);
    wavLayout_t w;
    w.channels = 2;
    w.values = Ramp(2000, 16);
    bytes_t wav = BuildWav(w);
    std::string oggText(ogg.begin(), ogg.end()), wavText(wav.begin(), wav.end());
    ASSERT_TRUE(zipw::WriteFile(root + "/base/vtmod/sounds.pkv",
                                zipw::Build({{"music/p.ogg", oggText, 8}, {"sound/p.wav", wavText, 8}})));
    Put("direct/p.ogg", ogg);
    FS_Teardown(true);
    FS_Startup(0);
    int rate = 0, channels = 0;
    bytes_t direct = DecodeDirect(OsPath("direct/p.ogg"), &rate, &channels);

    // The decoder seeks about the deflated entry to find its end.
    soundFileInfo_t info;
    void *data = S_CodecLoadWhole("music/p.ogg", &info);
    ASSERT_NE(data, nullptr) << TakeOutput();
    EXPECT_EQ(info.samples, 20000);
    EXPECT_EQ(Bytes(data, info.size), direct);
    Hunk_FreeTempMemory(data);

    // Two streams of one package read by turns keep their own positions.
    soundStream_t *music = S_CodecOpenByName("music/p");
    soundStream_t *effect = S_CodecOpenByName("sound/p");
    ASSERT_NE(music, nullptr);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(music->codec, &oggVorbisCodec);
    EXPECT_EQ(effect->codec, &wavCodec);
    bytes_t gotMusic, gotEffect;
    uint8_t buf[1000];
    for (bool more = true; more;) {
        more = false;
        if (int n = S_StreamRead(music, 999, buf); n > 0) {
            gotMusic.insert(gotMusic.end(), buf, buf + n);
            more = true;
        }
        if (int n = S_StreamRead(effect, 13, buf); n > 0) {
            gotEffect.insert(gotEffect.end(), buf, buf + n);
            more = true;
        }
    }
    S_StreamClose(music);
    S_StreamClose(effect);
    EXPECT_EQ(gotMusic, direct);
    EXPECT_EQ(gotEffect, ExpectedPcm(w));
}

// -- the decoder's file callbacks -----------------------------------------------------------

TEST_F(SoundTest, OggFileCallbacksFollowStdioRules) {
    Put("music/raw.ogg", bytes_t(20, 'x'));
    soundStream_t *s = S_CodecOpenFileStream("music/raw.ogg", &oggVorbisCodec);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->length, 20);
    char buf[64];
    const struct {
        void *buffer;
        size_t size, count;
        void *stream;
        size_t result;
        int err;
    } reads[] = {
        {nullptr, 1, 1, s, 0, EFAULT},
        {buf, 0, 5, s, 0, 0},
        {buf, 5, 0, s, 0, 0},
        {buf, 1, 1, nullptr, 0, EBADF},
        {buf, 3, 2, s, 2, -1},   // 6 bytes, two members
        {buf, 4, 10, s, 4, -1},  // the 14 left: three whole members and a part
        {buf, 1, 5, s, 0, -1},   // at the end
    };
    for (const auto &r : reads) {
        errno = -1;
        EXPECT_EQ(S_OggFileRead(r.buffer, r.size, r.count, r.stream), r.result);
        EXPECT_EQ(errno, r.err);
    }
    EXPECT_EQ(s->position, 20);

    const struct {
        int64_t offset;
        int whence, result, position;
    } seeks[] = {
        {5, SEEK_SET, 0, 5}, {3, SEEK_CUR, 0, 8}, {-4, SEEK_END, 0, 16}, {0, SEEK_END, 0, 20},
        {40, SEEK_SET, 0, 20}, {2, 7, -1, 20}, {-100, SEEK_CUR, -1, 20},
    };
    for (const auto &k : seeks) {
        SCOPED_TRACE(k.offset);
        EXPECT_EQ(S_OggFileSeek(s, k.offset, k.whence), k.result);
        EXPECT_EQ(s->position, k.position);
    }
    EXPECT_EQ(S_OggFileSeek(s, 7, SEEK_SET), 0);
    EXPECT_EQ(S_OggFileTell(s), 7);
    EXPECT_EQ(S_OggFileRead(buf, 1, 64, s), 13u);
    errno = 0;
    EXPECT_EQ(S_OggFileSeek(nullptr, 0, SEEK_SET), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(S_OggFileTell(nullptr), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(S_OggFileClose(s), 0);
    S_CodecCloseFileStream(s);
}
