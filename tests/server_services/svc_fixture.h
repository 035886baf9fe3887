// Fixture for the server services: the engine started dedicated over empty
// base and home folders, print capture, a client slot array and file helpers.
#pragma once

#include <gtest/gtest.h>

#include "filesystem/fs_public.h"
#include "server/sv_services.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include "../vt_engine_fixture.h"
#include "../vt_tempdir.h"

namespace svctest {

using vt_test::Captured;
using vt_test::CaptureFlush;

// Starts a dedicated engine over fresh folders for each test and gives the tests print capture,
// fake clients and file helpers. SetUp builds the folders, then runs start-up; TearDown ends a
// capture still running, frees the slots made here and drops the filters and the country table.
// The engine's state is global, so whatever a test leaves there would reach the next test in the
// same process. MakeSlots fills svs.clients only when it is empty, and FakeClient calls it before
// touching a slot.
class ServicesTest : public ::testing::Test {
  protected:
    char redirect[16384];
    // Lets StopCapture run a second time, as in TearDown, without stopping a redirect that is not
    // there.
    bool capturing = false;
    std::string root, home, base;
    // Set only when MakeSlots allocated the array; TearDown must not free slots the server owns.
    clientSlot_t *ownSlots = nullptr;

    void SetUp() override {
        root = VT_TestTempDir("vt-svc");
        home = root + "/home";
        base = root + "/base";
        mkdir(home.c_str(), 0755);
        mkdir(base.c_str(), 0755);
        mkdir((base + "/vtmod").c_str(), 0755);
        // Start-up needs a "default.cfg", so it has to exist before Com_Startup runs.
        WriteFile(base + "/vtmod/default.cfg", "// server services test\n");
        setenv("HOME", root.c_str(), 1);
        std::string line = "+set dedicated 1 +set fs_basepath " + base + " +set fs_homepath " + home +
                           " +set net_enabled 0 +set vm_game 0";
        // The copy is never freed, since start-up expects the line to live as long as the process.
        Com_Startup(strdup(line.c_str()));
        SV_AddFilterCommands();
    }
    void TearDown() override {
        StopCapture();
        if (ownSlots) {
            free(ownSlots);
            // Without this the next MakeSlots would take the freed array for a live one.
            svs.clients = nullptr;
        }
        SV_FilterShutdown();
        SV_FreeIP4DB();
    }

    void StartCapture() {
        Captured().clear();
        Com_RedirectStart(redirect, sizeof(redirect), CaptureFlush);
        capturing = true;
    }
    std::string StopCapture() {
        if (capturing)
            Com_RedirectStop();
        capturing = false;
        return Captured();
    }

    // A slot array of sv_maxclients entries when the server has none.
    void MakeSlots() {
        if (svs.clients)
            return;
        // Zeroed memory makes the untouched slots read as free.
        ownSlots = (clientSlot_t *)calloc((size_t)SV_MaxClientsCvar(), sizeof(clientSlot_t));
        svs.clients = ownSlots;
    }
    static int SV_MaxClientsCvar() { return sv_maxclients ? sv_maxclients->integer : 8; }

    // The slot number must be below SV_MaxClientsCvar(), 8 when the cvar does not exist yet. The
    // slot is wiped first, so set further fields after this call.
    clientSlot_t *FakeClient(int n, const char *userinfo, uint8_t a = 203, uint8_t b = 0, uint8_t c = 113,
                             uint8_t d = 7) {
        MakeSlots();
        clientSlot_t *cl = &svs.clients[n];
        memset(cl, 0, sizeof(*cl));
        cl->state = CS_ACTIVE;
        cl->netchan.remoteAddress.type = ADDR_IP4;
        cl->netchan.remoteAddress.ip[0] = a;
        cl->netchan.remoteAddress.ip[1] = b;
        cl->netchan.remoteAddress.ip[2] = c;
        cl->netchan.remoteAddress.ip[3] = d;
        V_strncpyz(cl->userinfo, userinfo, sizeof(cl->userinfo));
        V_strncpyz(cl->name, Info_ValueForKey(userinfo, "name"), sizeof(cl->name));
        return cl;
    }

    std::string GameDir() { return home + "/" + FS_ActiveGameFolder(); }

    // Binary mode keeps the bytes as given, and an existing file is replaced.
    static void WriteFile(const std::string &path, const std::string &data) {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << data;
    }
    // A missing file reads as an empty string; Exists tells the two apart.
    static std::string ReadFile(const std::string &path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    static bool Exists(const std::string &path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }
};

inline netAddress_t Ip4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    netAddress_t n{};
    n.type = ADDR_IP4;
    n.ip[0] = a;
    n.ip[1] = b;
    n.ip[2] = c;
    n.ip[3] = d;
    return n;
}

} // namespace svctest
