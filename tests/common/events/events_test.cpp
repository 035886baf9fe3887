// System events: merging, overflow, dispatch order, and journal record/replay.
#include "../../shell/shell_fixture.h"
#include "shell/sh_public.h"

#include "network/net_public.h"
#include "platform/sys_public.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// What the sinks and the probe command saw, in order.
std::vector<std::string> seen;

void SinkKey(int key, bool down, int time) { seen.push_back("key " + std::to_string(key) + (down ? " down " : " up ") + std::to_string(time)); }
void SinkChar(int ch) { seen.push_back("char " + std::to_string(ch)); }
void SinkMouse(int dx, int dy) { seen.push_back("mouse " + std::to_string(dx) + " " + std::to_string(dy)); }
void SinkJoystick(int axis, int value, int time) {
    seen.push_back("joy " + std::to_string(axis) + " " + std::to_string(value) + " " + std::to_string(time));
}
void Probe_f() { seen.push_back(std::string("probe ") + Cmd_JoinArgs(1)); }

// The braces fill the handlers by position (key, char, mouse, joystick), so their order matters.
// Callers do this after the engine is up. Nothing here empties seen, so a test that compares it
// whole counts on starting with it empty.
void InstallSinks() {
    comEventSinks = {SinkKey, SinkChar, SinkMouse, SinkJoystick};
    Cmd_AddCommand("probe", Probe_f);
}

// Copies only the n text bytes; the last byte, which the event's length of n + 1 counts, stays as
// Z_Malloc returned it, so the terminator depends on that memory being zero. The block is handed
// over with the event and not freed here.
void QueueLine(const char *text) {
    int n = (int)strlen(text);
    char *copy = (char *)Z_Malloc(n + 1);
    memcpy(copy, text, (size_t)n);
    Sys_QueEvent(0, SE_CONSOLE, 0, 0, n + 1, copy);
}

std::string JournalDir(const std::string &home) { return home + "/.vta/vtmod"; }

// Returns the first match in directory order, or an empty string when there is none, which callers
// must check before opening it.
std::string FindFile(const std::string &root, const std::string &name) {
    for (auto &entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.path().filename() == name)
            return entry.path();
    return "";
}

// One journal record before encoding. declaredLength lets a test write a length that disagrees
// with the data, to build damaged journals.
struct record_t {
    int32_t time, type, value, value2;
    std::string data;
    int32_t declaredLength = -1; // -1: the data's length
};

// Writes the low byte first whatever the host's byte order. The cast to unsigned keeps the shift
// free of sign bits: -5 becomes FB FF FF FF.
void PutLE32(std::string &out, int32_t v) {
    for (int i = 0; i < 4; i++)
        out += (char)((uint32_t)v >> (8 * i));
}

// Each record is a 32-byte header followed by its data: five 4-byte integers (time, type, value,
// value2, length) fill bytes 0 to 19, and zeros fill bytes 20 to 31.
std::string Encode(const std::vector<record_t> &records) {
    std::string out;
    for (const record_t &r : records) {
        PutLE32(out, r.time);
        PutLE32(out, r.type);
        PutLE32(out, r.value);
        PutLE32(out, r.value2);
        // Only -1 selects the real data size, so other negative lengths such as -5 reach the file
        // unchanged, and a declared length of -1 cannot be written.
        PutLE32(out, r.declaredLength >= 0 || r.declaredLength < -1 ? r.declaredLength : (int32_t)r.data.size());
        out.append(12, '\0');
        out += r.data;
    }
    return out;
}

// A home folder holding the given journal, ready for a replaying start-up.
std::string HomeWithJournal(const std::string &journal) {
    std::string home = VT_MakeTempDir();
    std::filesystem::create_directories(JournalDir(home));
    // Both streams are temporaries, so each file is closed and flushed at the end of its
    // statement, before a replay can open it.
    std::ofstream(JournalDir(home) + "/journal.dat", std::ios::binary) << journal;
    std::ofstream(JournalDir(home) + "/journaldata.dat", std::ios::binary);
    return home;
}

// HOME has to be set first, because start-up looks for the journal beneath it. The command line is
// a heap copy, so it stays writable and valid after this returns.
void StartReplay(const std::string &home) {
    setenv("HOME", home.c_str(), 1);
    Com_Startup(strdup("+set dedicated 1 +set journal 2"));
}

} // namespace

TEST(EventQueue, MouseMotionMergesUnlessAnotherEventIntervenes) {
    VT_StartEngine("+set dedicated 1");
    Sys_QueEvent(100, SE_MOUSE, 3, 4, 0, nullptr);
    Sys_QueEvent(110, SE_MOUSE, -1, 2, 0, nullptr);
    queuedEvent_t ev = Sys_GetEvent();
    EXPECT_EQ(ev.type, SE_MOUSE);
    // The deltas add up, 3 + -1 = 2 and 4 + 2 = 6, while the time is taken from the later motion.
    EXPECT_EQ(ev.value, 2);
    EXPECT_EQ(ev.value2, 6);
    EXPECT_EQ(ev.time, 110);
    EXPECT_EQ(Sys_GetEvent().type, SE_NONE);

    Sys_QueEvent(100, SE_MOUSE, 3, 4, 0, nullptr);
    Sys_QueEvent(105, SE_KEY, 32, 1, 0, nullptr);
    Sys_QueEvent(110, SE_MOUSE, -1, 2, 0, nullptr);
    // With a key in between, the two motions stay apart as 3 and -1; merging them would move
    // motion across the key press.
    EXPECT_EQ(Sys_GetEvent().value, 3);
    EXPECT_EQ(Sys_GetEvent().type, SE_KEY);
    EXPECT_EQ(Sys_GetEvent().value, -1);

    // Once the ring has been emptied the next motion starts a new event.
    Sys_QueEvent(120, SE_MOUSE, 5, 5, 0, nullptr);
    EXPECT_EQ(Sys_GetEvent().value, 5);
}

// The ring holds 128 events. Values 0 to 128 are queued, so the last one pushes out value 0 and
// leaves 1 to 128 in order.
TEST(EventQueue, TheHundredTwentyNinthEventDropsTheOldest) {
    VT_StartEngine("+set dedicated 1");
    testing::internal::CaptureStderr();
    for (int i = 0; i < 129; i++)
        Sys_QueEvent(1000 + i, SE_KEY, i, 1, 0, nullptr);
    std::string printed = testing::internal::GetCapturedStderr();
    // The message describes the arriving event, not the dropped one: value 128 at time 1000 + 128
    // = 1128.
    EXPECT_NE(printed.find("Sys_QueEvent(type=SE_KEY,keys=(128,1),time=1128): overflow\n"), std::string::npos)
        << printed;
    for (int i = 1; i < 129; i++)
        ASSERT_EQ(Sys_GetEvent().value, i);
    EXPECT_EQ(Sys_GetEvent().type, SE_NONE);
}

TEST(EventQueue, TypeNames) {
    EXPECT_STREQ(Com_EventTypeName(SE_NONE), "SE_NONE");
    EXPECT_STREQ(Com_EventTypeName(SE_JOYSTICK_AXIS), "SE_JOYSTICK_AXIS");
    EXPECT_STREQ(Com_EventTypeName(SE_CONSOLE), "SE_CONSOLE");
    // 6 and -1 lie on either side of the named types, so the lookup has to guard both ends of its
    // range.
    EXPECT_STREQ(Com_EventTypeName(6), "SE_UNKNOWN");
    EXPECT_STREQ(Com_EventTypeName(-1), "SE_UNKNOWN");
}

TEST(EventLoop, DispatchesEachTypeToItsHandler) {
    VT_StartEngine("+set dedicated 1");
    InstallSinks();
    Sys_QueEvent(500, SE_KEY, 13, 1, 0, nullptr);
    Sys_QueEvent(501, SE_KEY, 13, 0, 0, nullptr);
    Sys_QueEvent(502, SE_CHAR, 'x', 0, 0, nullptr);
    Sys_QueEvent(503, SE_MOUSE, -7, 9, 0, nullptr);
    Sys_QueEvent(504, SE_JOYSTICK_AXIS, 2, -300, 0, nullptr);
    // A console line only reaches the command buffer during the event loop. The probe runs in
    // Cbuf_Run, which is why it comes last in the expected list.
    QueueLine("probe a line");
    Com_EventLoop();
    Cbuf_Run();
    std::vector<std::string> expected = {"key 13 down 500", "key 13 up 501", "char 120", "mouse -7 9",
                                         "joy 2 -300 504", "probe a line"};
    EXPECT_EQ(seen, expected);
}

TEST(EventLoop, ConsoleDataWithoutTerminatorStopsAtItsLength) {
    VT_StartEngine("+set dedicated 1");
    InstallSinks();
    const char text[] = "probe short;probe never";
    // "probe short" is exactly 11 bytes, and both the block and the event length are 11. Nothing
    // in the block marks the end, so the reader has to stop by length.
    char *copy = (char *)Z_Malloc(11);
    memcpy(copy, text, 11); // "probe short", no terminator
    Sys_QueEvent(0, SE_CONSOLE, 0, 0, 11, copy);
    Com_EventLoop();
    Cbuf_Run();
    EXPECT_EQ(seen, std::vector<std::string>{"probe short"});
}

// Com_EventTime takes waiting events off the system queue and sets them aside. The loop must hand
// those out before newer ones, giving a, b, d. "probe c" was queued before d but still comes last,
// since commands run only in Cbuf_Run.
TEST(EventLoop, EventTimeKeepsEarlierInputFirst) {
    VT_StartEngine("+set dedicated 1");
    InstallSinks();
    Sys_QueEvent(10, SE_CHAR, 'a', 0, 0, nullptr);
    Com_EventTime();
    Sys_QueEvent(20, SE_CHAR, 'b', 0, 0, nullptr);
    QueueLine("probe c");
    Com_EventTime();
    Sys_QueEvent(30, SE_CHAR, 'd', 0, 0, nullptr);
    Com_EventLoop();
    Cbuf_Run();
    EXPECT_EQ(seen, (std::vector<std::string>{"char 97", "char 98", "char 100", "probe c"}));
}

TEST(EventLoop, PushedRingWarnsOnceAndDropsTheOldest) {
    VT_StartEngine("+set dedicated 1");
    InstallSinks();
    testing::internal::CaptureStderr();
    for (int batch = 0; batch < 3; batch++) {
        for (int i = 0; i < 100; i++)
            Sys_QueEvent(1 + batch * 100 + i, SE_CHAR, batch * 100 + i, 0, 0, nullptr);
        // Moves each batch of 100 to the pushed ring before the next arrives, so the 128-event
        // system queue never overflows and only the pushed ring can.
        Com_EventTime();
    }
    std::string printed = testing::internal::GetCapturedStderr();
    size_t first = printed.find("WARNING: Com_PushEvent overflow\n");
    ASSERT_NE(first, std::string::npos);
    // Many events are dropped, yet the warning may appear only once, so a second search starting
    // just past the first match must fail.
    EXPECT_EQ(printed.find("WARNING: Com_PushEvent overflow\n", first + 1), std::string::npos);
    Com_EventLoop();
    // The pushed ring holds 256 of the 300 events, so the oldest 300 - 256 = 44 are lost and
    // values 44 to 299 remain.
    ASSERT_EQ(seen.size(), 256u);
    EXPECT_EQ(seen.front(), "char 44");
    EXPECT_EQ(seen.back(), "char 299");
}

// Queuing accepts the unknown type; the error comes when the loop dispatches it. The engine starts
// inside the death statement, so only the child process is affected.
TEST(EventLoopDeath, UnknownEventTypeIsFatal) {
    const std::string home = VT_MakeTempDir();
    EXPECT_EXIT(
        {
            VT_StartEngine("+set dedicated 1", home);
            Sys_QueEvent(0, 7, 0, 0, 0, nullptr);
            Com_EventLoop();
        },
        testing::ExitedWithCode(1), "Com_EventLoop: bad event type 7");
}

// -- journal -----------------------------------------------------------------------
namespace {

// What one run produced: the time returned by each frame's event loop, and a copy of seen at the
// end.
struct runLog_t {
    std::vector<int> frameTimes;
    std::vector<std::string> seen;
};

// Runs five frames, making the same calls whether fed or replayed; when
// feeding, typed lines, keys and mouse motion arrive on the way.
runLog_t RunFrames(bool feed) {
    InstallSinks();
    runLog_t log;
    for (int frame = 0; frame < 5; frame++) {
        if (feed) {
            QueueLine(("probe frame " + std::to_string(frame)).c_str());
            Sys_QueEvent(0, SE_KEY, 100 + frame, frame & 1, 0, nullptr);
        }
        // Made in both modes, because a replay has to ask for events at the same points as the
        // recording. When feeding, the line and key of frame 2 are already set aside when its
        // mouse motion is queued.
        if (frame == 2)
            Com_EventTime(); // a mid-frame time check must not reorder anything
        if (feed)
            Sys_QueEvent(0, SE_MOUSE, frame, -frame, 0, nullptr);
        // Lets the clock advance between frames, so that matching times in a replay come from the
        // journal and not from frames that all share one time.
        usleep(3000);
        log.frameTimes.push_back(Com_EventLoop());
        Cbuf_Run();
    }
    log.seen = seen;
    return log;
}

// A text form lets the recording process pass its result to the parent through a file, and lets
// one string comparison cover both times and events.
std::string Serialise(const runLog_t &log) {
    std::string out;
    for (int t : log.frameTimes)
        out += std::to_string(t) + "\n";
    out += "--\n";
    for (const std::string &s : log.seen)
        out += s + "\n";
    return out;
}

} // namespace

TEST(Journal, ReplayReproducesFrameTimesAndCommands) {
    std::string home = VT_MakeTempDir();
    std::string recorded = home + "/recorded.txt";
    // The recording runs in a child so that the parent's engine state and its seen list are still
    // untouched when the replay starts there.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("HOME", home.c_str(), 1);
        Com_Startup(strdup("+set dedicated 1 +set journal 1"));
        std::string text = Serialise(RunFrames(true));
        // _exit does not flush stdio buffers, so the journal has to be closed before the child
        // ends.
        Com_CloseLogAndJournal();
        std::ofstream(recorded) << text;
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(recorded);
    std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Makes sure the recording really holds the last frame's command, since two empty runs would
    // also compare equal.
    ASSERT_NE(expected.find("probe frame 4"), std::string::npos) << expected;

    // No record stores a memory address.
    std::string path = FindFile(home, "journal.dat");
    ASSERT_FALSE(path.empty());
    std::ifstream jf(path, std::ios::binary);
    std::string journal((std::istreambuf_iterator<char>(jf)), std::istreambuf_iterator<char>());
    size_t at = 0, records = 0;
    // Walks from header to header, taking the data length from byte 16. The walk can only end
    // exactly at the file size if each length matches the data stored after it.
    while (at + 32 <= journal.size()) {
        int32_t length;
        memcpy(&length, journal.data() + at + 16, 4);
        EXPECT_EQ(journal.substr(at + 24, 8), std::string(8, '\0')) << "record " << records;
        at += 32 + (size_t)length;
        records++;
    }
    EXPECT_EQ(at, journal.size());
    // Five frames with a line, a key and a mouse motion each make 15 event records; the time
    // checks that found nothing more to read add others.
    EXPECT_GT(records, 15u);

    // Replay in this process: the platform's input is ignored.
    StartReplay(home);
    runLog_t replayed = RunFrames(false);
    EXPECT_EQ(Serialise(replayed), expected);
}

TEST(Journal, ReplayedConsoleDataIsTerminated) {
    std::string home = HomeWithJournal(Encode({
        {50, SE_NONE, 0, 0, ""},                  // start-up's time check
        {60, SE_CONSOLE, 0, 0, "probe unended"}, // no terminator stored
        {70, SE_NONE, 0, 0, ""},
    }));
    StartReplay(home);
    InstallSinks();
    // Start-up consumes the record at 50. The loop then reads the console record at 60 and ends on
    // the empty event at 70, whose time it returns.
    EXPECT_EQ(Com_EventLoop(), 70);
    Cbuf_Run();
    EXPECT_EQ(seen, std::vector<std::string>{"probe unended"});
}

// Start-up reads the first record itself, so starting the replay is enough to reach each refusal.
// "short record" keeps 20 of the 32 header bytes, and "data cut short" declares 40 data bytes but
// supplies 5.
TEST(JournalDeath, DamagedJournalsAreRefusedClearly) {
    struct {
        const char *what;
        std::string journal;
        const char *message;
    } cases[] = {
        {"short record", Encode({{50, SE_NONE, 0, 0, ""}}).substr(0, 20), "Error reading from journal file"},
        {"empty file", "", "Error reading from journal file"},
        {"type 6", Encode({{50, 6, 0, 0, ""}}), "unknown event type 6"},
        {"negative type", Encode({{50, -3, 0, 0, ""}}), "unknown event type -3"},
        {"negative length", Encode({{50, SE_CONSOLE, 0, 0, "", -5}}), "bad data length -5"},
        {"huge length", Encode({{50, SE_CONSOLE, 0, 0, "", 0x7fffffff}}), "bad data length 2147483647"},
        {"data cut short", Encode({{50, SE_CONSOLE, 0, 0, "", 40}}) + "probe", "Error reading from journal file"},
    };
    for (auto &c : cases) {
        std::string home = HomeWithJournal(c.journal);
        // The replay starts in a child process, so neither the changed HOME nor a half-started
        // engine carries over to the next case.
        EXPECT_EXIT(StartReplay(home), testing::ExitedWithCode(1), c.message) << c.what;
    }
}

// The home folder is empty. The replay banner is still printed first, then start-up carries on
// with both the cvar and the internal mode at 0.
TEST(Journal, MissingJournalFilesSwitchJournalingOff) {
    std::string home = VT_MakeTempDir();
    testing::internal::CaptureStderr();
    StartReplay(home);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Replaying journaled events\n"), std::string::npos);
    EXPECT_NE(printed.find("Couldn't open journal files\n"), std::string::npos);
    EXPECT_EQ(Cvar_IntValue("journal"), 0);
    EXPECT_EQ(Com_JournalMode(), 0);
}

// -- loopback packets --------------------------------------------------------------
namespace {

netAddress_t Loopback() {
    netAddress_t a = {};
    a.type = ADDR_LOOPBACK;
    return a;
}

// Tests for a packet by making a real read into a scratch buffer, not by peeking.
bool LoopbackWaiting(netSide_t side) {
    uint8_t buffer[NET_RECV_BUFFER_BYTES];
    msg_t msg;
    MSG_Setup(&msg, buffer, sizeof(buffer));
    netAddress_t from;
    return NET_ReadLoopback(side, &from, &msg) != 0;
}

} // namespace

TEST(EventLoop, DrainsBothLoopbackQueuesAndDropsServerPacketsWithoutAServer) {
    VT_StartEngine("+set dedicated 1");
    netAddress_t to = Loopback();
    const char packet[] = "\xff\xff\xff\xffgetinfo";
    // The side argument names the sender, so a packet routed from SIDE_CLIENT is later read with
    // SIDE_SERVER, and the other way round.
    NET_RoutePacket(SIDE_CLIENT, sizeof(packet), packet, &to); // for the server
    NET_RoutePacket(SIDE_SERVER, sizeof(packet), packet, &to); // for the client
    ASSERT_EQ(Cvar_IntValue("sv_running"), 0);
    testing::internal::CaptureStderr();
    // At this setting each packet given to the server prints a timing line, so the absence of that
    // line shows the packet was dropped.
    Cvar_Store("com_speeds", "3", true);
    Com_EventLoop();
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(LoopbackWaiting(SIDE_SERVER));
    EXPECT_FALSE(LoopbackWaiting(SIDE_CLIENT));
    EXPECT_EQ(printed.find("SV_PacketEvent time:"), std::string::npos); // dropped, not handed on
}

TEST(EventLoop, ServerPacketsAreTimedWhileAServerRuns) {
    VT_StartEngine("+set dedicated 1");
    netAddress_t to = Loopback();
    const char packet[] = "\xff\xff\xff\xffvt-no-such-request";
    NET_RoutePacket(SIDE_CLIENT, sizeof(packet), packet, &to);
    NET_RoutePacket(SIDE_CLIENT, sizeof(packet), packet, &to);
    Cvar_Store("sv_running", "1", true);
    Cvar_Store("com_speeds", "3", true);
    testing::internal::CaptureStderr();
    Com_EventLoop();
    std::string printed = testing::internal::GetCapturedStderr();
    // Put back before the assertions, so a failing one cannot leave the cvar claiming that a
    // server runs.
    Cvar_Store("sv_running", "0", true);
    size_t first = printed.find("SV_PacketEvent time: ");
    ASSERT_NE(first, std::string::npos) << printed;
    // Two packets were routed, so a second timing line must follow: timing is per packet, not per
    // loop.
    EXPECT_NE(printed.find("SV_PacketEvent time: ", first + 1), std::string::npos);
    EXPECT_FALSE(LoopbackWaiting(SIDE_SERVER));
}
