// Reading sequenced server messages: server commands, the gamestate,
// snapshots, download blocks, and the server's system info.
#include "client/cl_cgame.h"
#include "client/cl_connect.h"
#include "client/cl_console.h"
#include "client/cl_demo.h"
#include "client/cl_download.h"
#include "client/cl_frame.h"
#include "client/cl_input.h"
#include "client/cl_main.h"
#include "client/cl_netchan.h"
#include "client/cl_parse.h"
#include "client/cl_public.h"
#include "client/cl_state.h"

#include "filesystem/fs_public.h"
#include "vt_wireops.h"

#include <cstdlib>
#include <cstring>

// Turns each server message into client state. CL_ParseServerMessage settles the reliable
// acknowledgement, then hands one operation after another to its parser until svc_EOF. A gamestate
// fills the configstrings and entity baselines, applies the system info and restarts the file
// system if needed; snapshots are then decoded against earlier snapshots or those baselines.
// Entities, snapshots and server commands live in rings indexed by masked, ever-growing numbers,
// so old entries are overwritten and must be checked before use. What a message contained is left
// in clientParse.parseEvents.
clientParse_t clientParse;

void CL_ForgetParse() { memset(&clientParse, 0, sizeof(clientParse)); }

// Indexed by the operation byte, so the order must follow the svc_ values; the assertion below
// checks only the count and would let two swapped names pass.
static const char *const svcNames[] = {
    "svc_bad",      "svc_nop",      "svc_gamestate", "svc_configstring", "svc_baseline",  "svc_serverCommand",
    "svc_download", "svc_snapshot", "svc_EOF",       "svc_voipSpeex",    "svc_voipOpus",
};
static_assert(sizeof(svcNames) / sizeof(svcNames[0]) == SVC_LAST + 1);

static void CL_ShowNet(const msg_t *msg, const char *text) {
    if (clCvars.shownet && clCvars.shownet->integer >= 2)
        Com_Print("%3i:%s\n", msg->readPos - 1, text);
}

// -- system info -------------------------------------------------------------------

static bool CL_SystemInfoSkipped(const char *key) {
    // Most of these are read by name in CL_ApplySystemInfo; listing them keeps its general loop
    // from also assigning them as cvars. Case is ignored.
    static const char *const skipped[] = {"sv_pure", "sv_serverid", "sv_fps", "sv_paks", "sv_pakNames",
                                          "sv_referencedPaks", "sv_referencedPakNames", "fs_game"};
    for (const char *s : skipped)
        if (!V_strcmpi(key, s))
            return true;
    return false;
}

// An empty name is the base game folder, so a server that names none plays in the default one.
static bool CL_SameGameFolder(const char *a, const char *b) {
    return !strcmp(a[0] ? a : FS_BaseGameFolder(), b[0] ? b : FS_BaseGameFolder());
}

// Runs with fromGamestate set while a gamestate is being parsed, and may then stop early for a
// game-directory switch. During demo playback only the server id, the referenced paks and the map
// name are taken, so a recording changes none of the player's cvars here.
void CL_ApplySystemInfo(int fromGamestate) {
    const char *info = CL_ConfigString(CONFIG_SYSTEMINFO);
    cl.serverId = atoi(Info_ValueForKey(info, "sv_serverid"));
    if (clientDemo.demoPlaying) {
        FS_StoreDemoReferences(Info_ValueForKey(info, "sv_referencedPaks"));
        FS_StoreServerMap(clientDownloads.gameMapName);
        return;
    }
    pureServer = atoi(Info_ValueForKey(info, "sv_pure"));
    char game[MAX_INFO_STRING];
    V_strncpyz(game, Info_ValueForKey(info, "fs_game"), sizeof(game));
    // A bad folder name is only reported and fs_game keeps its value. A name for the same folder
    // is not assigned either, so an empty name against the base folder's own name starts no
    // switch.
    if (game[0] && FS_BadGameDirName(game))
        Com_Print("^3WARNING: Server sent invalid fs_game value %s\n", game);
    else if (!CL_SameGameFolder(game, Cvar_StringValue("fs_game")))
        Cvar_Assign("fs_game", game);
    cvarEntry_t *fsGame = Cvar_Find("fs_game");
    if (fromGamestate && fsGame && fsGame->modified)
        return; // the gamestate's game-directory switch follows, and applies the rest after it
    // The modified flag can still be set here only when the call did not come from a gamestate,
    // because that case has returned above.
    if (CL_GameDirSwitchPending() && fsGame)
        fsGame->modified = 0;
    serverCheats = atoi(Info_ValueForKey(info, "sv_cheats"));
    if (!serverCheats)
        Cvar_ResetCheatVars();
    // Playing on one's own server empties the pure and referenced lists, so those of a server
    // joined earlier do not linger.
    if (CL_LocalServerRunning()) {
        FS_StoreServerPureList("", "");
        FS_StoreServerReferences("", "");
        FS_StoreServerMap(""); // a game of one's own reads no download
    } else {
        FS_StoreServerMap(clientDownloads.gameMapName);
        char checksums[MAX_INFO_STRING], names[MAX_INFO_STRING];
        V_strncpyz(checksums, Info_ValueForKey(info, "sv_paks"), sizeof(checksums));
        V_strncpyz(names, Info_ValueForKey(info, "sv_pakNames"), sizeof(names));
        FS_StoreServerPureList(checksums, names);
        V_strncpyz(checksums, Info_ValueForKey(info, "sv_referencedPaks"), sizeof(checksums));
        V_strncpyz(names, Info_ValueForKey(info, "sv_referencedPakNames"), sizeof(names));
        FS_StoreServerReferences(checksums, names);
    }
    // Real servers name a few dozen settings; the bound keeps a hostile one from filling the cvar slots,
    // whose exhaustion is fatal.
    int serverMade = 0;
    // Cvars from earlier system infos count too, so the bound holds across messages and not per
    // message. With the count one below the bound, three unknown keys give one new cvar and two
    // refusals.
    for (const cvarEntry_t *v = Cvar_ListHead(); v; v = v->next)
        serverMade += (v->flags & CVAR_MADE_BY_SERVER) && !(v->flags & CVAR_MADE_BY_USER);
    int refused = 0;
    const char *rest = info;
    char key[MAX_INFO_STRING], value[MAX_INFO_STRING];
    while (Info_ReadPair(&rest, key, sizeof(key), value, sizeof(value))) {
        if (!key[0] || CL_SystemInfoSkipped(key))
            continue;
        uint32_t flags = Cvar_FlagsOf(key);
        // Tested before the other cases, so neither a missing cvar nor one the server may normally
        // set gets past it.
        if (Cvar_RunsAsCommands(key)) {
            // Its text would run on this machine, as the player.
            Com_Print("^3WARNING: server is not allowed to set %s=%s\n", key, value);
        } else if (flags & CVAR_QUERY_MISSING) {
            // Refusals are only counted here and reported once after the loop, so a long list of
            // keys cannot flood the console.
            if (serverMade >= CVAR_SERVER_MADE_MAX) {
                refused++;
                continue;
            }
            serverMade++;
            Cvar_Get(key, value, CVAR_MADE_BY_SERVER | CVAR_ROM);
            Cvar_Assign(key, value);
        } else if (Cvar_ServerMaySet(key, flags)) {
            Cvar_AssignSafe(key, value);
        } else if (flags & CVAR_MADE_BY_USER) {
            // The player's own setting of what the server plays by (pmove_float in the configuration): the
            // server's value while it is held, never run as the player's text, never saved in place of theirs.
            Cvar_AssignUsersForServer(key, value);
        } else {
            // The cvar exists, but the server may not set it and the player did not make it: its
            // value stays.
            Com_Print("^3WARNING: server is not allowed to set %s=%s\n", key, value);
        }
    }
    if (refused)
        Com_Print("^3WARNING: a server may create at most %i cvars; %i more in its system info were refused\n",
                  CVAR_SERVER_MADE_MAX, refused);
}

// -- gamestate ---------------------------------------------------------------------

static void CL_ParseGamestate(msg_t *msg) {
    // Whatever this gamestate needs is fetched afresh.
    CL_DropUdpDownload();
    Con_CloseNow();
    clientConnection.connectSends = 0;
    Cvar_Assign("com_errorMessage", "");
    CL_ClearMatch();
    // Configstring changes sent before this gamestate must not be applied on top of it.
    for (int i = 0; i < MAX_RELIABLE_COMMANDS; i++) {
        // The whole ring is marked, whatever the age of the command. CL_ParseCommandString clears
        // the mark when a new command takes the slot.
        const char *t = clientChannel.serverCommands[i];
        if (!strncmp(t, "cs ", 3) || !strncmp(t, "bcs0 ", 5) || !strncmp(t, "bcs1 ", 5) || !strncmp(t, "bcs2 ", 5))
            clientChannel.serverCommandSuperseded[i] = 1;
    }
    // Commands numbered up to this one count as received: after a gamestate carrying 40, command
    // 40 is ignored and 41 is taken.
    clientChannel.serverCommandSequence = MSG_GetLong(msg);
    // Text starts at 1, so offset 0 never belongs to a string stored here. A first string "abc"
    // takes offsets 1 to 4 with its terminator, and the next begins at 5.
    cl.gameState.used = 1;
    for (;;) {
        // Only svc_EOF leaves the loop. A message that ends early yields a negative byte, which
        // falls through to the bad command error instead of looping forever.
        int op = MSG_GetByte(msg);
        if (op == svc_EOF)
            break;
        if (op == svc_configstring) {
            int index = MSG_GetShort(msg);
            if (index < 0 || index >= MAX_CONFIGSTRINGS)
                Com_RaiseError(ERROR_DROP, "%s: configstring > MAX_CONFIGSTRINGS", "CL_ParseGamestate");
            const char *text = MSG_GetBigString(msg);
            int n = (int)strlen(text) + 1;
            // The terminator is included in n, so the copy below never passes the end of the text;
            // filling it exactly is allowed.
            if (cl.gameState.used + n > MAX_GAMESTATE_CHARS)
                Com_RaiseError(ERROR_DROP, "%s: MAX_GAMESTATE_CHARS exceeded: %i", "CL_ParseGamestate",
                               cl.gameState.used + n);
            cl.gameState.offsets[index] = cl.gameState.used;
            memcpy(cl.gameState.text + cl.gameState.used, text, (size_t)n);
            cl.gameState.used += n;
        } else if (op == svc_baseline) {
            int number = MSG_GetEntityNumber(msg);
            if (number < 0)
                Com_RaiseError(ERROR_DROP, "%s: end of message", "CL_ParseGamestate");
            if (number >= MAX_GENTITIES)
                Com_RaiseError(ERROR_DROP, "%s: baseline number out of range: %i", "CL_ParseGamestate", number);
            // Baselines are deltas from an all-zero entity, so a field the server leaves out is
            // zero.
            static const entityState zero{};
            MSG_GetDeltaEntity(msg, &zero, &cl.entityBaselines[number], number);
            cl.baselineUsed[number] = 1;
        } else {
            Com_RaiseError(ERROR_DROP, "%s: bad command byte", "CL_ParseGamestate");
        }
    }
    clientParse.parseEvents |= PARSED_GAMESTATE;
    clientParse.clientNum = MSG_GetLong(msg);
    clientParse.checksumFeed = MSG_GetLong(msg);
    // The client game indexes its player tables with it.
    if (clientParse.clientNum < 0 || clientParse.clientNum >= MAX_CLIENTS)
        Com_RaiseError(ERROR_DROP, "%s: client number out of range: %i", "CL_ParseGamestate", clientParse.clientNum);

    const char *serverInfo = CL_ConfigString(CONFIG_SERVERINFO);
    clientDownloads.serverAllowDownload = atoi(Info_ValueForKey(serverInfo, "sv_allowDownload"));
    V_strncpyz(clientDownloads.serverDownloadURL, Info_ValueForKey(serverInfo, "sv_dlURL"),
               sizeof(clientDownloads.serverDownloadURL));
    size_t urlLength = strlen(clientDownloads.serverDownloadURL);
    // Removes one trailing slash: "maps/" becomes "maps", while "maps//" keeps one.
    if (urlLength && clientDownloads.serverDownloadURL[urlLength - 1] == '/')
        clientDownloads.serverDownloadURL[urlLength - 1] = 0;
    // Must be stored before CL_ApplySystemInfo runs, which passes it to the file system as the
    // server's map.
    V_strncpyz(clientDownloads.gameMapName, Info_ValueForKey(serverInfo, "mapname"), sizeof(clientDownloads.gameMapName));

    char oldGame[64];
    // Taken before CL_ApplySystemInfo can assign the server's folder; afterwards the old name
    // would be gone from the cvar.
    V_strncpyz(oldGame, Cvar_StringValue("fs_game"), sizeof(oldGame));
    CL_ApplySystemInfo(1);
    // The frame starts the recording of the new map.
    if (clCvars.autoRecordDemo && clCvars.autoRecordDemo->integer && clientDemo.demoRecording &&
        !clientDemo.demoPlaying)
        CL_StopRecord_f();
    cvarEntry_t *fsGame = Cvar_Find("fs_game");
    if (fsGame && fsGame->modified) {
        // Only the first switch records the folder, so moving through several servers' folders
        // still remembers the one in use before them all.
        if (!savedGameDirValid) {
            V_strncpyz(savedGameDir, oldGame, sizeof(savedGameDir));
            savedGameDirValid = 1;
        }
        cls.gameDirSwitching = 1;
        char args[4352];
        // The reconnect arguments are held in a local copy and put back, so they survive whatever
        // the restart does to cvars.
        V_strncpyz(args, Cvar_StringValue("cl_reconnectArgs"), sizeof(args));
        FS_RestartIfNeeded(clientParse.checksumFeed, true);
        Cvar_Assign("cl_reconnectArgs", args);
    } else {
        FS_RestartIfNeeded(clientParse.checksumFeed, false);
    }
    cls.gameDirSwitching = 0;
    // The download check comes after the file system restart, so it works with the folder and pak
    // lists this gamestate set.
    CL_BeginDownloadCheck();
    Cvar_Assign("cl_paused", "0");
}

// -- snapshots ---------------------------------------------------------------------

static void CL_CopyEntity(clSnapshot_t *frame, const entityState *state) {
    // The counter is never wrapped here, only masked for the slot, so the difference between two
    // counter values tells how old an entity is. The mask needs a power-of-two ring: with 2048
    // slots, number 2050 would land in slot 2.
    cl.parseEntities[cl.parseEntitiesNum & (MAX_PARSE_ENTITIES - 1)] = *state;
    cl.parseEntitiesNum++;
    frame->numEntities++;
}

// Decodes straight into the next ring slot. A removed entity comes back numbered ENTITY_LIST_END;
// the counter then stays put, so the next entity reuses the slot and the frame does not count it.
// The base must not lie in that slot, since it would be overwritten during decoding.
static void CL_DeltaEntity(msg_t *msg, clSnapshot_t *frame, int number, const entityState *base) {
    entityState *state = &cl.parseEntities[cl.parseEntitiesNum & (MAX_PARSE_ENTITIES - 1)];
    MSG_GetDeltaEntity(msg, base, state, number);
    if (state->number == ENTITY_LIST_END)
        return; // removed
    cl.parseEntitiesNum++;
    frame->numEntities++;
}

// Merges the old snapshot's entities with the changes in the message, both in rising number order.
// With old entities 1, 4, 7 and a message naming 4 and 5, entity 1 is copied, 4 is a delta from
// its old state, 5 a delta from its baseline, and 7 is copied by the last loop. The new list is 1,
// 4, 5, 7, again in order for the next merge.
static void CL_ParsePacketEntities(msg_t *msg, const clSnapshot_t *old, clSnapshot_t *frame) {
    // The frame owns a run of consecutive ring numbers from here, so nothing else may add entities
    // until the merge is done.
    frame->firstEntity = cl.parseEntitiesNum;
    frame->numEntities = 0;
    int shownet = clCvars.shownet ? clCvars.shownet->integer : 0;
    int oldIndex = 0;
    const entityState *oldState = nullptr;
    int oldCount = old ? old->numEntities : 0;
    auto oldNumber = [&]() -> int {
        // 99999 means the old list is used up and ends both copying loops. Without an old snapshot
        // the count is 0, so the null pointer is never followed.
        if (oldIndex >= oldCount)
            return 99999;
        oldState = &cl.parseEntities[(old->firstEntity + oldIndex) & (MAX_PARSE_ENTITIES - 1)];
        return oldState->number;
    };
    int oldnum = oldNumber();
    for (;;) {
        int newnum = MSG_GetEntityNumber(msg);
        if (newnum < 0)
            Com_RaiseError(ERROR_DROP, "CL_ParsePacketEntities: end of message");
        if (newnum == ENTITY_LIST_END)
            break;
        // Entities the message passes over have not changed, and the server does not mention them.
        while (oldnum < newnum) {
            if (shownet == 3)
                Com_Print("%3i:  unchanged: %i\n", msg->readPos, oldnum);
            CL_CopyEntity(frame, oldState);
            oldIndex++;
            oldnum = oldNumber();
        }
        if (oldnum == newnum) {
            if (shownet == 3)
                Com_Print("%3i:  delta: %i\n", msg->readPos, newnum);
            // The old state lives in the ring the new one is written to; keep a copy.
            entityState base = *oldState;
            CL_DeltaEntity(msg, frame, newnum, &base);
            // The old entity is used up even when the delta removed it; otherwise the last loop
            // would bring it back.
            oldIndex++;
            oldnum = oldNumber();
        } else {
            if (shownet == 3)
                Com_Print("%3i:  baseline: %i\n", msg->readPos, newnum);
            CL_DeltaEntity(msg, frame, newnum, &cl.entityBaselines[newnum]);
        }
    }
    while (oldnum != 99999) {
        if (shownet == 3)
            Com_Print("%3i:  unchanged: %i\n", msg->readPos, oldnum);
        CL_CopyEntity(frame, oldState);
        oldIndex++;
        oldnum = oldNumber();
    }
}

// Builds the snapshot in a local frame and publishes it to cl.snap and the ring only when its base
// proved usable. An unusable base does not stop the reading: the bits must still be consumed so
// that the next operation starts in the right place.
static void CL_ParseSnapshot(msg_t *msg) {
    static clSnapshot_t frame;
    memset(&frame, 0, sizeof(frame));
    // Commands read earlier in this same message are included in the mark.
    frame.commandMark = clientChannel.serverCommandSequence;
    frame.serverTime = MSG_GetLong(msg);
    if (clCvars.paused)
        clCvars.paused->modified = 0;
    frame.messageNum = clientChannel.serverMessageSequence;
    int delta = MSG_GetByte(msg);
    // The byte says how many messages back the base lies: message 100 with 3 uses message 97, and
    // 0 means a full snapshot.
    frame.deltaMessage = delta ? CL_SeqDiff(frame.messageNum, delta) : -1;
    frame.snapshotFlags = MSG_GetByte(msg);

    const clSnapshot_t *old = nullptr;
    if (frame.deltaMessage <= 0) {
        frame.valid = 1;
        clientDemo.demoWaiting = 0;
    } else {
        // The slot alone proves nothing, since later messages reuse it: with 32 slots, 97 and 129
        // share slot 1, hence the message number test. The entity test then checks that the base's
        // entities are still in their ring, keeping a margin of 256 because this snapshot writes
        // there while the base is being read.
        old = &cl.snapshots[frame.deltaMessage & (PACKET_BACKUP - 1)];
        if (!old->valid)
            Com_Print("Delta from invalid frame (not supposed to happen!).\n");
        else if (old->messageNum != frame.deltaMessage)
            Com_Print("Delta frame too old.\n");
        else if (cl.parseEntitiesNum - old->firstEntity > MAX_PARSE_ENTITIES - 256)
            Com_Print("Delta parseEntitiesNum too old.\n");
        else
            frame.valid = 1;
    }
    int areaBytes = MSG_GetByte(msg);
    // Checked before the bytes are read, as the mask array holds no more than MAX_AREA_BYTES.
    if (areaBytes < 0 || areaBytes > MAX_AREA_BYTES)
        Com_RaiseError(ERROR_DROP, "CL_ParseSnapshot: Invalid size %d for areamask", areaBytes);
    frame.areaBytes = areaBytes;
    MSG_GetBytes(msg, frame.areaMask, areaBytes);
    CL_ShowNet(msg, "playerstate");
    MSG_GetDeltaPlayerState(msg, old ? &old->ps : nullptr, &frame.ps);
    CL_ShowNet(msg, "packet entities");
    CL_ParsePacketEntities(msg, old, &frame);
    // Nothing has been published yet, so cl.snap stays at the last valid snapshot.
    if (!frame.valid)
        return;
    // Records between the last valid snapshot and this one can no longer be delta bases.
    int skipped = CL_SeqDiff(frame.messageNum, CL_SeqAdd(cl.snap.messageNum, 1));
    // If the last valid message was 100 and this is 104, three records (103, 102, 101) are
    // cleared. The cap keeps a long gap from going round the ring more than once.
    if (skipped >= PACKET_BACKUP)
        skipped = PACKET_BACKUP - 1;
    for (int i = 1; i <= skipped; i++)
        cl.snapshots[CL_SeqDiff(frame.messageNum, i) & (PACKET_BACKUP - 1)].valid = 0;
    cl.snap = frame;
    cl.snap.ping = 999;
    // Walks back from the newest packet sent to the first whose server time the player state has
    // reached. With commandTime 5000 and packets at 5040, 5020 and 5000, the third matches; if it
    // was sent at 9000 and the clock reads 9048, ping is 48. With no match it stays 999.
    for (int i = 0; i < PACKET_BACKUP; i++) {
        int packet = (clientChannel.netchan.outgoingSequence - 1 - i) & (PACKET_BACKUP - 1);
        if (cl.snap.ps.commandTime >= clientInput.sentPackets[packet].serverTime) {
            cl.snap.ping = clientClock.elapsedMsec - clientInput.sentPackets[packet].sentTime;
            break;
        }
    }
    // Stored after the ping is known, so the ring's copy carries it as well.
    cl.snapshots[cl.snap.messageNum & (PACKET_BACKUP - 1)] = cl.snap;
    if (clCvars.shownet && clCvars.shownet->integer == 3)
        Com_Print("   snapshot:%i  delta:%i  ping:%i\n", cl.snap.messageNum, cl.snap.deltaMessage, cl.snap.ping);
    clientParse.parseEvents |= PARSED_SNAPSHOT;
    cl.newSnapshots = 1;
}

// -- server commands -----------------------------------------------------------

// False when the command ended the connection: nothing after it belongs to a connection any more.
static bool CL_ParseCommandString(msg_t *msg) {
    int sequence = MSG_GetLong(msg);
    // Read before the duplicate test, because even a repeated command must be consumed to reach
    // the next operation.
    const char *text = MSG_GetString(msg);
    if (clCvars.shownet && clCvars.shownet->integer >= 3)
        Com_Print(" %3i(%3i) %s\n", sequence, clientChannel.serverCommandSequence, text);
    if (sequence <= clientChannel.serverCommandSequence)
        return true; // already received
    clientChannel.serverCommandSequence = sequence;
    int slot = sequence & (MAX_RELIABLE_COMMANDS - 1);
    V_strncpyz(clientChannel.serverCommands[slot], text, MAX_STRING_CHARS);
    // The mark belonged to the command that held this slot before.
    clientChannel.serverCommandSuperseded[slot] = 0;
    // A disconnect is acted on here only with the client game loaded and ready, or without it
    // while a download file is open on a linked connection, and in neither case once HTTP has been
    // used. Otherwise the command is just stored and flagged like the rest.
    bool look = !clientDownloads.httpUsed && ((cgameModule && clientPhase.state == PHASE_READY) ||
                                         (!cgameModule && clientPhase.state == PHASE_LINKED && clientDownloads.downloadFile));
    if (look) {
        char line[MAX_STRING_CHARS];
        V_strncpyz(line, clientChannel.serverCommands[slot], sizeof(line));
        Cmd_Tokenize(line);
        if (!V_strcmpi(Cmd_ArgAt(0), "disconnect")) {
            char reason[MAX_STRING_CHARS];
            if (Cmd_ArgCount() > 1)
                Com_sprintf(reason, sizeof(reason), "Server disconnected: %s", Cmd_ArgAt(1));
            else
                V_strncpyz(reason, "Server disconnected.", sizeof(reason));
            Cvar_Assign("com_errorMessage", reason);
            Com_Print("%s\n", reason);
            if (!CL_EndConnection(true))
                CL_RestartModules();
            // Tells CL_ParseServerMessage to abandon the rest of the message.
            return false;
        }
    }
    clientParse.parseEvents |= PARSED_SERVER_COMMAND;
    return true;
}

// Expects the message to be positioned just after its channel header. The acknowledgement comes
// first, because it decides which queued client commands are still pending.
void CL_ParseServerMessage(msg_t *msg) {
    int shownet = clCvars.shownet ? clCvars.shownet->integer : 0;
    if (shownet == 1)
        Com_Print("%i ", msg->size);
    else if (shownet >= 2)
        Com_Print("------------------\n");
    clientParse.parseEvents = 0;
    MSG_SetBitMode(msg);
    clientChannel.reliableAcknowledge = MSG_GetLong(msg);
    int behind = CL_SeqDiff(clientChannel.reliableSequence, clientChannel.reliableAcknowledge);
    // More pending commands than the ring holds means the oldest texts are already overwritten, so
    // all are treated as acknowledged. With 70 queued and 66 acknowledged, 4 are pending and
    // nothing is adjusted.
    if (behind > MAX_RELIABLE_COMMANDS) {
        if (!clientDemo.demoPlaying)
            Com_Print("^3WARNING: dropping %i commands from server\n", behind);
        clientChannel.reliableAcknowledge = clientChannel.reliableSequence;
    } else if (behind < 0) {
        // The server cannot acknowledge what was never queued, so a live connection ends. In a
        // demo the recorded numbers have no matching queue here, and the local sequence simply
        // follows them.
        if (!clientDemo.demoPlaying)
            Com_RaiseError(ERROR_DROP, "%s: incorrect reliable sequence acknowledge number",
                           "CL_ParseServerMessage");
        clientChannel.reliableSequence = clientChannel.reliableAcknowledge;
    }
    for (;;) {
        // This is what ends a message lacking svc_EOF: a read past the end gives a negative
        // operation, and the loop returns here to raise the error.
        if (msg->readPos > msg->size)
            Com_RaiseError(ERROR_DROP, "CL_ParseServerMessage: read past end of server message");
        int op = MSG_GetByte(msg);
        if (op < 0)
            continue; // past the end: reported above
        if (op == svc_EOF) {
            CL_ShowNet(msg, "END OF MESSAGE");
            return;
        }
        if (shownet >= 2) {
            if (op >= 0 && op <= SVC_LAST)
                CL_ShowNet(msg, svcNames[op]);
            else
                Com_Print("%3i:BAD CMD %i\n", msg->readPos - 1, op);
        }
        switch (op) {
        case svc_nop:
            break;
        case svc_gamestate:
            CL_ParseGamestate(msg);
            break;
        case svc_serverCommand:
            if (!CL_ParseCommandString(msg))
                return;
            break;
        case svc_download:
            // Playback does not write downloads, and the block is not decoded, so the rest of the
            // message is left unread.
            if (clientDemo.demoPlaying)
                return;
            CL_ParseDownload(msg);
            break;
        case svc_snapshot:
            CL_ParseSnapshot(msg);
            break;
        case svc_voipSpeex:
        case svc_voipOpus:
            // Voice data is not decoded either, so whatever follows it in the message cannot be
            // located and reading stops.
            clientDemo.demoLegacyContent = 0;
            return;
        default:
            // An unknown operation has no known length, so it cannot be skipped.
            Com_RaiseError(ERROR_DROP, "CL_ParseServerMessage: Illegible server message");
        }
    }
}
