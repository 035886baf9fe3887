// Downloaded packages whose content cannot be used (a picture, the user interface): the client starts,
// recovers from an error that restarts its modules, and starts again, with the package still there.
#include "client_process.h"
#include "zipwriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include <jpeglib.h>

#include "../../vt_tempdir.h"

namespace {

// An 8 x 8 picture whose frame header claims 23170 x 23170: 2 GB of pixels from a few hundred bytes.
std::string HugeClaimJpeg() {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = cinfo.image_height = 8;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(8 * 3, 120);
    while (cinfo.next_scanline < 8) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string file((const char *)out, size);
    free(out);
    for (size_t i = 2; i + 9 < file.size(); i++)
        if ((uint8_t)file[i] == 0xFF && (uint8_t)file[i + 1] == 0xC0) {
            file[i + 5] = file[i + 7] = (char)(23170 >> 8);
            file[i + 6] = file[i + 8] = (char)(23170 & 255);
            break;
        }
    return file;
}

// A home whose game folder holds the package, as a download leaves it.
std::string HomeWithPackage(const std::string &name, const std::string &data) {
    std::string home = VT_TestTempDir("vt-e2e-pic");
    EXPECT_FALSE(home.empty());
    mkdir((home + "/vtmod").c_str(), 0755);
    EXPECT_TRUE(zipw::WriteFile(home + "/vtmod/dl-content.pkv", zipw::Build({zipw::Entry(name, data)})));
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
