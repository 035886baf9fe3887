// Name listings, the mod list and the file-system commands.
#include "fs_fixture.h"
#include "common/com_field.h"

#include <algorithm>

using namespace fs_test;

namespace {

// Checks what the file system lists from packages and loose folders, through the name-list calls,
// the mod list, completion and the console commands. Each test writes its packages and files first
// and calls Start afterwards, so that the search path takes them in; the first test adds more
// files and has to call Start again. List turns a name list into sorted strings, and Run sends one
// line through the command buffer and returns what it printed.
class ListingTest : public FsTest {
  protected:
    // Copies the names before freeing the list and sorts them, so expected results do not depend
    // on search order. The count alone bounds the loop, so an empty result never reads names.
    static std::vector<std::string> List(const char *path, const char *ext, const char *filter = nullptr,
                                         int flags = FS_LIST_DIRS | FS_LIST_PURE_PAKS | FS_LIST_ALL_PAKS) {
        int count = 0;
        char **names = FS_BuildNameList(path, ext, filter, &count, flags);
        std::vector<std::string> out;
        for (int i = 0; i < count; i++)
            out.push_back(names[i]);
        FS_FreeNameList(names);
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string Run(const std::string &line) {
        // Drops what was printed earlier, such as start-up messages, so the returned text is this
        // command's alone.
        TakeOutput();
        Cbuf_AddText((line + "\n").c_str());
        Cbuf_Run();
        return TakeOutput();
    }
};

// x/y/b.md3 lies two folders below models and is listed; x/y/z/c.md3 lies three below and is not.
// dup.md3 stands in both packages and on disk, once in capitals, and comes out once in lower case.
TEST_F(ListingTest, ListingsReachTwoFoldersDownAndMergeDuplicates) {
    Pak("vtmod/a.pkv", {{"models/a.md3", "", 0},
                        {"models/x/y/b.md3", "", 0},
                        {"models/x/y/z/c.md3", "", 0},
                        {"models/dup.md3", "", 0},
                        {"maps/one.bsp", "", 0},
                        {"maps/noext", "", 0}});
    Pak("vtmod/b.pkv", {{"MODELS/DUP.md3", "", 0}});
    WriteText(base + "/vtmod/models/dup.md3", "");
    WriteText(base + "/vtmod/models/disk.md3", "");
    WriteText(base + "/vtmod/maps/two.bsp", "");
    Start();
    EXPECT_EQ(List("models", ".md3"), (std::vector<std::string>{"a.md3", "disk.md3", "dup.md3", "x/y/b.md3"}));
    EXPECT_EQ(List("models/", "md3"), List("models", ".md3"));
    EXPECT_EQ(List("maps", "*.bsp"), (std::vector<std::string>{"one.bsp", "two.bsp"}));
    EXPECT_EQ(List("maps", "*"), (std::vector<std::string>{"one.bsp", "two.bsp"})); // no '.' in noext
    // Filtered names come back with their folder, unlike the ones above.
    EXPECT_EQ(List("", "", "*dup*"), (std::vector<std::string>{"models/dup.md3"}));
    EXPECT_EQ(List("maps", ".bsp", nullptr, FS_LIST_DIRS), (std::vector<std::string>{"two.bsp"}));
    EXPECT_EQ(List(nullptr, ".bsp"), std::vector<std::string>{});

    // Under a pure list, shaders come from listed packages only; maps also from folders.
    Pak("vtmod/c.pkv", {{"scripts/c.shader", "c", 0}, {"maps/three.bsp", "3", 0}}); // its own checksum
    WriteText(base + "/vtmod/scripts/disk.shader", "");
    Start();
    // a.pkv and b.pkv hold only empty files, which give no CRC, so this one checksum matches both.
    // The contents of c.pkv give it another checksum and keep it off the list.
    FS_StoreServerPureList(std::to_string(PakNamed("a")->checksum).c_str(), "");
    EXPECT_EQ(List("scripts", ".shader"), std::vector<std::string>{});
    EXPECT_EQ(List("maps", ".bsp"), (std::vector<std::string>{"one.bsp", "two.bsp"}));
    // 15 sets the four low flag bits; with them three.bsp from the unlisted c.pkv comes through,
    // which the default flags held back.
    EXPECT_EQ(List("maps", ".bsp", nullptr, 15), (std::vector<std::string>{"one.bsp", "three.bsp", "two.bsp"}));
}

TEST_F(ListingTest, ListingsStopAtTheirLimitAndMergeAcrossPackages) {
    std::vector<zipw::Entry> many, again;
    for (int i = 0; i < FS_LIST_MAX_NAMES + 20; i++)
        many.push_back({"n/" + std::to_string(i) + ".t", "", 0});
    for (int i = 0; i < 100; i++)
        again.push_back({"N/" + std::to_string(i) + ".T", "", 0}); // the same names in other letters
    Pak("vtmod/many.pkv", many);
    Pak("vtmod/again.pkv", again);
    Start();
    int count = 0;
    // Called directly, since List would lose the order and the closing null that are checked
    // below.
    char **names = FS_BuildNameList("n", ".t", nullptr, &count, FS_LIST_PURE_PAKS | FS_LIST_ALL_PAKS);
    EXPECT_EQ(count, FS_LIST_MAX_NAMES);
    EXPECT_EQ(names[count], nullptr);
    EXPECT_STREQ(names[0], "0.t"); // many.pkv is searched first; again.pkv's names are all duplicates
    FS_FreeNameList(names);
}

TEST_F(ListingTest, ModListSkipsTheBaseGameAndFoldersWithoutPackages) {
    Pak("coolmod/c.pkv", {{"x", "x", 0}});
    WriteText(base + "/coolmod/description.txt", "The Cool Mod");
    std::filesystem::create_directories(base + "/plainmod/stuff");
    // A .pkvdir folder counts as a package, and mods under the home folder are found as well;
    // plainmod has neither kind of package.
    std::filesystem::create_directories(home + "/dirmod/maps.pkvdir");
    Start();
    char buf[256];
    int n = FS_NameListToBuffer("$MODLIST", "", buf, sizeof(buf));
    // Must stop the test on a wrong count: the loop below reads four strings, a name and a
    // description for each of two mods, and would otherwise run past what was written.
    ASSERT_EQ(n, 2);
    std::vector<std::string> parts;
    for (const char *p = buf; parts.size() < 4; p += strlen(p) + 1)
        parts.push_back(p);
    std::vector<std::pair<std::string, std::string>> mods = {{parts[0], parts[1]}, {parts[2], parts[3]}};
    std::sort(mods.begin(), mods.end());
    EXPECT_EQ(mods[0], (std::pair<std::string, std::string>{"coolmod", "The Cool Mod"}));
    // Without a description.txt the folder name stands in for the description.
    EXPECT_EQ(mods[1], (std::pair<std::string, std::string>{"dirmod", "dirmod"}));
    // With their closing nulls, coolmod needs 8 + 13 = 21 bytes and dirmod 7 + 7 = 14, so neither
    // fits in 12, whichever comes first.
    EXPECT_EQ(FS_BuildModList(buf, 12), 0); // too small for the first
}

TEST_F(ListingTest, NamesToBufferStopBeforeTheFirstThatDoesNotFit) {
    Pak("vtmod/a.pkv", {{"d/aaaa.txt", "", 0}, {"d/bbbb.txt", "", 0}});
    Start();
    char buf[32];
    EXPECT_EQ(FS_NameListToBuffer("d", "txt", buf, sizeof(buf)), 2);
    // Each name takes 8 characters and a null, so two need 18 bytes and 12 hold just one.
    EXPECT_EQ(FS_NameListToBuffer("d", "txt", buf, 12), 1);
}

// Names from a module can be of any length: an over-long folder or extension
// lists nothing instead of overflowing the name being built.
TEST_F(ListingTest, OverLongFolderOrExtensionListsNothing) {
    Pak("vtmod/a.pkv", {{"d/aaaa.txt", "", 0}});
    Start();
    std::string longName(40000, '\'');
    char buf[64];
    EXPECT_EQ(FS_NameListToBuffer(longName.c_str(), "txt", buf, sizeof(buf)), 0);
    EXPECT_EQ(FS_NameListToBuffer("d", longName.c_str(), buf, sizeof(buf)), 0);
    EXPECT_EQ(FS_NameListToBuffer("d", "txt", buf, sizeof(buf)), 1);
}

TEST_F(ListingTest, CommandsPrintThePathFilesAndWhereAFileLives) {
    for (int i = 0; i < 40; i++) {
        char name[32];
        snprintf(name, sizeof(name), "vtmod/p%02d.pkv", i);
        Pak(name, {{"common.txt", std::to_string(i), 0}});
    }
    WriteText(base + "/vtmod/maps/m1.bsp", "");
    Pak("vtmod/zz.pkv", {{"maps/m2.bsp", "", 0}});
    Start();
    std::string which = Run("which common.txt");
    // 40 packages hold the file, but the command reports at most 32 places.
    EXPECT_EQ(std::count(which.begin(), which.end(), '\n'), 32);
    // Later package names are searched first, so p39 is among the reported ones.
    EXPECT_NE(which.find("File \"common.txt\" found in \"" + base + "/vtmod/p39.pkv\""), std::string::npos);
    EXPECT_NE(Run("which maps/m1.bsp").find("File \"maps/m1.bsp\" found at \"" + base + "/vtmod\""), std::string::npos);
    EXPECT_EQ(Run("which nope.txt"), "File not found: \"nope.txt\"\n");
    EXPECT_EQ(Run("which"), "Usage: which <file>\n");
    EXPECT_EQ(Run("fdir *.bsp"), "---------------\nmaps/m1.bsp\nmaps/m2.bsp\n2 files listed\n");
    EXPECT_EQ(Run("fdir"), "usage: fdir <filter>\nexample: fdir *vtdm*.bsp\n");
    std::string dir = Run("dir maps bsp");
    EXPECT_NE(dir.find("Directory of maps bsp\n---------------\n"), std::string::npos);
    EXPECT_NE(dir.find("m2.bsp\n"), std::string::npos);
    EXPECT_EQ(Run("dir"), "usage: dir <directory> [extension]\n");
    std::string path = Run("path");
    // rfind from position 0 matches only at the start, so this checks that zz.pkv heads the path.
    EXPECT_EQ(path.rfind("Current search path:\n" + base + "/vtmod/zz.pkv (1 files)\n", 0), 0u);
    EXPECT_EQ(Run("touchFile"), "Usage: touchFile <file>\n");
    Run("touchFile maps/m2.bsp");
    EXPECT_EQ(PakNamed("zz")->referenced, PAK_REFERENCED);
    EXPECT_EQ(Run("lsof"), "");
}

TEST_F(ListingTest, WhichCompletesFileNamesFromTheSearchPath) {
    Pak("vtmod/a.pkv", {{"maps/unique_name.bsp", "", 0}});
    Start();
    TakeOutput();
    editField_t f;
    Field_Reset(&f);
    Com_sprintf(f.buffer, sizeof(f.buffer), "which maps/uniq");
    f.cursor = (int)strlen(f.buffer);
    Field_CompleteLine(&f);
    EXPECT_NE(std::string(f.buffer).find("which maps/unique_name.bsp"), std::string::npos) << f.buffer;
}

TEST_F(ListingTest, CompletionHandsSortedCleanNames) {
    Pak("vtmod/a.pkv", {{"cfg\\b.cfg", "", 0}, {"cfg/a.cfg", "", 0}});
    Start();
    // Static because a lambda that captures nothing can still reach it; cleared so that a repeated
    // run of the test starts empty.
    static std::vector<std::string> got;
    got.clear();
    FS_CompleteNames("cfg", "cfg", true, [](const char *n) { got.push_back(n); }, 15);
    // The package stores b first, with a backslash and an extension; the callback gets sorted
    // names without either.
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
}

} // namespace
