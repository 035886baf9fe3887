// Demos: recording the server's messages as they arrive (or a stream rebuilt
// from what was parsed, while another demo plays), and playing back both the
// classic files and the read-only ".tdgdemo" form through the message parser.
#include "client/cl_cgame.h"
#include "client/cl_connect.h"
#include "client/cl_console.h"
#include "client/cl_demo.h"
#include "client/cl_download.h"
#include "client/cl_frame.h"
#include "client/cl_main.h"
#include "client/cl_netchan.h"
#include "client/cl_parse.h"
#include "client/cl_public.h"
#include "client/cl_state.h"

#include "common/com_field.h"
#include "platform/sys_public.h"
#include "server/sv_public.h"
#include "vt_wireops.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <ctime>

// Turns received server messages into records of sequence number, length and payload, and feeds
// such records back through CL_ParseServerMessage. Recording begins with a gamestate that
// CL_Record_f has written; later records hold either the received bytes or a snapshot rebuilt from
// parsed state, and both kinds go through CL_DemoWriteRecord. Playback picks one of two file forms
// by "cl_demomode" and reads ahead in bounded steps while the map loads. Both directions share
// clientDemo, whose file handles, sequence counters and delta flag must agree with what has been
// written so far. A failed write is only flagged where it happens, and the recording is ended once
// the record or the stop command is through.
static const char *CL_AfterLastSlash(const char *path);

clientDemo_t clientDemo;
// The last rebuilt snapshot that was written, the base for the next delta. It counts only while
// clientDemo.demoDeltaValid is set.
clSnapshot_t demoLastSnap;
// The entities of demoLastSnap, copied out in list order from index 0.
entityState demoLastEntities[DEMO_LAST_ENTITIES];

// Demo integers are little-endian, as the host's are, so they are copied as they are.
static_assert(std::endian::native == std::endian::little);

// Also the search order of CL_PlayClassicDemo: when a bare name exists under several protocols,
// the lowest one is played.
static constexpr int DEMO_KNOWN_PROTOCOLS[] = {66, 67, 68, 71};
static constexpr int TDG_PROTOCOL = 70;

// The protocol the client currently runs is accepted too, even when the table does not list it.
static bool CL_DemoProtocolKnown(int protocol) {
    for (int p : DEMO_KNOWN_PROTOCOLS)
        if (p == protocol)
            return true;
    return protocol == Cvar_IntValue("protocol");
}

// Accepts a relative path with forward slashes. An empty name, a leading slash, a backslash
// anywhere or a component that is exactly ".." is refused: "a/../b" fails, while "a..b" passes
// because its component is four characters long.
bool CL_DemoNameSafe(const char *name) {
    if (!name[0] || name[0] == '/' || strchr(name, '\\'))
        return false;
    for (const char *p = name; *p;) {
        const char *end = strchr(p, '/');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.')
            return false;
        if (!end)
            break;
        p = end + 1;
    }
    return true;
}

// The extension after the last '.' of the last path component, or null.
static const char *CL_DemoExtension(const char *name) {
    // The search for the dot starts at the last slash, so a dot in a directory is not taken for an
    // extension: "v1.2/run" gives null, "v1/run.dm_68" gives "dm_68". The result points into name,
    // so it lives only as long as name does.
    const char *slash = strrchr(name, '/');
    const char *dot = strrchr(slash ? slash : name, '.');
    return dot ? dot + 1 : nullptr;
}

// After the first short write nothing more is added, since later data would follow a broken
// record. The flag is only set here; CL_DemoWriteRecord and CL_StopRecord_f act on it.
static void CL_DemoWrite(const void *data, int length) {
    if (!clientDemo.demoRecordFile || clientDemo.demoWriteFailed)
        return;
    if (FS_Write(data, length, clientDemo.demoRecordFile) != length)
        clientDemo.demoWriteFailed = 1;
}

static void CL_DemoEndAfterFailure();

// This only zeroes the state and closes nothing, so open handles must have gone through
// CL_CloseDemos before.
void CL_ForgetDemo() { memset(&clientDemo, 0, sizeof(clientDemo)); }

// A killed client loses at most the last second: what the stream holds goes
// to disk once a second, between records.
static void CL_DemoWriteRecord(int sequence, const msg_t *msg, int from) {
    // The first "from" bytes of the message are left out and the length says so: a message of 500
    // bytes with from 4 is stored with length 496.
    int32_t header[2] = {sequence, msg->size - from};
    CL_DemoWrite(header, sizeof(header));
    CL_DemoWrite(msg->data + from, msg->size - from);
    clientDemo_t *d = &clientDemo;
    if (!d->demoRecordFile)
        return;
    // The first record is flushed at once because demoFlushedBytes is still 0; later flushes are
    // at least 1000 ms apart. As this runs after a whole record, demoFlushedBytes always marks a
    // record boundary, which CL_DemoEndAfterFailure relies on when it cuts the file.
    const int now = Sys_ClockMsec();
    if (!d->demoWriteFailed && (!d->demoFlushedBytes || Com_TimeDiff(now, d->demoFlushTime) >= 1000)) {
        d->demoFlushTime = now;
        if (FS_FlushHandle(d->demoRecordFile))
            d->demoFlushedBytes = FS_GetPosition(d->demoRecordFile);
        else
            d->demoWriteFailed = 1;
    }
    // The recording may be over when this returns, with its file closed, so callers must not count
    // on demoRecordFile afterwards.
    if (d->demoWriteFailed)
        CL_DemoEndAfterFailure();
}

// -- recording -----------------------------------------------------------------------

void CL_WriteDemoCommands(msg_t *msg) {
    // Starts after the last command already written. The ring keeps only the newest
    // MAX_RELIABLE_COMMANDS, so a larger gap begins at the oldest one still held. With a ring of
    // 64, last written 10 and newest 100, first moves from 11 to 37 and 64 commands are written.
    int first = CL_SeqAdd(clientDemo.demoCommandSequence, 1);
    if (CL_SeqDiff(clientChannel.serverCommandSequence, first) >= MAX_RELIABLE_COMMANDS)
        first = CL_SeqDiff(clientChannel.serverCommandSequence, MAX_RELIABLE_COMMANDS - 1);
    // With nothing new, first is one past the newest command and the count comes out as 0.
    const int count = CL_SeqDiff(clientChannel.serverCommandSequence, first) + 1;
    for (int k = 0; k < count; k++) {
        const int i = CL_SeqAdd(first, k);
        MSG_PutByte(msg, svc_serverCommand);
        MSG_PutLong(msg, i);
        // The mask works as a ring index only while MAX_RELIABLE_COMMANDS is a power of two.
        MSG_WriteString(msg, clientChannel.serverCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
    }
    clientDemo.demoCommandSequence = clientChannel.serverCommandSequence;
}

void CL_WriteDemoGamestate(bool initial) {
    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Setup(&msg, buffer, sizeof(buffer));
    MSG_SetBitMode(&msg);
    MSG_PutLong(&msg, clientChannel.reliableSequence);
    // The start of a recording resets the counters and takes earlier commands as done. A later
    // gamestate, met while a playing demo is recorded again, first writes the commands still
    // outstanding.
    if (initial) {
        clientDemo.demoMessageSequence = 1;
        clientDemo.demoCommandSequence = clientChannel.serverCommandSequence;
    } else {
        CL_WriteDemoCommands(&msg);
    }
    // Entities and player state from before a gamestate are no base for what follows, so the next
    // rebuilt snapshot is written whole.
    clientDemo.demoDeltaValid = 0;
    MSG_PutByte(&msg, svc_gamestate);
    MSG_PutLong(&msg, clientChannel.serverCommandSequence);
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
        // Offset 0 marks a string that is not set; it is left out of the record.
        if (!cl.gameState.offsets[i])
            continue;
        MSG_PutByte(&msg, svc_configstring);
        MSG_PutShort(&msg, i);
        MSG_WriteBigString(&msg, CL_ConfigString(i));
    }
    // Baselines are coded against an all-zero entity, so they need nothing from earlier records.
    static const entityState zero{};
    for (int i = 0; i < MAX_GENTITIES; i++) {
        if (!cl.baselineUsed[i])
            continue;
        MSG_PutByte(&msg, svc_baseline);
        MSG_WriteDeltaEntity(&msg, &zero, &cl.entityBaselines[i], true);
    }
    // This end mark closes the list of config strings and baselines; the second one, after the
    // client number and checksum feed, closes the message.
    MSG_PutByte(&msg, svc_EOF);
    MSG_PutLong(&msg, clientParse.clientNum);
    MSG_PutLong(&msg, clientParse.checksumFeed);
    MSG_PutByte(&msg, svc_EOF);
    // The gamestate takes the number just before the current message. Recording started during
    // playback sets demoMessageSequence to 1, so the gamestate becomes 0 and the first rebuilt
    // snapshot 1.
    int sequence = CL_SeqDiff(clientDemo.demoPlaying ? clientDemo.demoMessageSequence : clientChannel.serverMessageSequence, 1);
    CL_DemoWriteRecord(sequence, &msg, 0);
}

// headerBytes is the part at the front of the message that is not stored; it must lie between 0
// and the message size, otherwise nothing is written. The record's own header carries the sequence
// number.
void CL_WriteDemoMessage(const msg_t *msg, int headerBytes) {
    if (headerBytes < 0 || headerBytes > msg->size)
        return;
    CL_DemoWriteRecord(clientChannel.serverMessageSequence, msg, headerBytes);
}

// A snapshot message rebuilt from the parsed state, delta-coded against the
// last one written, so that a recording made during playback stands alone.
static void CL_WriteRebuiltSnapshot() {
    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Setup(&msg, buffer, sizeof(buffer));
    MSG_SetBitMode(&msg);
    MSG_PutLong(&msg, clientChannel.reliableSequence);
    CL_WriteDemoCommands(&msg);
    const clSnapshot_t *snap = &cl.snap;
    MSG_PutByte(&msg, svc_snapshot);
    MSG_PutLong(&msg, snap->serverTime);
    // The delta base is given as a distance back in messages: 1 is the record just before, 0 means
    // no base. This holds during playback because demoMessageSequence grows by exactly one per
    // snapshot written.
    MSG_PutByte(&msg, clientDemo.demoDeltaValid ? 1 : 0);
    MSG_PutByte(&msg, snap->snapshotFlags);
    MSG_PutByte(&msg, snap->areaBytes);
    MSG_PutBytes(&msg, snap->areaMask, snap->areaBytes);
    MSG_PutDeltaPlayerState(&msg, clientDemo.demoDeltaValid ? &demoLastSnap.ps : nullptr, &snap->ps);

    int oldCount = clientDemo.demoDeltaValid ? demoLastSnap.numEntities : 0;
    int newCount = snap->numEntities;
    // parseEntities is a ring, so a snapshot's entities may wrap past its end; the mask needs a
    // power-of-two size.
    auto newEntity = [&](int i) -> const entityState * {
        return &cl.parseEntities[(snap->firstEntity + i) & (MAX_PARSE_ENTITIES - 1)];
    };
    // Merges the old and new lists, both of which must be in rising order of entity number. With
    // old {1, 5} and new {1, 3}, entity 1 is sent as a change, 3 is built from its baseline and 5
    // is removed.
    int oldIndex = 0, newIndex = 0;
    while (oldIndex < oldCount || newIndex < newCount) {
        const entityState *o = oldIndex < oldCount ? &demoLastEntities[oldIndex] : nullptr;
        const entityState *n = newIndex < newCount ? newEntity(newIndex) : nullptr;
        // An exhausted list yields 99999, above every entity number, so the other list wins the
        // comparison until it runs out as well.
        int oldnum = o ? o->number : 99999;
        int newnum = n ? n->number : 99999;
        if (newnum == oldnum) {
            MSG_WriteDeltaEntity(&msg, o, n, false);
            oldIndex++;
            newIndex++;
        } else if (newnum < oldnum) {
            MSG_WriteDeltaEntity(&msg, &cl.entityBaselines[newnum], n, true);
            newIndex++;
        } else {
            // A null target codes the removal of an entity that the new snapshot no longer has.
            MSG_WriteDeltaEntity(&msg, o, nullptr, true);
            oldIndex++;
        }
    }
    // The end mark is written in the 10 bits where the next entity number would stand.
    MSG_PutBits(&msg, ENTITY_LIST_END, 10);
    MSG_PutByte(&msg, svc_EOF);
    // Returning here leaves demoLastSnap and demoMessageSequence at the last snapshot written, so
    // the next delta still refers to a record that is in the file.
    if (msg.overflowed) {
        Com_Print("^3WARNING: rebuilt demo message too large, not written\n");
        return;
    }
    int sequence = clientDemo.demoPlaying ? clientDemo.demoMessageSequence : clientChannel.serverMessageSequence;
    CL_DemoWriteRecord(sequence, &msg, 0);

    int kept = newCount < DEMO_LAST_ENTITIES ? newCount : DEMO_LAST_ENTITIES;
    // The entities are copied because later snapshots reuse the slots of the parseEntities ring.
    for (int i = 0; i < kept; i++)
        demoLastEntities[i] = *newEntity(i);
    clientDemo.demoMessageSequence = CL_SeqAdd(clientDemo.demoMessageSequence, 1);
    clientDemo.demoDeltaValid = 1;
    demoLastSnap = *snap;
    // The saved entities begin at index 0 of demoLastEntities, so the ring position from the
    // parsed snapshot no longer applies.
    demoLastSnap.firstEntity = 0;
    demoLastSnap.numEntities = kept;
}

void CL_Record_f() {
    if (Cmd_ArgCount() > 2) {
        Com_Print("record <demoname>\n");
        return;
    }
    if (clientDemo.demoRecording) {
        if (!clientDemo.demoQuietRecord)
            Com_Print("Already recording.\n");
        return;
    }
    if (clientPhase.state != PHASE_INGAME) {
        Com_Print("You must be in a level to record.\n");
        return;
    }
    if (NET_IsLoopback(&clientConnection.serverAddress) && !Cvar_IntValue("g_synchronousClients"))
        Com_Print("^3WARNING: You should set 'g_synchronousClients 1' for smoother demo recording\n");
    char path[MAX_OSPATH];
    if (Cmd_ArgCount() == 2) {
        char name[4096];
        V_strncpyz(name, Cmd_ArgAt(1), sizeof(name));
        if (!CL_DemoNameSafe(name)) {
            Com_Print("^3Demo names stay below \"demos\": %s refused\n", name);
            return;
        }
        // A typed demo extension is cut off, since CL_FinishRecording adds its own: "run.dm_68"
        // becomes "run". The index is that of the dot, 3 in this case; writing goes through name
        // because extension is a const pointer into it.
        const char *extension = CL_DemoExtension(name);
        if (extension && (!V_strcmpi(extension, "dm_68") || !V_strcmpi(extension, "dm_71")))
            name[extension - 1 - name] = 0;
        Com_sprintf(path, sizeof(path), "demos/%s", name);
        // With a name given, the finished demo replaces an older one of that name; with a
        // time-based name it gets a number instead.
        clientDemo.demoNameGiven = 1;
    } else {
        time_t now = time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        // tm_year counts from 1900 and tm_mon from 0, hence the additions.
        Com_sprintf(path, sizeof(path), "demos/demo-%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                    local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        clientDemo.demoNameGiven = 0;
    }
    V_strncpyz(clientDemo.demoRecordName, path, sizeof(clientDemo.demoRecordName));
    Com_Print("recording to %s.\n", path);
    // The file stays under ".tmp" until it is complete, and that ending is what
    // CL_RecoverStaleRecordings looks for after a crash.
    clientDemo.demoRecordFile = FS_FOpenFileWrite(Com_FormatTemp("%s.tmp", path));
    if (!clientDemo.demoRecordFile) {
        Com_Print("ERROR: couldn't open %s.tmp for the recording: %s\n", path, strerror(errno ? errno : EIO));
        clientDemo.demoRecordName[0] = 0;
        return;
    }
    // Held while recording: the stale-recording check of another client's start leaves this one alone.
    FS_HoldInUse(clientDemo.demoRecordFile);
    // All of this state must be set before the gamestate is written below: that write can already
    // fail and end the recording, and a demoFlushedBytes of 0 is what makes the first record reach
    // the disk at once.
    clientDemo.demoFlushTime = 0;
    clientDemo.demoFlushedBytes = 0;
    clientDemo.demoWriteFailed = 0;
    clientDemo.demoRecording = 1;
    Com_ElideMiddle(clientDemo.demoRecordShort, clientDemo.demoRecordName);
    clientDemo.demoQuietRecord = Cvar_IntValue("ui_recordSPDemo") != 0;
    clientDemo.demoWaiting = 1;
    clientDemo.demoLegacyContent = 1;
    CL_WriteDemoGamestate(true);
}

// Closes the recording and gives it its final name; with keep false the
// temporary file is removed instead.
static void CL_FinishRecording(bool keep) {
    clientDemo_t *d = &clientDemo;
    // The handle is closed before the file is removed or renamed, so everything buffered belongs
    // to the file by then.
    FS_CloseHandle(d->demoRecordFile);
    d->demoRecordFile = 0;
    if (!keep) {
        FS_HomeRemove(Com_FormatTemp("%s.tmp", d->demoRecordName));
        return;
    }
    // Only protocol 68 is looked at more closely: it gives ".dm_68" for legacy content or a
    // recording made during playback, and ".dm_71" otherwise. Another value is used as it is, so
    // 71 gives ".dm_71".
    int number = Cvar_IntValue("protocol");
    if (number == 68)
        number = d->demoLegacyContent || d->demoPlaying ? 68 : 71;
    char finalName[MAX_OSPATH + 32];
    Com_sprintf(finalName, sizeof(finalName), "%s.%s%d", d->demoRecordName, "dm_", number);
    if (d->demoNameGiven) {
        FS_HomeRemove(finalName);
    } else {
        // The plain name is tried first, then "-01", "-02" and so on until one is not yet in use.
        for (int i = 1; i <= 999 && FS_HomeHasFile(finalName); i++)
            Com_sprintf(finalName, sizeof(finalName), "%s-%02d.%s%d", d->demoRecordName, i, "dm_", number);
    }
    FS_Rename(Com_FormatTemp("%s.tmp", d->demoRecordName), finalName);
}

// Clears flags only. The file must have been closed by CL_FinishRecording already, or its handle
// would stay open with no recording attached.
static void CL_EndRecordingState() {
    clientDemo.demoQuietRecord = 0;
    clientDemo.demoRecording = 0;
    clientDemo.demoWriteFailed = 0;
}

// A failed write ends the recording with one message. The file is cut back
// to what the last flush put on disk, whole records, and kept as the demo;
// with nothing there no file is left.
static void CL_DemoEndAfterFailure() {
    clientDemo_t *d = &clientDemo;
    // The error has to be fetched, and the file cut, while the handle is still open;
    // CL_FinishRecording closes it.
    const int error = FS_WriteErrorOf(d->demoRecordFile);
    const bool keep = d->demoFlushedBytes > 0;
    // A record cut in the middle would end the demo in a broken one.
    if (!FS_CutBack(d->demoRecordFile, keep ? d->demoFlushedBytes : 0))
        Com_DevPrint("demo: could not cut %s.tmp back\n", d->demoRecordName);
    CL_FinishRecording(keep);
    Com_Print("^1Recording stopped: writing %s failed (%s); %s\n", d->demoRecordName, strerror(error ? error : EIO),
              keep ? "the demo keeps the game up to the last second written" : "nothing was recorded, no demo is kept");
    CL_EndRecordingState();
}

void CL_StopRecord_f() {
    clientDemo_t *d = &clientDemo;
    if (d->demoRecordFile) {
        // The end mark is a record header with sequence -1 and length -1; CL_ReadDemoRecord stops
        // on that length.
        int32_t end[2] = {-1, -1};
        CL_DemoWrite(end, sizeof(end));
        // Flushing before the close brings out a full disk while the file can still be cut back to
        // whole records.
        if (!d->demoWriteFailed && !FS_FlushHandle(d->demoRecordFile))
            d->demoWriteFailed = 1;
        if (d->demoWriteFailed) {
            // The failure path closes the file, prints its own message and clears the flags, so
            // nothing below may run after it.
            CL_DemoEndAfterFailure();
            return;
        }
        CL_FinishRecording(true);
    }
    if (d->demoRecording)
        Com_Print("Stopped demo recording.\n");
    else
        Com_Print("Not recording a demo.\n");
    CL_EndRecordingState();
}

// Every game recorded: a recording starts once in the game and ends on leaving it.
bool CL_DemoRecordingNote(char *text, int size) {
    if (!clientDemo.demoRecording || clientDemo.demoQuietRecord || !clientDemo.demoRecordFile)
        return false;
    // Whole kilobytes, rounded down: 3000 bytes show as 2k. A negative position from a failed
    // query counts as 0.
    int kilobytes = std::max(FS_GetPosition(clientDemo.demoRecordFile), 0) / 1024;
    switch (Cvar_IntValue("cl_drawRecording")) {
    case 1:
        Com_sprintf(text, size, "RECORDING %s: %ik", clientDemo.demoRecordShort, kilobytes);
        return true;
    case 2:
        Com_sprintf(text, size, "RECORDING: %ik", kilobytes);
        return true;
    default:
        return false;
    }
}

// Meant to be called again and again: each call compares the game phase with the recording state
// and starts or stops accordingly. While the option is on, a recording started by hand also ends
// when the game is left.
void CL_AutoRecordDemo() {
    if (!clCvars.autoRecordDemo || !clCvars.autoRecordDemo->integer || clientDemo.demoPlaying)
        return;
    if (clientPhase.state != PHASE_INGAME) {
        if (clientDemo.demoRecording)
            CL_StopRecord_f();
        return;
    }
    if (clientDemo.demoRecording)
        return;
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char when[32];
    Com_sprintf(when, sizeof(when), "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
    char server[MAX_OSPATH];
    V_strncpyz(server, cls.serverName, sizeof(server));
    // The port separator is replaced to make the address usable in a file name: "host:27960"
    // becomes "host.27960".
    if (char *colon = strchr(server, ':'))
        *colon = '.';
    char map[64];
    // Reduces the map path to its bare name: "maps/q3dm17.bsp" becomes "q3dm17".
    V_strncpyz(map, CL_AfterLastSlash(clientGame.mapName), sizeof(map));
    if (char *dot = strrchr(map, '.'))
        *dot = 0;
    char line[MAX_STRING_CHARS];
    // The quotes keep a server or map name with spaces as one argument. Going through the command
    // applies the same name check as typed input, and EXEC_NOW runs it before this function
    // returns, so demoRecording is normally set by the next call.
    Com_sprintf(line, sizeof(line), "record \"%s-%s-%s\"", when, server, map);
    Cbuf_ExecuteText(EXEC_NOW, line);
}

void CL_CloseDemos() {
    if (clientDemo.demoRecording || clientDemo.demoRecordFile)
        CL_StopRecord_f();
    if (clientDemo.demoPlayFile) {
        FS_CloseHandle(clientDemo.demoPlayFile);
        // A zero handle tells CL_ReadDemoRecord that there is nothing left to read.
        clientDemo.demoPlayFile = 0;
    }
}

// -- playback ------------------------------------------------------------------------

void CL_NextDemo() {
    if (Cvar_IntValue("timedemo")) {
        // Frame rate of a timed run: 500 frames in 8000 ms print 8.00 seconds and 62.5 fps. Runs
        // over 10 seconds show one decimal, and an elapsed time of 0 is skipped because it is the
        // divisor.
        int elapsed = Sys_ClockMsec() - clientDemo.timeDemoStart;
        if (elapsed > 0)
            Com_Print("%i frames, %3.*f seconds: %3.1f fps\n", clientDemo.timeDemoFrames, elapsed <= 10000 ? 2 : 1,
                      elapsed / 1000.0, clientDemo.timeDemoFrames * 1000.0 / elapsed);
    }
    CL_EndConnection(true);
    char next[MAX_STRING_CHARS];
    // The command is copied and the variable cleared before it runs. Otherwise the same command
    // would run again at the end of the demo it starts, and clearing afterwards would wipe a
    // follow-up that the command itself sets.
    V_strncpyz(next, Cvar_StringValue("nextdemo"), sizeof(next));
    Com_DevPrint("CL_NextDemo: %s\n", next);
    if (!next[0])
        return;
    Cvar_Assign("nextdemo", "");
    Cbuf_AddText(next);
    Cbuf_AddText("\n");
    Cbuf_Run();
}

// Reads a whole field of the demo; false at its end or on a short read.
static bool CL_DemoRead(void *buffer, int length) {
    return FS_Read(buffer, length, clientDemo.demoPlayFile) == length;
}

static void CL_ParseDemoRecord(uint8_t *data, int length) {
    clientConnection.lastReceiveTime = clientClock.elapsedMsec;
    // Taken before parsing, so that when this demo is being recorded again CL_WriteDemoCommands
    // writes exactly the commands this record brings.
    clientDemo.demoCommandSequence = clientChannel.serverCommandSequence;
    msg_t msg;
    // The buffer size is given as MAX_MSGLEN whatever the length, so data must be that large.
    MSG_Setup(&msg, data, MAX_MSGLEN);
    msg.size = length;
    MSG_StartReading(&msg);
    CL_ParseServerMessage(&msg);
}

// The shared start of both record forms: the sequence and the length.
// False when playback has ended; data holds the message otherwise.
static bool CL_ReadDemoRecord(uint8_t *data, int *length, bool zeroEnds) {
    // On false CL_NextDemo has already run and may have started another demo, so callers must
    // return at once without touching playback state.
    int32_t sequence;
    if (!clientDemo.demoPlayFile || !CL_DemoRead(&sequence, 4)) {
        CL_NextDemo();
        return false;
    }
    clientChannel.serverMessageSequence = sequence;
    int32_t n;
    if (!CL_DemoRead(&n, 4)) {
        CL_NextDemo();
        return false;
    }
    // Length -1 is the end mark that CL_StopRecord_f writes. A zero length ends playback only in
    // the ".tdgdemo" form; a classic record of length 0 is passed on as an empty message.
    if (n == -1 || (zeroEnds && n == 0)) {
        CL_NextDemo();
        return false;
    }
    if (n < -1) {
        Com_Print("Demo file was truncated.\n");
        CL_NextDemo();
        return false;
    }
    // Checked before the read because data holds MAX_MSGLEN bytes; ERROR_DROP does not return
    // here.
    if (n > MAX_MSGLEN)
        Com_RaiseError(ERROR_DROP, "CL_ReadDemoMessage: demoMsglen > MAX_MSGLEN");
    if (n > 0 && !CL_DemoRead(data, n)) {
        Com_Print("Demo file was truncated.\n");
        CL_NextDemo();
        return false;
    }
    *length = n;
    return true;
}

void CL_ReadDemoMessage() {
    static uint8_t data[MAX_MSGLEN];
    int length = 0;
    if (!CL_ReadDemoRecord(data, &length, false))
        return;
    CL_ParseDemoRecord(data, length);
    // Tested after the parse, since the message itself can change either state.
    if (!clientDemo.demoRecording || !clientDemo.demoPlaying)
        return;
    // A gamestate takes precedence, as it carries the outstanding commands and resets the delta
    // base. A record with server commands alone still writes a rebuilt snapshot, because that is
    // what carries them.
    if (clientParse.parseEvents & PARSED_GAMESTATE)
        CL_WriteDemoGamestate(false);
    else if (clientParse.parseEvents & (PARSED_SNAPSHOT | PARSED_SERVER_COMMAND))
        CL_WriteRebuiltSnapshot();
}

void CL_ReadTdgDemoMessage() {
    static uint8_t data[MAX_MSGLEN];
    int length = 0;
    if (!CL_ReadDemoRecord(data, &length, true))
        return;
    // In this form each message is followed by its length once more: 300 bytes must be followed by
    // the number 300. A mismatch means the reading position no longer fits the records, so
    // playback ends.
    int32_t trailer;
    if (!CL_DemoRead(&trailer, 4) || trailer != length) {
        CL_NextDemo();
        return;
    }
    CL_ParseDemoRecord(data, length);
}

void CL_ReadNextDemoMessage() {
    // CL_Demo_f sets this variable before playback starts; changing it during a demo would read
    // the file in the wrong form.
    if (Cvar_IntValue("cl_demomode") == 1)
        CL_ReadTdgDemoMessage();
    else
        CL_ReadDemoMessage();
}

static bool CL_DemoOpen(const char *path, fsHandle_t *f) {
    // Demos may lie outside the paks a pure server allows, so that restriction is lifted for this
    // one open and must be restored right after it.
    FS_SuspendPure();
    int length = FS_FOpenFileRead(path, f, true);
    FS_ResumePure();
    return *f ? length >= 0 : false;
}

// A local server stops now, not at its next frame: stopping it ends the
// client's connection, which by then would be the demo's.
static void CL_StopLocalServerForDemo() {
    Cvar_Assign("sv_killserver", "2");
    SV_AdvanceFrame(0);
}

static const char *CL_AfterLastSlash(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// True while the demo still has to deliver what loading needs. An active download holds the
// reading back, and a demo that ended makes it false through demoPlaying.
static bool CL_DemoLoading() {
    return (clientPhase.state == PHASE_LINKED || clientPhase.state == PHASE_LOADING) && clientDemo.demoPlaying &&
           !Com_DL_IsActive(&clDownload);
}

// The gamestate and whatever else comes before the client game asks; a map the demo's gamestate
// sent for stops the reading until the download object has it. A frame reads a bounded number of
// records; the next frames read on (CL_ContinueDemoLoad).
static void CL_ReadUntilLoaded() {
    // The condition is checked again before each record, because one record can finish the
    // loading, start a download or end the demo.
    for (int n = 0; n < DEMO_RECORDS_PER_FRAME && CL_DemoLoading(); n++)
        CL_ReadNextDemoMessage();
    clientDemo.demoFirstFrameSkipped = 0;
}

void CL_ContinueDemoLoad() {
    if (CL_DemoLoading())
        CL_ReadUntilLoaded();
}

static void CL_PlayClassicDemo(const char *given) {
    char name[MAX_OSPATH];
    V_strncpyz(name, given, sizeof(name));
    char path[MAX_OSPATH + 16];
    path[0] = 0;
    int protocol = 0;
    fsHandle_t f = 0;
    const char *extension = CL_DemoExtension(name);
    // Only an extension beginning with "dm_" names a protocol. Anything else counts as part of the
    // name, so "run.old" is looked for as "run.old.dm_66" and onwards.
    bool search = !extension || V_strncmpi(extension, "dm_", 3);
    if (!search) {
        int number = atoi(extension + 3);
        if (CL_DemoProtocolKnown(number)) {
            Com_sprintf(path, sizeof(path), "demos/%s", name);
            CL_DemoOpen(path, &f);
            protocol = number;
        } else {
            Com_Print("Protocol %d not supported for demos\n", number);
            // An unknown number is dropped and the bare name searched: "run.dm_99" continues as
            // "run".
            name[extension - 1 - name] = 0;
            search = true;
        }
    }
    if (search) {
        for (int p : DEMO_KNOWN_PROTOCOLS) {
            Com_sprintf(path, sizeof(path), "demos/%s.%s%d", name, "dm_", p);
            if (CL_DemoOpen(path, &f)) {
                Com_Print("Demo file: %s\n", path);
                protocol = p;
                break;
            }
            Com_Print("Not found: %s\n", path);
        }
    }
    // The file has been found before anything is torn down, so a mistyped name leaves the current
    // game running.
    if (!f) {
        Com_Print("^3couldn't open %s\n", path);
        return;
    }
    // The first handle only proved that the file exists. Playback gets its own, opened after
    // CL_EndConnection has ended the old session.
    FS_CloseHandle(f);
    CL_StopLocalServerForDemo();
    CL_EndConnection(true);
    if (!CL_DemoOpen(path, &clientDemo.demoPlayFile))
        Com_RaiseError(ERROR_DROP, "couldn't open %s\n", path);
    V_strncpyz(clientDemo.demoPlayName, CL_AfterLastSlash(path), sizeof(clientDemo.demoPlayName));
    V_strncpyz(cls.serverName, CL_AfterLastSlash(path), sizeof(cls.serverName));
    Con_CloseNow();
    CL_PhaseRequest(CONNEV_DEMO_STARTED);
    // CL_DemoLoading needs both this flag and the new phase, so both must be set before
    // CL_ReadUntilLoaded or it would read nothing.
    clientDemo.demoPlaying = 1;
    // 66, 67 and 68 are parsed the legacy way, 71 is not.
    clientChannel.legacyProtocol = protocol <= 68;
    CL_ReadUntilLoaded();
}

static void CL_PlayTdgDemo(const char *name) {
    CL_StopLocalServerForDemo();
    CL_EndConnection(true);
    char path[MAX_OSPATH + 16];
    const char *extension = CL_DemoExtension(name);
    if (extension && !V_strcmpi(extension, "tdgdemo"))
        Com_sprintf(path, sizeof(path), "demos/%s", name);
    else
        Com_sprintf(path, sizeof(path), "demos/%s.tdgdemo", name);
    FS_SuspendPure();
    int fileLength = FS_FOpenFileRead(path, &clientDemo.demoPlayFile, true);
    FS_ResumePure();
    if (!clientDemo.demoPlayFile)
        Com_RaiseError(ERROR_DROP, "couldn't open %s", path);
    V_strncpyz(clientDemo.demoPlayName, name, sizeof(clientDemo.demoPlayName));
    Con_CloseNow();
    // The file begins with a text length and the text, then three integers, the protocol and two
    // that must be 0, and after them the records. The text can take at most the file length less
    // the 4 bytes just read: 996 in a file of 1000.
    int32_t textLength;
    if (!CL_DemoRead(&textLength, 4)) {
        CL_NextDemo();
        return;
    }
    // The text is skipped unread: its length must fit in what the file holds.
    if (textLength < 0 || textLength > fileLength - 4 ||
        FS_Seek(clientDemo.demoPlayFile, textLength, FS_SEEK_CURRENT) != 0) {
        Com_Print("Demo file was truncated.\n");
        CL_NextDemo();
        return;
    }
    int32_t header[3];
    if (!CL_DemoRead(header, sizeof(header))) {
        CL_NextDemo();
        return;
    }
    int protocol = header[0];
    if (protocol != TDG_PROTOCOL) {
        Com_Print("Protocol %d not supported for demos\n", protocol);
        CL_NextDemo();
        return;
    }
    if (header[1] || header[2]) {
        CL_NextDemo();
        return;
    }
    V_strncpyz(cls.serverName, CL_AfterLastSlash(path), sizeof(cls.serverName));
    CL_PhaseRequest(CONNEV_DEMO_STARTED);
    clientDemo.demoPlaying = 1;
    clientChannel.legacyProtocol = 1;
    CL_ReadUntilLoaded();
}

void CL_Demo_f() {
    if (Cmd_ArgCount() != 2) {
        Com_Print("demo <demoname>\n");
        return;
    }
    char name[MAX_OSPATH];
    V_strncpyz(name, Cmd_ArgAt(1), sizeof(name));
    if (!CL_DemoNameSafe(name)) {
        Com_Print("^3Demo names stay below \"demos\": %s refused\n", name);
        return;
    }
    const char *extension = CL_DemoExtension(name);
    // A bare name is the ".tdgdemo" one when that file is there; otherwise it names what "record"
    // wrote, found by the search over the known protocols.
    bool classic = extension && V_strcmpi(extension, "tdgdemo");
    if (!extension) {
        fsHandle_t f = 0;
        // The file is opened only to see whether it exists; the handle is closed again and
        // CL_PlayTdgDemo opens its own.
        classic = !CL_DemoOpen(Com_FormatTemp("demos/%s.tdgdemo", name), &f);
        if (f)
            FS_CloseHandle(f);
    }
    if (classic) {
        // Set before playing, as the first records are read inside the call and
        // CL_ReadNextDemoMessage chooses the form by this variable.
        Cvar_Assign("cl_demomode", "0");
        CL_PlayClassicDemo(name);
    } else {
        Cvar_Assign("cl_demomode", "1");
        CL_PlayTdgDemo(name);
    }
}

// -- completion ----------------------------------------------------------------------

static void CL_CompleteRecordName(const char *, int argNum) {
    if (argNum == 2)
        Field_CompleteFromFiles("demos", Com_FormatTemp(".dm_%d", Cvar_IntValue("protocol")), true, FS_LIST_DIRS);
}

// Every protocol playback knows, not only the current one.
bool CL_DemoNamePlays(const char *name) {
    const char *ext = strrchr(name, '.');
    if (!ext || V_strncmpi(ext, ".dm_", 4) || !ext[4])
        return false;
    int number = 0;
    for (const char *p = ext + 4; *p; p++) {
        // Only digits may follow ".dm_". The limit is tested before the multiplication, so number
        // never exceeds 1000009 and cannot overflow an int, however long the name is.
        if (*p < '0' || *p > '9' || number > 100000)
            return false;
        number = number * 10 + (*p - '0');
    }
    return (strlen(ext + 4) == 2 && number >= 66 && number <= 71) || number == Cvar_IntValue("protocol");
}

static void CL_CompleteDemoName(const char *, int argNum) {
    if (argNum == 2)
        Field_CompleteFromFilesWhere("demos", ".dm_*", false, FS_LIST_DIRS | FS_LIST_PURE_PAKS, CL_DemoNamePlays);
}

// A recording whose client was killed or crashed leaves its ".tmp" file,
// flushed up to its last second. The next start keeps it as a demo (an empty
// one is removed) and says so; one another running client still records is
// left alone.
static void CL_RecoverStaleRecordings() {
    int count = 0;
    char **names = Sys_ScanDirectory(FS_HomeOSPath("demos"), "tmp", nullptr, &count, false);
    for (int i = 0; i < count; i++) {
        char temp[MAX_OSPATH];
        Com_sprintf(temp, sizeof(temp), "demos/%s", names[i]);
        // CL_Record_f holds its file as in use; a file without that hold has no recorder left.
        if (FS_HomeFileInUse(temp))
            continue;
        int64_t size = 0;
        Sys_QueryFileInfo(FS_HomeOSPath(temp), &size, nullptr, nullptr);
        char base[MAX_OSPATH];
        V_strncpyz(base, temp, sizeof(base));
        FS_TrimExtension(base, ".tmp");
        // A record header alone takes 8 bytes, two 32-bit integers, so a shorter file cannot
        // contain any record.
        if (size < 8) {
            FS_HomeRemove(temp);
            Com_Print("Removed %s: a recording that ended before it wrote anything\n", temp);
            continue;
        }
        char finalName[MAX_OSPATH + 32];
        // What the dead client was recording is not known here, so the current protocol decides:
        // 71 gives ".dm_71", everything else ".dm_68".
        const int number = Cvar_IntValue("protocol") == 71 ? 71 : 68;
        Com_sprintf(finalName, sizeof(finalName), "%s.dm_%d", base, number);
        // An existing demo is not overwritten: "-01", "-02" and so on are tried until a name is
        // unused.
        for (int k = 1; k <= 999 && FS_HomeHasFile(finalName); k++)
            Com_sprintf(finalName, sizeof(finalName), "%s-%02d.dm_%d", base, k, number);
        FS_Rename(temp, finalName);
        Com_Print("Kept %s from a recording that did not finish (its last second may be missing)\n", finalName);
    }
    Sys_ReleaseFileList(names);
}

void CL_RegisterDemoCommands() {
    // Leftover files are dealt with before "record" is registered, so the command cannot add a new
    // ".tmp" file during the scan.
    CL_RecoverStaleRecordings();
    Cmd_AddCommand("record", CL_Record_f);
    Cmd_SetCompleter("record", CL_CompleteRecordName);
    Cmd_AddCommand("stoprecord", CL_StopRecord_f);
    Cmd_AddCommand("demo", CL_Demo_f);
    Cmd_SetCompleter("demo", CL_CompleteDemoName);
}

void CL_UnregisterDemoCommands() {
    Cmd_DeleteCommand("record");
    Cmd_DeleteCommand("stoprecord");
    Cmd_DeleteCommand("demo");
}
