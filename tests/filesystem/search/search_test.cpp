// Search-path order, game folders, the pure reorder and the path helpers.
#include "fs_fixture.h"
#include "shell/sh_public.h"

#include <algorithm>

using namespace fs_test;

namespace {

// Checks which of several packages and folders answers a read. Tests lay out small trees under the
// base and home roots, call Start, then compare Order(), which lists the search path from the
// front, and Read(), which gives the text served or "<missing>". Packages are picked up at start,
// so files must be in place before Start and a change on disk needs another one. Server lists act
// on the running search path and stay in force until they are replaced. The last tests cover path
// comparison, joining, unsafe names and the fatal exits.
class SearchTest : public FsTest {
  protected:
    // The counterpart of Read for files that are to run as commands. A negative length means the
    // script was refused or not found and leaves no buffer to free; otherwise the text is copied
    // by its length before FS_FreeFile releases it.
    static std::string ReadScript(const char *name) {
        void *buf = nullptr;
        int len = FS_ReadScript(name, &buf);
        if (len < 0)
            return "<missing>";
        std::string s((const char *)buf, (size_t)len);
        FS_FreeFile(buf);
        return s;
    }
};

TEST_F(SearchTest, LaterNamesWinWithinAFolderAndUnderscoreSortsAfterLetters) {
    // Each package stores its own name in shared.txt, so the text read tells which package won.
    for (const char *name : {"pak0", "pak1", "zz", "ab", "a_b"})
        Pak(std::string("vtmod/") + name + ".pkv", {{"shared.txt", name, 0}, {std::string(name) + ".only", "x", 0}});
    Start();
    EXPECT_EQ(Read("shared.txt"), "zz");
    std::vector<std::string> order = Order();
    std::vector<std::string> packs(order.begin(), order.begin() + 5);
    // The front of the path is the last name in sort order. Letters compare as capitals, so "_"
    // (95) comes after "B" (66), which puts a_b ahead of ab; by plain character codes "b" (98)
    // would come after it.
    EXPECT_EQ(packs, (std::vector<std::string>{"pak:zz", "pak:pak1", "pak:pak0", "pak:a_b", "pak:ab"}));
    std::filesystem::remove(base + "/vtmod/zz.pkv");
    Start();
    EXPECT_EQ(Read("shared.txt"), "pak1");
}

TEST_F(SearchTest, APackageFolderBesideItsPackageIsSearchedFirst) {
    Pak("vtmod/maps.pkv", {{"maps/x.txt", "from pkv", 0}});
    // "maps.pkvdir" sorts after "maps.pkv", and the later name is searched first.
    WriteText(base + "/vtmod/maps.pkvdir/maps/x.txt", "from pkvdir");
    WriteText(base + "/vtmod/maps/x.txt", "from folder");
    // A folder without the ".pkvdir" ending is not put on the search path, so its files stay out
    // of reach under this name.
    WriteText(base + "/vtmod/notpak/maps/x.txt", "ignored folder");
    Start();
    EXPECT_EQ(Read("maps/x.txt"), "from pkvdir");
    // The vtmod and download folders appear twice because each of the two roots adds its own pair.
    EXPECT_EQ(Order(), (std::vector<std::string>{"dir:maps.pkvdir", "pak:maps", "dir:vtmod", "dir:download",
                                                 "dir:vtmod", "dir:download"}));
    EXPECT_EQ(fs_pakDirCount, 1);
}

TEST_F(SearchTest, DefaultOrderPutsHomePackagesFirstAndDirectoriesLast) {
    Pak("vtmod/base.pkv", {{"a.txt", "base pak", 0}});
    Pak("vtmod/download/dl.pkv", {{"b.txt", "base download", 0}});
    std::string h = home + "/vtmod/home.pkv";
    std::filesystem::create_directories(home + "/vtmod/download");
    zipw::WriteFile(h, zipw::Build({{"a.txt", "home pak", 0}}));
    zipw::WriteFile(home + "/vtmod/download/hdl.pkv", zipw::Build({{"b.txt", "home download", 0}}));
    WriteText(home + "/vtmod/a.txt", "home folder");
    Start();
    // Packages of both roots stand ahead of the directories, so a loose file cannot replace a
    // packaged one here. Within a root the game folder comes before its download folder.
    EXPECT_EQ(Order(), (std::vector<std::string>{"pak:home", "pak:hdl", "pak:base", "pak:dl", "dir:vtmod",
                                                 "dir:download", "dir:vtmod", "dir:download"}));
    EXPECT_EQ(Read("a.txt"), "home pak");
    // Downloads serve only a server that references them, and then in the same order.
    EXPECT_EQ(Read("b.txt"), "<missing>");
    std::string sums = std::to_string(PakNamed("hdl")->checksum) + " " + std::to_string(PakNamed("dl")->checksum);
    FS_StoreServerReferences(sums.c_str(), "download/hdl download/dl");
    EXPECT_EQ(Read("b.txt"), "home download");
    FS_StoreServerReferences("", "");
    EXPECT_STREQ(fs_gameDir, "vtmod");
    EXPECT_EQ(fs_packCount, 4);
    // The index counts from 0 in loading order: dl 0, base 1, hdl 2, home 3. This is the reverse
    // of the search order, since what is loaded later is searched earlier.
    EXPECT_EQ(PakNamed("home")->loadIndex, 3); // base root first: dl, base, then hdl, home
    // A download belongs to the folder "download" rather than vtmod, which is why servers and the
    // checks below name it "download/dl".
    EXPECT_STREQ(PakNamed("dl")->gameFolder, "download");
}

// A package a server sent stays that server's: nothing of it is read at start-up, in a local game or for
// another server, no script that runs as commands ever (a ".cfg" it holds is data for the modules at most),
// bytecode only for a pure server that lists it; the download folder's own directories serve nothing. A
// server that names no packages (not pure, at its defaults) running the map the package holds is served
// its map data.
TEST_F(SearchTest, DownloadedPackagesServeOnlyTheServerThatListsThem) {
    Pak("vtmod/base.pkv", {{"vm/ui.vvm", "base ui", 0}, {"maps/base.bsp", "base map", 0}});
    std::filesystem::create_directories(home + "/vtmod/download");
    // The package carries a bait for each rule: scripts with the names read at start-up, a module
    // that base.pkv also has, a map, and a ".cfg" that is plain model data.
    zipw::WriteFile(home + "/vtmod/download/dl.pkv", zipw::Build({{"default.cfg", "quit", 0},
                                                                  {"autoexec.cfg", "quit", 0},
                                                                  {"vm/ui.vvm", "dl ui", 0},
                                                                  {"maps/dl.bsp", "dl map", 0},
                                                                  {"models/p/animation.cfg", "anim", 0}}));
    WriteText(home + "/vtmod/download/loose.txt", "loose");
    WriteText(home + "/vtmod/download/evil.pkvdir/maps/dir.bsp", "pkvdir map");
    Start();
    const std::string dl = std::to_string(PakNamed("dl")->checksum);
    // The download comes first in this list, so under a pure server its module is found before the
    // one in base.pkv.
    const std::string both = dl + " " + std::to_string(PakNamed("base")->checksum);
    const std::string other = std::to_string(PakNamed("base")->checksum);
    // The first four values are what the server or demo announces; map and ui are the texts that
    // reads of the map and the module must then give.
    struct serverCase_t {
        const char *what;
        std::string pure, references, demo;
        const char *serverMap, *map, *ui;
    };
    // The map name alone can open the package only when the server lists nothing. "DL" matches
    // maps/dl.bsp whatever its case, while "../maps/dl" is refused although it would lead to the
    // same file.
    const serverCase_t cases[] = {
        {"no server", "", "", "", "", "<missing>", "base ui"},
        {"a server that references it", "", dl, "", "base", "dl map", "base ui"},
        {"a server that does not", "", other, "", "base", "<missing>", "base ui"},
        {"a pure server that lists it first", both, both, "", "base", "dl map", "dl ui"},
        {"a pure server without it", other, other, "", "base", "<missing>", "base ui"},
        {"a demo whose server referenced it", "", "", dl, "base", "dl map", "base ui"},
        {"a server naming none running its map", "", "", "", "DL", "dl map", "base ui"},
        {"a server naming none running another map", "", "", "", "base", "<missing>", "base ui"},
        {"a pure server running its map without it", other, other, "", "dl", "<missing>", "base ui"},
        {"a map name that climbs out of the maps", "", "", "", "../maps/dl", "<missing>", "base ui"},
    };
    for (const serverCase_t &c : cases) {
        SCOPED_TRACE(c.what);
        // All four stores are called for each case, with empty strings too, so nothing of the case
        // before stays in force. The reorder comes last because it works from what they stored.
        FS_StoreServerPureList(c.pure.c_str(), "");
        FS_StoreServerReferences(c.references.c_str(), "");
        FS_StoreDemoReferences(c.demo.c_str());
        FS_StoreServerMap(c.serverMap);
        FS_ReorderPure();
        const bool serves = !strcmp(c.map, "dl map");
        EXPECT_EQ(Read("maps/dl.bsp"), c.map);
        EXPECT_EQ(Read("vm/ui.vvm"), c.ui);
        // The same file is readable as data while the package serves, yet ReadScript refuses it
        // two lines further down in every case.
        EXPECT_EQ(Read("models/p/animation.cfg"), serves ? "anim" : "<missing>");
        // The text is that of the default.cfg in the base folder, never the "quit" of the
        // download.
        EXPECT_EQ(ReadScript("default.cfg"), "// defaults\n");
        EXPECT_EQ(ReadScript("models/p/animation.cfg"), "<missing>");
        EXPECT_EQ(Read("autoexec.cfg"), "<missing>");
        EXPECT_EQ(Read("loose.txt"), "<missing>");
        EXPECT_EQ(Read("maps/dir.bsp"), "<missing>");
        // Listing must agree with reading: a map that cannot be read must not show up in the names
        // either, and a served one shows up once.
        int count = 0;
        char **names = FS_NameList("maps", ".bsp", &count);
        // Copied before the list is freed, as the count below still needs the names.
        std::vector<std::string> listed(names, names + count);
        FS_FreeNameList(names);
        EXPECT_EQ(std::count(listed.begin(), listed.end(), "dl.bsp"), serves ? 1 : 0);
    }
    FS_StoreServerPureList("", "");
    FS_StoreServerReferences("", "");
    FS_StoreDemoReferences("");
    FS_StoreServerMap("");
    // A download holds what no served package does: "dlmap" and "map" can say so.
    char pak[256] = "";
    EXPECT_FALSE(FS_LocateInPak("maps/dl.bsp", nullptr, pak, sizeof(pak)));
    EXPECT_TRUE(FS_LocateInAnyPak("maps/dl.bsp", pak, sizeof(pak)));
    EXPECT_STREQ(pak, "download/dl");
    // The answer is the full path of the package on disk. It is null both for a map in an
    // installed package and for one that no package holds.
    EXPECT_STREQ(FS_DownloadHolding("maps/dl.bsp"), (home + "/vtmod/download/dl.pkv").c_str());
    EXPECT_EQ(FS_DownloadHolding("maps/base.bsp"), nullptr);
    EXPECT_EQ(FS_DownloadHolding("maps/none.bsp"), nullptr);
    // What a server announces holds only what it reads itself.
    EXPECT_EQ(std::string(FS_LoadedChecksumString(nullptr)), std::to_string(PakNamed("base")->checksum));
    // Libraries are found beside the download folder, never inside it.
    WriteText(home + "/vtmod/download/lib_x86_64.so", "not loaded");
    WriteText(home + "/vtmod/beside_x86_64.so", "not loaded");
    EXPECT_FALSE(FS_LibraryPresent("download/lib_x86_64.so"));
    EXPECT_TRUE(FS_LibraryPresent("beside_x86_64.so"));
}

// Where a read was served from: what the player installed (packages, package folders and loose files of the
// base and home game folders), or a package of the download folder. Any other open, or a miss after a hit,
// leaves nothing to go by.
TEST_F(SearchTest, AReadSaysWhetherTheInstallationOrTheDownloadFolderServedIt) {
    Pak("vtmod/base.pkv", {{"base.txt", "base pak", 0}});
    WriteText(base + "/vtmod/tools.pkvdir/pkvdir.txt", "pkvdir");
    WriteText(base + "/vtmod/loose.txt", "base loose");
    std::filesystem::create_directories(home + "/vtmod/download");
    zipw::WriteFile(home + "/vtmod/home.pkv", zipw::Build({{"home.txt", "home pak", 0}}));
    WriteText(home + "/vtmod/homeloose.txt", "home loose");
    zipw::WriteFile(home + "/vtmod/download/dl.pkv", zipw::Build({{"maps/dl.bsp", "dl map", 0}}));
    Start();
    const std::string dl = std::to_string(PakNamed("dl")->checksum);
    // Without this reference the download would not serve its map, and the FS_FROM_DOWNLOAD row
    // would miss.
    FS_StoreServerReferences(dl.c_str(), "");
    const struct {
        const char *name, *text;
        fsReadFrom_t from;
    } cases[] = {
        {"base.txt", "base pak", FS_FROM_INSTALL},   {"pkvdir.txt", "pkvdir", FS_FROM_INSTALL},
        {"loose.txt", "base loose", FS_FROM_INSTALL}, {"home.txt", "home pak", FS_FROM_INSTALL},
        {"homeloose.txt", "home loose", FS_FROM_INSTALL}, {"maps/dl.bsp", "dl map", FS_FROM_DOWNLOAD},
        {"missing.txt", "<missing>", FS_FROM_UNKNOWN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read("base.txt"), "base pak"); // a hit before each, which must not linger
        EXPECT_EQ(Read(c.name), c.text);
        EXPECT_EQ(fs_lastReadFrom, c.from);
    }
    // Leaves FS_FROM_INSTALL behind, so the FS_FROM_UNKNOWN below can only come from the open that
    // follows. That open succeeds, but it is not one of the reads that record their source.
    EXPECT_EQ(Read("base.txt"), "base pak");
    fsHandle_t h = 0;
    ASSERT_GE(FS_Home_FOpenFileRead("homeloose.txt", &h), 0);
    EXPECT_EQ(fs_lastReadFrom, FS_FROM_UNKNOWN);
    FS_CloseHandle(h);
    FS_StoreServerReferences("", "");
}

// The home path is the base path in capitals. Taken as the same root it gives one package and two
// folders, 3 entries; as a second root it would add two more folders.
TEST_F(SearchTest, HomeEqualToBaseButForCaseIsAddedOnce) {
    std::string upper = base;
    for (char &c : upper)
        c = (char)toupper((unsigned char)c);
    Cvar_Store("fs_homepath", upper.c_str(), true);
    Pak("vtmod/one.pkv", {{"a.txt", "a", 0}});
    Start();
    EXPECT_EQ(Order().size(), 3u);
}

TEST_F(SearchTest, ModFolderComesFirstAndBaseNameInCapitalsIsTheBaseGame) {
    Pak("vtmod/base.pkv", {{"a.txt", "base", 0}});
    Pak("mymod/mod.pkv", {{"a.txt", "mod", 0}});
    Cvar_Get("fs_game", "vtmod", 0);
    Cvar_Store("fs_game", "mymod", true);
    Start();
    EXPECT_EQ(Read("a.txt"), "mod");
    EXPECT_STREQ(fs_gameDir, "mymod");
    EXPECT_STREQ(FS_ActiveGameFolder(), "mymod");
    // A name that differs from the base game only by case selects the base game, and the variable
    // is rewritten in the base game's own spelling. The mod package then leaves the search path.
    Cvar_Store("fs_game", "VTMOD", true);
    Start();
    EXPECT_STREQ(Cvar_StringValue("fs_game"), "vtmod");
    EXPECT_EQ(Read("a.txt"), "base");
    EXPECT_EQ(Order().size(), 5u); // one package, two folders of each root
}

TEST_F(SearchTest, PureListLeadsInServerOrderAndHidesPackageFolders) {
    for (const char *name : {"a", "b", "c"})
        Pak(std::string("vtmod/") + name + ".pkv", {{"f.txt", name, 0}});
    Pak("vtmod/d.pkv", {{"f.txt", "c", 0}}); // the same CRCs as c: the same checksum
    WriteText(base + "/vtmod/e.pkvdir/f.txt", "pkvdir");
    Start();
    int32_t a = PakNamed("a")->checksum, c = PakNamed("c")->checksum;
    ASSERT_EQ(c, PakNamed("d")->checksum);
    // The checksum of c stands twice because d has the same one; the list cannot tell the two
    // packages apart.
    std::string list = std::to_string(a) + " " + std::to_string(c) + " " + std::to_string(c);
    FS_StoreServerPureList(list.c_str(), "");
    // Without a restart the package folder keeps its place at the front, but its policy is
    // switched to denied, so position alone does not decide what is read.
    EXPECT_EQ(Order()[0], "dir:e.pkvdir");
    EXPECT_EQ(fs_searchPaths->policy, SEARCH_DIR_DENIED);
    Start();
    // ".pkvdir" folders are not even listed under a pure list; c and d both move up.
    EXPECT_EQ(Order(), (std::vector<std::string>{"pak:a", "pak:d", "pak:c", "pak:b", "dir:vtmod", "dir:download",
                                                 "dir:vtmod", "dir:download"}));
    EXPECT_TRUE(fs_reorderDone);
    // Without the pure list the text would be "pkvdir", as that folder sorts last and is searched
    // first.
    EXPECT_EQ(Read("f.txt"), "a");
}

TEST_F(SearchTest, PathOrderAndComparisonRules) {
    // Inside this test the name Order means this row type and hides the Order() function that
    // other tests call.
    struct Order {
        const char *a, *b;
        int want;
    } orders[] = {
        {"ab", "a_b", -1}, {"a_b", "ab", 1}, {"maps.pkv", "maps.pkvdir", -1}, {"A", "a", 0},
        {"a\\b", "a/b", 0}, {"a:b", "a/b", 0}, {"a", "ab", -1},          {"Z", "[", -1},
    };
    for (const Order &o : orders)
        EXPECT_EQ(FS_PathOrder(o.a, o.b), o.want) << o.a << " vs " << o.b;
    // Here 1 means different and says nothing about order, unlike the result of FS_PathOrder.
    struct Same {
        const char *a, *b;
        int want;
    } same[] = {{"Maps/X.bsp", "maps/x.BSP", 0}, {"maps\\x", "maps/x", 0}, {"maps:x", "maps/x", 0},
                {"maps/x", "maps/xy", 1},       {"_", "[", 1}};
    for (const Same &s : same)
        EXPECT_EQ(FS_ComparePaths(s.a, s.b), s.want) << s.a << " vs " << s.b;
    // The strings are literals, so sorting may move the pointers but must not write to the
    // characters.
    char *names[] = {(char *)"zz.pkv", (char *)"a_b.pkv", (char *)"pak1.pkv", (char *)"ab.pkv"};
    FS_SortPaths(names, 4);
    EXPECT_STREQ(names[0], "ab.pkv");
    EXPECT_STREQ(names[1], "a_b.pkv");
    EXPECT_STREQ(names[3], "zz.pkv");
}

TEST_F(SearchTest, JoinedPathsUseTwoBuffersAndTheGameFolderByDefault) {
    Start();
    const char *a = FS_JoinOSPath("/r\\oot", "mod", "dir\\file.txt");
    // A second call made while the first result is still in use; a must keep its text. The null
    // folder is replaced by the current game folder, vtmod.
    const char *b = FS_JoinOSPath("/r", nullptr, "x");
    EXPECT_STREQ(a, "/r\\oot/mod/dir/file.txt"); // the root is kept as given
    EXPECT_STREQ(b, "/r/vtmod/x");
    // With no file name the path ends at the folder, without a slash behind it.
    EXPECT_STREQ(FS_JoinOSPath("/r", "f", nullptr), "/r/f");
    EXPECT_STREQ(FS_HomeOrBasePath(), home.c_str());
}

TEST_F(SearchTest, GameFolderNamesAndUnsafePaths) {
    for (const char *bad : {".", "..", "a/b", "a\\b"})
        EXPECT_TRUE(FS_BadGameDirName(bad)) << bad;
    EXPECT_FALSE(FS_BadGameDirName("mymod"));
    // A colon separates path parts just like a slash, so "a:..:b" climbs and "c::x" has an empty
    // part.
    for (const char *bad : {"../x", "a/../../x", "..\\x", "a\\..", "/etc/passwd", "\\x", "c::x", "a:..:b", ".."})
        EXPECT_TRUE(FS_GamePathUnsafe(bad)) << bad;
    // Two dots are refused only as a whole path part, so "a..b" and "..." are ordinary names.
    for (const char *ok : {"maps/x.bsp", "a..b/c", "...", "x/.hidden"})
        EXPECT_FALSE(FS_GamePathUnsafe(ok)) << ok;
    EXPECT_TRUE(FS_GamePathUnsafe(std::string(40000, 'a').c_str())); // would not fit any path buffer
}

TEST_F(SearchTest, LibrariesLoadOnlyFromPlainFolders) {
    Shell_InstallHooks(); // which paths may be loaded, as the program answers it
    Start();
    EXPECT_EQ(FS_FindAndLoadLibrary("vtmod/none_x86_64.so"), nullptr);
    EXPECT_EQ(FS_FindAndLoadLibrary("../../etc/evil.so"), nullptr);
}

TEST_F(SearchTest, CallsBeforeStartAreFatal) {
    // The call runs in a child process, because it ends the program; the test itself goes on.
    // SetUp has not started the filesystem, which is the state needed here.
    EXPECT_EXIT(FS_FOpenFileRead("x", nullptr, false), ::testing::ExitedWithCode(1),
                "Filesystem call made without initialization");
}

TEST_F(SearchTest, EmptyBaseGameIsFatal) {
    Cvar_Get("fs_basegame", "", 0);
    Cvar_Store("fs_basegame", "", true);
    EXPECT_EXIT(Start(), ::testing::ExitedWithCode(1), "fs_basegame is not set");
}

} // namespace
