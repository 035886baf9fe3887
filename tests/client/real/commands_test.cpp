// The client's small console commands: what "cmd" forwards, the listings,
// the remote-console packet, and the names video capture would use.
#include "cl_fixture.h"
#include "client/cl_commands.h"
#include "client/cl_connect.h"
#include "client/cl_demo.h"
#include "client/cl_netchan.h"
#include "client/cl_public.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>

#include <string>

using namespace cltest;

namespace {

// Feeds console lines through the engine's command buffer and judges them by what they leave
// behind: printed text, the reliable command queue, cvars, the buffer itself or packets on the
// loopback queue. Run captures the print, ServerPacket takes what the client sent, and Answer
// plays the server's reply into the client's packet handler. Answer sends from rconTarget, so an
// "rcon" must have picked a target first. The tests work on engine globals, which is why they end
// connections and clear cvars as they go.
class ClientCommands : public ClientTest {
  protected:
    std::string Run(const std::string &line) {
        StartCapture();
        Cbuf_AddText((line + "\n").c_str());
        Cbuf_Run();
        return StopCapture();
    }
    // The next packet the server side's loopback queue holds, "" when none.
    std::string ServerPacket() {
        uint8_t data[MAX_MSGLEN];
        msg_t msg;
        MSG_Setup(&msg, data, sizeof(data));
        netAddress_t from;
        // Each call takes one packet off the queue, so a second call returning "" shows that
        // nothing more was sent.
        if (!NET_ReadLoopback(SIDE_SERVER, &from, &msg))
            return "";
        // Built from the size, not as a C string: the packets compared here hold zero bytes inside
        // and at the end.
        return std::string((const char *)data, (size_t)msg.size);
    }
    // A connectionless packet to the client from the remote-console target.
    void Answer(const std::string &text) {
        // Four 0xff bytes in front mark a packet as connectionless.
        std::string bytes = "\xff\xff\xff\xff" + text;
        uint8_t data[MAX_MSGLEN];
        memcpy(data, bytes.data(), bytes.size());
        msg_t msg;
        MSG_Setup(&msg, data, sizeof(data));
        // The bytes went in by memcpy, past the message writers, so the size has to be set by
        // hand.
        msg.size = (int)bytes.size();
        netAddress_t from = rconTarget;
        CL_HandlePacket(&from, &msg);
    }
    void InGame() {
        Link();
        // Must follow Link(), which puts the phase back to PHASE_LINKED.
        clientPhase.state = PHASE_INGAME;
    }
};

} // namespace

TEST_F(ClientCommands, CmdForwardsOnlyInGameAndNeverUserInfo) {
    // A playing demo counts as not connected even in the game. A bare "cmd" and "cmd userinfo" are
    // dropped without a word. The last case shows that arguments are joined again with single
    // spaces: the double space and the quotes around "big world" are gone from the queued text.
    struct {
        bool inGame, demo;
        const char *line;
        const char *queued; // null: nothing queued
        bool notConnected;
    } cases[] = {
        {false, false, "cmd say hi", nullptr, true},
        {true, true, "cmd say hi", nullptr, true},
        {true, false, "cmd", nullptr, false},
        {true, false, "cmd userinfo \\name\\x", nullptr, false},
        {true, false, "cmd say  hello \"big world\"", "say hello big world", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        CL_EndConnection(false);
        if (c.inGame)
            InGame();
        clientDemo.demoPlaying = c.demo;
        int before = clientChannel.reliableSequence;
        std::string out = Run(c.line);
        EXPECT_EQ(out.find("Not connected to a server.") != std::string::npos, c.notConnected) << out;
        if (!c.queued) {
            EXPECT_EQ(clientChannel.reliableSequence, before);
        } else {
            ASSERT_EQ(clientChannel.reliableSequence, before + 1);
            // The sequence number of the newest command is also its slot, masked to the ring's
            // size.
            EXPECT_STREQ(clientChannel.reliableCommands[clientChannel.reliableSequence & (MAX_RELIABLE_COMMANDS - 1)],
                         c.queued);
        }
        // Cleared here so that ending the connection in the next pass does not meet a playing
        // demo.
        clientDemo.demoPlaying = 0;
    }
    CL_EndConnection(false);
}

TEST_F(ClientCommands, ListingsShowWhatTheServerSent) {
    EXPECT_NE(Run("configstrings").find("Not connected to a server."), std::string::npos);
    EXPECT_EQ(Run("serverinfo"), "");
    EXPECT_EQ(Run("systeminfo"), "");
    InGame();
    const struct {
        int index;
        const char *text;
    } strings[] = {{0, "\\mapname\\svtest\\sv_hostname\\box"}, {1, "\\sv_serverid\\42"}, {5, "fifth"}};
    // Text starts at 1 because an offset of 0 means that the string is not set; a string stored at
    // 0 would be missing from the listing.
    cl.gameState.used = 1;
    for (const auto &c : strings) {
        cl.gameState.offsets[c.index] = cl.gameState.used;
        size_t n = strlen(c.text) + 1;
        memcpy(cl.gameState.text + cl.gameState.used, c.text, n);
        cl.gameState.used += (int)n;
    }
    std::string out = Run("configstrings");
    EXPECT_NE(out.find("   0: \\mapname\\svtest"), std::string::npos) << out;
    EXPECT_NE(out.find("   5: fifth\n"), std::string::npos) << out;
    // Index 2 never got an offset, so the listing passes over it instead of printing an empty
    // line.
    EXPECT_EQ(out.find("   2:"), std::string::npos) << out;
    out = Run("serverinfo");
    EXPECT_NE(out.find("Server info settings:"), std::string::npos) << out;
    EXPECT_NE(out.find("sv_hostname"), std::string::npos) << out;
    out = Run("systeminfo");
    EXPECT_NE(out.find("System info settings:"), std::string::npos) << out;
    // sv_hostname is in string 0 alone; finding it here would mean the wrong string was listed.
    EXPECT_EQ(out.find("sv_hostname"), std::string::npos) << out;
    EXPECT_NE(out.find("sv_serverid"), std::string::npos) << out;
    Cvar_Assign("name", "Tester");
    out = Run("clientinfo");
    // The phase is printed as its number, so renumbering the phases changes this text. The server
    // name is the one Link() stored.
    EXPECT_NE(out.find("--------- Client Information ---------\nstate: 8\nServer: localhost\nUser info settings:\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Tester"), std::string::npos) << out;
    CL_EndConnection(false);
}

TEST_F(ClientCommands, ModelSetsBothModelsOrShowsTheCurrentOne) {
    Run("model sarge/blue");
    EXPECT_STREQ(Cvar_StringValue("model"), "sarge/blue");
    EXPECT_STREQ(Cvar_StringValue("headmodel"), "sarge/blue");
    EXPECT_NE(Run("model").find("model is set to sarge/blue"), std::string::npos);
}

TEST_F(ClientCommands, RconPacketCarriesThePasswordButNothingPrintsIt) {
    EXPECT_NE(Run("rcon status").find("You must set 'rconpassword' before\nissuing an rcon command."),
              std::string::npos);
    Cvar_Assign("rconPassword", "hunter2");
    EXPECT_NE(Run("rcon status").find("You must either be connected,\nor set the 'rconAddress' cvar"),
              std::string::npos);
    // Neither of the two refusals above may have sent anything.
    EXPECT_EQ(ServerPacket(), "");

    // A host without port goes to the default game port.
    Cvar_Assign("rconAddress", "127.0.0.1");
    Run("rcon status");
    EXPECT_EQ(rconTarget.type, ADDR_IP4);
    // The port is kept in network byte order. This packet does not go to the loopback queue, so
    // the target is checked instead.
    EXPECT_EQ(ntohs(rconTarget.port), DEFAULT_GAME_PORT);

    // The command waits for the server's challenge to this address; without an answer it goes as it is.
    Cvar_Assign("rconAddress", "localhost");
    Run("rcon status");
    std::string fetch = ServerPacket();
    // rfind with position 0 tests for a prefix.
    ASSERT_EQ(fetch.rfind("\xff\xff\xff\xffgetchallenge ", 0), 0u) << fetch;
    EXPECT_EQ(ServerPacket(), "");
    // Outlasts the wait for an answer, so that the next CL_RconFrame() sends the held command
    // without a challenge.
    usleep(1100 * 1000);
    CL_RconFrame();
    EXPECT_EQ(ServerPacket(), std::string("\xff\xff\xff\xffrcon hunter2 status") + std::string(1, '\0'));

    // Answered, it and the commands after it carry the challenge after the line's end.
    Run("rcon status");
    fetch = ServerPacket();
    ASSERT_EQ(fetch.rfind("\xff\xff\xff\xffgetchallenge ", 0), 0u) << fetch;
    // The nonce starts after 4 marker bytes and the 13 characters of "getchallenge ", at 17, and
    // runs to the first zero byte. The answer has to repeat it.
    const std::string nonce = fetch.substr(17, fetch.find('\0') - 17);
    Answer("challengeResponse 12345 " + nonce + " 71");
    const std::string proof = std::string(1, '\0') + "challenge 12345" + std::string(1, '\0');
    EXPECT_EQ(ServerPacket(), std::string("\xff\xff\xff\xffrcon hunter2 status") + proof);
    Answer("challengeResponse 999 " + nonce + " 71"); // a second answer finds nothing waiting
    EXPECT_EQ(ServerPacket(), "");
    // A password with a space is quoted, while the rest of the line goes out as typed, with its
    // double space and quotes. A bare "rcon" leaves a space after the password. No new challenge
    // is fetched: the first packet is already the command, and its proof still says 12345, not the
    // late 999.
    struct {
        const char *password, *line, *packet;
    } cases[] = {
        {"hunter2", "rcon status", "rcon hunter2 status"},
        {"two words", "rcon kick  \"all\"", "rcon \"two words\" kick  \"all\""},
        {"hunter2", "rcon", "rcon hunter2 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        Cvar_Assign("rconPassword", c.password);
        std::string out = Run(c.line);
        EXPECT_EQ(out.find(c.password), std::string::npos) << out;
        EXPECT_EQ(ServerPacket(), std::string("\xff\xff\xff\xff") + c.packet + proof);
    }

    // Once linked, the channel's server is the target whatever rconAddress says.
    Cvar_Assign("rconAddress", "127.0.0.9:1");
    Link();
    Run("rcon status");
    // The address is again the loopback one the challenge was given for, so the proof below is
    // still used.
    EXPECT_TRUE(NET_SameAddress(&rconTarget, &clientChannel.netchan.remoteAddress));
    EXPECT_EQ(ServerPacket(), std::string("\xff\xff\xff\xffrcon hunter2 status") + proof);
    CL_EndConnection(false);
    Cvar_Assign("rconPassword", "");
}

// The same line from the player and from a bytecode module's text: only the player's sends the password.
TEST_F(ClientCommands, TheRemoteConsoleIsThePlayersAlone) {
    Cvar_Assign("rconPassword", "hunter2");
    Cvar_Assign("rconAddress", "localhost");
    std::string out;
    {
        // The origin lasts as long as this scope, but the buffer runs after it has closed. The
        // refusal therefore shows that buffered text keeps the origin it was added with.
        cmdOriginScope_t origin(Cmd_ModuleOrigin(VM_SLOT_UI, "ui"));
        Cbuf_AddText("rcon status\n");
    }
    StartCapture();
    Cbuf_Run();
    out = StopCapture();
    EXPECT_NE(out.find("ui: \"rcon status\" refused to the module"), std::string::npos) << out;
    // Not even a challenge request may leave for the module.
    EXPECT_EQ(ServerPacket(), "");
    Run("rcon status");
    const std::string fetch = ServerPacket();
    ASSERT_EQ(fetch.rfind("\xff\xff\xff\xffgetchallenge ", 0), 0u) << fetch;
    Answer("challengeResponse 12345 " + fetch.substr(17, fetch.find('\0') - 17) + " 71");
    EXPECT_EQ(ServerPacket(), std::string("\xff\xff\xff\xffrcon hunter2 status") + std::string(1, '\0') +
                                  "challenge 12345" + std::string(1, '\0'));
    Cvar_Assign("rconPassword", "");
    Cvar_Assign("rconAddress", "");
}

// "reconnect" puts its saved arguments back into a command line: one that holds a separator (an older
// configuration's, or one planted there) runs nothing.
TEST_F(ClientCommands, ReconnectRunsNothingButConnect) {
    const struct {
        const char *saved, *queued;
    } cases[] = {
        {"127.0.0.1:27960", "connect 127.0.0.1:27960\n"},
        {"-4 example.invalid", "connect -4 example.invalid\n"},
        {"127.0.0.1; rcon status", nullptr},
        {"x\nrcon status", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.saved);
        Cbuf_Reset();
        Cvar_Assign("cl_reconnectArgs", c.saved);
        StartCapture();
        Cmd_RunLine("reconnect");
        std::string out = StopCapture();
        std::string queued(Cbuf_Data(), (size_t)Cbuf_Length());
        if (c.queued) {
            EXPECT_EQ(queued, c.queued);
        } else {
            EXPECT_EQ(queued, "");
            EXPECT_NE(out.find("holds a command separator"), std::string::npos) << out;
        }
    }
    Cbuf_Reset();
    Cvar_Assign("cl_reconnectArgs", "");
}

TEST_F(ClientCommands, VideoOnlyDuringPlayback) {
    // Nothing plays in a freshly started engine, so both forms are turned down, each under the
    // name that was typed.
    for (const char *c : {"video", "video-pipe"}) {
        std::string out = Run(c);
        EXPECT_NE(out.find(std::string("The ") + c + " command can only be used when playing back demos"),
                  std::string::npos)
            << out;
    }
}

TEST_F(ClientCommands, EveryCommandOfTheClientTableIsRegistered) {
    const char *names[] = {"cmd", "configstrings", "clientinfo", "serverinfo", "systeminfo", "showip",
                           "fs_openedList", "fs_referencedList", "model", "rcon", "video", "video-pipe",
                           "stopvideo", "snd_restart", "vid_restart", "disconnect", "connect", "reconnect",
                           "modelist", "record", "stoprecord", "demo"};
    for (const char *n : names)
        EXPECT_TRUE(Cmd_Exists(n)) << n;
}
