// Demos end to end: a game on a separate dedicated server recorded by the
// client plays back to the client game with the same server commands, a
// recording made during playback plays again, and a time demo reports its
// frame rate.
#include <gtest/gtest.h>

#include "client_process.h"
#include "server_process.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <string>
#include <vector>

namespace {

// The lines of the client game's server commands. A command from before the
// recording started is not in the demo: the module reads it as empty.
std::vector<std::string> CommandLines(const std::string &text) {
    std::vector<std::string> lines;
    for (size_t at = text.find("cgame: command "); at != std::string::npos; at = text.find("cgame: command ", at + 1)) {
        std::string line = text.substr(at, text.find('\n', at) - at);
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.back() != ' ')
            lines.push_back(line);
    }
    return lines;
}

} // namespace

TEST(DemoEndToEnd, AGameRecordedOnADedicatedServerPlaysBack) {
    serverProcess_t sp;
    clientProcess_t cp;
    ASSERT_TRUE(CP_JoinServer(&sp, &cp)) << CP_Stop(&cp) << SP_Stop(&sp);

    size_t mark = cp.out.size();
    CP_Type(&cp, "record e2egame");
    ASSERT_TRUE(CP_WaitPlain(&cp, "recording to demos/e2egame.", 5000, mark)) << cp.out.substr(mark);
    usleep(500 * 1000);
    size_t recorded = cp.out.size();
    SP_Type(&sp, "sv_hostname recordedbox");
    ASSERT_TRUE(CP_WaitPlain(&cp, "recordedbox", 5000, mark)) << cp.out.substr(mark);
    usleep(1000 * 1000);
    CP_Type(&cp, "stoprecord");
    ASSERT_TRUE(CP_WaitPlain(&cp, "Stopped demo recording.", 5000, mark)) << cp.out.substr(mark);
    std::string live = CP_Plain(cp.out.substr(recorded));
    mark = cp.out.size();
    CP_Type(&cp, "disconnect");
    ASSERT_TRUE(CP_WaitPlain(&cp, "cgame: stop after", 5000, mark)) << cp.out.substr(mark);
    SP_Stop(&sp);

    // Played back alone, re-recorded as it plays.
    mark = cp.out.size();
    CP_Type(&cp, "demo e2egame.dm_68");
    ASSERT_TRUE(CP_WaitPlain(&cp, "cgame: first snapshot", 10000, mark)) << cp.out.substr(mark);
    CP_Type(&cp, "record again");
    ASSERT_TRUE(CP_WaitPlain(&cp, "cgame: stop after", 15000, mark)) << cp.out.substr(mark);
    std::string played = CP_Plain(cp.out.substr(mark));
    EXPECT_NE(played.find("recording to demos/again."), std::string::npos) << played;
    EXPECT_NE(played.find("Stopped demo recording."), std::string::npos) << played;
    EXPECT_NE(played.find("recordedbox"), std::string::npos) << played;
    EXPECT_EQ(played.find("out of order"), std::string::npos) << played;
    for (const std::string &line : CommandLines(played))
        EXPECT_NE(live.find(line), std::string::npos) << line << "\nlive:\n" << live;
    EXPECT_FALSE(CommandLines(played).empty()) << played;

    mark = cp.out.size();
    CP_Type(&cp, "demo again.dm_68");
    ASSERT_TRUE(CP_WaitPlain(&cp, "cgame: stop after", 15000, mark)) << cp.out.substr(mark);
    std::string again = CP_Plain(cp.out.substr(mark));
    EXPECT_NE(again.find("cgame: first snapshot"), std::string::npos) << again;
    EXPECT_EQ(again.find("out of order"), std::string::npos) << again;

    // As fast as it goes, with the frame-rate line at the end. Without the frame limiter's sleep the whole demo
    // can pass within one millisecond, and then there is no rate to print.
    mark = cp.out.size();
    CP_Type(&cp, "timedemo 1");
    CP_Type(&cp, "demo e2egame.dm_68");
    ASSERT_TRUE(CP_WaitPlain(&cp, "cgame: stop after", 15000, mark)) << cp.out.substr(mark);
    ASSERT_TRUE(CP_WaitPlain(&cp, "CL_NextDemo", 5000, mark)) << cp.out.substr(mark);
    std::string timed = CP_Plain(cp.out.substr(mark));
    int frames = 0;
    if (size_t at = timed.find(" frames, "); at != std::string::npos) {
        size_t line = timed.rfind('\n', at) + 1;
        frames = atoi(timed.c_str() + line + strcspn(timed.c_str() + line, "0123456789"));
        EXPECT_NE(timed.find(" seconds: ", at), std::string::npos) << timed;
        EXPECT_NE(timed.find(" fps", at), std::string::npos) << timed;
        EXPECT_GT(frames, 5) << timed;
    }
    std::string out = CP_Stop(&cp);
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

// The frames of a time demo give the frame rate over every level of the demo: a recording across a map
// change, timed, takes about one frame per snapshot of each level (50 ms of the game a frame, one snapshot
// every 50 ms at the server's default rate), not the first level's frames and the rest in one.
TEST(DemoEndToEnd, ATimeDemoMeasuresEveryLevelOfADemo) {
    serverProcess_t sp;
    clientProcess_t cp;
    ASSERT_TRUE(CP_JoinServer(&sp, &cp)) << CP_Stop(&cp) << SP_Stop(&sp);
    size_t mark = cp.out.size();
    CP_Type(&cp, "record twolevels");
    ASSERT_TRUE(CP_WaitPlain(&cp, "recording to demos/twolevels.", 5000, mark)) << cp.out.substr(mark);
    // A first level longer than the second: frames counted on past it would skip the whole second level.
    usleep(2000 * 1000);
    mark = cp.out.size();
    SP_Type(&sp, "map svtest2");
    ASSERT_TRUE(CP_WaitPlain(&cp, "cgame: stop after", 10000, mark)) << CP_Plain(cp.out.substr(mark));
    ASSERT_TRUE(CP_WaitPlain(&cp, "cgame: first snapshot", 20000, mark)) << CP_Plain(cp.out.substr(mark));
    usleep(1500 * 1000);
    CP_Type(&cp, "stoprecord");
    ASSERT_TRUE(CP_WaitPlain(&cp, "Stopped demo recording.", 5000, mark)) << CP_Plain(cp.out.substr(mark));
    CP_Type(&cp, "disconnect");
    ASSERT_TRUE(CP_WaitPlain(&cp, "cgame: stop after", 5000, cp.out.size())) << CP_Plain(cp.out);
    SP_Stop(&sp);

    // The snapshots of each level, played as recorded; then the same demo timed.
    auto Play = [&cp](bool timed, std::vector<int> *snapshots) {
        size_t from = cp.out.size();
        CP_Type(&cp, timed ? "timedemo 1" : "timedemo 0");
        CP_Type(&cp, "demo twolevels.dm_68");
        EXPECT_TRUE(CP_WaitPlain(&cp, "CL_NextDemo", 30000, from)) << CP_Plain(cp.out.substr(from));
        std::string played = CP_Plain(cp.out.substr(from));
        for (size_t at = played.find("cgame: stop after "); at != std::string::npos;
             at = played.find("cgame: stop after ", at + 1))
            snapshots->push_back(atoi(played.c_str() + at + strlen("cgame: stop after ")));
        return played;
    };
    std::vector<int> levels, timedLevels;
    Play(false, &levels);
    ASSERT_EQ(levels.size(), 2u) << CP_Plain(cp.out);
    ASSERT_GT(levels[0], 20) << CP_Plain(cp.out);
    ASSERT_GT(levels[1], 15) << CP_Plain(cp.out);
    std::string timed = Play(true, &timedLevels);
    size_t at = timed.find(" frames, ");
    ASSERT_NE(at, std::string::npos) << timed;
    size_t line = timed.rfind('\n', at) + 1;
    const int frames = atoi(timed.c_str() + line);
    const int snapshots = levels[0] + levels[1];
    EXPECT_GE(frames, snapshots * 3 / 4) << "levels of " << levels[0] << " and " << levels[1] << " snapshots\n"
                                         << timed;
    EXPECT_LE(frames, snapshots * 5 / 4 + 10) << timed;
    std::string out = CP_Stop(&cp);
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

// "demo" typed in a local game stops the local server first; the demo then plays on.
TEST(DemoEndToEnd, ADemoStartedInALocalGamePlays) {
    clientProcess_t cp;
    ASSERT_TRUE(CP_Start(&cp, {"+set", "sv_pure", "0", "+set", "vm_cgame", "0", "+map", "svtest"}));
    ASSERT_TRUE(CP_WaitPlain(&cp, "cgame: command 1 print tgpong", 20000)) << CP_Stop(&cp);
    size_t mark = cp.out.size();
    ASSERT_TRUE(CP_RecordFor(&cp, "local", 1500, mark)) << cp.out.substr(mark);
    mark = cp.out.size();
    CP_Type(&cp, "demo local.dm_68");
    ASSERT_TRUE(CP_WaitPlain(&cp, "Server Shutdown (Server was killed)", 5000, mark)) << cp.out.substr(mark);
    ASSERT_TRUE(CP_WaitPlain(&cp, "cgame: first snapshot", 10000, mark)) << cp.out.substr(mark);
    size_t played = cp.out.find("cgame: first snapshot", mark);
    ASSERT_NE(played, std::string::npos);
    ASSERT_TRUE(CP_WaitPlain(&cp, "cgame: stop after", 15000, played)) << cp.out.substr(mark);
    usleep(200 * 1000);
    std::string tail = CP_Plain(cp.out.substr(played));
    int snapshots = 0;
    size_t at = tail.find("cgame: stop after ");
    ASSERT_NE(at, std::string::npos);
    snapshots = atoi(tail.c_str() + at + strlen("cgame: stop after "));
    // Played on to its end rather than cut off by the local server's shutdown.
    EXPECT_GT(snapshots, 5) << tail;
    std::string out = CP_Stop(&cp);
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}
