// What the download tests share: the line a loading client prints, files read whole, and the map's package.
#pragma once

#include <gtest/gtest.h>

#include "server_process.h"
#include "zipwriter.h"
#include "../../vt_testfiles.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace dltest {

inline const char *const LOADING = "CL_InitCGame:";

inline bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The map inside a package named after it, with noise so that it takes many blocks.
inline std::string MapPackage(size_t noiseBytes, unsigned seed) {
    std::mt19937 rng(seed);
    std::string noise(noiseBytes, '\0');
    for (char &c : noise)
        c = (char)(rng() & 0xFF);
    std::string bsp = VT_ReadFile(std::string(SV_CONTENT_DIR) + "/vtmod/maps/svtest.bsp");
    EXPECT_FALSE(bsp.empty());
    return zipw::Build({zipw::Entry("maps/svtest.bsp", bsp, 0), zipw::Entry("noise.bin", noise, 0)});
}

inline std::string Address(const serverProcess_t &sp) { return "127.0.0.1:" + std::to_string(sp.port); }

// A server on 127.0.0.1 with `home` as its home, offering the packages its clients need to every client
// that asks, at full speed: sv_pure as given, then the extra settings.
inline bool StartDownloadServer(serverProcess_t *sp, const std::string &home, const char *pure,
                                const std::vector<std::string> &extra = {}) {
    std::vector<std::string> args = {"+set", "fs_homepath", home, "+set", "sv_noReferencedPaks", "0", "+set",
                                     "sv_allowDownload", "1", "+set", "sv_dlRate", "0", "+set", "sv_pure", pure};
    args.insert(args.end(), extra.begin(), extra.end());
    return SP_Start(sp, "127.0.0.1", args);
}

// An install whose only copy of the server's map will be the one downloaded. Its native client game
// (vm_cgame 0) loads the map's collision, so a map that is not there ends the connection.
inline std::string BaseWithoutTheMap() {
    std::string base = VT_TestTempDir("vt-e2e-nomap");
    EXPECT_FALSE(base.empty());
    std::filesystem::create_directories(base + "/vtmod");
    for (const char *f : {"default.cfg", "vtclient.pkv", "vantrix_tdg_opengl_x86_64.so", "cgamex86_64.so"})
        std::filesystem::create_symlink(std::string(SV_CONTENT_DIR) + "/vtmod/" + f, base + "/vtmod/" + f);
    return base;
}

} // namespace dltest
