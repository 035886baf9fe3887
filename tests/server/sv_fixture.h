// Server test fixture: the engine started dedicated over the generated content, a map running, print capture.
#pragma once

#include <gtest/gtest.h>

#include "server/sv_local.h"

#include <cstdlib>
#include <functional>
#include <string>
#include "../vt_engine_fixture.h"
#include "../vt_tempdir.h"

namespace svtest {

using vt_test::Captured;
using vt_test::CaptureFlush;

class ServerTest : public ::testing::Test {
  protected:
    char redirect[16384];
    bool capturing = false;

    // Starts the engine with the content folder as base path and a fresh home.
    void Boot(const std::string &extra = "") {
        std::string home = vt_test::UseFreshHome("vt-sv");
        std::string line = "+set dedicated 1 +set fs_basepath " SV_CONTENT_DIR " +set fs_homepath " + home +
                           "/home +set net_enabled 0 " + extra;
        vt_test::StartEngine(line);
    }
    void SetUp() override { Boot("+set vm_game 0"); }
    void TearDown() override {
        StopCapture();
        VM_ForceUnloadOn();
        SV_StopServer("test over");
        VM_ForceUnloadOff();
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

    // Runs fn; returns the drop message, or "" when none was raised.
    std::string DropOf(const std::function<void()> &fn) {
        Com_ResetErrorState();
        try {
            fn();
        } catch (const comAbort_t &) {
            return Com_LastErrorText();
        }
        return "";
    }

    // Starts a map; "" on success, else the error text.
    std::string Map(const char *name = "svtest") {
        return DropOf([&] { SV_StartMap(name, 0); });
    }

    // Makes slot n a connected human with a loopback-free address and the given user info.
    clientSlot_t *FakeClient(int n, clientSlotState_t state, const char *userinfo = "\\name\\player") {
        clientSlot_t *cl = &svs.clients[n];
        memset(cl, 0, sizeof(*cl));
        cl->state = state;
        cl->netchan.remoteAddress.type = ADDR_IP4;
        cl->netchan.remoteAddress.ip[0] = 127;
        cl->netchan.remoteAddress.ip[3] = 1;
        V_strncpyz(cl->userinfo, userinfo, sizeof(cl->userinfo));
        V_strncpyz(cl->name, Info_ValueForKey(userinfo, "name"), sizeof(cl->name));
        return cl;
    }
    std::string Pending(const clientSlot_t *cl, int back = 0) {
        return cl->reliableCommands[(cl->reliableSequence - back) & (MAX_RELIABLE_COMMANDS - 1)];
    }
};

} // namespace svtest
