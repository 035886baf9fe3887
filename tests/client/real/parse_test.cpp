// Server messages: the gamestate, snapshots against their delta bases, server
// commands, and the drop errors of malformed messages.
#include "cl_fixture.h"
#include "client/cl_connect.h"
#include "client/cl_frame.h"
#include "client/cl_input.h"
#include "client/cl_netchan.h"
#include "client/cl_public.h"
#include "vt_wireops.h"
#include "../../vt_testfiles.h"

#include <string>

using namespace cltest;

namespace {

// Builds server messages piece by piece, runs them through the parser and compares the client's
// records, its console text and the drop error with what is due. serverMessage_t holds a message
// and is given the client command it acknowledges; Parse returns the text of a drop, or an empty
// string. SetUp links the client, and tests that need baselines or a running client game call
// ReceiveGamestate first. Most system-info tests skip the message: they write the text straight
// into cl.gameState and call CL_ApplySystemInfo.
void Configstring(msg_t *m, int index, const char *text) {
    MSG_PutByte(m, svc_configstring);
    MSG_PutShort(m, index);
    MSG_WriteBigString(m, text);
}

// The least a gamestate needs here. With sv_pure and downloads off, loading goes straight on to
// the client game.
void SystemInfo(msg_t *m) {
    Configstring(m, CONFIG_SERVERINFO, "\\mapname\\svtest\\sv_allowDownload\\0");
    Configstring(m, CONFIG_SYSTEMINFO, "\\sv_serverid\\4242\\sv_pure\\0\\sv_cheats\\1");
}

// A snapshot with the given delta and one entity written against its baseline.
void Snapshot(msg_t *m, int serverTime, int delta, int areaBytes, const entityState *entity,
              const entityState *base) {
    MSG_PutByte(m, svc_snapshot);
    MSG_PutLong(m, serverTime);
    // How many messages back the base lies, not its number: 1 in message 11 means message 10. Zero
    // means a snapshot without a base.
    MSG_PutByte(m, delta);
    MSG_PutByte(m, 0);
    MSG_PutByte(m, areaBytes);
    for (int i = 0; i < areaBytes; i++)
        MSG_PutByte(m, 0xFF);
    playerState ps{};
    ps.commandTime = serverTime;
    MSG_PutDeltaPlayerState(m, nullptr, &ps);
    // The last argument forces the entity out even if it equals its base, where it would otherwise
    // be left out.
    if (entity)
        MSG_WriteDeltaEntity(m, base, entity, true);
    // The list ends with this reserved number in the 10 bits of an entity number. An entity of the
    // base that isn't listed before it is unchanged.
    MSG_PutBits(m, ENTITY_LIST_END, 10);
}

class ServerMessages : public ClientTest {
  protected:
    // The fixture must be up before Link can set a connection on it.
    void SetUp() override {
        ClientTest::SetUp();
        Link();
    }
    // Returns nothing because ASSERT_EQ needs a void function. A failure leaves this function
    // only, and the test that called it goes on.
    void ReceiveGamestate() {
        serverMessage_t m(0);
        // 3 is the server command sequence, 2 the client number and 777 the checksum feed.
        m.Gamestate(3, [](msg_t *g) {
            SystemInfo(g);
            entityState base{};
            // Entity 5 gets a baseline with a model index, so later snapshots can be written as
            // differences from it.
            base.number = 5;
            base.modelindex = 9;
            MSG_PutByte(g, svc_baseline);
            static const entityState zero{};
            MSG_WriteDeltaEntity(g, &zero, &base, true);
        }, 2, 777);
        m.End();
        ASSERT_EQ(Parse(m), "");
    }
};

} // namespace

TEST_F(ServerMessages, GamestateFillsTheMatchAndStartsTheClientGame) {
    StartCapture();
    ReceiveGamestate();
    std::string out = StopCapture();
    EXPECT_EQ(clientParse.clientNum, 2);
    EXPECT_EQ(clientParse.checksumFeed, 777);
    EXPECT_EQ(clientChannel.serverCommandSequence, 3);
    EXPECT_EQ(cl.serverId, 4242);
    EXPECT_STREQ(Info_ValueForKey(CL_ConfigString(CONFIG_SERVERINFO), "mapname"), "svtest");
    // An index the server never sent reads as an empty string rather than as null.
    EXPECT_STREQ(CL_ConfigString(77), "");
    // Marks that a baseline was received, which an all-zero entity alone could not tell.
    EXPECT_EQ(cl.baselineUsed[5], 1);
    EXPECT_EQ(cl.entityBaselines[5].modelindex, 9);
    // The client game started and waits for its first snapshot.
    EXPECT_EQ(clientPhase.state, PHASE_READY);
    EXPECT_NE(out.find("cgame.vvm: start"), std::string::npos) << out;
    EXPECT_NE(out.find("CL_InitCGame:"), std::string::npos) << out;
}

// Each row writes one fault and no end byte, since the drop should come before it is reached; the
// last row is about that missing byte. The texts are compared whole, numbers included.
TEST_F(ServerMessages, MalformedMessagesDrop) {
    struct {
        const char *what;
        std::function<void(serverMessage_t &)> write;
        const char *error;
    } cases[] = {
        {"operation 11", [](serverMessage_t &m) { MSG_PutByte(&m.msg, 11); },
         "CL_ParseServerMessage: Illegible server message"},
        {"operation 0", [](serverMessage_t &m) { MSG_PutByte(&m.msg, svc_bad); },
         "CL_ParseServerMessage: Illegible server message"},
        {"bare configstring", [](serverMessage_t &m) { Configstring(&m.msg, 3, "x"); },
         "CL_ParseServerMessage: Illegible server message"},
        {"configstring 1024",
         [](serverMessage_t &m) { m.Gamestate(0, [](msg_t *g) { Configstring(g, 1024, "x"); }); },
         "CL_ParseGamestate: configstring > MAX_CONFIGSTRINGS"},
        {"configstring -1", [](serverMessage_t &m) { m.Gamestate(0, [](msg_t *g) { Configstring(g, -1, "x"); }); },
         "CL_ParseGamestate: configstring > MAX_CONFIGSTRINGS"},
        {"gamestate text over its limit",
         [](serverMessage_t &m) {
             // Each text takes 7999 characters and a terminator. With the 1 character of the
             // shared empty string that is 1 + 8000 + 8000 = 16001, one over the limit.
             m.Gamestate(0, [](msg_t *g) {
                 std::string big(7999, 'a');
                 Configstring(g, 2, big.c_str());
                 Configstring(g, 3, big.c_str());
             });
         },
         "CL_ParseGamestate: MAX_GAMESTATE_CHARS exceeded: 16001"},
        {"client number 64", [](serverMessage_t &m) { m.Gamestate(0, [](msg_t *g) { SystemInfo(g); }, 64); },
         "CL_ParseGamestate: client number out of range: 64"},
        {"bad gamestate byte", [](serverMessage_t &m) { m.Gamestate(0, [](msg_t *g) { MSG_PutByte(g, 7); }); },
         "CL_ParseGamestate: bad command byte"},
        {"area mask of 33",
         [](serverMessage_t &m) { Snapshot(&m.msg, 100, 0, 33, nullptr, nullptr); },
         "CL_ParseSnapshot: Invalid size 33 for areamask"},
        {"no end byte", [](serverMessage_t &m) { MSG_PutByte(&m.msg, svc_nop); },
         "CL_ParseServerMessage: read past end of server message"},
    };
    for (auto &c : cases) {
        // The row before ended the connection, so each one needs a new link.
        Link();
        serverMessage_t m(0);
        c.write(m);
        EXPECT_EQ(Parse(m), c.error) << c.what;
        EXPECT_EQ(clientPhase.state, PHASE_OFFLINE) << c.what << ": the drop ends the connection";
    }
}

TEST_F(ServerMessages, GamestateOfExactlyTheLimitFits) {
    // 1 for the shared empty string, then 15999 characters with terminators.
    serverMessage_t m(0);
    m.Gamestate(0, [](msg_t *g) {
        SystemInfo(g);
        // The shared empty string, then both info strings with their terminators: 1 + 34 + 1 + 39
        // + 1 = 76.
        int used = 1 + (int)strlen("\\mapname\\svtest\\sv_allowDownload\\0") + 1 +
                   (int)strlen("\\sv_serverid\\4242\\sv_pure\\0\\sv_cheats\\1") + 1;
        int left = MAX_GAMESTATE_CHARS - used;
        std::string a(7000, 'a');
        Configstring(g, 2, a.c_str());
        Configstring(g, 3, a.c_str());
        // Each text of 7000 takes 7001 with its terminator, which leaves 16000 - 76 - 14002 =
        // 1922.
        left -= 2 * 7001;
        // One less than what is left, 1921, because the terminator takes the last place.
        std::string b((size_t)(left - 1), 'b');
        Configstring(g, 4, b.c_str());
    });
    m.End();
    EXPECT_EQ(Parse(m), "");
    EXPECT_EQ(cl.gameState.used, MAX_GAMESTATE_CHARS);
}

// The server may acknowledge only what the client has sent and still holds. Too far behind is
// repaired with a warning; ahead of the last command sent is an error.
TEST_F(ServerMessages, ReliableAcknowledgements) {
    clientChannel.reliableSequence = 200;
    clientChannel.reliableAcknowledge = 0;
    // Acknowledges 71, which is 129 behind and one more than the ring of 128 can hold. The lost
    // commands can't be sent again, so the acknowledge jumps to the current sequence.
    serverMessage_t behind(200 - 129);
    behind.End();
    StartCapture();
    EXPECT_EQ(Parse(behind), "");
    EXPECT_NE(StopCapture().find("WARNING: dropping 129 commands from server"), std::string::npos);
    EXPECT_EQ(clientChannel.reliableAcknowledge, 200);

    // One past the last command sent, so no honest count can produce it.
    serverMessage_t ahead(201);
    ahead.End();
    EXPECT_EQ(Parse(ahead), "CL_ParseServerMessage: incorrect reliable sequence acknowledge number");
}

// There is no end byte either. Had the parser read on, the 99 would have dropped the client as an
// illegible operation.
TEST_F(ServerMessages, VoiceEndsTheMessageQuietly) {
    serverMessage_t m(0);
    MSG_PutByte(&m.msg, svc_voipSpeex);
    MSG_PutByte(&m.msg, 99); // never read
    EXPECT_EQ(Parse(m), "");
}

TEST_F(ServerMessages, SnapshotsAgainstTheirDeltaBases) {
    ReceiveGamestate();
    entityState e{};
    e.number = 5;
    e.modelindex = 9;
    // The only difference from the baseline, so it alone shows that the delta was applied.
    e.origin[0] = 64;

    // Parse doesn't go through the channel, so the message number is set by hand. The snapshot
    // takes its own number from it and finds its base by counting back.
    clientChannel.serverMessageSequence = 10;
    serverMessage_t first(0);
    Snapshot(&first.msg, 1000, 0, 2, &e, &cl.entityBaselines[5]);
    first.End();
    ASSERT_EQ(Parse(first), "");
    ASSERT_TRUE(cl.snap.valid);
    EXPECT_EQ(cl.snap.messageNum, 10);
    EXPECT_EQ(cl.snap.numEntities, 1);
    // Entities of all snapshots share one ring and firstEntity keeps counting up, so the index has
    // to be masked.
    EXPECT_EQ(cl.parseEntities[cl.snap.firstEntity & (MAX_PARSE_ENTITIES - 1)].origin[0], 64);
    EXPECT_EQ(cl.snap.areaBytes, 2);

    // Against message 10: the unchanged entity is carried over.
    clientChannel.serverMessageSequence = 11;
    serverMessage_t second(0);
    // One message back from 11 is 10. No entity is listed, which means no change, not an empty
    // world.
    Snapshot(&second.msg, 1050, 1, 0, nullptr, nullptr);
    second.End();
    ASSERT_EQ(Parse(second), "");
    EXPECT_EQ(cl.snap.messageNum, 11);
    EXPECT_EQ(cl.snap.deltaMessage, 10);
    EXPECT_EQ(cl.snap.numEntities, 1);

}

TEST_F(ServerMessages, SnapshotWithALostBaseIsReadAndDropped) {
    ReceiveGamestate();
    // One back from 40 is 39, which was never parsed, so there is nothing to apply the difference
    // to.
    clientChannel.serverMessageSequence = 40;
    serverMessage_t m(0);
    Snapshot(&m.msg, 500, 1, 0, nullptr, nullptr); // message 39 never arrived
    MSG_PutByte(&m.msg, svc_serverCommand);        // the rest of the message still parses
    MSG_PutLong(&m.msg, 4);
    MSG_WriteString(&m.msg, "print \"after\"");
    m.End();
    StartCapture();
    EXPECT_EQ(Parse(m), "");
    EXPECT_NE(StopCapture().find("Delta from invalid frame (not supposed to happen!).\n"), std::string::npos);
    // The snapshot is read to its end, to keep the place in the message, but not used.
    EXPECT_FALSE(cl.snap.valid);
    // 4 follows the 3 of the gamestate, so this command was parsed from behind the unusable
    // snapshot.
    EXPECT_EQ(clientChannel.serverCommandSequence, 4);
    EXPECT_STREQ(clientChannel.serverCommands[4], "print \"after\"");

    // A base whose ring slot a later message took is too old.
    for (int message : {41, 73}) {
        clientChannel.serverMessageSequence = message;
        serverMessage_t full(0);
        Snapshot(&full.msg, 600 + message, 0, 0, nullptr, nullptr);
        full.End();
        ASSERT_EQ(Parse(full), "");
        ASSERT_TRUE(cl.snap.valid);
    }
    clientChannel.serverMessageSequence = 74;
    serverMessage_t old(0);
    // Asks for message 41, 33 back from 74. Its slot now holds 73, which must not be mistaken for
    // the base.
    Snapshot(&old.msg, 700, 74 - 41, 0, nullptr, nullptr);
    old.End();
    StartCapture();
    EXPECT_EQ(Parse(old), "");
    EXPECT_EQ(StopCapture(), "Delta frame too old.\n");
    // The last good snapshot stays in use.
    EXPECT_EQ(cl.snap.messageNum, 73);
}

TEST_F(ServerMessages, ServerCommandsAndSupersededConfigstrings) {
    serverMessage_t m(0);
    // Number 2 comes twice, as it does when the server repeats a command it has no acknowledge
    // for. The repeat must not count as a new command.
    for (int seq : {1, 2, 2}) {
        MSG_PutByte(&m.msg, svc_serverCommand);
        MSG_PutLong(&m.msg, seq);
        MSG_WriteString(&m.msg, seq == 1 ? "cs 5 \"old\"" : "print \"x\"");
    }
    m.End();
    ASSERT_EQ(Parse(m), "");
    EXPECT_EQ(clientChannel.serverCommandSequence, 2);
    EXPECT_EQ(clientParse.parseEvents & PARSED_SERVER_COMMAND, PARSED_SERVER_COMMAND);
    EXPECT_EQ(clientChannel.serverCommandSuperseded[1], 0);
    // The gamestate already holds the current configstrings. Running the older "cs" command
    // afterwards would put the old text back, so it is marked; the print command is still wanted.
    ReceiveGamestate();
    EXPECT_EQ(clientChannel.serverCommandSuperseded[1], 1) << "a cs before the gamestate is superseded";
    EXPECT_EQ(clientChannel.serverCommandSuperseded[2], 0);
}

// The server may set cvars registered for the system info, ones the user made and ones that don't
// exist yet. One the engine registered without the flag is refused with a warning.
TEST_F(ServerMessages, SystemInfoSetsOnlyWhatTheServerMaySet) {
    Cvar_Get("sv_sysvar", "a", CVAR_TO_SYSTEMINFO);
    Cvar_Get("user_made", "mine", CVAR_MADE_BY_USER);
    Cvar_Get("plain", "keep", 0);
    // Registered without the flag, yet the server's value is taken: this name is an exception.
    Cvar_Get("g_synchronousClients", "0", 0);
    const char *info = "\\sv_serverid\\9\\sv_sysvar\\b\\user_made\\theirs\\plain\\changed\\newvar\\v"
                       "\\g_synchronousClients\\1\\sv_fps\\40";
    // The text goes to place 1, because offset 0 stands for a configstring that isn't set.
    cl.gameState.used = 1;
    cl.gameState.offsets[CONFIG_SYSTEMINFO] = 1;
    V_strncpyz(cl.gameState.text + 1, info, sizeof(cl.gameState.text) - 1);
    StartCapture();
    CL_ApplySystemInfo(0);
    std::string out = StopCapture();
    EXPECT_EQ(cl.serverId, 9);
    EXPECT_STREQ(Cvar_StringValue("sv_sysvar"), "b");
    EXPECT_STREQ(Cvar_StringValue("user_made"), "theirs") << "what the server plays by";
    EXPECT_NE(Cvar_FlagsOf("user_made") & CVAR_MADE_BY_SERVER, 0u);
    EXPECT_STREQ(Cvar_StringValue("plain"), "keep");
    EXPECT_NE(out.find("WARNING: server is not allowed to set plain=changed"), std::string::npos) << out;
    EXPECT_STREQ(Cvar_StringValue("newvar"), "v");
    // A cvar the server created is marked as the server's and is read-only for the player.
    EXPECT_EQ(Cvar_FlagsOf("newvar") & (CVAR_MADE_BY_SERVER | CVAR_ROM), CVAR_MADE_BY_SERVER | CVAR_ROM);
    EXPECT_STREQ(Cvar_StringValue("g_synchronousClients"), "1");
    EXPECT_STRNE(Cvar_StringValue("sv_fps"), "40") << "sv_fps is never set by the system info";
}

// A cvar the player made that the server's system info names: the server's value while it holds it, never
// run as the player's text, the player's own value what is saved; set by the player, it is theirs again.
TEST_F(ServerMessages, SystemInfoHoldsAPlayersOwnCvarAsTheServers) {
    // seta makes the cvar as the user's own and marks it for saving.
    Cmd_RunLine("seta pmove_float 0");
    Cmd_RunLine("seta my_greeting \"echo mine\"");
    const char *info = "\\sv_serverid\\9\\pmove_float\\1\\my_greeting\\echo theirs";
    cl.gameState.used = 1;
    cl.gameState.offsets[CONFIG_SYSTEMINFO] = 1;
    V_strncpyz(cl.gameState.text + 1, info, sizeof(cl.gameState.text) - 1);
    for (int round = 0; round < 2; round++) { // the gamestate of the next map names them again
        SCOPED_TRACE(round);
        CL_ApplySystemInfo(0);
        EXPECT_STREQ(Cvar_StringValue("pmove_float"), "1");
        EXPECT_STREQ(Cvar_StringValue("my_greeting"), "echo theirs");
        // All three flags at once: the server's mark comes on top of the player's, so the cvar
        // remains the player's and is still saved.
        for (const char *name : {"pmove_float", "my_greeting"})
            EXPECT_EQ(Cvar_FlagsOf(name) & (CVAR_MADE_BY_SERVER | CVAR_MADE_BY_USER | CVAR_ARCHIVE),
                      CVAR_MADE_BY_SERVER | CVAR_MADE_BY_USER | CVAR_ARCHIVE)
                << name;
    }
    StartCapture();
    Cmd_RunLine("vstr my_greeting");
    // vstr puts the text into the command buffer; without running the buffer the absence of output
    // would prove nothing.
    Cbuf_Run();
    std::string out = StopCapture();
    EXPECT_NE(out.find("vstr: my_greeting was set by the server; its text does not run"), std::string::npos) << out;
    EXPECT_EQ(out.find("theirs"), std::string::npos) << out;
    // The file must hold the player's values though the server's are in force at this moment.
    // Otherwise a visit to one server would change the settings for good.
    Cmd_RunLine("writeconfig held");
    std::string saved = VT_ReadFile(home + "/vtmod/held.cfg");
    EXPECT_NE(saved.find("seta pmove_float \"0\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("seta my_greeting \"echo mine\""), std::string::npos) << saved;

    // Setting the cvar takes it back from the server, so its text runs again below.
    Cmd_RunLine("seta my_greeting \"echo mine again\"");
    EXPECT_EQ(Cvar_FlagsOf("my_greeting") & CVAR_MADE_BY_SERVER, 0u);
    StartCapture();
    Cmd_RunLine("vstr my_greeting");
    Cbuf_Run();
    out = StopCapture();
    EXPECT_NE(out.find("mine again"), std::string::npos) << out;
    // Code that registers it takes the player's value, not the server's.
    Cvar_Get("pmove_float", "0", CVAR_TO_SYSTEMINFO);
    EXPECT_STREQ(Cvar_StringValue("pmove_float"), "0");
    EXPECT_EQ(Cvar_FlagsOf("pmove_float") & (CVAR_MADE_BY_SERVER | CVAR_MADE_BY_USER), 0u);
}

// The text of these runs as commands on the player's machine: a server creates none and sets none, the
// engine's own registrations and the user's values alike.
TEST_F(ServerMessages, SystemInfoNeverSetsWhatRunsAsCommands) {
    // The info string names this one in capitals, since cvar names are compared without regard to
    // case and a refusal by exact spelling would miss it.
    Cvar_AssignAsUser("cl_mapConfig_mine", "echo mine");
    const char *info = "\\sv_serverid\\9\\cl_mapConfig_default\\rcon status\\cl_mapConfig_svtest\\quit"
                       "\\CL_MAPCONFIG_MINE\\quit\\nextdemo\\rcon status\\nextmap\\quit\\activeAction\\quit"
                       "\\harmless\\1";
    cl.gameState.used = 1;
    cl.gameState.offsets[CONFIG_SYSTEMINFO] = 1;
    V_strncpyz(cl.gameState.text + 1, info, sizeof(cl.gameState.text) - 1);
    const char *names[] = {"cl_mapConfig_default", "cl_mapConfig_svtest", "cl_mapConfig_mine",
                           "nextdemo",             "nextmap",             "activeAction"};
    std::vector<std::string> before;
    // Some of these exist and some don't, so their values are noted first and compared afterwards.
    for (const char *name : names)
        before.push_back(Cvar_StringValue(name));
    // The second pass shows that the first left nothing behind that would let the server in later.
    for (int round = 0; round < 2; round++) {
        StartCapture();
        CL_ApplySystemInfo(0);
        std::string out = StopCapture();
        for (size_t i = 0; i < std::size(names); i++) {
            EXPECT_EQ(Cvar_StringValue(names[i]), before[i]) << names[i];
            EXPECT_EQ(Cvar_FlagsOf(names[i]) & CVAR_MADE_BY_SERVER, 0u) << names[i];
        }
        EXPECT_NE(out.find("server is not allowed to set cl_mapConfig_default=rcon status"), std::string::npos)
            << out;
        EXPECT_NE(out.find("server is not allowed to set nextdemo=rcon status"), std::string::npos) << out;
        // A refused name doesn't stop the reading: the setting after it is still made.
        EXPECT_STREQ(Cvar_StringValue("harmless"), "1");
    }
    // Reading the value of a missing cvar can't tell it from an empty one, so its absence is
    // checked on its own.
    EXPECT_EQ(Cvar_Find("cl_mapConfig_svtest"), nullptr) << "never created";
}

// A "disconnect" from the server ends the connection there: a gamestate behind it in the same message
// must not start the interface and the client game again.
TEST_F(ServerMessages, NothingAfterADisconnectCommandIsParsed) {
    ReceiveGamestate();
    ASSERT_EQ(clientPhase.state, PHASE_READY);
    serverMessage_t m(0);
    MSG_PutByte(&m.msg, svc_serverCommand);
    MSG_PutLong(&m.msg, 4);
    MSG_WriteString(&m.msg, "disconnect \"bye\"");
    // Complete and well formed, so it would start the client game if the parser got to it.
    m.Gamestate(5, [](msg_t *g) { SystemInfo(g); });
    m.End();
    StartCapture();
    EXPECT_EQ(Parse(m), "");
    std::string out = StopCapture();
    EXPECT_NE(out.find("Server disconnected: bye"), std::string::npos) << out;
    // Captured after the first start, so this line could only come from a second one.
    EXPECT_EQ(out.find("cgame.vvm: start"), std::string::npos) << out;
    EXPECT_EQ(clientPhase.state, PHASE_OFFLINE);
    EXPECT_EQ(cgameModule, nullptr);
    // The end of the connection clears the channel, so neither the 4 of the command nor the 5 of
    // the gamestate remains.
    EXPECT_EQ(clientChannel.serverCommandSequence, 0);
    EXPECT_EQ(cl.gameState.used, 0) << "the gamestate after it was not read";
}

// A server naming more new settings than it may create gets the first ones and one warning; the cvar
// slots, whose exhaustion is fatal, stay for the engine.
TEST_F(ServerMessages, SystemInfoCreatesABoundedNumberOfCvars) {
    // 1600 names of two characters, distinct without regard to case.
    const char *alphabet = "abcdefghijklmnopqrstuvwxyz0123456789_-.+";
    std::string info = "\\sv_serverid\\9";
    // 40 * 40 pairs: number 0 is "aa", number 40 is "ab" and number 1599 is "++". The alphabet has
    // no capitals, so no two names are the same cvar.
    for (int i = 0; i < 1600; i++) {
        const char pair[] = {'\\', alphabet[i % 40], alphabet[i / 40], '\\', '1', 0};
        info += pair;
    }
    // 14 characters for the server id and 5 for each of the 1600 settings make 8014.
    ASSERT_LT(info.size(), 8192u) << "fits one configstring";
    cl.gameState.used = 1;
    cl.gameState.offsets[CONFIG_SYSTEMINFO] = 1;
    V_strncpyz(cl.gameState.text + 1, info.c_str(), sizeof(cl.gameState.text) - 1);
    // Counts in the cvar list itself, so the result doesn't depend on any counter the client
    // keeps.
    auto ServerMade = [] {
        int n = 0;
        for (const cvarEntry_t *v = Cvar_ListHead(); v; v = v->next)
            n += (v->flags & CVAR_MADE_BY_SERVER) != 0;
        return n;
    };
    // The same info again must neither raise the number nor use up another share of the bound.
    for (int round = 0; round < 2; round++) {
        StartCapture();
        EXPECT_EQ(DropOf([] { CL_ApplySystemInfo(0); }), "");
        std::string out = StopCapture();
        EXPECT_EQ(ServerMade(), CVAR_SERVER_MADE_MAX) << round;
        size_t warning = out.find("a server may create at most 256 cvars;");
        EXPECT_NE(warning, std::string::npos) << out.substr(0, 2000);
        // Searches on from behind the first find, so a warning for each refused name would fail
        // here.
        EXPECT_EQ(out.find("a server may create", warning + 1), std::string::npos) << "one warning";
    }
    EXPECT_STREQ(Cvar_StringValue("aa"), "1");
    EXPECT_EQ(Cvar_Find("++"), nullptr) << "the last one, past the bound";
    // The engine and its modules still find room.
    for (int i = 0; i < 300; i++)
        EXPECT_NE(Cvar_Get(Com_FormatTemp("engine_after_%d", i), "0", 0), nullptr);
}

// A setting the server created before the engine registered it takes the engine's default and flags at
// that registration; the server's own system-info settings keep the server's value.
TEST_F(ServerMessages, EngineRegistrationTakesBackWhatTheServerCreated) {
    const char *info = "\\sv_serverid\\9\\cm_lateSetting\\1\\sv_lateShared\\5";
    cl.gameState.used = 1;
    cl.gameState.offsets[CONFIG_SYSTEMINFO] = 1;
    V_strncpyz(cl.gameState.text + 1, info, sizeof(cl.gameState.text) - 1);
    CL_ApplySystemInfo(0);
    ASSERT_STREQ(Cvar_StringValue("cm_lateSetting"), "1");
    // Registered without the system-info flag, so the server has no claim to it: the value falls
    // back from 1 to the default 0, and the read-only mark goes as well.
    cvarEntry_t *late = Cvar_Get("cm_lateSetting", "0", CVAR_CHEAT_PROTECTED);
    EXPECT_STREQ(late->string, "0");
    EXPECT_EQ(late->flags & (CVAR_ROM | CVAR_MADE_BY_SERVER), 0u);
    StartCapture();
    // false asks for an ordinary, unforced change, the kind that a leftover read-only flag would
    // refuse.
    Cvar_Store("cm_lateSetting", "2", false);
    EXPECT_EQ(StopCapture().find("read only"), std::string::npos);
    // With the system-info flag the server's 5 is kept, since this is a setting it is meant to
    // control.
    cvarEntry_t *shared = Cvar_Get("sv_lateShared", "0", CVAR_TO_SYSTEMINFO);
    EXPECT_STREQ(shared->string, "5");
    // Later system info no longer reaches the engine's own setting.
    StartCapture();
    CL_ApplySystemInfo(0);
    std::string out = StopCapture();
    EXPECT_NE(out.find("server is not allowed to set cm_lateSetting=1"), std::string::npos) << out;
}

// The end of loading runs the event loop, which reads loopback packets into
// the buffer the gamestate arrived in: the rest of the message must survive it.
TEST_F(ServerMessages, LoopbackGamestateSurvivesTheEventLoopOfLoading) {
    netChannel_t server;
    // The server's end of the channel, with the same port number 7 and challenge as the client's,
    // so the message travels through loopback and the real channel code.
    Netchan_Begin(SIDE_SERVER, &server, &clientConnection.serverAddress, 7, clientConnection.challenge, false);
    serverMessage_t m(0);
    m.Gamestate(1, [](msg_t *g) { SystemInfo(g); });
    // Behind the gamestate on purpose: it is read only after loading has run, when the receive
    // buffer may have new contents.
    MSG_PutByte(&m.msg, svc_serverCommand);
    MSG_PutLong(&m.msg, 2);
    MSG_WriteString(&m.msg, "print \"after the gamestate\"");
    m.End();
    Netchan_Transmit(&server, m.msg.size, m.msg.data);
    // Something waiting for the server side too, read during loading.
    uint8_t filler[600];
    // A value unlike the message, so bytes overwritten by this packet would not parse by chance.
    memset(filler, 0x5a, sizeof(filler));
    NET_RoutePacket(SIDE_CLIENT, sizeof(filler), filler, &clientConnection.serverAddress);
    // Handles packets as the client's event loop does, so loading starts from inside the handling
    // of the packet.
    EXPECT_EQ(DropOf([] { NET_DrainLoopback(SIDE_CLIENT, CL_HandlePacket); }), "");
    EXPECT_EQ(clientPhase.state, PHASE_READY);
    EXPECT_EQ(clientChannel.serverCommandSequence, 2);
    EXPECT_STREQ(clientChannel.serverCommands[2], "print \"after the gamestate\"");
}

// Parsing snapshots and commands and building command packets take nothing from the zones.
TEST_F(ServerMessages, NoAllocationPerMessageOrCommand) {
    ReceiveGamestate();
    entityState e{};
    e.number = 5;
    e.modelindex = 9;
    clientPhase.state = PHASE_READY;
    // One full round: a snapshot with an entity, a server command and a command packet back. The
    // numbers rise with each call, so nothing is skipped as a repeat.
    auto Step = [&](int message) {
        clientChannel.serverMessageSequence = message;
        serverMessage_t m(0);
        // A new value each time, so the entity always differs from its baseline and from the last
        // snapshot.
        e.origin[0] = (float)message;
        Snapshot(&m.msg, 1000 + message, 0, 1, &e, &cl.entityBaselines[5]);
        MSG_PutByte(&m.msg, svc_serverCommand);
        MSG_PutLong(&m.msg, 10 + message);
        MSG_WriteString(&m.msg, "print \"tick\"");
        m.End();
        ASSERT_EQ(Parse(m), "");
        framePacing.frameEventTime += 8;
        clientClock.frameMsec = 8;
        CL_SendCommands();
        // Throws away what the client sent, so that the loopback queue doesn't fill up.
        NET_DrainLoopback(SIDE_SERVER, nullptr);
    };
    Step(20); // anything made once stays made
    zoneReport_t main0 = Z_Inspect(ZONE_MAIN), small0 = Z_Inspect(ZONE_SMALL);
    // 59 rounds, enough for even one small block per message to show in the counts.
    for (int i = 21; i < 80; i++)
        Step(i);
    zoneReport_t main1 = Z_Inspect(ZONE_MAIN), small1 = Z_Inspect(ZONE_SMALL);
    EXPECT_EQ(main1.usedBlocks, main0.usedBlocks);
    EXPECT_EQ(main1.usedBytes, main0.usedBytes);
    EXPECT_EQ(small1.usedBlocks, small0.usedBlocks);
    // Proves that the messages were really parsed up to the last one; rounds that did nothing
    // would allocate nothing either.
    EXPECT_EQ(cl.snap.messageNum, 79);
}

// A server that names no game folder, or names the default one, plays in the folder the client
// already uses: nothing restarts, and settings made after start-up stay.
TEST_F(ServerMessages, NoGameFolderFromTheServerKeepsTheDefaultOne) {
    ASSERT_STREQ(Cvar_StringValue("fs_game"), "vtmod");
    // No key at all, a key with an empty value, and the name of the folder already in use.
    for (const char *extra : {"", "\\fs_game\\", "\\fs_game\\vtmod"}) {
        SCOPED_TRACE(extra);
        Link();
        Cvar_Get("after_start", "default", 0);
        // Differs from the default, so a restart that reset the cvars would show.
        Cvar_Assign("after_start", "typed");
        // Static, because the function passed to Gamestate captures nothing and can use only
        // static or global data.
        static std::string info;
        info = std::string("\\sv_serverid\\4242\\sv_pure\\0\\sv_cheats\\1") + extra;
        serverMessage_t m(0);
        m.Gamestate(3, [](msg_t *g) {
            Configstring(g, CONFIG_SERVERINFO, "\\mapname\\svtest\\sv_allowDownload\\0");
            Configstring(g, CONFIG_SYSTEMINFO, info.c_str());
        });
        m.End();
        EXPECT_EQ(Parse(m), "");
        EXPECT_STREQ(Cvar_StringValue("fs_game"), "vtmod");
        // A set flag would make the client take the folder for changed and restart later, even
        // with the same name.
        EXPECT_FALSE(Cvar_Find("fs_game")->modified);
        EXPECT_EQ(savedGameDirValid, 0);
        EXPECT_STREQ(Cvar_StringValue("after_start"), "typed");
        // Ends the match, so the next round links and loads from the start.
        CL_EndConnection(false);
    }
}
