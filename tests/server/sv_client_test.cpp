// Client slots: drops, user info with its rate clamps, reliable commands and configstrings.
#include "sv_fixture.h"

using namespace svtest;

namespace {
class ClientTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_EQ(Map(), "");
    }
};
} // namespace

TEST_F(ClientTest, ADropWithAReasonTellsEveryoneTheGameAndTheClient) {
    clientSlot_t *a = FakeClient(0, CS_ACTIVE, "\\name\\alice");
    clientSlot_t *b = FakeClient(1, CS_ACTIVE, "\\name\\bob");
    StartCapture();
    SV_DisconnectClient(a, "was kicked");
    std::string out = StopCapture();
    EXPECT_EQ(a->state, CS_ZOMBIE);
    EXPECT_EQ(Pending(b), "print \"alice^7 was kicked\n\"");
    EXPECT_EQ(Pending(a), "disconnect \"was kicked\"");
    EXPECT_EQ(Pending(a, 1), "print \"alice^7 was kicked\n\"");
    EXPECT_EQ(std::string(a->userinfo), "");
    EXPECT_NE(out.find("testgame: client 0 leaves"), std::string::npos);
    // A zombie is left alone: no second print and no second game call.
    int seqB = b->reliableSequence;
    StartCapture();
    SV_DisconnectClient(a, "again");
    out = StopCapture();
    EXPECT_EQ(b->reliableSequence, seqB);
    EXPECT_EQ(out.find("leaves"), std::string::npos);
}

TEST_F(ClientTest, ADropWithoutAReasonSendsNothing) {
    clientSlot_t *a = FakeClient(0, CS_ACTIVE, "\\name\\alice");
    clientSlot_t *b = FakeClient(1, CS_ACTIVE);
    SV_DisconnectClient(a, nullptr);
    EXPECT_EQ(a->reliableSequence, 0);
    EXPECT_EQ(b->reliableSequence, 0);
    EXPECT_EQ(a->state, CS_ZOMBIE);
}

TEST_F(ClientTest, TheLastHumanToLeaveMakesTheHeartbeatDue) {
    clientSlot_t *a = FakeClient(0, CS_ACTIVE);
    svs.nextHeartbeatTime = 123456;
    SV_DisconnectClient(a, "disconnected");
    EXPECT_LT(svs.nextHeartbeatTime, svs.time);
}

TEST_F(ClientTest, DropWithNoticeSendsTheTwoTexts) {
    clientSlot_t *a = FakeClient(0, CS_ACTIVE, "\\name\\alice");
    clientSlot_t *b = FakeClient(1, CS_ACTIVE);
    SV_DisconnectWithNotice(a, "", "private reason");
    EXPECT_EQ(b->reliableSequence, 0);
    EXPECT_EQ(Pending(a), "disconnect \"private reason\"");
    FakeClient(0, CS_ACTIVE, "\\name\\alice");
    SV_DisconnectWithNotice(a, "left the game", "bye");
    EXPECT_EQ(Pending(b), "print \"alice^7 left the game\n\"");
}

TEST_F(ClientTest, RatesAndSnapshotIntervals) {
    struct rateCase_t {
        const char *userinfo;
        const char *maxRate;
        int addressType;
        int rate;
        int interval;
    } cases[] = {
        {"\\name\\a", "0", ADDR_IP4, 10000, 50},
        {"\\name\\a", "5000", ADDR_IP4, 5000, 50},
        {"\\rate\\25000\\snaps\\100", "0", ADDR_IP4, 25000, 50},
        {"\\rate\\25000\\snaps\\10", "0", ADDR_IP4, 25000, 100},
        {"\\snaps\\0", "0", ADDR_IP4, 10000, 1000},
        {"\\rate\\25000\\snaps\\10", "0", ADDR_LOOPBACK, 0, 50},
        {"\\rate\\100", "0", ADDR_IP4, 100, 50},
    };
    for (const rateCase_t &c : cases) {
        Cvar_Store("sv_maxRate", c.maxRate, true);
        clientSlot_t *cl = FakeClient(0, CS_CONNECTED, c.userinfo);
        cl->netchan.remoteAddress.type = (netAddressType_t)c.addressType;
        SV_UserinfoChanged(cl, false, false);
        EXPECT_EQ(cl->rate, c.rate) << c.userinfo << " max " << c.maxRate;
        EXPECT_EQ(cl->snapshotMsec, c.interval) << c.userinfo;
    }
    Cvar_Store("sv_minRate", "8000", true);
    clientSlot_t *cl = FakeClient(0, CS_CONNECTED, "\\rate\\100");
    SV_UserinfoChanged(cl, false, false);
    EXPECT_EQ(cl->rate, 8000);
}

TEST_F(ClientTest, RateClampsBelow1000AreRaised) {
    Cvar_Store("sv_maxRate", "500", true);
    Cvar_Store("sv_minRate", "10", true);
    StartCapture();
    SV_ClampRates();
    std::string out = StopCapture();
    EXPECT_EQ(Cvar_IntValue("sv_maxRate"), 1000);
    EXPECT_EQ(Cvar_IntValue("sv_minRate"), 1000);
    EXPECT_NE(out.find("sv_maxRate adjusted to 1000"), std::string::npos);
    EXPECT_NE(out.find("sv_minRate adjusted to 1000"), std::string::npos);
}

TEST_F(ClientTest, HandicapNameIpAndTld) {
    struct handicapCase_t {
        const char *given;
        const char *kept;
    } cases[] = {{"0", "100"}, {"101", "100"}, {"00050", "100"}, {"50", "50"}, {"-3", "100"}};
    for (const handicapCase_t &c : cases) {
        std::string info = std::string("\\name\\p\\handicap\\") + c.given;
        clientSlot_t *cl = FakeClient(0, CS_CONNECTED, info.c_str());
        SV_UserinfoChanged(cl, true, false);
        EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "handicap"), c.kept) << c.given;
        EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "ip"), "127.0.0.1");
    }
    clientSlot_t *cl = FakeClient(0, CS_CONNECTED, "\\name\\someone");
    cl->netchan.remoteAddress.type = ADDR_LOOPBACK;
    V_strncpyz(cl->country, "**", sizeof(cl->country));
    SV_UserinfoChanged(cl, true, false);
    EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "ip"), "localhost");
    EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "tld"), "**");
    EXPECT_STREQ(cl->name, "someone");
}

// A name reaches the log, the console and every player's print: it keeps its colours and its own
// characters but no control character, in the slot and in the user info the game reads.
TEST_F(ClientTest, NamesLoseEveryControlCharacter) {
    const struct {
        const char *given, *kept;
    } cases[] = {
        {"plain name", "plain name"},
        {"^1red^7white", "^1red^7white"},
        {"\xe9t\xe9", "\xe9t\xe9"},
        {"fake\rline", "fakeline"},
        {"two\nlines\x7f", "twolines"},
        {"\x1b[2Jclear", "[2Jclear"},
        {"\t\x01\x1f", ""},
    };
    for (const auto &c : cases) {
        std::string info = std::string("\\name\\") + c.given + "\\rate\\9000";
        clientSlot_t *cl = FakeClient(0, CS_CONNECTED, "\\name\\x");
        V_strncpyz(cl->userinfo, info.c_str(), sizeof(cl->userinfo));
        SV_UserinfoChanged(cl, true, false);
        EXPECT_STREQ(cl->name, c.kept) << c.given;
        EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "name"), c.kept) << c.given;
        EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "rate"), "9000") << c.given;
        SV_SetUserinfo(0, info.c_str());
        EXPECT_STREQ(cl->name, c.kept) << "set by the game: " << c.given;
    }
}

TEST_F(ClientTest, AFullUserinfoDropsTheClient) {
    std::string info = "\\name\\x\\pad\\" + std::string(1000, 'p');
    clientSlot_t *cl = FakeClient(0, CS_CONNECTED, info.c_str());
    SV_UserinfoChanged(cl, true, false);
    EXPECT_EQ(cl->state, CS_ZOMBIE);
}

TEST_F(ClientTest, UserinfoCommandReachesTheGameOnlyForALiveSlot) {
    clientSlot_t *cl = FakeClient(3, CS_ACTIVE);
    Cmd_Tokenize("userinfo \"\\name\\carol\\rate\\9000\"");
    StartCapture();
    SV_Userinfo_f(cl);
    std::string out = StopCapture();
    EXPECT_STREQ(cl->name, "carol");
    EXPECT_EQ(cl->rate, 9000);
    EXPECT_NE(out.find("testgame: client 3 userinfo"), std::string::npos) << out;
    // A slot dropped just before its userinfo arrives is not reported to the game.
    SV_DisconnectClient(cl, "dropped");
    StartCapture();
    SV_Userinfo_f(cl);
    out = StopCapture();
    EXPECT_EQ(out.find("userinfo"), std::string::npos) << out;
    // Wrong argument counts are ignored.
    FakeClient(3, CS_ACTIVE, "\\name\\same");
    Cmd_Tokenize("userinfo a b");
    SV_Userinfo_f(cl);
    EXPECT_STREQ(cl->name, "same");
}

TEST_F(ClientTest, SmallClientCommands) {
    clientSlot_t *cl = FakeClient(0, CS_ACTIVE);
    cl->pureAuthentic = cl->gotCP = 1;
    SV_VerifyReload_f(cl);
    EXPECT_EQ(cl->pureAuthentic, 0);
    EXPECT_EQ(cl->gotCP, 0);
    SV_Disconnect_f(cl);
    EXPECT_EQ(Pending(cl), "disconnect \"disconnected\"");
    EXPECT_EQ(cl->state, CS_ZOMBIE);
}

TEST_F(ClientTest, TheReliableRingOverflowsAtThe129thCommand) {
    clientSlot_t *cl = FakeClient(0, CS_ACTIVE);
    for (int i = 0; i < 128; i++)
        SV_AddReliableCommand(cl, ("cmd " + std::to_string(i)).c_str());
    EXPECT_EQ(cl->state, CS_ACTIVE);
    EXPECT_EQ(Pending(cl), "cmd 127");
    StartCapture();
    SV_AddReliableCommand(cl, "one too many");
    std::string out = StopCapture();
    EXPECT_EQ(cl->state, CS_ZOMBIE);
    EXPECT_NE(out.find("===== pending server commands ====="), std::string::npos);
    EXPECT_NE(out.find("cmd   128: one too many"), std::string::npos) << out;
    EXPECT_EQ(cl->reliableSequence, 128);
}

// What others make the server say to a player (chat, prints, configstring changes) never fills the ring:
// past its share it waits, configstrings merged into their last value and the oldest texts giving way,
// while the game's other commands still go straight in.
TEST_F(ClientTest, ShownTextsWaitOnceTheRingIsBusyAndNeverOverflowIt) {
    clientSlot_t *quiet = FakeClient(0, CS_ACTIVE);
    clientSlot_t *busy = FakeClient(1, CS_ACTIVE);
    // The honest case: a ring with room takes everything as it comes, in order.
    SV_PostServerCommand(quiet, "chat \"hello\"");
    SV_SetConfigstring(10, "ten");
    SV_PostServerCommand(quiet, "scores 3");
    SV_PostServerCommand(quiet, "print \"bye\n\"");
    EXPECT_EQ(quiet->reliableSequence, 4);
    EXPECT_EQ(Pending(quiet, 3), "chat \"hello\"");
    EXPECT_EQ(Pending(quiet, 2), "cs 10 \"ten\"");
    EXPECT_EQ(Pending(quiet), "print \"bye\n\"");
    quiet->reliableAcknowledge = quiet->reliableSequence;

    // A flood: far more lines than the ring holds, and a configstring changing all along.
    constexpr int LINES = 300;
    for (int i = 0; i < LINES; i++) {
        SV_PostServerCommand(busy, "chat \"line %d\"", i);
        SV_PostServerCommand(busy, i % 2 ? "tchat \"team %d\"" : "cp \"centre %d\"", i);
        SV_SetConfigstring(11, ("value " + std::to_string(i)).c_str());
    }
    EXPECT_EQ(busy->state, CS_ACTIVE);
    EXPECT_EQ(busy->reliableSequence, SV_SHOWN_COMMAND_ROOM);
    EXPECT_EQ(busy->heldTail - busy->heldHead, SV_HELD_COMMANDS);
    // What the game needs still goes straight in, up to the ring's end; only then is the client dropped.
    SV_PostServerCommand(busy, "scores 1");
    EXPECT_EQ(Pending(busy), "scores 1");
    EXPECT_EQ(busy->state, CS_ACTIVE);

    // As the client acknowledges, the configstring goes once with its last value, then what waited, in order.
    std::vector<std::string> received;
    for (int round = 0; round < 10 && busy->reliableAcknowledge < busy->reliableSequence; round++) {
        int from = busy->reliableAcknowledge + 1;
        busy->reliableAcknowledge = busy->reliableSequence;
        for (int i = from; i <= busy->reliableSequence; i++)
            received.push_back(busy->reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
        SV_ReleaseHeldCommands(busy);
    }
    ASSERT_EQ(busy->reliableAcknowledge, busy->reliableSequence);
    EXPECT_EQ(busy->heldTail, busy->heldHead);
    std::vector<std::string> afterScores;
    bool sawScores = false;
    for (const std::string &c : received) {
        if (sawScores)
            afterScores.push_back(c);
        sawScores |= c == "scores 1";
    }
    ASSERT_EQ((int)afterScores.size(), 1 + SV_HELD_COMMANDS) << "the waiting changes merged into one";
    EXPECT_EQ(afterScores[0], "cs 11 \"value 299\"");
    // The newest texts were kept, oldest first.
    EXPECT_EQ(afterScores.back(), "tchat \"team 299\"");
    EXPECT_EQ(afterScores[1], "chat \"line " + std::to_string(LINES - SV_HELD_COMMANDS / 2) + "\"");
    EXPECT_EQ(quiet->state, CS_ACTIVE);
}

// A ring of long commands goes out a part at a time: the snapshot keeps its room and the message never
// overflows, and each part starts where the client's acknowledgement left off.
TEST_F(ClientTest, LongPendingCommandsGoOutInParts) {
    clientSlot_t *cl = FakeClient(0, CS_ACTIVE);
    const std::string filler(1000, 'w');
    for (int i = 0; i < 100; i++)
        SV_PostServerCommand(cl, "long%d %s", i, filler.c_str());
    static uint8_t buffer[MAX_MSGLEN];
    int next = 1;
    for (int part = 0; part < 100 && next <= cl->reliableSequence; part++) {
        msg_t msg;
        MSG_Setup(&msg, buffer, sizeof(buffer));
        MSG_SetBitMode(&msg);
        SV_WriteServerCommands(cl, &msg, MAX_MSGLEN / 2);
        ASSERT_FALSE(msg.overflowed);
        ASSERT_LE(msg.size, MAX_MSGLEN / 2 + 1100);
        MSG_StartReading(&msg);
        int last = cl->reliableAcknowledge;
        while (MSG_GetByte(&msg) == svc_serverCommand) {
            int sequence = MSG_GetLong(&msg);
            ASSERT_EQ(sequence, last + 1);
            ASSERT_EQ(std::string(MSG_GetString(&msg)), "long" + std::to_string(sequence - 1) + " " + filler);
            last = sequence;
        }
        ASSERT_GT(last, cl->reliableAcknowledge) << "no progress";
        cl->reliableAcknowledge = last;
        next = last + 1;
    }
    EXPECT_EQ(cl->reliableAcknowledge, 100);
    // Short commands all fit at once, as before.
    for (int i = 0; i < 100; i++)
        SV_PostServerCommand(cl, "short %d", i);
    msg_t msg;
    MSG_Setup(&msg, buffer, sizeof(buffer));
    MSG_SetBitMode(&msg);
    SV_WriteServerCommands(cl, &msg, MAX_MSGLEN / 2);
    MSG_StartReading(&msg);
    int commands = 0;
    while (MSG_GetByte(&msg) == svc_serverCommand) {
        MSG_GetLong(&msg);
        MSG_GetString(&msg);
        commands++;
    }
    EXPECT_EQ(commands, 100);
}

TEST_F(ClientTest, LongCommandsNeedTheClientKey) {
    clientSlot_t *plain = FakeClient(0, CS_ACTIVE);
    clientSlot_t *keyed = FakeClient(1, CS_ACTIVE);
    keyed->clientKey = 1;
    clientSlot_t *connected = FakeClient(2, CS_CONNECTED);
    std::string ok(1022, 'a'), tooLong(1023, 'b');
    SV_PostServerCommand(nullptr, "%s", ok.c_str());
    SV_PostServerCommand(nullptr, "%s", tooLong.c_str());
    EXPECT_EQ(plain->reliableSequence, 1);
    EXPECT_EQ(keyed->reliableSequence, 2);
    EXPECT_EQ(connected->reliableSequence, 0);
}

// The operator's console shows a message to every player as the players read it, one line at a
// time; the players still get the command as it was sent.
TEST_F(ClientTest, BroadcastsShowTheOperatorTheTextPlayersRead) {
    clientSlot_t *cl = FakeClient(0, CS_ACTIVE);
    const struct {
        const char *command, *shown;
    } cases[] = {
        {"print \"walker^7 disconnected\n\"", "broadcast: walker^7 disconnected\n"},
        {"print \"two\nlines\n\"", "broadcast: two\nbroadcast: lines\n"},
        {"print \"no line break\"", "broadcast: no line break\n"},
        {"print bare\n", "broadcast: print bare\\n\n"},
        {"chat \"console: hi\"", ""},
    };
    for (const auto &c : cases) {
        StartCapture();
        SV_PostServerCommand(nullptr, "%s", c.command);
        std::string out = StopCapture();
        EXPECT_EQ(out, c.shown) << c.command;
        EXPECT_EQ(Pending(cl), c.command);
    }
}

TEST_F(ClientTest, ServerCommandsAreWrittenFromTheAcknowledgedOneOn) {
    clientSlot_t *cl = FakeClient(0, CS_ACTIVE);
    for (const char *t : {"one", "two", "three"})
        SV_AddReliableCommand(cl, t);
    cl->reliableAcknowledge = 1;
    uint8_t buffer[1024];
    msg_t msg;
    MSG_Setup(&msg, buffer, sizeof(buffer));
    SV_WriteServerCommands(cl, &msg);
    MSG_StartReading(&msg);
    EXPECT_EQ(MSG_GetByte(&msg), 5);
    EXPECT_EQ(MSG_GetLong(&msg), 2);
    EXPECT_STREQ(MSG_GetString(&msg), "two");
    EXPECT_EQ(MSG_GetByte(&msg), 5);
    EXPECT_EQ(MSG_GetLong(&msg), 3);
    EXPECT_STREQ(MSG_GetString(&msg), "three");
}

TEST_F(ClientTest, ConfigstringChangesReachActiveAndPrimedSlots) {
    clientSlot_t *active = FakeClient(0, CS_ACTIVE);
    clientSlot_t *primed = FakeClient(1, CS_PRIMED);
    clientSlot_t *connected = FakeClient(2, CS_CONNECTED);
    SV_SetConfigstring(10, "ten");
    EXPECT_EQ(Pending(active), "cs 10 \"ten\"");
    EXPECT_EQ(primed->reliableSequence, 0);
    EXPECT_EQ(primed->csUpdated[10], 1);
    EXPECT_EQ(connected->csUpdated[10], 0);
    // The same value again sends nothing.
    SV_SetConfigstring(10, "ten");
    EXPECT_EQ(active->reliableSequence, 1);
    // On entering the world the primed slot gets what it missed.
    primed->state = CS_ACTIVE;
    SV_SendPendingConfigstrings(primed);
    EXPECT_EQ(Pending(primed), "cs 10 \"ten\"");
    EXPECT_EQ(primed->csUpdated[10], 0);
    char buffer[8];
    SV_GetConfigstring(10, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "ten");
    SV_GetConfigstring(10, buffer, 3);
    EXPECT_STREQ(buffer, "te");
}

TEST_F(ClientTest, LongConfigstringsGoInPieces) {
    struct pieceCase_t {
        int length;
        std::vector<std::string> kinds;
    } cases[] = {
        {999, {"cs"}}, {1000, {"bcs0", "bcs2"}}, {1998, {"bcs0", "bcs2"}}, {1999, {"bcs0", "bcs1", "bcs2"}},
        {3000, {"bcs0", "bcs1", "bcs1", "bcs2"}},
    };
    for (const pieceCase_t &c : cases) {
        clientSlot_t *cl = FakeClient(0, CS_ACTIVE);
        cl->clientKey = 1;
        std::string text(c.length, 'q');
        SV_SetConfigstring(20, text.c_str());
        ASSERT_EQ(cl->reliableSequence, (int)c.kinds.size()) << c.length;
        std::string joined;
        for (size_t i = 0; i < c.kinds.size(); i++) {
            std::string cmd = cl->reliableCommands[(i + 1) & 127];
            EXPECT_EQ(cmd.substr(0, cmd.find(' ')), c.kinds[i]) << c.length << " piece " << i;
            size_t q = cmd.find('"');
            joined += cmd.substr(q + 1, cmd.size() - q - 2);
        }
        EXPECT_EQ(joined, text);
        SV_SetConfigstring(20, "");
    }
}

TEST_F(ClientTest, ServerinfoSkipsEntitiesThatAskForIt) {
    clientSlot_t *cl = FakeClient(0, CS_ACTIVE);
    cl->gentity = SV_GameEntityByNum(0);
    cl->gentity->srv.serverFlags = SVF_SKIPSERVERINFO;
    SV_SetConfigstring(CONFIG_SERVERINFO, "\\x\\1");
    EXPECT_EQ(cl->reliableSequence, 0);
    SV_SetConfigstring(3, "three");
    EXPECT_EQ(cl->reliableSequence, 1);
}

TEST_F(ClientTest, ConfigstringAndUserinfoIndexesAreChecked) {
    char buffer[16];
    EXPECT_EQ(DropOf([] { SV_SetConfigstring(-1, "x"); }), "SV_SetConfigstring: bad index -1");
    EXPECT_EQ(Map(), "");
    EXPECT_EQ(DropOf([] { SV_SetConfigstring(1024, "x"); }), "SV_SetConfigstring: bad index 1024");
    EXPECT_EQ(Map(), "");
    EXPECT_EQ(DropOf([&] { SV_GetConfigstring(1024, buffer, 16); }), "SV_GetConfigstring: bad index 1024");
    EXPECT_EQ(Map(), "");
    EXPECT_EQ(DropOf([&] { SV_GetConfigstring(0, buffer, 0); }), "SV_GetConfigstring: bufferSize == 0");
    EXPECT_EQ(Map(), "");
    EXPECT_EQ(DropOf([&] { SV_GetUserinfo(-1, buffer, 16); }), "SV_GetUserinfo: bad index -1");
    EXPECT_EQ(Map(), "");
    EXPECT_EQ(DropOf([&] { SV_SetUserinfo(8, "x"); }), "SV_SetUserinfo: bad index 8");
}

// With sv_clientTLD the game's join announcement gets the new client's country; texts that do not
// end in the announcement, start it too late, or came before the join stay as they are.
TEST_F(ClientTest, JoinAnnouncementsCarryTheCountry) {
    struct row_t {
        const char *tld;      // sv_clientTLD
        const char *code;     // the joining client's country code
        const char *name;     // its country name
        std::string posted;   // what the game queues during the join
        std::string expected; // what the other client then has pending
    };
    const std::string far(520, 'x');
    const row_t rows[] = {
        {"1", "DE", "Germany", "print \"Hans^7 connected\n\"",
         "print \"Hans^7 ^7connected (^1DE^7, Germany)\n\""},
        {"1", "", "Unknown Location", "print \"Nemo^7 connected\n\"",
         "print \"Nemo^7 ^7connected (Unknown Location)\n\""},
        {"1", "**", "LAN", "print \"Lan^7 connected\n\"",
         "print \"Lan^7 ^7connected (^1**^7, LAN)\n\""},
        {"0", "DE", "Germany", "print \"Hans^7 connected\n\"", "print \"Hans^7 connected\n\""},
        {"1", "DE", "Germany", "print \"Hans^7 connected\n\" later", "print \"Hans^7 connected\n\" later"},
        {"1", "DE", "Germany", "print \"Hans^7 connected\n", "print \"Hans^7 connected\n"},
        {"1", "DE", "Germany", "print \"" + far + " connected\n\"", "print \"" + far + " connected\n\""},
    };
    // A busy client's copy waits among its held texts, and is rewritten there.
    for (bool busy : {false, true}) {
        for (const row_t &row : rows) {
            Cvar_Store("sv_clientTLD", row.tld, true);
            clientSlot_t *other = FakeClient(0, CS_ACTIVE, "\\name\\other");
            SV_AddReliableCommand(other, "print \"Old^7 connected\n\""); // before the join: left alone
            while (busy && other->reliableSequence < SV_SHOWN_COMMAND_ROOM)
                SV_AddReliableCommand(other, "scores");
            clientSlot_t *joined = FakeClient(1, CS_CONNECTED, "\\name\\new");
            V_strncpyz(joined->country, row.code, sizeof(joined->country));
            joined->countryName = row.name;
            SV_MarkJoinAnnouncements();
            SV_AddReliableCommand(other, row.posted.c_str());
            SV_AddCountryToJoinAnnouncement(joined);
            if (busy) {
                EXPECT_EQ(other->heldTail - other->heldHead, 1) << row.posted;
                other->reliableAcknowledge = other->reliableSequence;
                SV_ReleaseHeldCommands(other);
            }
            EXPECT_EQ(Pending(other), row.expected) << row.posted << (busy ? " (busy)" : "");
            EXPECT_STREQ(other->reliableCommands[1], "print \"Old^7 connected\n\"");
        }
    }
}

// A message that stops without its end byte reports the missing byte as -1; a command cut short by
// the end of the message is not run.
TEST_F(ClientTest, AMessageWithoutItsEndByteIsReported) {
    clientSlot_t *cl = FakeClient(0, CS_ACTIVE);
    cl->gentity = SV_GameEntityByNum(0);
    cl->netchan.outgoingSequence = 10;
    for (bool cutInCommand : {false, true}) {
        static uint8_t data[MAX_MSGLEN];
        msg_t msg;
        MSG_Setup(&msg, data, sizeof(data));
        MSG_SetBitMode(&msg);
        MSG_PutLong(&msg, serverLevel.serverId);
        MSG_PutLong(&msg, 5);
        MSG_PutLong(&msg, 0);
        MSG_PutByte(&msg, 4);
        MSG_PutLong(&msg, cl->lastClientCommand + 1);
        MSG_WriteString(&msg, "tgping");
        int whole = msg.size;
        if (cutInCommand)
            msg.size = whole - 2;
        MSG_StartReading(&msg);
        int before = cl->lastClientCommand;
        StartCapture();
        SV_ExecuteClientMessage(cl, &msg);
        std::string out = StopCapture();
        EXPECT_NE(out.find("WARNING: bad command byte -1 for client 0"), std::string::npos) << out;
        EXPECT_EQ(cl->lastClientCommand, cutInCommand ? before : before + 1);
    }
}

// -- many departures with full command rings ----------------------------------------------

namespace {
class CrowdTest : public ServerTest {
  protected:
    static constexpr int SLOTS = 64;
    void SetUp() override {
        ServerTest::SetUp();
        Cvar_Store("sv_maxclients", "64", false); // latched: the map start takes it
        // The game tells everyone of each departure with a command of its own, which fills rings as the
        // drop notices, texts only shown, no longer do.
        Cvar_Get("tg_broadcastLeave", "1", 0);
        ASSERT_EQ(Map(), "");
        ASSERT_EQ(SV_MaxClients(), SLOTS);
    }
    // Every slot active, its ring holding `pending` unacknowledged commands of the game's own.
    void Crowd(int pending) {
        for (int i = 0; i < SLOTS; i++) {
            clientSlot_t *cl = FakeClient(i, CS_ACTIVE, Com_FormatTemp("\\name\\p%d", i));
            for (int k = 0; k < pending; k++)
                SV_AddReliableCommand(cl, Com_FormatTemp("filler %d", k));
        }
    }
    static int Count(const std::string &text, const std::string &what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }
    // Each slot left once, and the game heard of it once.
    void ExpectEveryoneLeftOnce(const std::string &out) {
        for (int i = 0; i < SLOTS; i++) {
            EXPECT_EQ(svs.clients[i].state, CS_ZOMBIE) << i;
            EXPECT_EQ(svs.clients[i].leaving, 0) << i;
            EXPECT_EQ(svs.clients[i].commandOverflow, 0) << i;
            EXPECT_EQ(Count(out, Com_FormatTemp("testgame: client %d leaves\n", i)), 1) << i;
        }
    }
};
} // namespace

// One drop overflows the others' rings, whose drops overflow the rest: each is dropped once, after the drop
// under way, and its overflow is printed once.
TEST_F(CrowdTest, ADropThatOverflowsEveryoneElseDropsEachOnce) {
    Crowd(MAX_RELIABLE_COMMANDS);
    StartCapture();
    SV_DisconnectClient(&svs.clients[0], "disconnected");
    std::string out = StopCapture();
    ExpectEveryoneLeftOnce(out);
    EXPECT_EQ(Count(out, "===== pending server commands ====="), SLOTS - 1);
    EXPECT_EQ(Count(out, "p5^7 Server command overflow"), 1);
    // A full ring took none of the overflow drops' own farewells.
    EXPECT_EQ(svs.clients[5].reliableSequence - svs.clients[5].reliableAcknowledge, MAX_RELIABLE_COMMANDS);
}

// All leave in the same frame, as when their "disconnect" commands arrive together.
TEST_F(CrowdTest, EveryoneLeavingAtOnceIsLinear) {
    Crowd(100);
    StartCapture();
    for (int i = 0; i < SLOTS; i++)
        SV_DisconnectClient(&svs.clients[i], "disconnected");
    std::string out = StopCapture();
    ExpectEveryoneLeftOnce(out);
    EXPECT_LT(Count(out, "===== pending server commands ====="), SLOTS);
    EXPECT_LE(Count(out, "cmd "), SLOTS * (MAX_RELIABLE_COMMANDS + 1));
}

// "kick all" with every ring full: the first kick overflows the rest, and no slot is dropped twice.
TEST_F(CrowdTest, KicksBansAndRestartsWithFullRings) {
    Crowd(MAX_RELIABLE_COMMANDS);
    StartCapture();
    Cmd_RunLine("kick all");
    std::string out = StopCapture();
    ExpectEveryoneLeftOnce(out);

    // A restart whose command finds a ring full drops that client and does not bring it back.
    for (int i = 0; i < SLOTS; i++)
        svs.clients[i].state = CS_FREE;
    FakeClient(0, CS_ACTIVE, "\\name\\full");
    FakeClient(1, CS_ACTIVE, "\\name\\room");
    for (int k = 0; k < 128; k++)
        SV_AddReliableCommand(&svs.clients[0], "scores x");
    Cvar_Store("g_doWarmup", "0", true);
    framePacing.frameEventTime += 1000;
    StartCapture();
    Cmd_RunLine("map_restart 0");
    out = StopCapture();
    EXPECT_EQ(svs.clients[0].state, CS_ZOMBIE) << out;
    EXPECT_EQ(svs.clients[1].state, CS_ACTIVE) << out;
    EXPECT_EQ(Count(out, "testgame: client 0 leaves"), 1);
}

// A stop with every ring full: the farewells that find no room are left out, nobody is dropped first.
TEST_F(CrowdTest, StoppingWithFullRingsDropsNobodyTwice) {
    Crowd(MAX_RELIABLE_COMMANDS);
    StartCapture();
    SV_StopServer("test stop");
    std::string out = StopCapture();
    EXPECT_EQ(Count(out, "===== pending server commands ====="), 0);
    EXPECT_EQ(Count(out, "leaves"), 0) << "a stop is no drop";
    EXPECT_EQ(svs.clients, nullptr);
}

// A pure server checks the answer of players on other machines; its own player, over the loopback, runs
// the modules installed here and is never dropped for them.
TEST_F(ClientTest, ThePureCheckTrustsOnlyTheServersOwnPlayer) {
    Cvar_Store("sv_pure", "1", true);
    sv_pure = Cvar_Find("sv_pure");
    int cgame = 0, ui = 0;
    ASSERT_TRUE(FS_LocateInPak("vm/cgame.vvm", &cgame, nullptr, 0));
    ASSERT_TRUE(FS_LocateInPak("vm/ui.vvm", &ui, nullptr, 0));
    ASSERT_TRUE(FS_HasPureChecksum(cgame));
    const std::string id = std::to_string(serverLevel.checksumFeedServerId);
    const std::string honest = "cp " + id + " " + std::to_string(cgame) + " " + std::to_string(ui) + " @ " +
                               std::to_string(cgame) + " " + std::to_string(serverLevel.checksumFeed ^ cgame ^ 1);
    const std::string wrong = "cp " + id + " 1 2 @ 3 4";
    struct pureCase_t {
        const char *what;
        netAddressType_t addressType;
        std::string command;
        bool kept;
    } cases[] = {
        {"a player elsewhere with the server's packages", ADDR_IP4, honest, true},
        {"a player elsewhere with other packages", ADDR_IP4, wrong, false},
        {"a player elsewhere with no answer", ADDR_IP4, "cp " + id, false},
        {"the server's own player with the server's packages", ADDR_LOOPBACK, honest, true},
        {"the server's own player with other modules", ADDR_LOOPBACK, wrong, true},
    };
    for (const pureCase_t &c : cases) {
        SCOPED_TRACE(c.what);
        clientSlot_t *cl = FakeClient(0, CS_ACTIVE, "\\name\\alice");
        cl->netchan.remoteAddress.type = c.addressType;
        ASSERT_TRUE(SV_ExecuteClientCommand(cl, c.command.c_str()));
        EXPECT_EQ(cl->gotCP, 1);
        EXPECT_EQ(cl->pureAuthentic, c.kept ? 1 : 0);
        EXPECT_EQ(cl->state, c.kept ? CS_ACTIVE : CS_ZOMBIE);
        if (!c.kept) {
            std::string sent;
            for (int back = 0; back < 3; back++)
                sent += Pending(cl, back) + "\n";
            EXPECT_NE(sent.find("disconnect \"Unpure client detected. Invalid .PKV files referenced!\""),
                      std::string::npos)
                << sent;
        }
    }
}
