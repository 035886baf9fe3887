// Downloaded packages whose content cannot be used (a picture, the user interface): the client starts,
// recovers from an error that restarts its modules, and starts again, with the package still there.
#include "client_process.h"
#include "zipwriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "../../vt_jpegfile.h"
#include "../../vt_testfiles.h"

namespace {

// An 8 x 8 picture whose frame header claims 23170 x 23170: 2 GB of pixels from a few hundred bytes.
std::string HugeClaimJpeg() {
    std::vector<uint8_t> file = VT_SmallJpeg(false);
    EXPECT_TRUE(VT_JpegClaimSize(file, 23170, 23170));
    return std::string(file.begin(), file.end());
}

// A 4096 x 4096 progressive picture of 100,000 scans, each read over the whole frame unless refused.
std::string ManyScansJpeg() {
    std::vector<uint8_t> file = VT_SmallJpeg(true);
    EXPECT_TRUE(VT_JpegClaimSize(file, 4096, 4096));
    file = VT_JpegRepeatFirstScan(file, 100000);
    return std::string(file.begin(), file.end());
}

// A home whose game folder holds the package, as a download leaves it. A picture comes with a script that
// names it with its extension: the bundled content's own picture of the name would be found first.
std::string HomeWithPackage(const std::string &name, const std::string &data) {
    std::string home = VT_TestTempDir("vt-e2e-pic");
    EXPECT_FALSE(home.empty());
    mkdir((home + "/vtmod").c_str(), 0755);
    std::vector<zipw::Entry> entries = {zipw::Entry(name, data)};
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0)
        entries.push_back(zipw::Entry("scripts/dl.shader",
                                      name.substr(0, name.size() - 4) + " { { map " + name + " } }\n"));
    EXPECT_TRUE(VT_WriteFile(home + "/vtmod/dl-content.pkv", zipw::Build(entries)));
    return home;
}

struct badContent_t {
    const char *what;
    const char *name;
    std::string data;
    const char *refusal;
    std::vector<std::string> extra;
};

TEST(ClientContent, APackageWithUnusableContentNeverStopsTheClient) {
    const badContent_t cases[] = {
        // The movement HUD's first crosshair, which the client registers whenever its screen starts.
        {"a picture", "gfx/2d/crosshaira.jpg", HugeClaimJpeg(),
         "LoadJPG: gfx/2d/crosshaira.jpg is 23170x23170, larger than the renderer's", {}},
        {"a picture of many scans", "gfx/2d/crosshaira.jpg", ManyScansJpeg(),
         "LoadJPG: gfx/2d/crosshaira.jpg has too many scans for its size", {}},
        // An interface that fails at every start of the modules, the restart after an error included.
        {"the user interface", "vm/ui.vvm", "not a module image", "VM_Create on UI failed", {"+set", "vm_ui", "2"}},
    };
    for (const badContent_t &c : cases) {
        for (int start = 0; start < 2; start++) {
            SCOPED_TRACE(std::string(c.what) + (start ? ", started again" : ", first start"));
            const char *refusal = c.refusal;
            clientProcess_t cp;
            cp.home = HomeWithPackage(c.name, c.data);
            std::vector<std::string> extra = {"+set", "r_headless", "1", "+set", "com_skipKrellLogo", "1", "+set",
                                              "com_introplayed", "1"};
            extra.insert(extra.end(), c.extra.begin(), c.extra.end());
            ASSERT_TRUE(CP_Start(&cp, extra));
            ASSERT_TRUE(CP_WaitFor(&cp, "Started tty console", 30000)) << CP_Stop(&cp);
            CP_Type(&cp, "echo console  ready");
            ASSERT_TRUE(CP_WaitFor(&cp, "console ready", 30000)) << CP_Stop(&cp);
            EXPECT_NE(cp.out.find(refusal), std::string::npos) << cp.out;
            // A drop restarts the modules, which load the content again.
            size_t before = cp.out.size();
            CP_Type(&cp, "error drop");
            ASSERT_TRUE(CP_WaitFor(&cp, "Testing drop error", 30000, before)) << CP_Stop(&cp);
            EXPECT_TRUE(CP_WaitFor(&cp, refusal, 30000, before)) << cp.out;
            CP_Type(&cp, "echo still  running");
            EXPECT_TRUE(CP_WaitFor(&cp, "still running", 30000, before)) << CP_Stop(&cp);
            std::string out = CP_Stop(&cp);
            EXPECT_EQ(out.find("recursive error"), std::string::npos) << out;
            EXPECT_EQ(out.find("Sys_Error"), std::string::npos) << out;
        }
    }
}

} // namespace
