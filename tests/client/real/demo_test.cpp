// Demos: a game received over the channel is recorded and plays back to the
// same snapshots and server commands; a recording made during playback plays
// back the same again; names, both file forms, damaged files and the
// time-demo report.
#include "cl_fixture.h"
#include "client/cl_cgame.h"
#include "client/cl_connect.h"
#include "client/cl_demo.h"
#include "client/cl_frame.h"
#include "client/cl_netchan.h"
#include "client/cl_public.h"
#include "common/com_field.h"
#include "platform/sys_public.h"
#include "vt_wireops.h"

#include <string>
#include <vector>

using namespace cltest;

namespace {

// Writes server messages by hand, passes them through a server-side channel over loopback to the
// real client, and checks what recording and playback make of them. PlayLiveGame and Replay each
// fill a seenGame_t, and two games match when their snapshots and commands are equal. The tests of
// damaged and unusual files put records together from the same message writers and play them with
// the "demo" command. All of it runs on the engine's global client state, so the phase has to be
// set before a command that depends on it, and Observe has to follow each message.
void Configstring(msg_t *m, int index, const char *text) {
    MSG_PutByte(m, svc_configstring);
    MSG_PutShort(m, index);
    MSG_WriteBigString(m, text);
}

// Fields not given stay zero, so two entities that differ in x alone make a delta with a single
// changed field.
entityState Entity(int number, int model, float x) {
    entityState e{};
    e.number = number;
    e.modelindex = model;
    e.pos.trBase[0] = x;
    return e;
}

// What the client took from one snapshot.
struct seenSnapshot_t {
    int serverTime, flags, areaBytes;
    std::vector<uint8_t> area;
    playerState ps;
    std::vector<entityState> entities;
    bool operator==(const seenSnapshot_t &o) const {
        if (serverTime != o.serverTime || flags != o.flags || area != o.area || entities.size() != o.entities.size())
            return false;
        // Compared as bytes, so a field added to the state is covered without a change here.
        if (memcmp(&ps, &o.ps, sizeof(ps)))
            return false;
        for (size_t i = 0; i < entities.size(); i++)
            if (memcmp(&entities[i], &o.entities[i], sizeof(entityState)))
                return false;
        return true;
    }
};

struct seenGame_t {
    std::vector<seenSnapshot_t> snapshots; // consecutive repeats folded
    std::vector<std::string> commands;
    // Sequence number of the last server command already taken. Callers set it right after the
    // gamestate, so that commands counted before it are not looked for in the ring.
    int lastCommand = 0;
    // Copies the news of one parsed message out of the client's state. It must run after each
    // message, since the entity and command rings are overwritten as the game goes on.
    void Observe() {
        if (clientParse.parseEvents & PARSED_SNAPSHOT) {
            seenSnapshot_t s{};
            s.serverTime = cl.snap.serverTime;
            s.flags = cl.snap.snapshotFlags;
            s.area.assign(cl.snap.areaMask, cl.snap.areaMask + cl.snap.areaBytes);
            s.ps = cl.snap.ps;
            // A snapshot's entities are a run in a ring that may wrap past its end, hence the mask
            // on each index.
            for (int i = 0; i < cl.snap.numEntities; i++)
                s.entities.push_back(cl.parseEntities[(cl.snap.firstEntity + i) & (MAX_PARSE_ENTITIES - 1)]);
            // A snapshot equal to the last one is folded, so the counts compared later are of
            // distinct snapshots.
            if (snapshots.empty() || !(snapshots.back() == s))
                snapshots.push_back(s);
        }
        // Catches up one command at a time: with lastCommand 3 and a sequence of 4 it reads slot 4
        // and stops at 4. A message without commands adds nothing.
        for (; lastCommand < clientChannel.serverCommandSequence; lastCommand++)
            commands.push_back(clientChannel.serverCommands[(lastCommand + 1) & (MAX_RELIABLE_COMMANDS - 1)]);
    }
};

class Demos : public ClientTest {
  protected:
    netChannel_t server{};

    // The order matters: the base starts the engine, Link() fills in the address and challenge,
    // and the server end is then opened with the same port number 7 and challenge, so that the
    // client's end accepts its packets.
    void SetUp() override {
        ClientTest::SetUp();
        Link();
        Netchan_Begin(SIDE_SERVER, &server, &clientConnection.serverAddress, 7, clientConnection.challenge, false);
    }
    // Runs a console line; a demo it starts is then read to its end, as the
    // client game would ask for it.
    std::string Run(const std::string &line, bool drive = true) {
        // A drop is caught and added to the output after "DROP: ", so a test can look for it or
        // rule it out like any printed text. With drive false, a demo that was started is left
        // where the command left it, for the caller to step.
        StartCapture();
        std::string drop = DropOf([&] {
            Cbuf_AddText((line + "\n").c_str());
            Cbuf_Run();
            // The limit of 1000 reads turns a demo that never ends into a failed check instead of
            // a hang.
            for (int i = 0; drive && i < 1000 && clientDemo.demoPlaying; i++)
                CL_ReadNextDemoMessage();
        });
        std::string out = StopCapture();
        return drop.empty() ? out : out + "DROP: " + drop;
    }
    // Sends one server message over the channel and lets the client take it.
    void Deliver(serverMessage_t &m) {
        // Transmit puts the message on the loopback queue, and the drain hands it to the client's
        // normal packet handler. Each call uses up one channel sequence number, which is what the
        // delta counts in PlayLiveGame are measured in.
        Netchan_Transmit(&server, m.msg.size, m.msg.data);
        ASSERT_EQ(DropOf([] { NET_DrainLoopback(SIDE_CLIENT, CL_HandlePacket); }), "");
    }
    // Writes the body up to the end of the gamestate; the caller still has to call End(). The
    // command sequence is 3, so the first server command afterwards is number 4. Entities 5 and 7
    // get baselines with models 6 and 8; entity 9, which appears later, gets none.
    static void Gamestate(serverMessage_t &m) {
        m.Gamestate(3, [](msg_t *g) {
            Configstring(g, CONFIG_SERVERINFO, "\\mapname\\svtest\\sv_allowDownload\\0");
            Configstring(g, CONFIG_SYSTEMINFO, "\\sv_serverid\\4242\\sv_pure\\0\\sv_cheats\\1");
            Configstring(g, 40, "models/thing");
            static const entityState zero{};
            for (int n : {5, 7}) {
                entityState base = Entity(n, n + 1, 0);
                MSG_PutByte(g, svc_baseline);
                MSG_WriteDeltaEntity(g, &zero, &base, true);
            }
        }, 2, 777);
    }
    struct liveSnapshot_t {
        // A serverTime of -1 means that the message has no snapshot. The delta is how many
        // messages back the base lies, and 0 stands for a full snapshot.
        int serverTime, delta;
        std::vector<entityState> from, to; // delta base and new list
        const char *command;               // null: none
    };
    // The game: a full snapshot, deltas with an entity moved, one removed and
    // one new, a message of commands only, and a delta two messages back.
    void PlayLiveGame(seenGame_t *seen) {
        // The gamestate goes first because recording needs a game to be in. The recording starts
        // before the first snapshot, so the file holds all that Observe sees.
        serverMessage_t gs(0);
        Gamestate(gs);
        gs.End();
        Deliver(gs);
        seen->lastCommand = clientChannel.serverCommandSequence;
        clientPhase.state = PHASE_INGAME;
        std::string out = Run("record match");
        EXPECT_NE(out.find("recording to demos/match."), std::string::npos) << out;
        ASSERT_TRUE(clientDemo.demoRecording);

        const entityState a1 = Entity(5, 6, 10), b0 = Entity(7, 8, 0), a2 = Entity(5, 6, 20), c1 = Entity(9, 3, 5);
        const entityState a3 = Entity(5, 6, 30);
        // The fourth message has a delta of 2: one back is the message of commands only, so its
        // base is the snapshot of time 150, which is why its "from" list is {a2, c1}. The lists
        // must stay sorted by entity number for the merge below.
        std::vector<liveSnapshot_t> game = {
            {100, 0, {}, {a1, b0}, "print \"one\""},
            {150, 1, {a1, b0}, {a2, c1}, nullptr},
            {-1, 0, {}, {}, "cs 40 models/other"},
            {200, 2, {a2, c1}, {a3, c1}, "print \"two\""},
            {250, 1, {a3, c1}, {a3}, nullptr},
        };
        // Follows the 3 that the gamestate gave as its command sequence.
        int command = 4;
        for (const liveSnapshot_t &s : game) {
            serverMessage_t m(0);
            if (s.command) {
                MSG_PutByte(&m.msg, svc_serverCommand);
                MSG_PutLong(&m.msg, command++);
                MSG_WriteString(&m.msg, s.command);
            }
            if (s.serverTime >= 0) {
                MSG_PutByte(&m.msg, svc_snapshot);
                MSG_PutLong(&m.msg, s.serverTime);
                MSG_PutByte(&m.msg, s.delta);
                MSG_PutByte(&m.msg, 4);
                // The length of the area mask, then its two bytes.
                MSG_PutByte(&m.msg, 2);
                MSG_PutByte(&m.msg, 0x0F);
                MSG_PutByte(&m.msg, 0xF0);
                playerState ps{};
                ps.commandTime = s.serverTime - 10;
                ps.origin[1] = (float)s.serverTime;
                // The player state last sent, the base of the next delta. It outlives the call,
                // but the first snapshot of each game is full and does not read it, so nothing
                // carries over from an earlier game.
                static playerState last{};
                MSG_PutDeltaPlayerState(&m.msg, s.delta ? &last : nullptr, &ps);
                last = ps;
                size_t i = 0, j = 0;
                // Merges the two sorted lists, with 9999 standing in for a list that has run out.
                // From {5, 7} to {5, 9}: 5 is in both and is sent as a change, 7 is smaller than 9
                // and is sent as removed, then 9 is left alone and is sent as new.
                while (i < s.from.size() || j < s.to.size()) {
                    int on = i < s.from.size() ? s.from[i].number : 9999, nn = j < s.to.size() ? s.to[j].number : 9999;
                    if (on == nn) {
                        MSG_WriteDeltaEntity(&m.msg, &s.from[i++], &s.to[j++], false);
                    } else if (nn < on) {
                        // A new entity is written against the client's own baseline, the same base
                        // the client reads it from. For entity 9 that baseline was never sent.
                        MSG_WriteDeltaEntity(&m.msg, &cl.entityBaselines[nn], &s.to[j++], true);
                    } else {
                        // A null target writes the removal of the entity.
                        MSG_WriteDeltaEntity(&m.msg, &s.from[i++], nullptr, true);
                    }
                }
                // The list ends with a reserved entity number in 10 bits; without it the client
                // would read on into the next bytes as entities.
                MSG_PutBits(&m.msg, ENTITY_LIST_END, 10);
            }
            m.End();
            Deliver(m);
            seen->Observe();
        }
        out = Run("stoprecord");
        EXPECT_NE(out.find("Stopped demo recording."), std::string::npos) << out;
        // Five messages were sent, but the third has no snapshot; three of the five carry a
        // command.
        EXPECT_EQ(seen->snapshots.size(), 4u);
        EXPECT_EQ(seen->commands.size(), 3u);
    }
    static std::string Extension() {
        int p = Cvar_IntValue("protocol");
        return ".dm_" + std::to_string(p);
    }
    // Plays a demo through the reader the client game calls, watching each message.
    void Replay(const std::string &path, seenGame_t *seen, const std::function<void()> &afterGamestate = {}) {
        // Opens the file itself instead of using "demo", so that no client game is started and
        // control comes back after each message. The phase has to be linked for the gamestate to
        // be taken.
        CL_EndConnection(false);
        ASSERT_GT(FS_FOpenFileRead(path.c_str(), &clientDemo.demoPlayFile, true), 0) << path;
        clientDemo.demoPlaying = 1;
        clientPhase.state = PHASE_LINKED;
        bool first = true;
        while (clientDemo.demoPlaying) {
            ASSERT_EQ(DropOf([] { CL_ReadDemoMessage(); }), "");
            // The read that finds the end also closes the connection, so there is no message to
            // observe.
            if (!clientDemo.demoPlaying)
                break;
            // The first record is the gamestate. Counting of commands starts behind it, and the
            // hook runs here, when the game state is complete and no snapshot has been read yet.
            if (first) {
                seen->lastCommand = clientChannel.serverCommandSequence;
                if (afterGamestate)
                    afterGamestate();
                first = false;
                continue;
            }
            seen->Observe();
        }
    }
    void WriteFile(const std::string &path, const std::string &bytes) {
        fsHandle_t f = FS_FOpenFileWrite(path.c_str());
        ASSERT_NE(f, 0);
        FS_Write(bytes.data(), (int)bytes.size(), f);
        FS_CloseHandle(f);
    }
    // The four bytes of the number in the host's own order.
    static std::string Int(int32_t v) { return std::string((const char *)&v, 4); }
    // A classic record of a gamestate message.
    static std::string GamestateRecord() {
        // The layout is a sequence number, the length of the message and its bytes. Two numbers of
        // -1 in place of the first two mark the end of a file.
        serverMessage_t m(0);
        Gamestate(m);
        m.End();
        return Int(1) + Int(m.msg.size) + std::string((const char *)m.msg.data, (size_t)m.msg.size);
    }
};


// "demo" completes the files of every protocol playback knows; "record" only the current one's.
TEST_F(Demos, CompletionOffersTheDemosThatPlay) {
    std::string current = Extension(); // ".dm_" and the protocol cvar's number
    const char *names[] = {"a.dm_66", "b.dm_68", "c.dm_71", "d.dm_65", "e.dm_69", "f.dm_72", "g.dm_6", "h.txt"};
    for (const char *n : names)
        FS_WriteFile((std::string("demos/") + n).c_str(), "x", 1);
    FS_WriteFile(("demos/now" + current).c_str(), "x", 1);
    struct {
        const char *line;
        // For "record" the names are expected without their extension, since the command adds it.
        std::vector<std::string> offered, notOffered;
    } cases[] = {
        {"demo ", {"a.dm_66", "b.dm_68", "c.dm_71", "e.dm_69", "now" + current}, {"d.dm_65", "f.dm_72", "g.dm_6", "h.txt"}},
        {"record ", {"now"}, {"a", "b.dm", "h"}},
    };
    for (const auto &c : cases) {
        editField_t f{};
        V_strncpyz(f.buffer, c.line, sizeof(f.buffer));
        // Completion works as if the line had just been typed, with the cursor at its end.
        f.cursor = (int)strlen(f.buffer);
        StartCapture();
        Field_CompleteLine(&f);
        std::string out = StopCapture();
        for (const std::string &n : c.offered)
            EXPECT_NE(out.find(n), std::string::npos) << c.line << n << "\n" << out;
        // The space in front keeps a short name such as "a" or "h" from being found inside another
        // word of the output.
        for (const std::string &n : c.notOffered)
            EXPECT_EQ(out.find(" " + n), std::string::npos) << c.line << n << "\n" << out;
    }
    // A protocol number of more than two digits is the protocol cvar's own or nothing.
    EXPECT_FALSE(CL_DemoNamePlays("x.dm_0066"));
    // A missing number and one followed by a letter do not count as protocols, while the case of
    // the extension does not matter, as the last check shows.
    EXPECT_FALSE(CL_DemoNamePlays("x.dm_"));
    EXPECT_FALSE(CL_DemoNamePlays("x.dm_6x"));
    EXPECT_TRUE(CL_DemoNamePlays("x.DM_67"));
}


// A time demo runs its frames without the frame limiter's sleep, and only while a demo file is open.
TEST_F(Demos, ATimeDemoSkipsTheFrameSleep) {
    Run("set timedemo 0");
    EXPECT_FALSE(CL_SkipFrameSleep());
    Run("set timedemo 1");
    EXPECT_FALSE(CL_SkipFrameSleep()) << "no demo plays";
    // Just a nonzero value to make a demo file look open; nothing is opened. It goes back to 0 at
    // the end so that no later code takes it for a real handle.
    clientDemo.demoPlayFile = 1;
    EXPECT_TRUE(CL_SkipFrameSleep());
    Run("set timedemo 0");
    EXPECT_FALSE(CL_SkipFrameSleep()) << "a demo at its own pace";
    clientDemo.demoPlayFile = 0;
}

} // namespace

TEST_F(Demos, ARecordedGamePlaysBackToTheSameSnapshotsAndCommands) {
    seenGame_t live;
    PlayLiveGame(&live);
    std::string path = "demos/match" + Extension();
    ASSERT_TRUE(FS_HomeHasFile(path.c_str())) << path;
    // A finished recording leaves no working file behind under its temporary name.
    EXPECT_FALSE(FS_HomeHasFile("demos/match.tmp"));

    // Re-recorded while it plays: the rebuilt stream must stand on its own.
    seenGame_t played;
    // The second recording begins in the hook, after the gamestate and before the first snapshot,
    // so it can hold the whole game. "record" wants the phase to be in the game, which reading a
    // gamestate does not bring about by itself.
    Replay(path, &played, [&] {
        clientPhase.state = PHASE_INGAME;
        // The false matters: the demo being replayed is still playing, and Run would otherwise
        // read it to its end inside this call, leaving nothing for Replay to watch.
        std::string out = Run("record again", false);
        EXPECT_NE(out.find("recording to demos/again."), std::string::npos) << out;
    });
    ASSERT_EQ(played.snapshots.size(), live.snapshots.size());
    for (size_t i = 0; i < live.snapshots.size(); i++)
        EXPECT_TRUE(played.snapshots[i] == live.snapshots[i]) << "snapshot " << i;
    EXPECT_EQ(played.commands, live.commands);
    EXPECT_EQ(clientPhase.state, PHASE_OFFLINE) << "the end of the file ends the connection";
    EXPECT_FALSE(clientDemo.demoRecording) << "and the recording with it";

    std::string again = "demos/again.dm_" + std::to_string(Cvar_IntValue("protocol"));
    ASSERT_TRUE(FS_HomeHasFile(again.c_str())) << again;
    seenGame_t rebuilt;
    // The second file was written by the client from its own state, not copied from the first, so
    // playing it to the same result shows that its first snapshots and their deltas are complete.
    Replay(again, &rebuilt);
    ASSERT_EQ(rebuilt.snapshots.size(), live.snapshots.size());
    for (size_t i = 0; i < live.snapshots.size(); i++)
        EXPECT_TRUE(rebuilt.snapshots[i] == live.snapshots[i]) << "snapshot " << i;
    EXPECT_EQ(rebuilt.commands, live.commands);
}

TEST_F(Demos, TheDemoCommandFindsTheFileAndPlaysItToItsEnd) {
    seenGame_t live;
    PlayLiveGame(&live);
    std::string ext = Extension();
    // The name "record" printed plays: no ".tdgdemo" of that name, so the search over the protocols finds it.
    std::string out = Run("demo match");
    EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
    EXPECT_NE(out.find("Demo file: demos/match" + ext), std::string::npos) << out;
    EXPECT_NE(out.find("CL_InitCGame:"), std::string::npos) << out;
    // "0" is the value for a classic file; the ".tdgdemo" test expects "1".
    EXPECT_STREQ(Cvar_StringValue("cl_demomode"), "0");
    EXPECT_EQ(clientPhase.state, PHASE_OFFLINE) << "played to its end";

    // A command that is run when a demo ends. The checks below want it run once and the cvar empty
    // afterwards.
    Cvar_Assign("nextdemo", "set demoWasOver yes");
    out = Run("demo match.dm_99");
    // An unknown protocol in the name does not stop the search: the extension is taken off, and
    // the name is tried with the known protocols from 66 on until a file opens.
    EXPECT_NE(out.find("Protocol 99 not supported for demos"), std::string::npos) << out;
    EXPECT_NE(out.find("Not found: demos/match.dm_66"), std::string::npos) << out;
    EXPECT_NE(out.find("Demo file: demos/match" + ext), std::string::npos) << out;
    EXPECT_NE(out.find("CL_InitCGame:"), std::string::npos) << out;
    EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
    EXPECT_STREQ(Cvar_StringValue("cl_demomode"), "0");
    EXPECT_STREQ(Cvar_StringValue("demoWasOver"), "yes");
    EXPECT_STREQ(Cvar_StringValue("nextdemo"), "");
    EXPECT_EQ(clientPhase.state, PHASE_OFFLINE);
    EXPECT_EQ(clientDemo.demoPlayFile, 0);

    out = Run("demo match" + ext);
    // A full name with a supported extension is opened directly, without trying the others.
    EXPECT_EQ(out.find("Not found"), std::string::npos) << out;
    EXPECT_NE(out.find("CL_InitCGame:"), std::string::npos) << out;

    out = Run("demo nothing");
    EXPECT_NE(out.find("Not found: demos/nothing.dm_66"), std::string::npos) << out;
    // When all the tries fail, the error names the last one, the file of protocol 71.
    EXPECT_NE(out.find("^3couldn't open demos/nothing.dm_71"), std::string::npos) << out;
    EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
    out = Run("demo nothing.dm_71");
    EXPECT_NE(out.find("^3couldn't open demos/nothing.dm_71"), std::string::npos) << out;
}

TEST_F(Demos, NamesOutsideTheDemoFolderAreRefusedBeforeAnyOpen) {
    // In the game, so that "record" would go ahead and the name alone can be the reason it does
    // not.
    clientPhase.state = PHASE_INGAME;
    for (const char *name : {"../escape", "a/../../b", "..", "/abs", "back\\slash"}) {
        SCOPED_TRACE(name);
        for (const char *command : {"record", "demo"}) {
            std::string out = Run(std::string(command) + " \"" + name + "\"");
            EXPECT_NE(out.find("refused"), std::string::npos) << out;
            EXPECT_EQ(out.find("recording to"), std::string::npos) << out;
            // Neither "recording to" nor "Not found" may appear: the name is judged before a file
            // is created or searched for.
            EXPECT_EQ(out.find("Not found"), std::string::npos) << out;
            EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
            EXPECT_FALSE(clientDemo.demoRecording);
        }
    }
    // Two dots are refused as a whole path component, as in "a/../../b"; as part of a longer name
    // they are ordinary characters.
    EXPECT_TRUE(CL_DemoNameSafe("sub/dir/x..y"));
    EXPECT_TRUE(CL_DemoNameSafe("..x"));
}

TEST_F(Demos, RecordingNamesAndRefusals) {
    EXPECT_NE(Run("record").find("You must be in a level to record."), std::string::npos);
    // The usage text comes even outside a level, so the arguments are checked before the phase.
    EXPECT_NE(Run("record a b").find("record <demoname>"), std::string::npos);
    EXPECT_NE(Run("stoprecord").find("Not recording a demo."), std::string::npos);
    clientPhase.state = PHASE_INGAME;
    std::string ext = Extension();
    // A given name loses its own demo extension, whatever its case.
    std::string out = Run("record Named.DM_68");
    EXPECT_NE(out.find("recording to demos/Named."), std::string::npos) << out;
    EXPECT_NE(Run("record").find("Already recording."), std::string::npos);
    Run("stoprecord");
    EXPECT_TRUE(FS_HomeHasFile(("demos/Named" + ext).c_str()));
    // A given name replaces; two unnamed ones within a second do not collide.
    Run("record Named");
    Run("stoprecord");
    // Recording "Named" again wrote over the first file; the "-01" suffix is for names the command
    // makes up itself.
    EXPECT_FALSE(FS_HomeHasFile(("demos/Named-01" + ext).c_str()));
    int before = 0;
    for (int i = 0; i < 2; i++) {
        out = Run("record");
        size_t at = out.find("recording to demos/demo-");
        ASSERT_NE(at, std::string::npos) << out;
        Run("stoprecord");
        before++;
    }
    int count = 0;
    char **names = FS_NameList("demos", ext.c_str(), &count);
    // The names are copied because the list is freed on the next line.
    std::vector<std::string> list(names, names + count);
    FS_FreeNameList(names);
    int unnamed = 0, numbered = 0;
    for (const std::string &n : list) {
        unnamed += n.rfind("demo-", 0) == 0;
        numbered += n.find("-01" + ext) != std::string::npos;
    }
    // The two may straddle a second; then neither needs the suffix.
    EXPECT_EQ(unnamed, before) << testing::PrintToString(list);
    EXPECT_LE(numbered, 1);
}

TEST_F(Demos, DamagedClassicDemosEndAsTheyShould) {
    serverMessage_t bad(0);
    // 99 is not a message type the client knows, so the parser drops on it.
    MSG_PutByte(&bad.msg, 99);
    std::string badRecord = Int(2) + Int(bad.msg.size) + std::string((const char *)bad.msg.data, (size_t)bad.msg.size);
    // Each tail comes after an intact gamestate, so the client game starts in every case and the
    // damage is met during play. "short" promises 40 bytes and has 10, and "oversize" is one byte
    // over the limit. A file that stops right after a record, or within the next record's header
    // as in "halfheader", ends quietly like one with the proper end mark.
    struct {
        const char *name;
        std::string tail;
        const char *expect; // in the output; null: nothing of the kind
    } cases[] = {
        {"short", Int(2) + Int(40) + std::string(10, '\0'), "Demo file was truncated."},
        {"negative", Int(2) + Int(-5), "Demo file was truncated."},
        {"oversize", Int(2) + Int(MAX_MSGLEN + 1), "DROP: CL_ReadDemoMessage: demoMsglen > MAX_MSGLEN"},
        {"malformed", badRecord, "DROP: CL_ParseServerMessage: Illegible server message"},
        {"boundary", "", nullptr},
        {"halfheader", Int(2) + std::string(2, '\0'), nullptr},
        {"end", Int(-1) + Int(-1), nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = std::string("demos/") + c.name + ".dm_71";
        WriteFile(path, GamestateRecord() + c.tail);
        std::string out = Run(std::string("demo ") + c.name + ".dm_71");
        EXPECT_NE(out.find("CL_InitCGame:"), std::string::npos) << out;
        if (c.expect) {
            EXPECT_NE(out.find(c.expect), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("truncated"), std::string::npos) << out;
            EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
        }
        // Whatever ended the demo, a drop included, the client is offline and the file is closed.
        EXPECT_EQ(clientPhase.state, PHASE_OFFLINE);
        EXPECT_EQ(clientDemo.demoPlayFile, 0);
        EXPECT_EQ(clientDemo.demoPlaying, 0);
    }
}

TEST_F(Demos, TdgDemosAreCheckedThenPlayed) {
    serverMessage_t m(0);
    Gamestate(m);
    m.End();
    std::string body((const char *)m.msg.data, (size_t)m.msg.size);
    // Unlike a classic record, this one repeats its length after the body.
    std::string record = Int(1) + Int((int)body.size()) + body + Int((int)body.size());
    std::string text = "recorded somewhere";
    // The header is the length of a text, the text, the protocol and two more numbers, both 0 in a
    // file that plays. "longtext" claims 1 << 30 bytes where 18 follow, "trailer" repeats a wrong
    // length of 3 after the body, and in "zero" a record of length 0 counts as the end and not as
    // damage.
    struct {
        const char *name;
        std::string bytes;
        const char *expect;
        bool plays;
    } cases[] = {
        {"good", Int((int)text.size()) + text + Int(70) + Int(0) + Int(0) + record, nullptr, true},
        {"proto68", Int(0) + Int(68) + Int(0) + Int(0) + record, "Protocol 68 not supported for demos", false},
        {"reserved", Int(0) + Int(70) + Int(1) + Int(0) + record, nullptr, false},
        {"longtext", Int(1 << 30) + text, "Demo file was truncated.", false},
        {"negtext", Int(-4) + text, "Demo file was truncated.", false},
        {"short", Int(2), nullptr, false},
        {"trailer", Int(0) + Int(70) + Int(0) + Int(0) + Int(1) + Int((int)body.size()) + body + Int(3), nullptr,
         false},
        {"zero", Int(0) + Int(70) + Int(0) + Int(0) + record + Int(2) + Int(0), nullptr, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(std::string("demos/") + c.name + ".tdgdemo", c.bytes);
        std::string out = Run(std::string("demo ") + c.name);
        // The whole file is checked before it plays, so a damaged one never starts the client
        // game; a classic demo starts and fails where the damage lies.
        EXPECT_EQ(out.find("CL_InitCGame:") != std::string::npos, c.plays) << out;
        if (c.expect) {
            EXPECT_NE(out.find(c.expect), std::string::npos) << out;
        }
        EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
        EXPECT_EQ(clientPhase.state, PHASE_OFFLINE);
        EXPECT_EQ(clientDemo.demoPlayFile, 0);
    }
    std::string out = Run("demo good.tdgdemo");
    EXPECT_NE(out.find("CL_InitCGame:"), std::string::npos) << out;
    // With both forms under one name, the bare name is the ".tdgdemo" one.
    WriteFile("demos/good.dm_68", GamestateRecord() + Int(-1) + Int(-1));
    out = Run("demo good");
    EXPECT_NE(out.find("CL_InitCGame:"), std::string::npos) << out;
    // This line is printed by the search over the protocols, so its absence shows that the
    // ".tdgdemo" file was taken without one.
    EXPECT_EQ(out.find("Demo file:"), std::string::npos) << out;
    EXPECT_STREQ(Cvar_StringValue("cl_demomode"), "1");
}

TEST_F(Demos, TimeDemoReportsTheFrameRateAtTheEnd) {
    Cvar_Assign("timedemo", "1");
    clientDemo.timeDemoFrames = 100;
    // No demo is played; the frame count and a start 2000 ms in the past are put in directly. 100
    // frames in 2 seconds give 50.0 fps, and below 300 in 20 seconds give 15.0. The seconds lose a
    // decimal as they grow, 2.00 but 20.0.
    clientDemo.timeDemoStart = Sys_ClockMsec() - 2000;
    StartCapture();
    CL_NextDemo();
    std::string out = StopCapture();
    EXPECT_NE(out.find("100 frames, 2.00 seconds: 50.0 fps"), std::string::npos) << out;
    clientDemo.timeDemoFrames = 300;
    clientDemo.timeDemoStart = Sys_ClockMsec() - 20000;
    StartCapture();
    CL_NextDemo();
    out = StopCapture();
    EXPECT_NE(out.find("300 frames, 20.0 seconds: 15.0 fps"), std::string::npos) << out;
    Cvar_Assign("timedemo", "0");
    StartCapture();
    CL_NextDemo();
    // With timedemo off there is no report, although the counters are still set.
    EXPECT_EQ(StopCapture().find("frames"), std::string::npos);
}

TEST_F(Demos, AutomaticRecordingFollowsTheGame) {
    Cvar_Assign("cl_autoRecordDemo", "1");
    // The recording is named after the server and the map: the colon before the port becomes a
    // point, and "maps/" and ".bsp" are taken off, which gives "-127.0.0.1.27960-svtest" at the
    // end.
    V_strncpyz(cls.serverName, "127.0.0.1:27960", sizeof(cls.serverName));
    V_strncpyz(clientGame.mapName, "maps/svtest.bsp", sizeof(clientGame.mapName));
    CL_AutoRecordDemo();
    EXPECT_FALSE(clientDemo.demoRecording) << "not before the game";
    clientPhase.state = PHASE_INGAME;
    StartCapture();
    CL_AutoRecordDemo();
    StopCapture();
    ASSERT_TRUE(clientDemo.demoRecording);
    std::string name = clientDemo.demoRecordName;
    // After the folder come 14 characters of date and time, starting with the century of the year.
    EXPECT_EQ(name.rfind("demos/20", 0), 0u) << name;
    EXPECT_EQ(name.size(), strlen("demos/") + 14 + strlen("-127.0.0.1.27960-svtest")) << name;
    EXPECT_EQ(name.substr(name.size() - strlen("-127.0.0.1.27960-svtest")), "-127.0.0.1.27960-svtest") << name;

    // A new gamestate ends it; the frame in the game starts the next.
    serverMessage_t gs(0);
    Gamestate(gs);
    gs.End();
    Deliver(gs);
    EXPECT_FALSE(clientDemo.demoRecording);
    EXPECT_TRUE(FS_HomeHasFile((name + Extension()).c_str())) << name;
    // The gamestate took the client out of the game, so the phase has to be set again before the
    // next recording can start.
    clientPhase.state = PHASE_INGAME;
    CL_AutoRecordDemo();
    EXPECT_TRUE(clientDemo.demoRecording);
    clientPhase.state = PHASE_LOADING;
    CL_AutoRecordDemo();
    EXPECT_FALSE(clientDemo.demoRecording) << "leaving the game ends it";

    clientDemo.demoPlaying = 1;
    clientPhase.state = PHASE_INGAME;
    CL_AutoRecordDemo();
    EXPECT_FALSE(clientDemo.demoRecording) << "never while a demo plays";
    clientDemo.demoPlaying = 0;
    Cvar_Assign("cl_autoRecordDemo", "0");
}

// A demo of empty records (no gamestate, no snapshot in them) is read a bounded number of records
// a frame, before the gamestate and in the game alike, and still reaches its gamestate and its end.
TEST_F(Demos, EmptyRecordsAreReadABoundedNumberAFrame) {
    // Enough empty records for 50 frames at the limit, whatever the limit is.
    constexpr int EMPTY = 50 * DEMO_RECORDS_PER_FRAME;
    serverMessage_t nothing(0); // a message that ends where it starts
    nothing.End();
    const std::string body((const char *)nothing.msg.data, (size_t)nothing.msg.size);
    std::string empty;
    // The empty records are numbered from 2, after the gamestate's 1.
    for (int i = 0; i < EMPTY; i++)
        empty += Int(2 + i) + Int(nothing.msg.size) + body;
    // The smallest full snapshot: no delta, no flags, no area bytes and an entity list that ends
    // at once.
    auto Snapshot = [](int serverTime) {
        serverMessage_t snap(0);
        MSG_PutByte(&snap.msg, svc_snapshot);
        MSG_PutLong(&snap.msg, serverTime);
        MSG_PutByte(&snap.msg, 0);
        MSG_PutByte(&snap.msg, 0);
        MSG_PutByte(&snap.msg, 0);
        playerState ps{};
        MSG_PutDeltaPlayerState(&snap.msg, nullptr, &ps);
        MSG_PutBits(&snap.msg, ENTITY_LIST_END, 10);
        snap.End();
        return Int(3) + Int(snap.msg.size) + std::string((const char *)snap.msg.data, (size_t)snap.msg.size);
    };
    // The game, once begun, lasts a few frames: a second snapshot comes 500 ms after the first.
    const std::string snapshot = Snapshot(100), last = Snapshot(600);

    // Before the gamestate: the "demo" command and each frame after it read a frame's records.
    WriteFile("demos/floodfirst.dm_71", empty + GamestateRecord() + Int(-1) + Int(-1));
    // Not driven by Run, which would read the demo to its end; the loop below has to count the
    // frames.
    std::string out = Run("demo floodfirst.dm_71", false);
    ASSERT_EQ(clientPhase.state, PHASE_LINKED) << out;
    int frames = 0;
    // Gives up after 100 frames, twice the number needed, so a load that makes no progress fails
    // instead of hanging.
    while (clientPhase.state == PHASE_LINKED && frames < 2 * EMPTY / DEMO_RECORDS_PER_FRAME) {
        ASSERT_EQ(DropOf([] { CL_ContinueDemoLoad(); }), "");
        frames++;
    }
    EXPECT_NE(clientPhase.state, PHASE_LINKED) << "the gamestate was reached";
    // 50 frames' worth of records, with one frame to spare either way: the "demo" command has
    // already read a share, and the gamestate comes after the last empty record.
    EXPECT_GE(frames, EMPTY / DEMO_RECORDS_PER_FRAME - 1);
    EXPECT_LE(frames, EMPTY / DEMO_RECORDS_PER_FRAME + 1);
    CL_EndConnection(true);

    // Before the first snapshot and in the game: empty records hold no frame up, and the first
    // snapshot and the end still come.
    const struct {
        const char *name;
        std::string records;
        int firstSnapshotFrame; // the frame by which the game has begun
    } later[] = {
        {"floodready", GamestateRecord() + empty + snapshot + last, EMPTY / DEMO_RECORDS_PER_FRAME + 2},
        {"floodingame", GamestateRecord() + snapshot + empty + last, 2},
    };
    for (const auto &k : later) {
        SCOPED_TRACE(k.name);
        WriteFile(std::string("demos/") + k.name + ".dm_71", k.records + Int(-1) + Int(-1));
        Run(std::string("demo ") + k.name + ".dm_71", false);
        frames = 0;
        int begun = -1;
        while (clientDemo.demoPlaying && frames < 4 * EMPTY / DEMO_RECORDS_PER_FRAME) {
            // Time is moved by hand, 50 ms a frame, so the result does not depend on the speed of
            // the machine. The 500 ms between the two snapshots are ten such frames.
            clientClock.elapsedMsec += 50;
            ASSERT_EQ(DropOf([] {
                          // The first call reads records until the game has its first snapshot,
                          // the second while it runs, so one loop covers both files.
                          CL_ContinueDemoLoad();
                          CL_SetCGameTime();
                      }),
                      "");
            frames++;
            if (begun < 0 && clientPhase.state == PHASE_INGAME)
                begun = frames;
        }
        EXPECT_FALSE(clientDemo.demoPlaying) << "the end was reached";
        // Fewer frames than this would mean that some frame read more than its share of the empty
        // records.
        EXPECT_GE(frames, EMPTY / DEMO_RECORDS_PER_FRAME);
        // Fails when the game never began, as begun is then still -1.
        EXPECT_GE(begun, 1);
        // With the empty records in front, the game may take 52 frames to begin; with the snapshot
        // right behind the gamestate it must not take more than 2.
        EXPECT_LE(begun, k.firstSnapshotFrame);
    }
}
