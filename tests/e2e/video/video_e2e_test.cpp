// Video capture as a user gets it: a demo recorded in a local game plays
// back, "video" captures the renderer's frames and the sound into an AVI
// file under the home path, "video-pipe" streams them through ffmpeg, and
// "stopvideo" closes each; ffprobe and our reader check what was written.
#include <gtest/gtest.h>

#include "../../avi_reader.h"
#include "client_process.h"
#include "../e2e_disk.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace avitest;

namespace {

// Starts the demo and waits until it is in the game.
bool PlayDemo(clientProcess_t *cp) {
    size_t mark = cp->out.size();
    CP_Type(cp, "demo local.dm_68");
    return CP_WaitPlain(cp, "cgame: first snapshot", 15000, mark);
}

} // namespace

TEST(VideoEndToEnd, ADemoPlayedBackIsCapturedToAnAviFileAndThroughTheEncoder) {
    setenv("SDL_AUDIODRIVER", "dummy", 1); // a sound device that plays nowhere, so sound starts
    clientProcess_t cp;
    ASSERT_TRUE(CP_Start(&cp, {"+set", "sv_pure", "0", "+set", "vm_cgame", "0", "+set", "r_mode", "3", "+set",
                               "r_fullscreen", "0", "+set", "s_muteWhenUnfocused", "0", "+set", "cl_aviFrameRate",
                               "60", "+map", "svtest"}));
    ASSERT_TRUE(CP_WaitPlain(&cp, "cgame: command 1 print tgpong", 20000)) << CP_Stop(&cp);
    ASSERT_TRUE(CP_WaitPlain(&cp, "Sound initialization successful.", 1000)) << CP_Stop(&cp);
    size_t mark = cp.out.size();
    CP_Type(&cp, "video early");
    ASSERT_TRUE(CP_WaitPlain(&cp, "The video command can only be used when playing back demos", 5000, mark))
        << cp.out.substr(mark);
    ASSERT_TRUE(CP_RecordFor(&cp, "local", 4000, mark)) << cp.out.substr(mark);

    // "video test" while the demo plays; "stopvideo" before its end.
    ASSERT_TRUE(PlayDemo(&cp)) << cp.out.substr(mark);
    mark = cp.out.size();
    CP_Type(&cp, "video test");
    const std::string avi = cp.home + "/vtmod/videos/test.avi";
    // A few frames in, however fast or slow the machine: then stop it. With an interface running the game
    // view is drawn, so a picture takes some 20 kB.
    for (int i = 0; i < 500; i++) {
        std::error_code e;
        if (std::filesystem::file_size(avi, e) > 400000 && !e)
            break;
        usleep(10 * 1000);
    }
    CP_Type(&cp, "stopvideo");
    ASSERT_TRUE(CP_WaitPlain(&cp, "Wrote ", 10000, mark)) << cp.out.substr(mark);
    std::string captured = CP_Plain(cp.out.substr(mark));
    EXPECT_NE(captured.find("frames to videos/test.avi"), std::string::npos) << captured;
    EXPECT_LT(captured.find("Wrote "), captured.find("cgame: stop after")) << "closed by the demo's end, not stopvideo";
    aviFile_t f = AVI_Parse(AVI_Load(avi));
    ASSERT_EQ(f.error, "") << avi;
    EXPECT_TRUE(f.indexed);
    const int frames = AVI_Count(f, "00dc");
    EXPECT_GT(frames, 5);
    EXPECT_GT(AVI_Count(f, "01wb"), 5);
    EXPECT_FALSE(std::filesystem::exists(avi + ".index.dat"));
    EXPECT_EQ(AVI_Probe(avi, "v:0", "stream=codec_name,width,height,r_frame_rate"), "mjpeg\n640\n480\n60/1");
    EXPECT_EQ(AVI_Probe(avi, "v:0", "stream=nb_read_frames", true), std::to_string(frames));
    EXPECT_EQ(AVI_Probe(avi, "a:0", "stream=codec_name,sample_rate,channels"), "pcm_s16le\n22050\n2");
    // The sound is as long as the pictures: the mixer follows the capture clock.
    const double seconds = (double)frames / 60.0;
    EXPECT_NEAR((double)AVI_Bytes(f, "01wb") / (22050.0 * 4.0), seconds, 2.0 / 60.0);
    ASSERT_TRUE(CP_WaitPlain(&cp, "cgame: stop after", 20000, mark)) << cp.out.substr(mark);

    // The same through the encoder.
    ASSERT_TRUE(PlayDemo(&cp)) << cp.out.substr(mark);
    mark = cp.out.size();
    CP_Type(&cp, "video-pipe test");
    usleep(1500 * 1000); // the encoder sets the pace; the demo may end first, which closes the capture too
    CP_Type(&cp, "stopvideo");
    ASSERT_TRUE(CP_WaitPlain(&cp, "frames to pipe:videos/test.mp4", 20000, mark)) << cp.out.substr(mark);
    // The close waits for the encoder to finish its file; the next typed line runs after it.
    CP_Type(&cp, "echo encoder-done");
    ASSERT_TRUE(CP_WaitPlain(&cp, "\nencoder-done", 60000, mark)) << cp.out.substr(mark);
    const std::string mp4 = cp.home + "/vtmod/videos/test.mp4";
    ASSERT_TRUE(std::filesystem::exists(mp4)) << cp.out.substr(mark);
    EXPECT_TRUE(std::filesystem::exists(mp4 + "-log.txt"));
    EXPECT_EQ(AVI_Probe(mp4, "v:0", "stream=codec_name,width,height,r_frame_rate"), "h264\n640\n480\n60/1");
    EXPECT_GT(atoi(AVI_Probe(mp4, "v:0", "stream=nb_read_frames", true).c_str()), 0);
    EXPECT_EQ(AVI_Probe(mp4, "a:0", "stream=codec_name,sample_rate,channels"), "aac\n22050\n2");
    EXPECT_GT(atof(AVI_Probe(mp4, "", "format=duration").c_str()), 0.0);
    std::string out = CP_Stop(&cp);
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

// The disk fills while a video is captured: the capture stops saying why, and what was captured
// stays a video that plays, without the index file beside it.
TEST(VideoEndToEnd, AFullDiskLeavesAVideoThatPlays) {
    smallDisk_t disk("vt-e2e-videofull", "size=16m");
    ASSERT_FALSE(disk.root.empty());
    if (!disk.mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << strerror(errno) << "): run as root to fill a disk";
    clientProcess_t cp;
    cp.home = disk.root;
    ASSERT_TRUE(CP_Start(&cp, {"+set", "sv_pure", "0", "+set", "vm_cgame", "0", "+set", "r_mode", "3", "+set",
                               "r_fullscreen", "0", "+set", "cl_aviFrameRate", "60", "+map", "svtest"}));
    ASSERT_TRUE(CP_WaitPlain(&cp, "cgame: command 1 print tgpong", 20000)) << CP_Stop(&cp);
    size_t mark = cp.out.size();
    ASSERT_TRUE(CP_RecordFor(&cp, "local", 3000, mark)) << cp.out.substr(mark);
    ASSERT_TRUE(PlayDemo(&cp)) << cp.out.substr(mark);
    mark = cp.out.size();
    CP_Type(&cp, "video full");
    const std::string avi = cp.home + "/vtmod/videos/full.avi";
    for (int i = 0; i < 500; i++) {
        std::error_code e;
        if (std::filesystem::file_size(avi, e) > 200000 && !e)
            break;
        usleep(10 * 1000);
    }
    disk.Fill(0);
    const std::string stopped = "Video capture stopped: writing videos/full.avi failed (No space left on device); the ";
    ASSERT_TRUE(CP_WaitPlain(&cp, stopped, 20000, mark)) << CP_Plain(cp.out.substr(mark));
    const std::string said = CP_Plain(cp.out.substr(mark));
    const int kept = atoi(said.c_str() + said.find(stopped) + stopped.size());
    EXPECT_GT(kept, 0) << said;
    EXPECT_EQ(said.find("Couldn't finish writing"), std::string::npos) << said;
    disk.Free();
    EXPECT_FALSE(std::filesystem::exists(avi + ".index.dat"));
    aviFile_t f = AVI_Parse(AVI_Load(avi));
    ASSERT_EQ(f.error, "") << avi;
    EXPECT_EQ(AVI_Count(f, "00dc"), kept);
    EXPECT_EQ((int)f.totalFrames, kept);
    EXPECT_EQ(AVI_Probe(avi, "v:0", "stream=nb_read_frames", true), std::to_string(kept));
    CP_Stop(&cp);
}
