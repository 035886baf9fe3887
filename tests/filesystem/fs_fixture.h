// Shared set-up for the file-system tests: a temporary base and home root,
// packages made with the zip writer, every printed line captured.
#pragma once

#include "common/common.h"
#include "filesystem/fs_local.h"
#include "zipwriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "../vt_engine_fixture.h"
#include "../vt_tempdir.h"

namespace fs_test {

using vt_test::Captured;
using vt_test::RedirectBuffer;
using vt_test::TakeOutput;
// Gives a file-system test a fresh engine core and a temporary folder tree, with helpers to fill
// the tree and look at the results. SetUp prepares the core and begins capturing printed text but
// does not start the file system: a test writes its files first and then calls Start, which builds
// the search path from them. TearDown ends the capture and deletes the tree.
constexpr auto FlushCapture = vt_test::CaptureFlush;

// The stream is a temporary, closed at the end of its statement, so the text is in the file when
// the call returns. An existing file is replaced.
inline void WriteText(const std::string &path, const std::string &text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A missing file gives an empty string, just as an empty one does.
inline std::string ReadText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Linux only. The count includes the descriptor used to list the folder, so compare two counts and
// do not read one alone.
inline int OpenDescriptors() {
    int n = 0;
    for (auto &e : std::filesystem::directory_iterator("/proc/self/fd"))
        (void)e, n++;
    return n;
}

class FsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Z_StartupSmall();
        Cvar_Startup();
        Cbuf_Reset();
        Cmd_Startup();
        root = VT_TestTempDir("vt_fs");
        ASSERT_NE(root, "");
        base = root + "/base";
        home = root + "/home";
        std::filesystem::create_directories(base + "/vtmod");
        std::filesystem::create_directories(home);
        WriteText(base + "/vtmod/default.cfg", "// defaults\n");
        Cvar_Store("fs_basepath", base.c_str(), true);
        Cvar_Store("fs_homepath", home.c_str(), true);
        // Cleared and redirected last, so the capture holds nothing printed by the set-up above.
        Captured().clear();
        Com_RedirectStart(RedirectBuffer(), 1 << 16, FlushCapture);
    }
    void TearDown() override {
        Com_RedirectStop();
        std::filesystem::remove_all(root);
    }

    // A package under base/<folder>/<name>.
    std::string Pak(const std::string &rel, const std::vector<zipw::Entry> &entries, const zipw::Options &o = {}) {
        std::string path = base + "/" + rel;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        EXPECT_TRUE(zipw::WriteFile(path, zipw::Build(entries, o)));
        return path;
    }
    void Start(int feed = 0) { FS_Startup(feed); }

    // The text of a game file as FS_ReadFile gives it, or "<missing>".
    static std::string Read(const char *name) {
        void *buf = nullptr;
        int len = FS_ReadFile(name, &buf);
        if (len < 0)
            return "<missing>";
        // Built from the length, so zero bytes inside a file are kept.
        std::string s((const char *)buf, (size_t)len);
        FS_FreeFile(buf);
        return s;
    }
    // Gives the first match in search order, or null.
    static loadedPak_t *PakNamed(const char *baseName) {
        for (searchPathEntry_t *s = fs_searchPaths; s; s = s->next)
            if (s->pack && !strcmp(s->pack->baseName, baseName))
                return s->pack;
        return nullptr;
    }
    // The search path as "pak:<base>" and "dir:<folder>" items.
    static std::vector<std::string> Order() {
        std::vector<std::string> out;
        // An entry without a package is a folder, so s->dir is followed only then.
        for (searchPathEntry_t *s = fs_searchPaths; s; s = s->next)
            out.push_back(s->pack ? "pak:" + std::string(s->pack->baseName) : "dir:" + std::string(s->dir->gameDir));
        return out;
    }

    std::string root, base, home;
};

} // namespace fs_test
