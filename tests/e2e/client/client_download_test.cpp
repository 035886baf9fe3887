// The client fetching the package of the server's map over the game connection from a dedicated server:
// a whole file under loss, after which the client loads, and packages that fail the checksum or the
// signature, which never reach the search path.
#include <gtest/gtest.h>

#include "client_process.h"
#include "download_fixture.h"
#include "server_process.h"
#include "zipwriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

using namespace dltest;

struct downloadSetup_t {
    std::string serverHome;
    std::string package; // what the server references
    serverProcess_t sp;
};

bool StartServer(downloadSetup_t *d, const char *pure) {
    d->serverHome = VT_TestTempDir("vt-e2e-cldl");
    mkdir((d->serverHome + "/vtmod").c_str(), 0755);
    d->package = MapPackage(70 * 1024, 11);
    if (!VT_WriteFile(d->serverHome + "/vtmod/svtest.pkv", d->package))
        return false;
    return StartDownloadServer(&d->sp, d->serverHome, pure, {"+set", "developer", "1"});
}


} // namespace

TEST(ClientDownload, FetchesTheMapPackageUnderLossAndLoads) {
    downloadSetup_t d;
    ASSERT_TRUE(StartServer(&d, "0")) << SP_Stop(&d.sp);
    clientProcess_t cp;
    ASSERT_TRUE(CP_Start(&cp, {"+set", "net_dropsim", "15", "+connect", Address(d.sp)}));
    ASSERT_TRUE(CP_WaitFor(&cp, "Need paks: @vtmod/svtest.pkv@", 20000)) << CP_Stop(&cp) << SP_Stop(&d.sp);
    ASSERT_TRUE(CP_WaitFor(&cp, "vtmod/download/svtest.pkv downloaded", 60000)) << CP_Stop(&cp) << SP_Stop(&d.sp);
    ASSERT_TRUE(CP_WaitFor(&cp, LOADING, 20000)) << CP_Stop(&cp) << SP_Stop(&d.sp);
    usleep(1500 * 1000);
    std::string log = SP_Log(&d.sp);
    EXPECT_NE(log.find("file \"vtmod/svtest.pkv\" completed"), std::string::npos) << log;
    EXPECT_NE(log.find(": donedl"), std::string::npos) << log;
    EXPECT_EQ(VT_ReadFile(cp.home + "/vtmod/download/svtest.pkv"), d.package);
    EXPECT_FALSE(Exists(cp.home + "/vtmod/download/svtest.pkv.tmp"));
    std::string out = CP_Stop(&cp);
    SP_Stop(&d.sp);
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    EXPECT_EQ(out.find("Need paks", out.find("downloaded")), std::string::npos) << "asked again after the restart";
}

TEST(ClientDownload, BadPackagesNeverReachTheSearchPath) {
    struct caseDef_t {
        const char *what;
        std::string served; // what the server's file holds once it runs
        const char *said;
    };
    const caseDef_t cases[] = {
        {"checksum", MapPackage(70 * 1024, 12), "Incorrect checksum for file: vtmod/download/svtest.pkv"},
        {"signature", std::string(40 * 1024, 'x'), "Invalid pak signature for vtmod/download/svtest.pkv"},
    };
    for (const caseDef_t &c : cases) {
        downloadSetup_t d;
        ASSERT_TRUE(StartServer(&d, "0")) << SP_Stop(&d.sp);
        // The server has referenced the package it loaded; what it sends now differs.
        ASSERT_TRUE(VT_WriteFile(d.serverHome + "/vtmod/svtest.pkv", c.served));
        clientProcess_t cp;
        ASSERT_TRUE(CP_Start(&cp, {"+connect", Address(d.sp)}));
        EXPECT_TRUE(CP_WaitFor(&cp, c.said, 30000)) << c.what << "\n" << CP_Stop(&cp) << SP_Stop(&d.sp);
        usleep(500 * 1000);
        EXPECT_FALSE(Exists(cp.home + "/vtmod/download/svtest.pkv")) << c.what;
        EXPECT_FALSE(Exists(cp.home + "/vtmod/download/svtest.pkv.tmp")) << c.what;
        CP_Type(&cp, "path");
        EXPECT_TRUE(CP_WaitFor(&cp, "Current search path:", 5000)) << c.what;
        std::string out = CP_Stop(&cp);
        SP_Stop(&d.sp);
        EXPECT_EQ(out.find("download/svtest.pkv ("), std::string::npos) << c.what << " entered the search path\n"
                                                                          << out;
        EXPECT_EQ(out.find("svtest.pkv downloaded"), std::string::npos) << c.what;
    }
}
