// The client modules' own folder: what they write lands there and their own reads find it, the engine's
// reads and listings never do, and each module's folder has a size budget.
#include "fs_fixture.h"

using namespace fs_test;

namespace {

class ModuleFolderTest : public FsTest {
  protected:
    void SetUp() override {
        FsTest::SetUp();
        Pak("vtmod/p.pkv", {{"gfx/2d/crosshair1.tga", "packaged", 8}});
        WriteText(base + "/vtmod/ui/menu.txt", "menu");
        Start();
        TakeOutput();
    }
    void TearDown() override {
        for (int owner : {FS_OWNER_GAME, FS_OWNER_CGAME, FS_OWNER_UI})
            FS_ModuleCloseAll(owner);
        FsTest::TearDown();
    }
    // The module's write: the open's result, then the bytes the write took.
    static std::pair<int, int> Put(int owner, const char *name, const std::string &bytes, int mode = FS_MODE_WRITE) {
        fsHandle_t h = 0;
        int opened = FS_ModuleOpen(name, &h, mode, owner);
        if (!h)
            return {opened, 0};
        int written = FS_ModuleWrite(bytes.data(), (int)bytes.size(), h, owner);
        FS_ModuleClose(h, owner);
        return {opened, written};
    }
    // What the module reads back through its own calls, or "<missing>".
    static std::string Get(int owner, const char *name) {
        fsHandle_t h = 0;
        int length = FS_ModuleOpen(name, &h, FS_MODE_READ, owner);
        if (!h)
            return "<missing>";
        std::string bytes((size_t)length, '\0');
        FS_ModuleRead(bytes.data(), length, h, owner);
        FS_ModuleClose(h, owner);
        return bytes;
    }
    std::string Folder(const char *module) const { return home + "/vtmod/modfiles/" + module + "/"; }
};

} // namespace

TEST_F(ModuleFolderTest, AModulesFilesAreReadOnlyByItsOwnCalls) {
    EXPECT_EQ(Put(FS_OWNER_UI, "gfx/2d/crosshair1.tga", "planted"), std::make_pair(0, 7));
    EXPECT_EQ(Put(FS_OWNER_UI, "save/state.dat", "state v1"), std::make_pair(0, 8));
    EXPECT_EQ(Put(FS_OWNER_UI, "log.txt", "a", FS_MODE_APPEND), std::make_pair(0, 1));
    EXPECT_EQ(Put(FS_OWNER_UI, "log.txt", "b", FS_MODE_APPEND_SYNC), std::make_pair(0, 1));
    EXPECT_EQ(ReadText(Folder("ui") + "gfx/2d/crosshair1.tga"), "planted");
    EXPECT_EQ(ReadText(Folder("ui") + "log.txt"), "ab");
    EXPECT_FALSE(std::filesystem::exists(home + "/vtmod/gfx/2d/crosshair1.tga"));

    // The module reads back its own files first, and content it did not write as before.
    EXPECT_EQ(Get(FS_OWNER_UI, "gfx/2d/crosshair1.tga"), "planted");
    EXPECT_EQ(Get(FS_OWNER_UI, "save/state.dat"), "state v1");
    EXPECT_EQ(FS_ModuleOpen("save/state.dat", nullptr, FS_MODE_READ, FS_OWNER_UI), 8);
    EXPECT_EQ(Get(FS_OWNER_UI, "ui/menu.txt"), "menu");
    // Nobody else does: not the engine, not another module, by either name.
    for (const char *name : {"save/state.dat", "modfiles/ui/save/state.dat", "MODFILES/ui/save/state.dat",
                             "/modfiles/ui/save/state.dat"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Read(name), "<missing>");
        EXPECT_EQ(FS_FOpenFileRead(name, nullptr, false), -1);
        EXPECT_EQ(Get(FS_OWNER_CGAME, name), "<missing>");
        EXPECT_EQ(Get(FS_OWNER_GAME, name), "<missing>");
    }
    EXPECT_EQ(Read("gfx/2d/crosshair1.tga"), "packaged");
    int count = 0;
    char **names = FS_BuildNameList("modfiles/ui", "", nullptr, &count, FS_LIST_DIRS);
    EXPECT_EQ(count, 0);
    FS_FreeNameList(names);
    names = FS_BuildNameList("", "", "*crosshair*", &count, FS_LIST_DIRS | FS_LIST_ALL_PAKS);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(names[0], "gfx/2d/crosshair1.tga");
    FS_FreeNameList(names);
    EXPECT_EQ(TakeOutput(), "");
}

// Bytes and files both count: existing files at the module's start, each new file's entry, truncation
// giving back what a file held. Past the budget, the open or the write is refused with one warning.
TEST_F(ModuleFolderTest, EachModulesFolderHasASizeBudget) {
    const int64_t budget = FS_MODULE_FOLDER_BUDGET;
    WriteText(Folder("ui") + "big.bin", std::string((size_t)(budget - 4096 - 100), 'x'));
    const std::string twoMegs(2 << 20, 'y');
    EXPECT_EQ(Put(FS_OWNER_UI, "new.txt", "n"), std::make_pair(-1, 0)) << "a new file's entry does not fit";
    std::string said = TakeOutput();
    EXPECT_NE(said.find("the user interface's files (modfiles/ui) reached their budget of 16 MB: refused its write "
                        "of \"new.txt\""),
              std::string::npos)
        << said;
    EXPECT_EQ(Put(FS_OWNER_UI, "big.bin", std::string(50, 'z'), FS_MODE_APPEND), std::make_pair(0, 50));
    EXPECT_EQ(Put(FS_OWNER_UI, "big.bin", std::string(200, 'z'), FS_MODE_APPEND), std::make_pair(0, 0));
    EXPECT_EQ(TakeOutput(), "") << "said once";
    EXPECT_EQ(std::filesystem::file_size(Folder("ui") + "big.bin"), (uintmax_t)(budget - 4096 - 50));
    // The other module's folder is its own budget.
    EXPECT_EQ(Put(FS_OWNER_CGAME, "two.bin", twoMegs), std::make_pair(0, (int)twoMegs.size()));
    // Rewriting the file gives its bytes back.
    EXPECT_EQ(Put(FS_OWNER_UI, "big.bin", "small"), std::make_pair(0, 5));
    EXPECT_EQ(Put(FS_OWNER_UI, "two.bin", twoMegs), std::make_pair(0, (int)twoMegs.size()));
    // A module started again counts what the folder holds then.
    FS_ModuleCloseAll(FS_OWNER_UI);
    std::filesystem::remove(Folder("ui") + "two.bin");
    WriteText(Folder("ui") + "big.bin", std::string((size_t)(budget - (1 << 20)), 'x'));
    EXPECT_EQ(Put(FS_OWNER_UI, "three.bin", twoMegs), std::make_pair(0, 0));
    EXPECT_NE(TakeOutput().find("reached their budget"), std::string::npos) << "said again in a new life";
}
