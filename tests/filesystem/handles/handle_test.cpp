// File slots: the slot limit, owners and their checks, leaked handles, lsof.
#include "fs_fixture.h"

using namespace fs_test;

namespace {

// Checks the table behind the file handles: how slots are given out and run out, who may use a
// handle, and what a package records about its open entries. The fixture mounts one package beside
// one loose file, so a check can cover both kinds of handle, a stream and a zip entry. Engine
// calls answer a full table or a wrong handle with a drop, caught here as comAbort_t, while the
// calls made for modules carry an owner and answer misuse with a return value.
class HandleTest : public FsTest {
  protected:
    void SetUp() override {
        FsTest::SetUp();
        Pak("vtmod/p.pkv", {{"in/pak.txt", "packaged text", 8}, {"in/other.txt", "other", 0}});
        WriteText(base + "/vtmod/disk.txt", "disk text");
        Start();
        TakeOutput();
    }
};

TEST_F(HandleTest, SixtyThreeSlotsThenAClearDropAndNoLeakedDescriptor) {
    std::vector<fsHandle_t> open;
    // Slot 0 stands for no handle, so 64 slots give 63 usable ones, handed out from the lowest up.
    // Odd turns open the loose file, even ones the package entry with a zip of its own.
    for (int i = 0; i < 63; i++) {
        fsHandle_t h;
        ASSERT_GT(FS_FOpenFileRead(i % 2 ? "disk.txt" : "in/pak.txt", &h, true), 0);
        EXPECT_EQ(h, i + 1);
        open.push_back(h);
    }
    // Counted with the table full: a refused open must close whatever it opened on the way, or the
    // count would rise.
    const int fds = OpenDescriptors();
    for (const char *name : {"disk.txt", "in/pak.txt"}) {
        fsHandle_t h = 99;
        // Clears the error of the round before, so the text checked below belongs to this drop.
        Com_ResetErrorState();
        try {
            FS_FOpenFileRead(name, &h, true);
            ADD_FAILURE() << "no drop for " << name;
        } catch (const comAbort_t &e) {
            EXPECT_EQ(e.code, ERROR_DROP);
        }
        EXPECT_NE(Com_LastErrorText(), nullptr);
        EXPECT_NE(std::string(Com_LastErrorText()).find("FS_HandleForFile: none free"), std::string::npos);
        EXPECT_EQ(OpenDescriptors(), fds) << name;
    }
    // Makes 17 the only free slot, so the next open has to get it.
    FS_CloseHandle(17);
    fsHandle_t h;
    EXPECT_EQ(FS_FOpenFileRead("disk.txt", &h, false), 9);
    EXPECT_EQ(h, 17);
    for (fsHandle_t f = 1; f < 64; f++)
        FS_CloseHandle(f);
    // The private zips went with their handles; the package's own zip stays open and is the one
    // counted.
    EXPECT_EQ(FS_OpenPakCount(), 1);
}

TEST_F(HandleTest, ModulesReachOnlyTheirOwnHandles) {
    fsHandle_t ui, cg;
    ASSERT_EQ(FS_ModuleOpen("disk.txt", &ui, FS_MODE_READ, FS_OWNER_UI), 9);
    ASSERT_EQ(FS_ModuleOpen("in/pak.txt", &cg, FS_MODE_READ, FS_OWNER_CGAME), 13);
    char buf[32] = {};
    // Another owner's handle is answered like an unusable one, with 0 or -1, and closing it has no
    // effect.
    EXPECT_EQ(FS_ModuleRead(buf, 4, ui, FS_OWNER_CGAME), 0);
    EXPECT_EQ(FS_ModuleSeek(ui, 2, FS_SEEK_START, FS_OWNER_GAME), -1);
    EXPECT_EQ(FS_ModuleWrite("x", 1, ui, FS_OWNER_CGAME), 0);
    FS_ModuleClose(ui, FS_OWNER_CGAME);
    EXPECT_EQ(FS_ModuleRead(buf, 4, ui, FS_OWNER_UI), 4); // still open
    // In "disk text" offset 5 is where "text" begins.
    EXPECT_EQ(FS_ModuleSeek(ui, 5, FS_SEEK_START, FS_OWNER_UI), 0);
    EXPECT_EQ(FS_ModuleRead(buf, 4, ui, FS_OWNER_UI), 4);
    EXPECT_EQ(std::string(buf, 4), "text");
    // Slot 0, a number below the table, one past its last slot 63, and a slot in range with
    // nothing open.
    for (fsHandle_t bad : {0, -1, 64, 40})
        EXPECT_EQ(FS_ModuleRead(buf, 4, bad, FS_OWNER_UI), 0) << bad;
    FS_ModuleClose(ui, FS_OWNER_UI);
    EXPECT_EQ(FS_ModuleRead(buf, 4, ui, FS_OWNER_UI), 0);
    FS_ModuleClose(cg, FS_OWNER_CGAME);
    EXPECT_EQ(TakeOutput(), "");
}

// A module may not write code, packages or the scripts the engine runs: it is told no, the engine goes on,
// and nothing is created. Other names it writes as before.
TEST_F(HandleTest, AModulesForbiddenWriteIsRefusedToTheModule) {
    const struct {
        const char *name;
        // Part of the expected message. A control character in the name is printed as '?', so a
        // name cannot break the line it is reported on.
        const char *said;
    } refused[] = {
        {"x.so", "refused a module's write of 'x.so': no module writes a so file"},
        {"lib/x.so.1", "no module writes a so.1 file"},
        {"vm/ui.vvm", "no module writes a vvm file"},
        {"download/evil.pkv", "no module writes a pkv file"},
        {"default.cfg", "refused a module's write of 'default.cfg': configuration scripts are the player's"},
        {"vtconfig.cfg", "configuration scripts are the player's"},
        {"maps/lvl01.CFG", "configuration scripts are the player's"},
        {"demos/x;echo hi;.dm_68", "a file name holds no ';', quote or control character"},
        {"demos/say \"hi\".dm_68", "a file name holds no ';', quote or control character"},
        {"it's.txt", "a file name holds no ';', quote or control character"},
        {"two\nlines.txt", "refused a module's write of 'two?lines.txt'"},
        {"bell\a.txt", "a file name holds no ';', quote or control character"},
        {"modfiles/ui/planted.txt", "modfiles/ is the client modules' own"},
    };
    // Appending could plant a forbidden file just as writing could, so each mode has to meet the
    // same refusals.
    for (int mode : {FS_MODE_WRITE, FS_MODE_APPEND, FS_MODE_APPEND_SYNC}) {
        for (const auto &c : refused) {
            SCOPED_TRACE(std::string(c.name) + " in mode " + std::to_string(mode));
            fsHandle_t h = 77;
            EXPECT_EQ(FS_ModuleOpen(c.name, &h, mode, FS_OWNER_CGAME), -1);
            EXPECT_EQ(h, 0);
            EXPECT_NE(TakeOutput().find(c.said), std::string::npos);
            // Looked for in both places: the game folder and the module's own folder, where
            // accepted writes go.
            EXPECT_FALSE(std::filesystem::exists(home + "/vtmod/" + c.name));
            EXPECT_FALSE(std::filesystem::exists(home + "/vtmod/modfiles/cgame/" + c.name));
        }
    }
    // Near misses of the refused names: cfgx is not cfg, so.12 has two digits, and spaces and
    // dashes are allowed. The files land under modfiles/ui, the folder of the owner that wrote
    // them.
    for (const char *name : {"notes.txt", "cfg/notes.txt", "x.cfgx", "x.so.12", "demos/my demo-1.dm_68"}) {
        fsHandle_t h = 0;
        EXPECT_EQ(FS_ModuleOpen(name, &h, FS_MODE_WRITE, FS_OWNER_UI), 0) << name;
        ASSERT_NE(h, 0) << name;
        FS_ModuleWrite("ok", 2, h, FS_OWNER_UI);
        FS_ModuleClose(h, FS_OWNER_UI);
        EXPECT_EQ(ReadText(home + "/vtmod/modfiles/ui/" + name), "ok") << name;
        EXPECT_FALSE(std::filesystem::exists(home + "/vtmod/" + name)) << name;
    }
    // Reading a script is still fine.
    fsHandle_t h = 0;
    EXPECT_GT(FS_ModuleOpen("default.cfg", &h, FS_MODE_READ, FS_OWNER_UI), 0);
    FS_ModuleClose(h, FS_OWNER_UI);
}

// Every owner but the engine holds at most its budget of handles: past it an open is refused to that owner
// alone (said once), and whatever all of them hold, the engine keeps room for its own files.
TEST_F(HandleTest, EachGuestOwnerHasAHandleBudgetAndTheEngineKeepsTheRest) {
    struct guest_t {
        int owner;
        const char *said;
    };
    // A null text means that the wording and the said-once rule are not checked for that owner.
    const guest_t guests[] = {{FS_OWNER_GAME, "the game module holds"},
                              {FS_OWNER_CGAME, "the client game holds"},
                              {FS_OWNER_UI, "the user interface holds"},
                              {FS_OWNER_DOWNLOAD, nullptr}};
    // The download owner opens by a path from the root, the modules by a game path. The parity of
    // the owner number only serves to mix loose files with package entries.
    auto open = [](int owner, fsHandle_t *h) {
        return owner == FS_OWNER_DOWNLOAD ? FS_SV_FOpenFileReadAs("vtmod/disk.txt", h, owner)
                                          : FS_ModuleOpen(owner % 2 ? "disk.txt" : "in/pak.txt", h, FS_MODE_READ,
                                                          owner);
    };
    int guestsHeld = 0;
    for (const guest_t &g : guests) {
        SCOPED_TRACE(FS_OwnerLabel(g.owner));
        int held = 0;
        fsHandle_t h = 0;
        // Opens until refused; the bound on held ends the loop should a budget fail to apply.
        while (held < FS_HANDLE_SLOTS && open(g.owner, &h) > 0) {
            EXPECT_EQ(fs_slots[h].owner, g.owner);
            held++;
        }
        EXPECT_GT(held, 0);
        EXPECT_EQ(h, 0);
        EXPECT_EQ(FS_OwnerHandles(g.owner), held);
        EXPECT_FALSE(FS_OwnerMayOpen(g.owner));
        if (g.said) {
            EXPECT_NE(TakeOutput().find(g.said), std::string::npos);
            EXPECT_EQ(open(g.owner, &h), -1);
            EXPECT_EQ(TakeOutput(), "") << "said once";
        }
        guestsHeld += held;
    }
    // The engine's own opens: everything the guests left, without a refusal.
    int engine = 0;
    fsHandle_t h;
    // The free slot is asked for first, because an engine open on a full table drops instead of
    // returning.
    while (FS_FreeSlotIndex() && FS_FOpenFileRead("disk.txt", &h, false) > 0)
        engine++;
    // One less than the table, 63, since slot 0 is never given out.
    EXPECT_EQ(engine + guestsHeld, FS_HANDLE_SLOTS - 1);
    EXPECT_GE(engine, 24) << "room for logs, demos, music, cinematics and reads";
    // A full table refuses the guests too, never with a drop.
    fsHandle_t refused = 5;
    EXPECT_EQ(FS_ModuleOpen("disk.txt", &refused, FS_MODE_READ, FS_OWNER_GAME), -1);
    EXPECT_EQ(FS_SV_FOpenFileReadAs("vtmod/disk.txt", &refused, FS_OWNER_DOWNLOAD), -1);
    EXPECT_EQ(refused, 0);
    // A module that closes one may open one again, and its next refusal is said again after its end.
    for (fsHandle_t f = 1; f < FS_HANDLE_SLOTS; f++)
        if (fs_slots[f].owner == FS_OWNER_SYSTEM)
            FS_CloseHandle(f);
    EXPECT_EQ(FS_ModuleOpen("disk.txt", &h, FS_MODE_READ, FS_OWNER_UI), -1) << "the budget holds with slots free";
    // Closes a single handle and stops: that must be enough to allow one more open.
    for (fsHandle_t f = 1; f < FS_HANDLE_SLOTS; f++)
        if (fs_slots[f].owner == FS_OWNER_UI) {
            FS_ModuleClose(f, FS_OWNER_UI);
            break;
        }
    EXPECT_EQ(FS_ModuleOpen("disk.txt", &h, FS_MODE_READ, FS_OWNER_UI), 9);
    FS_ModuleCloseAll(FS_OWNER_UI);
    TakeOutput();
    EXPECT_EQ(FS_OwnerHandles(FS_OWNER_UI), 0);
    for (fsHandle_t f = 1; f < FS_HANDLE_SLOTS; f++)
        FS_CloseHandle(f);
}

// A module's bad mode or seek origin is its own mistake: refused to it, the file as it was.
TEST_F(HandleTest, ABadModeOrSeekOriginIsRefusedToTheModule) {
    // Values on both sides of the valid modes.
    for (int mode : {-1, 4, 99}) {
        fsHandle_t h = 3;
        EXPECT_EQ(FS_ModuleOpen("disk.txt", &h, mode, FS_OWNER_UI), -1) << mode;
        EXPECT_EQ(h, 0);
    }
    fsHandle_t disk, pak;
    ASSERT_EQ(FS_ModuleOpen("disk.txt", &disk, FS_MODE_READ, FS_OWNER_UI), 9);
    ASSERT_EQ(FS_ModuleOpen("in/pak.txt", &pak, FS_MODE_READ, FS_OWNER_UI), 13);
    for (fsHandle_t f : {disk, pak}) {
        char buf[4];
        ASSERT_EQ(FS_ModuleRead(buf, 4, f, FS_OWNER_UI), 4);
        // A refused seek must not move the file: after nine of them the position is still 4, where
        // the first read left it.
        for (int origin : {-1, 3, 7})
            for (long offset : {-5L, 0L, 5L})
                EXPECT_EQ(FS_ModuleSeek(f, offset, origin, FS_OWNER_UI), -1) << origin << " " << offset;
        EXPECT_EQ(FS_GetPosition(f), 4);
        EXPECT_EQ(FS_ModuleSeek(f, 1, FS_SEEK_START, FS_OWNER_UI), 0);
        // Both files end in "xt", so two bytes before the end gives the same answer for the stream
        // and the package entry.
        EXPECT_EQ(FS_ModuleSeek(f, -2, FS_SEEK_END, FS_OWNER_UI), 0);
        EXPECT_EQ(FS_ModuleRead(buf, 2, f, FS_OWNER_UI), 2);
        EXPECT_EQ(std::string(buf, 2), "xt");
    }
    EXPECT_EQ(TakeOutput(), "");
    FS_ModuleCloseAll(FS_OWNER_UI);
}

TEST_F(HandleTest, LeakedHandlesAreReportedAndClosedForTheirOwnerOnly) {
    fsHandle_t a, b, mine, game;
    // The four opens take slots 1 to 4 in this order: a, b, game, mine. The sweep for the client
    // game reports and closes the first two and leaves the others open.
    FS_ModuleOpen("disk.txt", &a, FS_MODE_READ, FS_OWNER_CGAME);
    FS_ModuleOpen("in/pak.txt", &b, FS_MODE_READ, FS_OWNER_CGAME);
    FS_ModuleOpen("disk.txt", &game, FS_MODE_READ, FS_OWNER_GAME);
    FS_FOpenFileRead("disk.txt", &mine, false);
    FS_ModuleCloseAll(FS_OWNER_CGAME);
    EXPECT_EQ(TakeOutput(), "^3CG:1:disk.txt leaked filehandle\n^3CG:2:in/pak.txt leaked filehandle\n");
    // A loose file is held in the slot's file and a package entry in its zip, so each kind is
    // checked by its own pointer.
    EXPECT_EQ(fs_slots[a].file, nullptr);
    EXPECT_EQ(fs_slots[b].zip, nullptr);
    FS_ModuleCloseAll(FS_OWNER_SYSTEM); // engine handles are never swept
    EXPECT_NE(fs_slots[mine].file, nullptr);
    // Takes slot 1, freed by the sweep, which is why lsof lists it first although it was opened
    // last: the list goes by slot.
    fsHandle_t fetched;
    FS_SV_FOpenFileReadAs("vtmod/disk.txt", &fetched, FS_OWNER_DOWNLOAD);
    EXPECT_EQ(TakeOutput(), "");
    FS_LsofCmd();
    EXPECT_EQ(TakeOutput(), " 1 DL vtmod/disk.txt\n 3 VA disk.txt\n 4 SY disk.txt\n");
    FS_CloseHandle(fetched);
    FS_CloseHandle(game);
    FS_CloseHandle(mine);
    FS_LsofCmd();
    EXPECT_EQ(TakeOutput(), "");
    // An unknown owner number still gets a printable label.
    EXPECT_STREQ(FS_OwnerLabel(7), "??");
}

TEST_F(HandleTest, ClosingTheLastEntryHandleKeepsTheZipListedAtTheHead) {
    loadedPak_t *p = PakNamed("p");
    fsHandle_t h1, h2;
    // One handle has a zip of its own and the other shares the package's, yet both count in
    // openHandles.
    FS_FOpenFileRead("in/pak.txt", &h1, true);
    FS_FOpenFileRead("in/other.txt", &h2, false);
    EXPECT_EQ(p->openHandles, 2);
    EXPECT_EQ(p->openNext, nullptr); // not listed while read
    EXPECT_EQ(fs_lastPakIndex, p->loadIndex);
    // One reader is left, so the package stays off the list.
    FS_CloseHandle(h2);
    EXPECT_EQ(p->openNext, nullptr);
    FS_CloseHandle(h1);
    EXPECT_NE(p->zip, nullptr);
    // p is the only package here, yet its link is not null once it is listed. A null openNext
    // therefore means not listed, and not the end of the list.
    EXPECT_NE(p->openNext, nullptr);
    EXPECT_EQ(FS_OpenPakCount(), 1);
    fsHandle_t d;
    FS_FOpenFileRead("disk.txt", &d, false);
    // Opening a file from a folder resets the index of the last package used to -1.
    EXPECT_EQ(fs_lastPakIndex, -1);
    FS_CloseHandle(d);
}

TEST_F(HandleTest, StreamsOfPackageEntriesAreRefused) {
    fsHandle_t h;
    FS_FOpenFileRead("in/pak.txt", &h, false);
    // h is open but holds a zip entry instead of a stream, 0 and 64 are no usable slots, and 30 is
    // in range but free. Each ends in a drop with its own text.
    struct Case {
        fsHandle_t f;
        const char *text;
    } cases[] = {{h, "can't get FILE on zip file"}, {0, "out of range"}, {64, "out of range"}, {30, "NULL"}};
    for (const Case &c : cases) {
        Com_ResetErrorState();
        try {
            FS_Write("x", 1, c.f);
            ADD_FAILURE() << c.text;
        } catch (const comAbort_t &) {
            EXPECT_NE(std::string(Com_LastErrorText()).find(c.text), std::string::npos) << c.f;
        }
    }
    FS_CloseHandle(h);
    // Asking a closed handle for its position gives -1, without a drop.
    EXPECT_EQ(FS_GetPosition(h), -1);
}

} // namespace

// A package that cannot be opened a second time for a handle of its own says why, on a line of its
// own; while it is there the same open works.
TEST_F(HandleTest, APackageThatCannotBeReopenedSaysWhy) {
    fsHandle_t h = 0;
    // Opened once with the file in place, so the failure below can only come from its removal.
    ASSERT_GT(FS_FOpenFileRead("in/pak.txt", &h, true), 0);
    FS_CloseHandle(h);
    TakeOutput();
    const std::string path = PakNamed("p")->fileName;
    ASSERT_EQ(unlink(path.c_str()), 0); // the package's own descriptor stays open, as a replaced file's does
    // A zip of its own has to be opened by path, so this fails although the package's shared zip
    // is still open.
    EXPECT_EQ(FS_FOpenFileRead("in/pak.txt", &h, true), -1);
    EXPECT_EQ(TakeOutput(), "^1Couldn't reopen " + path + ": No such file or directory\n");
}
