// A map that cannot be loaded: the refusal gives every temporary block back in order.
#include "sv_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

using svtest::ServerTest;

namespace {

// A file that cannot be opened gives an empty vector, not an error, so the caller has to check the
// size.
std::vector<char> ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes in the machine's byte order without a bounds check: at + 4 must not exceed the vector's
// size.
void Put32(std::vector<char> &b, size_t at, int32_t v) { memcpy(&b[at], &v, 4); }

} // namespace

TEST_F(ServerTest, ARefusedMapFreesItsTemporaryBlocksInOrder) {
    const std::vector<char> good = ReadBytes(SV_CONTENT_DIR "/vtmod/maps/svtest.bsp");
    // Keeps the patches below, which reach byte 47 at most, inside the file and makes the cut to
    // 100 bytes a real one.
    ASSERT_GT(good.size(), 200u);
    struct Case {
        const char *what;
        // Lump entries start at byte 8, 8 bytes each, with the length in the second half: lump 3's
        // is at 8 + 24 + 4 = 36.
        void (*spoil)(std::vector<char> &);
    } cases[] = {
        {"version", [](std::vector<char> &b) { Put32(b, 4, 45); }},
        {"truncated header", [](std::vector<char> &b) { b.resize(100); }},
        {"lump past the end", [](std::vector<char> &b) { Put32(b, 8 + 8 * 3 + 4, 0x7FFFFFF0); }},
        {"no leafs", [](std::vector<char> &b) { Put32(b, 8 + 8 * 4 + 4, 0); }},
    };
    std::string dir = std::string(Cvar_StringValue("fs_homepath")) + "/vtmod/maps";
    std::filesystem::create_directories(dir);
    for (const Case &c : cases) {
        std::vector<char> bytes = good;
        c.spoil(bytes);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // Map() reads it.
        std::ofstream(dir + "/spoiled.bsp", std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
        // Each case starts from a running level, which the failed change must also stop.
        ASSERT_EQ(Map(), "") << c.what;
        // The error stops any redirect, so watch the console itself.
        testing::internal::CaptureStderr();
        EXPECT_NE(Map("spoiled"), "") << c.what;
        std::string out = testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find("Server: spoiled"), std::string::npos) << c.what << "\n" << out;
        EXPECT_EQ(out.find("not the final block"), std::string::npos) << c.what << "\n" << out;
        hunkReport_t r = Hunk_Inspect();
        // Equal marks mean no temporary block is left at this end of the hunk.
        EXPECT_EQ(r.low.temp, r.low.permanent) << c.what;
        EXPECT_EQ(r.high.temp, r.high.permanent) << c.what;
        EXPECT_EQ(FS_LoadStackDepth(), 0) << c.what;
        EXPECT_EQ(Cvar_IntValue("sv_running"), 0) << c.what;
    }
    // The server starts again afterwards.
    EXPECT_EQ(Map(), "");
}
