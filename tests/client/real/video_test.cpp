// Video capture: the AVI layout walked chunk by chunk and entry by entry,
// sound at every frame rate, the split before the 32-bit sizes run out, the
// encoder pipe through the real ffmpeg, and the refusals of names and
// encoder options.
#include "cl_fixture.h"
#include "client/cl_demo.h"
#include "client/cl_public.h"
#include "client/cl_screen.h"
#include "client/cl_video.h"

#include "../../avi_reader.h"
#include "platform/sys_public.h"
#include "sound/snd_local.h"

#include <cmath>

#include <filesystem>
#include <numeric>

using namespace avitest;

namespace {

class VideoTest : public cltest::ClientTest {
  protected:
    dmaState_t savedDma{};
    std::vector<uint8_t> fakeRing = std::vector<uint8_t>(65536);

    void SetUp() override {
        ClientTest::SetUp();
        savedDma = dma;
        dma.buffer = nullptr; // no sound unless a case opens a fake output
    }
    void TearDown() override {
        if (avi.capturing)
            AVI_Close(0);
        dma = savedDma;
        ClientTest::TearDown();
    }
    // The format the capture takes from the open output.
    void FakeSound(int speed, int channels, int bits, bool isFloat = false) {
        dma.speed = speed;
        dma.channels = channels;
        dma.samplebits = bits;
        dma.floatSamples = isFloat ? 0x100 : 0;
        dma.buffer = fakeRing.data();
    }
    std::string Game(const std::string &gamePath) const { return home + "/vtmod/" + gamePath; }
    aviFile_t ReadAvi(const std::string &gamePath) { return AVI_Parse(AVI_Load(Game(gamePath))); }
    static std::vector<uint8_t> Pattern(int length, int seed) {
        std::vector<uint8_t> v((size_t)length);
        for (int i = 0; i < length; i++)
            v[(size_t)i] = (uint8_t)(i * 7 + seed);
        return v;
    }
};

// Without sound: a 212-byte header, the first chunk at byte 224, odd frames
// padded, and an index entry per chunk that records the unpadded length.
TEST_F(VideoTest, FramesWithoutSoundMakeAFileWhoseEveryChunkTheIndexNames) {
    Cvar_Assign("cl_aviFrameRate", "25");
    Cvar_Assign("cl_aviMotionJpeg", "1");
    ASSERT_EQ(AVI_Open("videos/plain.avi", 0, 0), 1);
    EXPECT_EQ(avi.headerLength, AVI_HEADER_VIDEO);
    const int lengths[] = {1001, 2000, 7, 4096};
    for (int length : lengths)
        CL_CaptureVideoFrame(Pattern(length, length).data(), length);
    ASSERT_EQ(AVI_Close(0), 1);
    EXPECT_FALSE(std::filesystem::exists(Game("videos/plain.avi.index.dat")));

    std::vector<uint8_t> bytes = AVI_Load(Game("videos/plain.avi"));
    aviFile_t f = AVI_Parse(bytes);
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.headerListSize, 192u);
    EXPECT_EQ(f.moviAt, 220u);
    ASSERT_EQ(f.chunks.size(), 4u);
    EXPECT_EQ(f.chunks[0].offset + f.moviAt, 224u);
    EXPECT_EQ(f.chunks[0].length, 1001u);
    EXPECT_EQ(f.chunks[1].offset - f.chunks[0].offset, 1002u + 8u); // the pad byte
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(f.index[i].length, (uint32_t)lengths[i]);
        EXPECT_EQ(0, memcmp(bytes.data() + f.moviAt + f.chunks[i].offset + 8, Pattern(lengths[i], lengths[i]).data(),
                            (size_t)lengths[i]));
    }
    EXPECT_EQ(f.usecPerFrame, 40000u);
    EXPECT_EQ(f.flags, 0x110u);
    EXPECT_EQ(f.totalFrames, 4u);
    EXPECT_EQ(f.streamCount, 1u);
    EXPECT_EQ(f.suggestedBuffer, 4096u);
    EXPECT_EQ(f.maxBytesPerSecond, 25u * 4096u);
    EXPECT_EQ(f.width, 640u);
    EXPECT_EQ(f.height, 480u);
    ASSERT_EQ(f.streams.size(), 1u);
    EXPECT_EQ(f.streams[0].type, "vids");
    EXPECT_EQ(f.streams[0].handler, "MJPG");
    EXPECT_EQ(f.streams[0].rate, 25u);
    EXPECT_EQ(f.streams[0].length, 4u);
    EXPECT_EQ(f.streams[0].frameWidth, 640);
    EXPECT_EQ(f.streams[0].frameHeight, 480);
    ASSERT_EQ(f.streams[0].format.size(), 40u);
    EXPECT_EQ(AVI_U32(f.streams[0].format, 20), 640u * 480u); // image size of a JPEG stream
}

// The renderer's own frames, JPEG and raw, read back by ffprobe with the
// frame rate, size and count asked for.
TEST_F(VideoTest, RendererFramesReadBackWithTheirRateSizeAndCount) {
    struct Case {
        const char *jpeg;
        const char *rate;
        const char *codec;
        uint32_t imageBytes;
    } cases[] = {{"1", "30", "mjpeg", 640 * 480}, {"0", "12", "rawvideo", 640 * 480 * 3}};
    for (const Case &c : cases) {
        Cvar_Assign("cl_aviMotionJpeg", c.jpeg);
        Cvar_Assign("cl_aviFrameRate", c.rate);
        const std::string name = std::string("videos/grab") + c.jpeg + ".avi";
        ASSERT_EQ(AVI_Open(name.c_str(), 0, 0), 1);
        for (int i = 0; i < 15; i++) {
            SCR_UpdateScreen();
            CL_RequestVideoFrame();
        }
        ASSERT_EQ(AVI_Close(0), 1);
        aviFile_t f = ReadAvi(name);
        ASSERT_EQ(f.error, "") << name;
        EXPECT_EQ(AVI_Count(f, "00dc"), 15) << name;
        EXPECT_EQ(AVI_U32(f.streams[0].format, 20), c.imageBytes) << name;
        if (c.jpeg[0] == '0') {
            EXPECT_EQ(f.chunks[0].length, 640u * 3u * 480u) << name; // rows already a multiple of 4
        }
        const std::string path = Game(name);
        EXPECT_EQ(AVI_Probe(path, "v:0", "stream=codec_name"), c.codec);
        EXPECT_EQ(AVI_Probe(path, "v:0", "stream=width,height"), "640\n480");
        EXPECT_EQ(AVI_Probe(path, "v:0", "stream=r_frame_rate"), std::string(c.rate) + "/1");
        EXPECT_EQ(AVI_Probe(path, "v:0", "stream=nb_read_frames", true), "15");
    }
}

// At 25 frames a second, 22050 Hz 16-bit stereo: 3528 bytes a frame, a rate
// field of 88200, and every byte handed over in the file and the index.
TEST_F(VideoTest, SoundGoesIntoItsOwnStreamInFramesWorthOfChunks) {
    Cvar_Assign("cl_aviFrameRate", "25");
    FakeSound(22050, 2, 16);
    ASSERT_EQ(AVI_Open("videos/sound.avi", 0, 0), 1);
    EXPECT_EQ(avi.headerLength, AVI_HEADER_SOUND);
    EXPECT_EQ(avi.audioBytesPerFrame, 3528);
    std::vector<uint8_t> handed;
    for (int frame = 0; frame < 50; frame++) {
        SCR_UpdateScreen();
        CL_RequestVideoFrame();
        // The mixer's hand-over comes in pieces where the ring wraps.
        std::vector<uint8_t> sound = Pattern(3528, frame);
        CL_CaptureAudio(sound.data(), 1000);
        CL_CaptureAudio(sound.data() + 1000, 2528);
        handed.insert(handed.end(), sound.begin(), sound.end());
    }
    ASSERT_EQ(AVI_Close(0), 1);
    std::vector<uint8_t> bytes = AVI_Load(Game("videos/sound.avi"));
    aviFile_t f = AVI_Parse(bytes);
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.headerListSize, 294u);
    EXPECT_EQ(f.streamCount, 2u);
    ASSERT_EQ(f.streams.size(), 2u);
    const aviStream_t &a = f.streams[1];
    EXPECT_EQ(a.type, "auds");
    EXPECT_EQ(a.scale, 4u);
    EXPECT_EQ(a.rate, 88200u);
    EXPECT_EQ(a.sampleSize, 4u);
    EXPECT_EQ(a.length, 50u * 882u);
    ASSERT_EQ(a.format.size(), 18u);
    EXPECT_EQ(AVI_U16(a.format, 0), 1);
    EXPECT_EQ(AVI_U16(a.format, 2), 2);
    EXPECT_EQ(AVI_U32(a.format, 4), 22050u);
    EXPECT_EQ(AVI_U32(a.format, 8), 88200u);
    EXPECT_EQ(AVI_U16(a.format, 12), 4);
    EXPECT_EQ(AVI_U16(a.format, 14), 16);
    EXPECT_EQ(AVI_Count(f, "01wb"), 50);
    std::vector<uint8_t> written;
    for (const aviChunk_t &c : f.chunks)
        if (c.name == "01wb")
            written.insert(written.end(), bytes.begin() + (long)(f.moviAt + c.offset + 8),
                           bytes.begin() + (long)(f.moviAt + c.offset + 8 + c.length));
    EXPECT_TRUE(written == handed);
    const std::string path = Game("videos/sound.avi");
    EXPECT_EQ(AVI_Probe(path, "a:0", "stream=codec_name,sample_rate,channels"), "pcm_s16le\n22050\n2");
    EXPECT_EQ(AVI_Probe(path, "v:0", "stream=nb_read_frames", true), "50");
    EXPECT_EQ(AVI_Probe(path, "", "format=duration"), "2.000000");
}

// Below about 4.4 frames a second at 48 kHz a frame's sound is more than the
// 44100-byte buffer: it is written as it comes, nothing is cut.
TEST_F(VideoTest, LowFrameRatesKeepAllTheirSound) {
    struct Case {
        const char *rate;
        int speed, channels, bits;
        bool isFloat;
    } cases[] = {{"1", 48000, 2, 16, false}, {"3", 44100, 2, 16, false}, {"4", 48000, 2, 32, true},
                 {"2", 22050, 1, 8, false}};
    for (const Case &c : cases) {
        Cvar_Assign("cl_aviFrameRate", c.rate);
        FakeSound(c.speed, c.channels, c.bits, c.isFloat);
        const std::string name = std::string("videos/low") + c.rate + ".avi";
        ASSERT_EQ(AVI_Open(name.c_str(), 0, 0), 1);
        const int perFrame = c.speed / atoi(c.rate) * c.channels * c.bits / 8;
        StartCapture();
        for (int frame = 0; frame < 4; frame++) {
            CL_CaptureVideoFrame(Pattern(100, frame).data(), 100);
            // In pieces of at most a paint pass, as the mixer hands them.
            for (int at = 0; at < perFrame; at += 16384) {
                const int piece = std::min(16384, perFrame - at);
                CL_CaptureAudio(Pattern(piece, at).data(), piece);
            }
        }
        ASSERT_EQ(AVI_Close(0), 1);
        EXPECT_EQ(StopCapture().find("truncating"), std::string::npos) << name;
        aviFile_t f = ReadAvi(name);
        ASSERT_EQ(f.error, "") << name;
        EXPECT_EQ(AVI_Bytes(f, "01wb"), 4u * (uint64_t)perFrame) << name;
        ASSERT_EQ(f.streams.size(), 2u) << name;
        EXPECT_EQ(AVI_U16(f.streams[1].format, 0), c.isFloat ? 3 : 1) << name;
        for (const aviChunk_t &ch : f.chunks)
            if (ch.name == "01wb") {
                EXPECT_LE(ch.length, (uint32_t)AVI_SOUND_BUFFER) << name;
            }
    }
}

// Only a single hand-over larger than the buffer is cut, to whole sample
// frames, with the warning.
TEST_F(VideoTest, AnOversizedHandOverIsCutToWholeSampleFrames) {
    FakeSound(48000, 2, 16);
    ASSERT_EQ(AVI_Open("videos/cut.avi", 0, 0), 1);
    CL_CaptureAudio(Pattern(1002, 0).data(), 1002);
    StartCapture();
    std::vector<uint8_t> big = Pattern(50000, 1);
    CL_CaptureAudio(big.data(), (int)big.size());
    EXPECT_NE(StopCapture().find("^3WARNING: Audio capture buffer overflow -- truncating\n"), std::string::npos);
    ASSERT_EQ(AVI_Close(0), 1);
    aviFile_t f = ReadAvi("videos/cut.avi");
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(f.chunks.size(), 2u);
    EXPECT_EQ(f.chunks[0].length, 1002u);
    EXPECT_EQ(f.chunks[1].length, 44100u - 44100u % 4u);
    EXPECT_EQ(f.chunks[1].length % 4, 0u);
}

// A file about to pass what its 32-bit sizes hold is finished with its index
// and the capture goes on in "<name>-01.avi", then "-02".
TEST_F(VideoTest, AFullFileSplitsIntoNumberedParts) {
    clientDemo.demoPlaying = 1;
    Cmd_RunLine("video split");
    ASSERT_TRUE(avi.capturing);
    EXPECT_STREQ(avi.fileName, "videos/split.avi");
    CL_CaptureVideoFrame(Pattern(10, 0).data(), 10);
    // As if nearly 4 GiB had been written: the next frame cannot fit.
    const uint32_t claimed = UINT32_MAX - 8 - 16 * avi.indexCount - 200;
    avi.fileSize = claimed;
    CL_CaptureVideoFrame(Pattern(300, 1).data(), 300);
    ASSERT_TRUE(avi.capturing);
    EXPECT_STREQ(avi.fileName, "videos/split-01.avi");
    std::vector<uint8_t> first = AVI_Load(Game("videos/split.avi"));
    EXPECT_EQ(AVI_U32(first, 4), claimed + 24 - 8); // the index copied in; the size still fits its field
    CL_CaptureVideoFrame(Pattern(300, 1).data(), 300);
    avi.fileSize = UINT32_MAX - 8 - 16 * avi.indexCount - 300;
    CL_CaptureVideoFrame(Pattern(301, 2).data(), 301);
    EXPECT_STREQ(avi.fileName, "videos/split-02.avi");
    Cmd_RunLine("stopvideo");
    EXPECT_FALSE(avi.capturing);
    aviFile_t part = ReadAvi("videos/split-02.avi");
    ASSERT_EQ(part.error, "");
    ASSERT_EQ(part.chunks.size(), 1u);
    EXPECT_EQ(part.chunks[0].length, 301u);
    EXPECT_FALSE(std::filesystem::exists(Game("videos/split-01.avi.index.dat")));
}

// "video" only while a demo plays; names stay below "videos"; the next free
// number when none is given.
TEST_F(VideoTest, TheCommandsRefuseOutsidePlaybackAndNamesOutsideTheVideosFolder) {
    StartCapture();
    Cmd_RunLine("video early");
    EXPECT_NE(StopCapture().find("The video command can only be used when playing back demos"), std::string::npos);
    EXPECT_FALSE(avi.capturing);
    clientDemo.demoPlaying = 1;
    const char *bad[] = {"../escape", "a/../../b", "..", "/abs", "back\\slash", "x/..", "video-pipe evil.so",
                         "video-pipe lib.so.1"};
    for (const char *name : bad) {
        std::string line = strncmp(name, "video-pipe ", 11) == 0 ? name : std::string("video ") + name;
        StartCapture();
        Cmd_RunLine(line.c_str());
        EXPECT_NE(StopCapture().find("Invalid video name"), std::string::npos) << line;
        EXPECT_FALSE(avi.capturing) << line;
    }
    EXPECT_FALSE(std::filesystem::exists(home + "/vtmod/escape.avi"));
    EXPECT_FALSE(std::filesystem::exists(home + "/escape.avi"));
    Cmd_RunLine("video");
    EXPECT_STREQ(avi.fileName, "videos/video0000.avi");
    Cmd_RunLine("stopvideo");
    Cmd_RunLine("video");
    EXPECT_STREQ(avi.fileName, "videos/video0001.avi");
    Cmd_RunLine("video other"); // one capture at a time
    EXPECT_STREQ(avi.fileName, "videos/video0001.avi");
    Cmd_RunLine("stopvideo");
    Cmd_RunLine("video sub/..dots..");
    EXPECT_STREQ(avi.fileName, "videos/sub/..dots...avi");
    Cmd_RunLine("stopvideo");
    // The longest name kept still finds its index at the close.
    const std::string longName(80, 'n');
    Cmd_RunLine(("video " + longName).c_str());
    const std::string kept = "videos/" + longName.substr(0, 63 - 7);
    EXPECT_EQ(std::string(avi.fileName), kept + ".avi");
    CL_CaptureVideoFrame(Pattern(10, 0).data(), 10);
    Cmd_RunLine("stopvideo");
    EXPECT_EQ(ReadAvi(kept + ".avi").error, "");
    EXPECT_FALSE(std::filesystem::exists(Game(kept + ".avi.index.dat")));
}

// Options that could redirect or chain commands are refused before anything starts.
TEST_F(VideoTest, EncoderOptionsThatCouldRedirectOrChainAreRefused) {
    const char *bad[] = {"-y ../x/", "-i ..\\\\x", "-f a::b", "> out", "| sh", "x & y", "-vf a|b"};
    for (const char *format : bad) {
        Cvar_Assign("cl_aviPipeFormat", format);
        StartCapture();
        EXPECT_EQ(AVI_Open("videos/refused.mp4", 1, 0), 0) << format;
        EXPECT_NE(StopCapture().find(std::string("^3Invalid pipe format: ") + format + "\n"), std::string::npos)
            << format;
        EXPECT_FALSE(avi.capturing);
    }
    EXPECT_FALSE(std::filesystem::exists(Game("videos/refused.mp4-log.txt")));
    // Modules cannot change the options.
    Cvar_Assign("cl_aviPipeFormat", "-c:v libx264");
    Cvar_AssignSafe("cl_aviPipeFormat", "-c:v libx264 -f mp4 /tmp/elsewhere.mp4");
    EXPECT_STREQ(Cvar_StringValue("cl_aviPipeFormat"), "-c:v libx264");
}

// Through the real encoder: each option its own word, the output path one
// word (spaces and quotes in it included), the log beside it.
TEST_F(VideoTest, ThePipeStreamsThroughTheEncoderIntoAPlayableFile) {
    Cvar_Assign("cl_aviFrameRate", "20");
    Cvar_Assign("cl_aviPipeFormat", "-preset ultrafast -vcodec libx264 -pix_fmt yuv420p -codec:a aac -b:a 64k -threads 1");
    FakeSound(22050, 2, 16);
    const std::string name = "videos/pipe it \"now\".mp4";
    ASSERT_EQ(AVI_Open(name.c_str(), 1, 0), 1);
    EXPECT_FALSE(avi.motionJpeg);
    for (int frame = 0; frame < 40; frame++) {
        SCR_UpdateScreen();
        CL_RequestVideoFrame();
        std::vector<uint8_t> sound((size_t)avi.audioBytesPerFrame, 0);
        CL_CaptureAudio(sound.data(), (int)sound.size());
    }
    StartCapture();
    ASSERT_EQ(AVI_Close(0), 1); // waits for the encoder
    EXPECT_NE(StopCapture().find("Wrote 40:"), std::string::npos);
    const std::string path = Game(name);
    ASSERT_TRUE(std::filesystem::exists(path)) << AVI_Load(Game(name + "-log.txt")).size();
    EXPECT_TRUE(std::filesystem::exists(path + "-log.txt"));
    EXPECT_EQ(AVI_Probe(path, "v:0", "stream=codec_name,width,height,r_frame_rate"), "h264\n640\n480\n20/1");
    EXPECT_EQ(AVI_Probe(path, "v:0", "stream=nb_read_frames", true), "40");
    EXPECT_EQ(AVI_Probe(path, "a:0", "stream=codec_name,sample_rate,channels"), "aac\n22050\n2");
    const double duration = atof(AVI_Probe(path, "", "format=duration").c_str());
    EXPECT_NEAR(duration, 2.0, 0.1);
}

// Raw frames go through the pipe unindexed, and the encoder reads them as they are.
TEST_F(VideoTest, ThePipeCarriesRawFramesWithoutAnIndex) {
    const std::string out = Game("videos/raw.avi");
    Cvar_Assign("cl_aviPipeFormat", "-c copy -f avi");
    ASSERT_EQ(AVI_Open("videos/raw.avi", 1, 0), 1);
    EXPECT_EQ(avi.indexFile, 0);
    SCR_UpdateScreen();
    CL_RequestVideoFrame();
    CL_RequestVideoFrame();
    ASSERT_EQ(AVI_Close(0), 1);
    EXPECT_EQ(AVI_Probe(out, "v:0", "stream=codec_name,width,height"), "rawvideo\n640\n480");
    EXPECT_EQ(AVI_Probe(out, "v:0", "stream=nb_read_frames", true), "2");
}

// Writes that fail end the capture with the drop and leave nothing open.
TEST_F(VideoTest, AFailedWriteDropsAndClosesTheCapture) {
    Cvar_Assign("cl_aviPipeFormat", "-this-option-does-not-exist");
    ASSERT_EQ(AVI_Open("videos/broken.mp4", 1, 0), 1);
    std::vector<uint8_t> frame(1 << 20, 1);
    std::string drop;
    for (int i = 0; i < 200 && drop.empty(); i++) {
        usleep(5000);
        drop = DropOf([&] { CL_CaptureVideoFrame(frame.data(), (int)frame.size()); });
    }
    EXPECT_EQ(drop, "Failed to write avi file");
    EXPECT_FALSE(avi.capturing);
    EXPECT_EQ(avi.file, 0);
    EXPECT_EQ(AVI_Close(0), 0);
}

// The mixer on the capture clock: a test tone mixed frame after frame
// reaches the file as one unbroken wave, a video frame's worth each frame,
// also when a frame's sound is more than the output ring holds.
TEST_F(VideoTest, TheMixerHandsOverAnUnbrokenStreamOnTheCaptureClock) {
    struct Case {
        const char *rate;
        int speed;
    } cases[] = {{"25", 22050}, {"7", 48000}, {"1", 22050}};
    for (const Case &c : cases) {
        FakeSound(c.speed, 2, 16);
        dma.samples = (int)fakeRing.size() / 2;
        dma.sampleFrames = dma.samples / 2; // 8192 frames: less than a second
        dma.submission_chunk = 1;
        snd.started = 1;
        snd.muted = 0;
        snd.soundTime = snd.paintedTime = 0;
        S_ResetChannels();
        S_MixerOpen();
        Cvar_Store("s_testsound", "1", true);
        Cvar_Store("s_mixOffset", "0", true);
        Cvar_Assign("cl_aviFrameRate", c.rate);
        const std::string name = std::string("videos/mix") + c.rate + ".avi";
        ASSERT_EQ(AVI_Open(name.c_str(), 0, 0), 1);
        const int frames = 12;
        for (int i = 0; i < frames; i++) {
            CL_CaptureVideoFrame(Pattern(64, i).data(), 64);
            S_MixFrame(1000 / atoi(c.rate));
        }
        ASSERT_EQ(AVI_Close(0), 1);
        // Back on the device clock, time goes on from the capture's, not back.
        const int captured = snd.soundTime;
        S_MixFrame(10);
        EXPECT_GE(snd.soundTime, captured) << name;
        EXPECT_LT(snd.soundTime, captured + dma.sampleFrames) << name;
        S_MixerClose();
        snd.started = 0;
        Cvar_Store("s_testsound", "0", true);

        std::vector<uint8_t> bytes = AVI_Load(Game(name));
        aviFile_t f = AVI_Parse(bytes);
        ASSERT_EQ(f.error, "") << name;
        std::vector<short> left;
        for (const aviChunk_t &ch : f.chunks) {
            if (ch.name != "01wb")
                continue;
            for (uint32_t at = 0; at + 4 <= ch.length; at += 4) {
                short l;
                memcpy(&l, bytes.data() + f.moviAt + ch.offset + 8 + at, 2);
                left.push_back(l);
            }
        }
        const double perFrame = std::max((double)c.speed / atof(c.rate), 1.0);
        EXPECT_NEAR((double)left.size(), perFrame * frames, 2.0) << name;
        // A sine obeys x[k-1] + x[k+1] = 2 cos(0.1) x[k]; a gap or a repeat breaks it.
        int broken = 0;
        for (size_t k = 1; k + 1 < left.size(); k++)
            broken += std::fabs(left[k - 1] + left[k + 1] - 2.0 * cos(0.1) * left[k]) > 4.0;
        EXPECT_EQ(broken, 0) << name;
    }
}

} // namespace
