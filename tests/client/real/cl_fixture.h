// The engine started as a client (no map), with print capture and a writer
// of server messages as the server lays them out.
#pragma once

#include <gtest/gtest.h>

#include "client/cl_cgame.h"
#include "client/cl_connect.h"
#include "client/cl_netchan.h"
#include "client/cl_parse.h"
#include "client/cl_state.h"

#include <ftw.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include "../../vt_engine_fixture.h"
#include "../../vt_tempdir.h"
#include "vt_wireops.h"

namespace cltest {

using vt_test::Captured;
using vt_test::CaptureFlush;

// A server message after the channel header.
struct serverMessage_t {
    uint8_t data[MAX_MSGLEN];
    msg_t msg;
    explicit serverMessage_t(int reliableAck) {
        MSG_Setup(&msg, data, sizeof(data));
        MSG_SetBitMode(&msg);
        MSG_PutLong(&msg, reliableAck);
    }
    void Gamestate(int commandSequence, const std::function<void(msg_t *)> &body, int clientNum = 0,
                   int feed = 1234) {
        MSG_PutByte(&msg, svc_gamestate);
        MSG_PutLong(&msg, commandSequence);
        body(&msg);
        MSG_PutByte(&msg, svc_EOF);
        MSG_PutLong(&msg, clientNum);
        MSG_PutLong(&msg, feed);
    }
    void End() { MSG_PutByte(&msg, svc_EOF); }
};

class ClientTest : public ::testing::Test {
  protected:
    char redirect[16384];
    bool capturing = false;

    std::string home;

    void SetUp() override {
        home = vt_test::UseFreshHome("vt-cl");
        ASSERT_NE(home, "");
        std::string line = "+set dedicated 0 +set fs_basepath " VT_BINARY_DIR "/content +set fs_homepath " + home +
                           " +set net_enabled 0 +set r_headless 1";
        vt_test::StartEngine(line);
    }
    void TearDown() override {
        StopCapture();
        Com_CloseLogAndJournal();
        nftw(home.c_str(), [](const char *path, const struct stat *, int, struct FTW *) { return remove(path); }, 16,
             FTW_DEPTH | FTW_PHYS);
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
    // Runs fn; the drop message, or "" when none was raised.
    std::string DropOf(const std::function<void()> &fn) {
        Com_ResetErrorState();
        try {
            fn();
        } catch (const comAbort_t &) {
            return Com_LastErrorText();
        }
        return "";
    }
    // Starts the client game as after a gamestate (the phase linked at least); the drop message or "".
    std::string StartCGame() {
        if (clientPhase.state < PHASE_LINKED)
            clientPhase.state = PHASE_LINKED;
        return DropOf([] { CL_InitCGame(); });
    }
    // The bytecode client game of our content, started outside a pure server.
    void StartBytecodeCGame() {
        Cvar_Assign("vm_cgame", "1");
        pureServer = 0;
        ASSERT_EQ(StartCGame(), "");
        ASSERT_NE(cgameModule, nullptr);
    }
    // A linked connection over the loopback address, as after "connectResponse".
    void Link(bool legacy = false) {
        NET_ParseAddress("localhost", &clientConnection.serverAddress, ADDR_EITHER_FAMILY);
        clientConnection.challenge = 0x5a17;
        clientChannel.legacyProtocol = legacy;
        Netchan_Begin(SIDE_CLIENT, &clientChannel.netchan, &clientConnection.serverAddress, 7, clientConnection.challenge, legacy);
        clientPhase.state = PHASE_LINKED;
        V_strncpyz(cls.serverName, "localhost", sizeof(cls.serverName));
    }
    std::string Parse(serverMessage_t &m) {
        return DropOf([&] {
            MSG_StartReading(&m.msg);
            CL_ParseServerMessage(&m.msg);
        });
    }
};

} // namespace cltest
