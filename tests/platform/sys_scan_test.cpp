// Directory listings: extensions, wildcards, subdirectories, filtered trees.
#include "../shell/shell_fixture.h"

#include "platform/sys_public.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Listing(const std::string &dir, const char *extension, const char *filter,
                                 bool subdirectories = false) {
    int count = -1;
    char **list = Sys_ScanDirectory(dir.c_str(), extension, filter, &count, subdirectories);
    std::vector<std::string> names;
    for (int i = 0; list && list[i]; i++)
        names.push_back(list[i]);
    EXPECT_EQ((int)names.size(), count);
    EXPECT_EQ(list == nullptr, count == 0);
    Sys_ReleaseFileList(list);
    return names;
}

void Touch(const std::string &path, const std::string &body = "x") {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << body;
}

std::string MakeTree() {
    std::string root = VT_MakeTempDir();
    for (const char *name : {"a.cfg", "B.CFG", "cfg", "a.cfgx", "a.cog", "top.txt", "maps/a.bsp", "maps/sub/b.bsp"})
        Touch(root + "/" + name);
    fs::create_directories(root + "/sub");
    return root;
}

} // namespace

TEST(ScanDirectory, ExtensionsWildcardsAndSubdirectories) {
    VT_StartEngine("+set dedicated 1");
    std::string root = MakeTree();
    // The descending order compares within the shorter name only, so a name
    // that begins another may stand on either side of it.
    auto descending = [](const std::vector<std::string> &names) {
        for (size_t i = 0; i + 1 < names.size(); i++) {
            const std::string &a = names[i], &b = names[i + 1];
            size_t n = std::min(a.size(), b.size());
            for (size_t k = 0; k < n; k++) {
                if (a[k] != b[k]) {
                    if ((signed char)b[k] > (signed char)a[k])
                        return false;
                    break;
                }
            }
        }
        return true;
    };
    auto asSet = [](const std::vector<std::string> &v) { return std::set<std::string>(v.begin(), v.end()); };
    // Plain extensions ignore case and need the whole extension; sorted by name.
    EXPECT_EQ(Listing(root, ".cfg", nullptr), (std::vector<std::string>{"B.CFG", "a.cfg"}));
    EXPECT_EQ(Listing(root, "cfgx", nullptr), std::vector<std::string>{"a.cfgx"});
    // A pattern without its own '.' is matched after the name's last '.'.
    EXPECT_EQ(Listing(root, ".c?g", nullptr), (std::vector<std::string>{"B.CFG", "a.cfg", "a.cog"}));
    // Subdirectories, "." and ".." included, in descending byte order.
    std::vector<std::string> dirs = Listing(root, "/", nullptr);
    EXPECT_EQ(asSet(dirs), (std::set<std::string>{"sub", "maps", "..", "."}));
    EXPECT_TRUE(descending(dirs));
    EXPECT_EQ(dirs[0], "sub");
    // Every file and no directory, in descending byte order.
    for (const char *none : {"", (const char *)nullptr}) {
        std::vector<std::string> files = Listing(root, none, nullptr);
        EXPECT_EQ(asSet(files), (std::set<std::string>{"top.txt", "cfg", "a.cog", "a.cfgx", "a.cfg", "B.CFG"}));
        EXPECT_TRUE(descending(files));
        EXPECT_EQ(files.front(), "top.txt");
        EXPECT_EQ(files.back(), "B.CFG");
    }

    // A pattern with a '.' of its own is matched against the whole name.
    std::vector<std::string> wild = Listing(root, "*.c?g", nullptr);
    EXPECT_TRUE(std::count(wild.begin(), wild.end(), "a.cfg") && std::count(wild.begin(), wild.end(), "a.cog"));
    EXPECT_FALSE(std::count(wild.begin(), wild.end(), "cfg") || std::count(wild.begin(), wild.end(), "a.cfgx"));

    EXPECT_TRUE(Listing(root + "/nowhere", ".cfg", nullptr).empty());
    EXPECT_TRUE(Listing(root, ".wav", nullptr).empty());
}

TEST(ScanDirectory, FilteredListingsRecurseWithRelativeNames) {
    VT_StartEngine("+set dedicated 1");
    std::string root = MakeTree();
    std::vector<std::string> maps = Listing(root, nullptr, "maps/*");
    std::set<std::string> got(maps.begin(), maps.end());
    EXPECT_EQ(got, (std::set<std::string>{"maps/a.bsp", "maps/sub", "maps/sub/b.bsp"}));
    EXPECT_EQ(Listing(root, nullptr, "top.*"), std::vector<std::string>{"top.txt"});

    // A symbolic link back up the tree is listed but not followed.
    fs::create_directory_symlink(root, root + "/maps/loop");
    std::vector<std::string> looped = Listing(root, nullptr, "*");
    EXPECT_TRUE(std::count(looped.begin(), looped.end(), "maps/loop"));
    EXPECT_LT(looped.size(), 20u);
}

