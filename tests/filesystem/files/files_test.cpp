// Opening, reading, seeking and writing files; whole-file reads and the
// journal; the extension and path guards; removing and renaming.
#include "fs_fixture.h"
#include "shell/sh_public.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <vector>

using namespace fs_test;

// Exercises the file system through its calls against real files in a temporary tree, from single
// opens up to restarts and a change of game folder. The fixture mounts one package and one loose
// file and discards the start-up text; the tests then act through handles or whole-file reads and
// check return values, files on disk and captured output. Calls that must end the program run in a
// child process, so they leave the test's own state as it was. The journal tests store the journal
// cvar, open the handle declared here, make their reads, then close and zero it, because it
// outlives the fixture.
extern fsHandle_t com_journalDataFile;

namespace {

// Test data that betrays a read from the wrong place. As 7 shares no factor with 26, a full run of
// 26 bytes holds each letter once, and i / 26 shifts the next run by one: byte 0 is 'a', byte 1
// 'h', byte 26 'b'. The pattern repeats after 676 bytes.
std::string Bytes(int n) {
    std::string s;
    for (int i = 0; i < n; i++)
        s += char('a' + (i * 7 + i / 26) % 26);
    return s;
}

class FilesTest : public FsTest {
  protected:
    // The package and the loose file are written before Start, because start-up builds the search
    // path from what lies on disk; a test that adds a package later has to start again.
    void SetUp() override {
        FsTest::SetUp();
        // The last number of an entry is its zip method: 8 is deflate, 0 is stored. Both big
        // entries hold the same bytes, so one expected text serves both ways of reading.
        Pak("vtmod/p.pkv", {{"maps/x.bsp", "map bytes", 8},
                            {"scripts/x.shader", "shader", 0},
                            {"big/deflated.dat", Bytes(300000), 8},
                            {"big/stored.dat", Bytes(300000), 0},
                            {"vm/cgame.vvm", "cg", 0},
                            {"empty.cfg", "", 0}});
        WriteText(base + "/vtmod/disk/only.txt", "on disk");
        Start();
        TakeOutput();
    }
    // Full path of a file as the game-relative write calls place it. The calls with SV in their
    // name count from home itself and need vtmod spelled out.
    std::string HomeGame(const std::string &rel) { return home + "/vtmod/" + rel; }
};

// One leading separator is dropped, and '\' and ':' count as separators. A doubled separator or
// '..' makes the name fail with -1, the same answer a missing file gets.
TEST_F(FilesTest, LookupsFoldCaseAndSeparatorsAndRefuseTraversal) {
    struct Case {
        const char *name;
        int length;
    } cases[] = {
        {"maps/x.bsp", 9},  {"/maps/x.bsp", 9},   {"MAPS\\X.BSP", 9}, {"maps:x.bsp", 9},
        {"maps/../x", -1},  {"..\\maps/x.bsp", -1}, {"a::b", -1},    {"disk/only.txt", 7},
        {"//maps/x.bsp", -1}, {"", -1},           {"nothing", -1},
    };
    for (const Case &c : cases) {
        // A value no open has given out, so a failed open has to overwrite it with 0 to pass.
        fsHandle_t h = 77;
        EXPECT_EQ(FS_FOpenFileRead(c.name, &h, false), c.length) << c.name;
        EXPECT_EQ(h != 0, c.length >= 0) << c.name;
        if (h)
            FS_CloseHandle(h);
        // Without a handle to fill, the call only answers the length, and there is nothing to
        // close.
        EXPECT_EQ(FS_FOpenFileRead(c.name, nullptr, false), c.length) << c.name;
    }
    const std::string huge(40000, 'x'); // a module's string: refused, never formatted
    fsHandle_t h;
    EXPECT_EQ(FS_FOpenFileRead(huge.c_str(), &h, false), -1);
    EXPECT_EQ(FS_FOpenFileWrite(huge.c_str()), 0);
    EXPECT_EXIT(FS_FOpenFileRead(nullptr, nullptr, false), ::testing::ExitedWithCode(1), "NULL 'filename'");
}

TEST_F(FilesTest, LengthQueriesSetNoFlagsAndOpensMarkTheRightOnes) {
    loadedPak_t *p = PakNamed("p");
    // The order matters: the zip is closed while its pointer is still valid, the package leaves
    // the list of open zips, and only then is the pointer cleared. The length query must then give
    // 9 without opening the zip again.
    Zip_Close(p->zip); // as after the list of open zips closed it
    FS_UnlistOpenPak(p);
    p->zip = nullptr;
    EXPECT_EQ(FS_FOpenFileRead("maps/x.bsp", nullptr, false), 9);
    EXPECT_EQ(p->zip, nullptr);
    EXPECT_EQ(p->referenced, 0);
    // A real read opens the zip again. The shader leaves the package unmarked, the map marks it
    // and the cgame module adds its own flag. Flags accumulate, so the order of these reads is
    // part of the test.
    EXPECT_EQ(Read("scripts/x.shader"), "shader");
    EXPECT_NE(p->zip, nullptr);
    EXPECT_EQ(p->referenced, 0);
    EXPECT_EQ(Read("maps/x.bsp"), "map bytes");
    EXPECT_EQ(p->referenced, PAK_REFERENCED);
    EXPECT_EQ(Read("vm/cgame.vvm"), "cg");
    EXPECT_EQ(p->referenced, PAK_REFERENCED | PAK_CGAME_REFERENCED);
}

TEST_F(FilesTest, PureListSkipsUnlistedPackagesButNotPlainFolders) {
    // q.pkv carries its own disk/only.txt, which wins over the loose file after the second start.
    // With only p's checksum listed, q drops out of the search and the same name falls through to
    // the folder.
    Pak("vtmod/q.pkv", {{"disk/only.txt", "packaged", 0}, {"q.txt", "q", 0}});
    Start();
    EXPECT_EQ(Read("disk/only.txt"), "packaged");
    std::string sum = std::to_string(PakNamed("p")->checksum);
    FS_StoreServerPureList(sum.c_str(), "p");
    EXPECT_EQ(Read("disk/only.txt"), "on disk");
    EXPECT_EQ(Read("q.txt"), "<missing>");
    // Suspending keeps the stored list, so resuming brings the restriction back without storing it
    // anew.
    FS_SuspendPure();
    EXPECT_EQ(Read("q.txt"), "q");
    FS_ResumePure();
    EXPECT_EQ(Read("q.txt"), "<missing>");
}

TEST_F(FilesTest, PartialReadsAndSeeksInPackageEntriesAndDiskFiles) {
    const std::string all = Bytes(300000);
    WriteText(base + "/vtmod/big/disk.dat", all);
    for (const char *name : {"big/deflated.dat", "big/stored.dat", "big/disk.dat"}) {
        fsHandle_t h;
        ASSERT_EQ(FS_FOpenFileRead(name, &h, true), 300000) << name;
        std::string buf(100, '\0');
        // Returns just the bytes that came. A result of zero or less becomes an empty string, so
        // bytes left in buf by an earlier read are not compared. want must not exceed the 100
        // bytes of buf.
        auto readAt = [&](int want) {
            int n = FS_Read(buf.data(), want, h);
            return std::string(buf.data(), n > 0 ? (size_t)n : 0);
        };
        // A step seeks and then reads 50 bytes, so a relative step counts from the end of the read
        // before it: 100000 + 50 - 10 = 100040, then 100040 + 50 + 0 = 100090. From the end,
        // 300000 - 50 = 299950. Going back to 5 is the hard case for deflate, whose data can only
        // be unpacked forwards.
        struct Step {
            long offset;
            int origin;
            int status;
            long position; // where the next read starts
        } steps[] = {
            {100000, FS_SEEK_START, 0, 100000}, {-10, FS_SEEK_CURRENT, 0, 100040}, {0, FS_SEEK_CURRENT, 0, 100090},
            {5, FS_SEEK_START, 0, 5},           {-50, FS_SEEK_END, 0, 299950},     {200000, FS_SEEK_START, 0, 200000},
        };
        for (const Step &s : steps) {
            EXPECT_EQ(FS_Seek(h, s.offset, s.origin), s.status) << name << " " << s.offset;
            EXPECT_EQ(readAt(50), all.substr((size_t)s.position, 50)) << name << " " << s.offset;
        }
        // The last step began at 200000 and its read took 50 more.
        EXPECT_EQ(FS_GetPosition(h), 200050) << name;
        // Seeking exactly to the end is allowed; only the read there comes back empty.
        EXPECT_EQ(FS_Seek(h, 0, FS_SEEK_END), 0) << name;
        EXPECT_EQ(readAt(10), "") << name;
        FS_CloseHandle(h);
    }
    // Past the end of an entry is a failure, not a silent success.
    fsHandle_t h;
    FS_FOpenFileRead("big/deflated.dat", &h, true);
    EXPECT_EQ(FS_Seek(h, 400000, FS_SEEK_START), -1);
    FS_CloseHandle(h);
    FS_FOpenFileRead("big/deflated.dat", &h, true);
    // An unknown origin from engine code ends the program, whereas FS_ModuleSeek answers a
    // module's with -1.
    EXPECT_EXIT(FS_Seek(h, 1, 9), ::testing::ExitedWithCode(1), "Bad origin in FS_Seek");
    FS_CloseHandle(h);
}

TEST_F(FilesTest, WholeFileReadsAreTerminatedAndCountedOnTheLoadStack) {
    void *a = nullptr, *b = nullptr;
    EXPECT_EQ(FS_ReadFile("maps/x.bsp", &a), 9);
    // An empty file still gives a buffer, holding just the terminator, and counts on the load
    // stack. A length of 0 is therefore no sign of a missing file, which gives -1.
    EXPECT_EQ(FS_ReadFile("empty.cfg", &b), 0);
    EXPECT_EQ(FS_LoadStackDepth(), 2);
    EXPECT_STREQ((const char *)a, "map bytes");
    EXPECT_STREQ((const char *)b, "");
    FS_FreeFile(b);
    FS_FreeFile(a);
    EXPECT_EQ(FS_LoadStackDepth(), 0);
    // A non-null start value shows that the failed read itself clears the pointer.
    void *c = (void *)1;
    EXPECT_EQ(FS_ReadFile("none.txt", &c), -1);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(FS_ReadFile("maps/x.bsp", nullptr), 9);
    EXPECT_EXIT(FS_ReadFile("", nullptr), ::testing::ExitedWithCode(1), "FS_ReadFile with empty name");
    EXPECT_EXIT(FS_FreeFile(nullptr), ::testing::ExitedWithCode(1), "FS_FreeFile\\( NULL \\)");
}

// A package directory that claims a size with no room for the terminating
// byte: the read fails like a short one, before any buffer is sized.
TEST_F(FilesTest, ASizeWithNoRoomForTheTerminatorFailsTheRead) {
    zipw::Layout layout;
    // Both entries are built as plain five-byte files; layout then tells where their records lie,
    // so the size fields alone can be changed.
    std::string bytes = zipw::Build({{"claims/huge.cfg", "small", 8}, {"claims/edge.cfg", "small", 8}}, {}, &layout);
    // A read needs size + 1 bytes: 0x7FFFFFFF + 1 does not fit in an int, 0x7FFFFFFE + 1 just
    // does.
    const uint32_t sizes[] = {0x7FFFFFFFu, 0x7FFFFFFEu};
    for (int i = 0; i < 2; i++) {
        // Offsets 24 and 22 hold the uncompressed size in a zip's central record and local header.
        // Both are patched so that the two records agree.
        zipw::PutLE32(bytes, layout.centralRecords[i] + 24, sizes[i]);
        zipw::PutLE32(bytes, layout.localHeaders[i] + 22, sizes[i]);
    }
    ASSERT_TRUE(zipw::WriteFile(base + "/vtmod/q.pkv", bytes));
    // The package came after SetUp's start, so the file system is taken down and started again to
    // find it.
    FS_Teardown(true);
    Start();
    TakeOutput();
    Cvar_Get("journal", "0", 0);
    // At 1 FS_ReadFile records its answers in the journal file; at 2, further down, it replays
    // them.
    Cvar_Store("journal", "1", true);
    com_journalDataFile = FS_SV_FOpenFileWrite("journaldata.dat");
    ASSERT_NE(com_journalDataFile, 0);
    void *buf = (void *)1;
    EXPECT_EQ(FS_ReadFile("claims/huge.cfg", &buf), -1);
    EXPECT_EQ(buf, nullptr);
    // The length query has to fail too: the size is refused even where no buffer would be made.
    EXPECT_EQ(FS_ReadFile("claims/huge.cfg", nullptr), -1);
    EXPECT_EQ(FS_LoadStackDepth(), 0);
    EXPECT_NE(TakeOutput().find("could not read claims/huge.cfg"), std::string::npos);
    // One byte less leaves room: a length query answers the claim.
    EXPECT_EQ(FS_ReadFile("claims/edge.cfg", nullptr), 0x7FFFFFFE);
    // Closed before the file is read back, so nothing is left in the stream's buffer, and zeroed
    // so the global does not name a closed slot.
    FS_CloseHandle(com_journalDataFile);
    com_journalDataFile = 0;

    // Replay answers what was recorded, and a journal claiming too much is
    // refused the same way.
    std::string journal = ReadText(home + "/journaldata.dat");
    // Three answers of eight bytes, one for each FS_ReadFile call above; failures and length
    // queries store no contents.
    ASSERT_EQ(journal.size(), 24u);
    // The claims are appended low byte first. Cut down to 32 bits they would read as 2147483647,
    // -1 and 0, the last looking like an empty file, so the range check has to see all eight
    // bytes.
    for (uint64_t len : {0x7FFFFFFFull, 0xFFFFFFFFull, 0x8000000000000000ull}) {
        for (int i = 0; i < 8; i++)
            journal += char(len >> (8 * i));
    }
    WriteText(home + "/journaldata.dat", journal);
    Cvar_Store("journal", "2", true);
    FS_SV_FOpenFileRead("journaldata.dat", &com_journalDataFile);
    ASSERT_NE(com_journalDataFile, 0);
    std::vector<int> replayed;
    // Replay takes the entries in order and does not go by the name: the third call asks for
    // huge.cfg and gets the length recorded for edge.cfg.
    for (int i = 0; i < 3; i++)
        replayed.push_back(FS_ReadFile("claims/huge.cfg", nullptr));
    for (int i = 0; i < 3; i++) {
        buf = (void *)1;
        replayed.push_back(FS_ReadFile("claims/huge.cfg", &buf));
        EXPECT_EQ(buf, nullptr);
    }
    EXPECT_EQ(replayed, (std::vector<int>{-1, -1, 0x7FFFFFFE, -1, -1, -1}));
    EXPECT_EQ(FS_LoadStackDepth(), 0);
    FS_CloseHandle(com_journalDataFile);
    com_journalDataFile = 0;
}

TEST_F(FilesTest, JournalReplaysMissingAndEmptyFilesAsRecorded) {
    Cvar_Get("journal", "0", 0);
    WriteText(base + "/vtmod/full.cfg", "set a 1\n");
    // One file with contents, one empty and one missing, each asked for twice: the length alone,
    // then with a buffer.
    const char *names[] = {"full.cfg", "empty.cfg", "missing.cfg"};
    std::vector<int> recorded;
    Cvar_Store("journal", "1", true);
    com_journalDataFile = FS_SV_FOpenFileWrite("journaldata.dat");
    ASSERT_NE(com_journalDataFile, 0);
    for (const char *n : names) {
        recorded.push_back(FS_ReadFile(n, nullptr));
        // Needs no start value, since FS_ReadFile sets the pointer on failure as well; the null
        // check below relies on that for missing.cfg.
        void *buf;
        recorded.push_back(FS_ReadFile(n, &buf));
        if (buf)
            FS_FreeFile(buf);
    }
    FS_CloseHandle(com_journalDataFile);
    EXPECT_EQ(recorded, (std::vector<int>{8, 8, 0, 0, -1, -1}));

    std::filesystem::remove(base + "/vtmod/full.cfg"); // replay never looks at the files
    Cvar_Store("journal", "2", true);
    FS_SV_FOpenFileRead("journaldata.dat", &com_journalDataFile);
    ASSERT_NE(com_journalDataFile, 0);
    std::vector<int> replayed;
    std::string texts;
    // These calls must mirror the recording loop exactly, because an entry answers whichever call
    // comes next.
    for (const char *n : names) {
        replayed.push_back(FS_ReadFile(n, nullptr));
        void *buf;
        replayed.push_back(FS_ReadFile(n, &buf));
        if (buf) {
            texts += (const char *)buf;
            FS_FreeFile(buf);
        }
    }
    EXPECT_EQ(replayed, recorded);
    // Only full.cfg adds text: the buffer of empty.cfg is an empty string, and missing.cfg has
    // none.
    EXPECT_EQ(texts, "set a 1\n");
    FS_CloseHandle(com_journalDataFile);
    com_journalDataFile = 0;
}

TEST_F(FilesTest, WritesGoUnderTheHomeGameFolderCreatingParents) {
    fsHandle_t h = FS_FOpenFileWrite("sub/dir/file.txt");
    ASSERT_NE(h, 0);
    EXPECT_EQ(FS_Write("hello", 5, h), 5);
    FS_WriteFormatted(h, " %s %d", "world", 42);
    FS_CloseHandle(h);
    EXPECT_EQ(ReadText(HomeGame("sub/dir/file.txt")), "hello world 42");
    struct stat st;
    ASSERT_EQ(stat(HomeGame("sub/dir").c_str(), &st), 0);
    // The mask drops the file-type bits. Parents made on the way give the group reading and entry,
    // and others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    h = FS_FOpenFileAppend("sub/dir/file.txt");
    FS_Write("!", 1, h);
    FS_CloseHandle(h);
    EXPECT_EQ(ReadText(HomeGame("sub/dir/file.txt")), "hello world 42!");
    // Counted from the home root, so the file lands beside vtmod, not in it. A pkv name is
    // accepted here, though FS_FOpenFileWrite ends the program over one.
    h = FS_SV_FOpenFileWrite("downloads/new.pkv");
    ASSERT_NE(h, 0);
    FS_CloseHandle(h);
    EXPECT_TRUE(std::filesystem::exists(home + "/downloads/new.pkv"));
    FS_WriteFile("whole.txt", "abc", 3);
    EXPECT_EQ(ReadText(HomeGame("whole.txt")), "abc");
    EXPECT_TRUE(FS_HomeHasFile("whole.txt"));
    EXPECT_TRUE(FS_SV_HasFile("vtmod/whole.txt"));
    fsHandle_t r;
    EXPECT_EQ(FS_Home_FOpenFileRead("whole.txt", &r), 3);
    FS_CloseHandle(r);
    // Home has no vtmod/default.cfg, so the search goes on to base; "// defaults\n" is 12 bytes
    // long.
    EXPECT_EQ(FS_SV_FOpenFileRead("vtmod/default.cfg", &r), 12); // from the base root
    FS_CloseHandle(r);
    // An open for appending has no length to report and answers 0, so success shows in the handle;
    // the sync mark is kept in its slot.
    EXPECT_EQ(FSH_FOpenFile("sync.log", &r, FS_MODE_APPEND_SYNC), 0);
    EXPECT_EQ(fs_slots[r].sync, 1);
    FS_CloseHandle(r);
    EXPECT_EQ(FSH_FOpenFile("whole.txt", &r, FS_MODE_READ), 3);
    FS_CloseHandle(r);
    // An empty name is an ordinary failure that zeroes the handle, while an unknown mode ends the
    // program.
    EXPECT_EQ(FSH_FOpenFile("", &r, FS_MODE_READ), -1);
    EXPECT_EQ(r, 0);
    EXPECT_EXIT(FSH_FOpenFile("x", &r, 7), ::testing::ExitedWithCode(1), "FSH_FOpenFile: bad mode 7");
}

// A file written whole takes the old one's place only once all of it is on
// disk; until then, and after any failure, the old file is as it was.
TEST_F(FilesTest, ReplacementsTakeTheOldFilesPlaceOnlyWhenWhole) {
    const std::string path = HomeGame("conf/r.cfg"), temp = path + ".tmp";
    // Longer than "new text" on purpose: if the leftover were reused without being emptied, its
    // tail would show in the result.
    WriteText(temp, "a stale replacement a killed run left, longer than the new text");
    WriteText(path, "old");
    chmod(path.c_str(), 0600); // narrowed by its owner: stays so
    fsHandle_t h = FS_FOpenFileReplace("conf/r.cfg");
    ASSERT_NE(h, 0);
    EXPECT_EQ(FS_Write("new text", 8, h), 8);
    EXPECT_EQ(ReadText(path), "old") << "not in place before the close";
    EXPECT_TRUE(FS_CloseHandle(h));
    EXPECT_EQ(ReadText(path), "new text");
    EXPECT_FALSE(std::filesystem::exists(temp));
    // Putting another file in the old one's place would bring that file's own mode along, so the
    // old mode has to be carried over.
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    h = FS_FOpenFileReplace("conf/r.cfg");
    FS_Write("abandoned", 9, h);
    // The other way to end a replacement: the temporary file goes and the target is not touched.
    FS_AbandonHandle(h);
    EXPECT_EQ(ReadText(path), "new text");
    EXPECT_FALSE(std::filesystem::exists(temp));

    // The stream under the handle fails, as on a full disk: every later write, the close, the old file.
    TakeOutput();
    h = FS_FOpenFileReplace("conf/r.cfg");
    // Closes the descriptor behind the stream's back, so its next flush fails. Open nothing
    // between here and FS_CloseHandle: a new file could get the same descriptor number and receive
    // the stream's bytes.
    close(fileno(fs_slots[h].file));
    // 10000 bytes are more than a usual stdio buffer holds, so this write reaches the closed
    // descriptor at once. Its error has to be remembered past the small write that follows.
    EXPECT_EQ(FS_Write(std::string(10000, 'x').c_str(), 10000, h), 0);
    FS_Write("more", 4, h); // taken into the stream's buffer: it does not make the file whole
    EXPECT_NE(FS_WriteErrorOf(h), 0);
    EXPECT_FALSE(FS_CloseHandle(h));
    const std::string out = TakeOutput();
    // The whole text is compared, so an extra message from the small write would fail the test.
    EXPECT_EQ(out, "FS_Write: 0 bytes written\n"
                   "^3Couldn't write conf/r.cfg: Bad file descriptor; the old file is kept\n");
    EXPECT_EQ(ReadText(path), "new text");
    EXPECT_FALSE(std::filesystem::exists(temp));

    // A plain write reports a close that failed too.
    h = FS_FOpenFileWrite("plain.txt");
    // Eight bytes stay in the buffer, so the failure first shows when the close flushes them.
    FS_Write("buffered", 8, h);
    close(fileno(fs_slots[h].file));
    EXPECT_FALSE(FS_CloseHandle(h));
    EXPECT_NE(TakeOutput().find("Couldn't finish writing plain.txt: Bad file descriptor"), std::string::npos);
}

// Every path from outside is checked before anything is touched: nothing
// appears, disappears or opens outside the home folder.
TEST_F(FilesTest, TraversalIsRefusedBeforeAnythingIsOpenedWrittenOrRemoved) {
    // Both files are real targets of the bad names: from home/vtmod, ../../outside.txt leads to
    // root and ../outside2.txt to home. The folder sub must exist, or the name that passes through
    // it would fail in the operating system without any check of ours.
    WriteText(root + "/outside.txt", "keep");
    WriteText(home + "/outside2.txt", "keep");
    std::filesystem::create_directories(home + "/vtmod/sub");
    const char *bad[] = {"../../outside.txt", "sub/../../../outside.txt", "..\\..\\outside.txt",
                         "/tmp/abs.txt",      "sub::x",                   "../outside2.txt"};
    for (const char *p : bad) {
        EXPECT_EQ(FS_FOpenFileWrite(p), 0) << p;
        EXPECT_EQ(FS_FOpenFileAppend(p), 0) << p;
        EXPECT_EQ(FS_SV_FOpenFileWrite(p), 0) << p;
        fsHandle_t h = 5;
        EXPECT_EQ(FS_Home_FOpenFileRead(p, &h), -1) << p;
        EXPECT_EQ(FS_SV_FOpenFileRead(p, &h), -1) << p;
        EXPECT_EQ(h, 0);
        EXPECT_FALSE(FS_HomeHasFile(p)) << p;
        EXPECT_FALSE(FS_SV_HasFile(p)) << p;
        // The results of these calls are not looked at; the files checked after the loop show
        // whether they did anything. The bad name is tried as source and as target, since each
        // side needs its own check.
        FS_HomeRemove(p);
        FS_Rename(p, "moved.txt");
        FS_Rename("moved.txt", p);
        FS_SV_Rename(p, "moved.txt");
        const char *const cat[] = {"cat", nullptr};
        EXPECT_EQ(FS_PipeOpenWrite(cat, p, nullptr), 0) << p;
        EXPECT_EQ(FS_PipeOpenWrite(cat, "video/ok.avi", p), 0) << p; // nor does its log
    }
    EXPECT_EQ(ReadText(root + "/outside.txt"), "keep");
    EXPECT_EQ(ReadText(home + "/outside2.txt"), "keep");
    EXPECT_FALSE(std::filesystem::exists("/tmp/abs.txt"));
    EXPECT_FALSE(std::filesystem::exists(HomeGame("moved.txt")));
    EXPECT_NE(TakeOutput().find("refusing to create relative path"), std::string::npos);
}

TEST_F(FilesTest, ForbiddenExtensions) {
    // packages lifts the ban on pkv for one call, as the two p.pkv rows show. ext is the ending
    // that caused the refusal, in the case it was written in, and empty when the name passes. "so"
    // is still caught with one digit behind it, not with two, and a dot in a folder name does not
    // count.
    struct Case {
        const char *name;
        bool packages;
        bool safe;
        const char *ext;
    } cases[] = {
        {"config.dll", false, false, "dll"}, {"x.EXE", false, false, "EXE"}, {"lib.so", false, false, "so"},
        {"x.so.1", false, false, "so.1"},     {"x.SO.9", false, false, "SO.9"}, {"x.so.12", false, true, ""},
        {"a.dylib", false, false, "dylib"},   {"m.vvm", false, false, "vvm"},   {"p.pkv", false, false, "pkv"},
        {"p.pkv", true, true, ""},            {"notes.txt", false, true, ""},   {"noext", false, true, ""},
        {".so.1", false, false, "so.1"},           {"dir.so/file", false, true, ""},
    };
    for (const Case &c : cases) {
        // "?" matches no row, so ext must be set for names that pass as well.
        const char *ext = "?";
        EXPECT_EQ(FS_IsSafeExtension(c.name, c.packages, &ext), c.safe) << c.name;
        EXPECT_STREQ(ext, c.ext) << c.name;
    }
    EXPECT_EXIT(FS_FOpenFileWrite("config.dll"), ::testing::ExitedWithCode(1),
                "FS_FOpenFileWrite: Not allowed to manipulate '.*config.dll' due to dll extension");
    EXPECT_EXIT(FS_FOpenFileWrite("new.pkv"), ::testing::ExitedWithCode(1), "due to pkv extension");
    EXPECT_EXIT(FS_HomeRemove("m.vvm"), ::testing::ExitedWithCode(1), "FS_HomeRemove: Not allowed");
    // An array, not a literal, because the ending is cut off in place. The match ignores case.
    char name[] = "demo.DM_68";
    EXPECT_TRUE(FS_TrimExtension(name, ".dm_68"));
    EXPECT_STREQ(name, "demo");
    EXPECT_FALSE(FS_TrimExtension(name, ".cfg"));
}

TEST_F(FilesTest, RenameReplacesTheTargetAndAFailureLosesNeitherFile) {
    // Different contents tell after each call which file sits under which name.
    WriteText(HomeGame("a.txt"), "A");
    WriteText(HomeGame("b.txt"), "B");
    FS_Rename("a.txt", "b.txt");
    EXPECT_FALSE(std::filesystem::exists(HomeGame("a.txt")));
    EXPECT_EQ(ReadText(HomeGame("b.txt")), "A");
    FS_Rename("missing.txt", "b.txt"); // nothing to move: the target stays
    EXPECT_EQ(ReadText(HomeGame("b.txt")), "A");
    std::filesystem::create_directories(HomeGame("dirtarget"));
    FS_Rename("b.txt", "dirtarget"); // cannot replace a folder: the source stays
    EXPECT_EQ(ReadText(HomeGame("b.txt")), "A");
    FS_SV_Rename("vtmod/b.txt", "c.txt");
    EXPECT_EQ(ReadText(home + "/c.txt"), "A");
    // FS_Remove and FS_Copyfiles take full paths, with no home or game folder put in front.
    FS_Remove((home + "/c.txt").c_str());
    EXPECT_FALSE(std::filesystem::exists(home + "/c.txt"));
    EXPECT_FALSE(FS_Copyfiles((home + "/journal.dat").c_str(), (home + "/x").c_str()));
    WriteText(home + "/src.bin", "copy me");
    // Neither deep nor er exists yet, so the copy has to create the parents of its target.
    EXPECT_TRUE(FS_Copyfiles((home + "/src.bin").c_str(), (home + "/deep/er/dst.bin").c_str()));
    EXPECT_EQ(ReadText(home + "/deep/er/dst.bin"), "copy me");
}

// The words reach the program as they are, the output path comes last as
// one word, and its error output lands in the log we opened.
TEST_F(FilesTest, PipeRunsTheProgramWithoutAShell) {
    const std::string other = "redirected.txt";
    // Through a shell the '>' and ';' would redirect and chain; as words they name files.
    const char *const tee[] = {"tee", "-a", "/no/such/dir/x;touch oops", nullptr};
    fsHandle_t h = FS_PipeOpenWrite(tee, "video/out>redirected.txt", "video/out-log.txt");
    ASSERT_NE(h, 0);
    EXPECT_EQ(FS_Write("through the pipe", 16, h), 16);
    FS_CloseHandle(h); // waits for the program
    EXPECT_EQ(ReadText(home + "/vtmod/video/out>" + other), "through the pipe");
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_FALSE(std::filesystem::exists(home + "/vtmod/video/" + other));
    EXPECT_FALSE(std::filesystem::exists("oops"));
    EXPECT_NE(ReadText(home + "/vtmod/video/out-log.txt").find("/no/such/dir/x;touch oops"), std::string::npos);
    // A program that cannot be started, or a list that names none, gives 0 at the open, not a
    // handle whose writes fail later.
    const char *const missing[] = {"/no/such/program", nullptr};
    EXPECT_EQ(FS_PipeOpenWrite(missing, "x.avi", nullptr), 0);
    const char *const none[] = {nullptr};
    EXPECT_EQ(FS_PipeOpenWrite(none, "x.avi", nullptr), 0);
    const char *const cat[] = {"cat", nullptr};
    EXPECT_EXIT(FS_PipeOpenWrite(cat, "evil.so.1", nullptr), ::testing::ExitedWithCode(1),
                "FS_PipeOpenWrite: Not allowed");
}

// A program that quits early makes writes fail; it does not end us.
TEST_F(FilesTest, WritingIntoAPipeWhoseProgramQuitFailsInsteadOfEndingUs) {
    const char *const quits[] = {"true", nullptr};
    fsHandle_t h = FS_PipeOpenWrite(quits, "video/gone.avi", nullptr);
    ASSERT_NE(h, 0);
    // Gives the program, which never reads its input, time to be gone.
    usleep(200 * 1000);
    // Eight blocks make 524288 bytes, more than a Linux pipe holds by default, so they cannot all
    // be accepted without a reader.
    std::vector<char> block(1 << 16, 'x');
    int written = 0;
    for (int i = 0; i < 8; i++)
        written += FS_Write(block.data(), (int)block.size(), h);
    EXPECT_LT(written, 8 * (int)block.size());
    FS_CloseHandle(h);
    // Surviving the writes could also mean that SIGPIPE is blocked and waiting to strike once
    // unblocked, so it must not be pending either.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST_F(FilesTest, RestartKeepsOpenHandlesWorking) {
    fsHandle_t pak, disk;
    ASSERT_EQ(FS_FOpenFileRead("big/deflated.dat", &pak, true), 300000);
    ASSERT_EQ(FS_FOpenFileRead("disk/only.txt", &disk, false), 7);
    char buf[8];
    // Moves the handle to byte 4, so a handle put back to the start by the restart would be
    // noticed.
    ASSERT_EQ(FS_Read(buf, 4, pak), 4);
    Cbuf_AddText("fs_restart\n");
    Cbuf_Run();
    EXPECT_NE(TakeOutput().find("----- FS_Startup -----"), std::string::npos);
    EXPECT_EQ(FS_Read(buf, 4, pak), 4);
    // Bytes(8) is "ahovcjqx"; the first four were read before the restart, which leaves "cjqx".
    EXPECT_EQ(std::string(buf, 4), Bytes(8).substr(4));
    EXPECT_EQ(FS_Read(buf, 7, disk), 7);
    FS_CloseHandle(pak);
    FS_CloseHandle(disk);
    EXPECT_TRUE(Cmd_Exists("lsof"));
    FS_Teardown(true);
    EXPECT_FALSE(Cmd_Exists("lsof"));
    EXPECT_FALSE(FS_HasSearchPaths());
}

TEST_F(FilesTest, AStartWithoutDefaultsFallsBackAndRunsTheConfiguration) {
    WriteText(HomeGame("vtconfig.cfg"), "set fromconfig 1\n");
    // The folder exists but has no default.cfg, which is what makes the start fail.
    std::filesystem::create_directories(root + "/nowhere/emptymod");
    Cvar_Store("fs_basepath", (root + "/nowhere").c_str(), true);
    Cvar_Store("fs_game", "emptymod", true);
    // The drop arrives as a thrown comAbort_t only after the fallback is done: the cvars and
    // search path checked below are already back to those of SetUp's start.
    try {
        Start();
        ADD_FAILURE() << "no drop";
    } catch (const comAbort_t &e) {
        EXPECT_EQ(e.code, ERROR_DROP);
    }
    EXPECT_NE(std::string(Com_LastErrorText()).find("Invalid game folder"), std::string::npos);
    EXPECT_STREQ(Cvar_StringValue("fs_game"), "vtmod");
    EXPECT_STREQ(Cvar_StringValue("fs_basepath"), base.c_str());
    EXPECT_TRUE(FS_HasSearchPaths());
    EXPECT_EQ(Read("maps/x.bsp"), "map bytes");
    Cbuf_Run(); // the next frame runs the restored folder's configuration
    EXPECT_STREQ(Cvar_StringValue("fromconfig"), "1");
}

TEST_F(FilesTest, AChangedGameFolderRestartsAndRunsThatFoldersConfiguration) {
    Shell_InstallHooks(); // the restart after a change of game folder is the shell's
    WriteText(home + "/mymod/vtconfig.cfg", "set frommod 1\n");
    // The same name as in vtmod's package with other contents, so the read tells which folder
    // comes first.
    Pak("mymod/m.pkv", {{"maps/x.bsp", "mod map", 0}});
    EXPECT_FALSE(FS_RestartIfNeeded(0, false)); // nothing changed
    comFullyInitialised = true; // the game-folder restart runs only in a started engine
    Cvar_Store("fs_game", "mymod", true);
    EXPECT_TRUE(FS_RestartIfNeeded(0, false));
    // No Cbuf_Run is needed here: the restart has already run the new folder's configuration,
    // unlike the fallback above, which leaves it queued.
    EXPECT_STREQ(Cvar_StringValue("frommod"), "1");
    EXPECT_EQ(Read("maps/x.bsp"), "mod map");
    EXPECT_FALSE(FS_RestartIfNeeded(0, false)); // the start cleared the change
}

TEST_F(FilesTest, FirstStartWithoutDefaultsIsFatal) {
    // Forgets SetUp's successful start. With that remembered there would be a working folder to
    // fall back to and only a drop; without it the missing default.cfg ends the program.
    FS_ResetProcessState();
    std::filesystem::remove(base + "/vtmod/default.cfg");
    EXPECT_EXIT(Start(), ::testing::ExitedWithCode(1), "Couldn't load default.cfg");
}

} // namespace
