// Pure lists, reference flags and the strings servers and clients exchange.
#include "fs_fixture.h"

using namespace fs_test;

namespace {

// Checks the checksum and name strings made from the loaded packages, on a search path of two
// packages in vtmod and one in mymod. SetUp writes the packages, selects mymod and starts with
// feed 777; a test then marks files as referenced or stores a server's lists and compares the
// strings that result. Expected strings are put together from the checksums of the loaded packages
// themselves, so the tests fix format, order and the closing XOR rather than particular sums. The
// referenced marks and server lists are shared state, so the order of calls within a test matters.
class PureTest : public FsTest {
  protected:
    void SetUp() override {
        FsTest::SetUp();
        Pak("vtmod/pak0.pkv", {{"vm/cgame.vvm", "cg", 0}, {"vm/ui.vvm", "ui", 0}, {"a.txt", "a", 0}});
        Pak("vtmod/maps.pkv", {{"maps/m.bsp", "bsp", 0}});
        Pak("mymod/modpak.pkv", {{"mod.dat", "mod", 0}});
        Cvar_Get("fs_game", "vtmod", 0);
        Cvar_Store("fs_game", "mymod", true);
        // The feed is fixed because the expected XORs contain 777, and FS_RestartIfNeeded stays
        // quiet only when it is given the same number.
        Start(777);
        // Drops what start-up printed, so that later searches of the output see the test's own
        // messages.
        TakeOutput();
    }
    static std::string N(int32_t v) { return std::to_string(v); }
};

TEST_F(PureTest, PureAnswerListsModuleSumsThenReferencedPackagesThenTheXor) {
    loadedPak_t *p0 = PakNamed("pak0"), *maps = PakNamed("maps");
    // With nothing referenced there are no sums on either side of the "@", and the last number is
    // the feed XOR a count of 0.
    EXPECT_EQ(std::string(FS_PureChecksumString(1024)), "@ " + N(777 ^ 0) + " ");
    FS_MarkFileReferenced("vm/cgame.vvm");
    FS_MarkFileReferenced("vm/ui.vvm");
    FS_MarkFileReferenced("maps/m.bsp");
    EXPECT_EQ(p0->referenced, PAK_REFERENCED | PAK_CGAME_REFERENCED | PAK_UI_REFERENCED);
    // pak0 stands twice before the "@", once for each module, but once after it, however many of
    // its files were marked. The closing 2 is the number of referenced packages, not of marked
    // files.
    std::string want = N(p0->pureChecksum) + " " + N(p0->pureChecksum) + " @ " + N(p0->pureChecksum) + " " +
                       N(maps->pureChecksum) + " " + N(777 ^ maps->pureChecksum ^ p0->pureChecksum ^ 2) + " ";
    EXPECT_EQ(std::string(FS_PureChecksumString(1024)), want);
    std::string cut = FS_PureChecksumString(10);
    EXPECT_EQ(cut.size(), 10u);
    EXPECT_NE(TakeOutput().find("pure checksum list is too long"), std::string::npos);
    FS_ResetPakFlags(PAK_UI_REFERENCED);
    EXPECT_EQ(p0->referenced, PAK_REFERENCED | PAK_CGAME_REFERENCED);
    // Zero clears all flags, where a flag value clears just that one.
    FS_ResetPakFlags(0);
    EXPECT_EQ(p0->referenced, 0);
}

TEST_F(PureTest, LoadedAndReferencedStringsFollowTheSearchPathAndTheExclusions) {
    loadedPak_t *p0 = PakNamed("pak0"), *maps = PakNamed("maps"), *mod = PakNamed("modpak");
    // Starts as true so that the check below proves the call wrote to it.
    bool overflow = true;
    EXPECT_EQ(std::string(FS_LoadedChecksumString(&overflow)),
              N(mod->checksum) + " " + N(p0->checksum) + " " + N(maps->checksum));
    EXPECT_FALSE(overflow);
    EXPECT_STREQ(FS_LoadedNameString(), "modpak pak0 maps");
    // Packages of another game folder count as referenced on the server.
    EXPECT_EQ(std::string(FS_ReferencedChecksumString()), N(mod->checksum) + " ");
    FS_MarkFileReferenced("maps/m.bsp");
    EXPECT_STREQ(FS_ReferencedNameString(), "mymod/modpak vtmod/maps");
    Cvar_Get("fs_excludeReference", "", 0);
    // The entry matches whatever its case, and one that names no loaded package does no harm. The
    // exclusion also takes away a package that was already marked.
    Cvar_Store("fs_excludeReference", "VTMOD/maps other/x", true);
    EXPECT_TRUE(FS_ApplyReferenceExclusions());
    EXPECT_STREQ(FS_ReferencedNameString(), "mymod/modpak");
    EXPECT_STREQ(FS_LoadedNameString(), "modpak pak0");
    int sum = 0;
    char name[64];
    EXPECT_FALSE(FS_LocateInPak("maps/m.bsp", &sum, name, sizeof(name))); // excluded
    EXPECT_TRUE(FS_LocateInPak("//a.txt", &sum, name, sizeof(name)));
    // The sum handed back is the pure checksum, not the plain one used in the loaded and
    // referenced strings.
    EXPECT_EQ(sum, p0->pureChecksum);
    EXPECT_STREQ(name, "vtmod/pak0");
    EXPECT_FALSE(FS_LocateInPak("../a.txt", &sum, name, sizeof(name)));
    // The pure answer still carries an excluded package.
    EXPECT_NE(std::string(FS_PureChecksumString(1024)).find(N(maps->pureChecksum)), std::string::npos);
}

TEST_F(PureTest, LoadedPureChecksumsFailClosed) {
    EXPECT_TRUE(FS_HasPureChecksum(PakNamed("maps")->pureChecksum));
    EXPECT_FALSE(FS_HasPureChecksum(PakNamed("maps")->checksum));
    EXPECT_FALSE(FS_HasPureChecksum(12345));
    // With no package at all nothing is acceptable, rather than everything.
    std::filesystem::remove_all(base + "/mymod");
    for (const char *p : {"pak0", "maps"})
        std::filesystem::remove(base + "/vtmod/" + p + ".pkv");
    Start();
    EXPECT_FALSE(FS_HasPureChecksum(12345));
    EXPECT_FALSE(FS_HasPureChecksum(0));
}

TEST_F(PureTest, ClearingAReorderedPureListRestartsOnceAndAnUnchangedOneNever) {
    FS_StoreServerPureList(N(PakNamed("maps")->checksum).c_str(), "vtmod/maps");
    EXPECT_TRUE(FS_PureListActive());
    // False means no restart took place; the search path was still changed, with maps moved from
    // last place to first.
    EXPECT_FALSE(FS_RestartIfNeeded(777, false)); // same feed: reordered in place
    EXPECT_EQ(Order()[0], "pak:maps");
    EXPECT_TRUE(fs_reorderDone);
    EXPECT_FALSE(FS_RestartIfNeeded(777, false));
    TakeOutput();
    // Emptying the list after a reorder restarts, which puts modpak back in front. The second
    // clearing finds nothing to undo and prints no start-up line.
    FS_StoreServerPureList("", "");
    EXPECT_NE(TakeOutput().find("----- FS_Startup -----"), std::string::npos);
    EXPECT_EQ(Order()[0], "pak:modpak");
    FS_StoreServerPureList("", "");
    EXPECT_EQ(TakeOutput().find("FS_Startup"), std::string::npos);
    EXPECT_TRUE(FS_RestartIfNeeded(778, false)); // a new feed restarts
}

TEST_F(PureTest, MissingPackagesPairRemoteAndSafeLocalNames) {
    loadedPak_t *maps = PakNamed("maps");
    WriteText(home + "/vtmod/stale.pkv", "another file of that name");
    // The third sum is 4660, which is 0x1234, and so gives the local name stale.00001234.pkv
    // below.
    std::string sums = N(maps->checksum) + " 1234 4660 77 88 99";
    FS_StoreServerReferences(sums.c_str(), "vtmod/maps vtmod/new vtmod/stale ../evil vtmod/a@b vtmod/x;rm");
    char buf[1024];
    // With true the result is "@remote@local" pairs to download. maps is left out because it is
    // loaded, and names with "..", "@" or ";" never reach the list.
    ASSERT_TRUE(FS_ListMissingPaks(buf, sizeof(buf), true));
    EXPECT_STREQ(buf, "@vtmod/new.pkv@vtmod/new.pkv@vtmod/stale.pkv@vtmod/stale.00001234.pkv");
    std::string out = TakeOutput();
    EXPECT_NE(out.find("WARNING: Invalid download name ../evil"), std::string::npos);
    EXPECT_NE(out.find("WARNING: Invalid download name vtmod/a@b"), std::string::npos);
    ASSERT_TRUE(FS_ListMissingPaks(buf, sizeof(buf), false));
    EXPECT_STREQ(buf, "vtmod/new.pkv\nvtmod/stale.pkv (local file exists with wrong checksum)\n");
    // A buffer too small for the second pair keeps only the first.
    char small[40];
    ASSERT_TRUE(FS_ListMissingPaks(small, sizeof(small), true));
    EXPECT_STREQ(small, "@vtmod/new.pkv@vtmod/new.pkv");
    EXPECT_TRUE(FS_PakChecksumListed(maps->fileName));
    EXPECT_FALSE(FS_PakChecksumListed(PakNamed("pak0")->fileName));
    FS_StoreServerReferences("1 2", nullptr); // no names: the list empties
    // A marker that shows the buffer is left untouched when nothing is missing.
    buf[0] = 'x';
    EXPECT_FALSE(FS_ListMissingPaks(buf, sizeof(buf), true));
    EXPECT_EQ(buf[0], 'x');
    std::string longName(5000, 'n');
    Com_ResetErrorState();
    EXPECT_THROW(FS_StoreServerReferences("1", longName.c_str()), comAbort_t);
    EXPECT_NE(std::string(Com_LastErrorText()).find("Referenced pak name is too long"), std::string::npos);
}

} // namespace
