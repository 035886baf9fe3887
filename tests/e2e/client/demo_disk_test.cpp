// Demo recordings against failing disks and killed clients: a full disk ends the recording once and
// keeps the whole records written; a killed client's recording is flushed every second and kept as a
// demo at the next start.
#include <gtest/gtest.h>

#include "client_process.h"
#include "server_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../e2e_disk.h"
#include "../../vt_textcount.h"

namespace {

// Gives -1 when stat fails, which tells a missing file from an empty one, whose size is 0.
long long SizeOf(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

int Count(const std::string &text, const std::string &part) { return (int)VT_CountOf(text, part); }

TEST(DemoDisk, AFullDiskEndsTheRecordingOnceAndKeepsItsWholeRecords) {
    smallDisk_t disk("vt-e2e-demofull", "size=8m");
    ASSERT_FALSE(disk.root.empty());
    if (!disk.mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << strerror(errno) << "): run as root to fill a disk";
    // CP_Start takes only a home inside the test's temporary folders, so the disk has to be
    // mounted in one.
    const std::string home = disk.root;
    serverProcess_t sp;
    clientProcess_t cp;
    cp.home = home;
    ASSERT_TRUE(CP_JoinServer(&sp, &cp)) << CP_Stop(&cp) << SP_Stop(&sp);

    size_t mark = cp.out.size();
    CP_Type(&cp, "record full");
    ASSERT_TRUE(CP_WaitPlain(&cp, "recording to demos/full.", 5000, mark)) << cp.out.substr(mark);
    // The new host name reaches the client as a server command and so marks a point in the
    // recording, looked for again when the demo is played.
    SP_Type(&sp, "sv_hostname beforefull");
    ASSERT_TRUE(CP_WaitPlain(&cp, "beforefull", 5000, mark)) << cp.out.substr(mark);
    // The recording is flushed every second, so after 1.5 seconds the marker is on the disk before
    // it fills up.
    usleep(1500 * 1000); // past a flush

    disk.Fill(0);
    const std::string stopped = "Recording stopped: writing demos/full failed (No space left on device)";
    EXPECT_TRUE(CP_WaitPlain(&cp, stopped, 20000, mark)) << CP_Plain(cp.out.substr(mark));
    usleep(1000 * 1000); // more snapshots arrive: nothing more may be said
    // This text never comes: the call only reads what was printed during the sleep, which itself
    // reads nothing, so that the counts below see it.
    CP_WaitPlain(&cp, "never printed", 500, mark);
    const std::string said = CP_Plain(cp.out.substr(mark));
    EXPECT_EQ(Count(said, "Recording stopped"), 1) << said;
    EXPECT_LE(Count(said, "FS_Write: 0 bytes written"), 1) << said;
    disk.Free();

    const std::string demos = home + "/vtmod/demos/";
    // -1 means that the file is gone: the recording must be left under its final name only.
    EXPECT_EQ(SizeOf(demos + "full.tmp"), -1) << "no temporary file left";
    EXPECT_GT(SizeOf(demos + "full.dm_68"), 0) << "the whole records written are the demo";
    mark = cp.out.size();
    // Leaving the game and stopping the server before playback means that "beforefull" after the
    // next mark can come only from the demo.
    CP_Type(&cp, "disconnect");
    ASSERT_TRUE(CP_WaitPlain(&cp, "cgame: stop after", 5000, mark)) << cp.out.substr(mark);
    SP_Stop(&sp);
    mark = cp.out.size();
    CP_Type(&cp, "demo full.dm_68");
    EXPECT_TRUE(CP_WaitPlain(&cp, "beforefull", 10000, mark)) << CP_Plain(cp.out.substr(mark));
    CP_Stop(&cp);
}

// A home that turned read-only: each file the player asks for names itself and the reason.
TEST(DemoDisk, AReadOnlyHomeNamesTheFileAndTheReason) {
    smallDisk_t disk("vt-e2e-demoro", "size=8m");
    ASSERT_FALSE(disk.root.empty());
    if (!disk.mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << strerror(errno) << "): run as root to fill a disk";
    const std::string home = disk.root;
    serverProcess_t sp;
    clientProcess_t cp;
    cp.home = home;
    ASSERT_TRUE(CP_JoinServer(&sp, &cp)) << CP_Stop(&cp) << SP_Stop(&sp);
    // Done after the join, so that the client starts and enters the game while its home can still
    // be written.
    ASSERT_TRUE(disk.MakeReadOnly()) << strerror(errno);
    const struct {
        const char *typed, *said;
    } cases[] = {
        {"record ro", "ERROR: couldn't open demos/ro.tmp for the recording: Read-only file system"},
        {"condump dump.txt", "ERROR: couldn't open dump.txt: Read-only file system"},
        {"writeconfig mine", "Couldn't write mine.cfg: Read-only file system"},
    };
    for (const auto &c : cases) {
        // A new mark for each command, so that a message printed for an earlier one cannot satisfy
        // this check.
        size_t mark = cp.out.size();
        CP_Type(&cp, c.typed);
        EXPECT_TRUE(CP_WaitPlain(&cp, c.said, 10000, mark)) << CP_Plain(cp.out.substr(mark));
    }
    CP_Stop(&cp);
    SP_Stop(&sp);
}

// Uses two client records on one home: the first is killed while recording, the second finds what
// it left and plays it.
TEST(DemoDisk, AKilledClientsRecordingIsKeptAtTheNextStartUpToItsLastSecond) {
    serverProcess_t sp;
    clientProcess_t cp;
    ASSERT_TRUE(CP_JoinServer(&sp, &cp)) << CP_Stop(&cp) << SP_Stop(&sp);
    size_t mark = cp.out.size();
    CP_Type(&cp, "record killed");
    ASSERT_TRUE(CP_WaitPlain(&cp, "recording to demos/killed.", 5000, mark)) << cp.out.substr(mark);
    usleep(1000 * 1000);
    SP_Type(&sp, "sv_hostname beforekill");
    ASSERT_TRUE(CP_WaitPlain(&cp, "beforekill", 5000, mark)) << cp.out.substr(mark);
    usleep(1600 * 1000); // over a second after it arrived: flushed since
    // SIGKILL gives the client no chance to finish the file, so only what was flushed before can
    // be relied on.
    kill(cp.pid, SIGKILL);
    waitpid(cp.pid, nullptr, 0);
    // The process was collected here rather than by CP_Reap, so the record is marked as ended by
    // hand; CP_Quit would otherwise type at it and wait for a process already gone.
    cp.pid = -1;
    SP_Stop(&sp);
    const std::string demos = cp.home + "/vtmod/demos/";
    // An unfinished recording lies under the .tmp name, and it must hold data for the next start
    // to keep.
    ASSERT_GT(SizeOf(demos + "killed.tmp"), 0);

    clientProcess_t next;
    // The first client is not passed to CP_Stop once killed, as that would remove the home needed
    // here; stopping the second one removes it.
    next.home = cp.home;
    ASSERT_TRUE(CP_Start(&next, {"+set", "vm_cgame", "0"}));
    EXPECT_TRUE(CP_WaitPlain(&next, "Kept demos/killed.dm_68 from a recording that did not finish", 20000))
        << CP_Plain(next.out);
    EXPECT_EQ(SizeOf(demos + "killed.tmp"), -1);
    mark = next.out.size();
    CP_Type(&next, "demo killed.dm_68");
    // This client never joined a server, so the marker can come only from the kept demo. It was
    // sent 1.6 seconds before the kill, longer than the one second between flushes.
    EXPECT_TRUE(CP_WaitPlain(&next, "beforekill", 10000, mark)) << CP_Plain(next.out.substr(mark));
    CP_Stop(&next);
}

} // namespace
