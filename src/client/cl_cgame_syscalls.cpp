// The client game's system calls: argument checks and translation, the services behind each number, and
// the snapshot, server-command and user-command calls.
#include "client/cl_cgame.h"
#include "client/cl_console.h"
#include "client/cl_demo.h"
#include "client/cl_hud.h"
#include "client/cl_input.h"
#include "client/cl_modcalls.h"
#include "client/cl_netchan.h"
#include "client/cl_public.h"
#include "client/cl_renderer.h"
#include "client/cl_state.h"

#include "collision/cm_public.h"
#include "filesystem/fs_public.h"
#include "platform/sys_public.h"
#include "sound/snd_public.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Answers the client game's system calls. The dispatcher first offers each call to the handler for
// calls shared between modules, then switches on the number, turns module addresses into engine
// pointers through small helpers and calls the service behind it; an unknown number raises an
// error. A call whose required pointers do not translate does nothing or returns a neutral value.
// Snapshots, server commands and user commands come from rings indexed by the low bits of their
// sequence number, so old ones are overwritten. Fetching a server command also applies it, which
// can change configstrings or end the connection.
char bigConfigString[BIG_INFO_STRING];

namespace {
constexpr int CG = VM_SLOT_CGAME;
// Records the renderer and the module share and the engine passes through: their layout is the
// renderer's, so only their first word is known to be there.
constexpr int OPAQUE_RECORD = 4;
constexpr int SOUND_ENTITIES = 1024;

void *Record(int64_t address, int64_t size) { return VM_ArgRecord(CG, address, size); }
const char *Text(int64_t address) { return VM_ArgText(CG, address); }
const float *Vec(int64_t address) { return VM_ArgVector(CG, address); }
float *VecOut(int64_t address) { return (float *)VM_ArgVector(CG, address); }
// A buffer of size bytes the engine writes a text into: tested whole, null or empty means nothing to write.
char *TextBuffer(int64_t address, int size) { return CL_ModTextBuffer(CG, address, size); }
// A record of bytes bytes that may start anywhere (renderer records, texts the engine writes).
void *Bytes(int64_t address, int64_t bytes) { return CL_ModBytes(CG, address, bytes); }

// The sound calls index tables by entity number: negative numbers must not pass as small ones.
bool SoundEntity(int entity) { return (uint32_t)entity < (uint32_t)SOUND_ENTITIES; }

// The room is tested for the longest text and its terminator, so whether a call succeeds does not
// depend on the number printed. Returns the length without the terminator.
int64_t PrintToModule(int64_t address, const char *text, int longest) {
    // No size comes with the call: the longest text the format can give must fit.
    char *buffer = (char *)Bytes(address, longest + 1);
    if (!buffer)
        return 0;
    int length = (int)strlen(text);
    memcpy(buffer, text, (size_t)length + 1);
    return length;
}

// The four trace calls share argument places 1 to 7; only the moved ones also read an origin and
// angles from 8 and 9.
void Trace(const int64_t *a, bool moved, int capsule) {
    auto *result = (traceResult_t *)Record(a[1], sizeof(traceResult_t));
    const float *start = Vec(a[2]), *end = Vec(a[3]);
    // The result, start and end are required, while mins and maxs are passed on as they come, null
    // included.
    if (!result || !start || !end)
        return;
    const float *mins = Vec(a[4]), *maxs = Vec(a[5]);
    if (moved) {
        const float *origin = Vec(a[8]), *angles = Vec(a[9]);
        static const float3_t zero = {0, 0, 0};
        // A missing origin or missing angles count as zero, which leaves the model unmoved or
        // unturned.
        CM_TraceBoxInModel(result, start, end, mins, maxs, VM_ArgInt(a, 6), VM_ArgInt(a, 7), origin ? origin : zero,
                           angles ? angles : zero, capsule);
    } else {
        CM_TraceBox(result, start, end, mins, maxs, VM_ArgInt(a, 6), VM_ArgInt(a, 7), capsule);
    }
}

// Lets the module ask by name, in any letter case, for calls beyond the usual set. The number goes
// back as decimal text in the buffer, and the return value tells whether the name is known.
int64_t ExtensionLookup(const int64_t *a) {
    int size = VM_ArgInt(a, 2);
    char *buffer = TextBuffer(a[1], size);
    const char *name = Text(a[3]);
    if (!name)
        return 0;
    // Stays 0 for an unknown name, and also for the linear light when the renderer does not
    // provide it.
    int number = 0;
    if (!V_strcmpi(name, "trap_R_AddRefEntityToScene2"))
        number = CGTRAP_R_ADD_ENTITY2;
    else if (!V_strcmpi(name, "trap_R_ForceFixedDLights"))
        number = CGTRAP_R_FORCE_FIXED_LIGHTS;
    else if (!V_strcmpi(name, "trap_R_AddLinearLightToScene_VTX") && re.addLinearLight)
        number = CGTRAP_R_LINEAR_LIGHT;
    else if (!V_strcmpi(name, "trap_IsRecordingDemo"))
        number = CGTRAP_RECORDING_DEMO;
    if (!number)
        return 0;
    // A known name still returns 1 when there is no buffer for the number.
    if (buffer)
        Com_sprintf(buffer, size, "%i", number);
    return 1;
}
} // namespace

// -- snapshots, server commands and user commands ------------------------------------------

int CL_GetSnapshot(int number, cgameSnapshot_t *out) {
    if (number > cl.snap.messageNum)
        Com_RaiseError(ERROR_DROP, "CL_GetSnapshot: snapshotNumber (%i) > cl.snapshot.messageNum (%i)", number,
                       cl.snap.messageNum);
    // Slots are reused after PACKET_BACKUP messages, so anything further back than PACKET_BACKUP -
    // 1 has been overwritten by a newer snapshot.
    if (CL_SeqDiff(cl.snap.messageNum, number) > PACKET_BACKUP - 1)
        return 0;
    const clSnapshot_t &s = cl.snapshots[number & (PACKET_BACKUP - 1)];
    if (!s.valid)
        return 0;
    // Entities live in a ring of their own that can wrap sooner. Once the first ones may be
    // overwritten the whole snapshot is refused, rather than mixed with entities of later ones.
    if (cl.parseEntitiesNum - s.firstEntity > MAX_PARSE_ENTITIES - 1)
        return 0;
    // Tested last, so a number from the future raises its error even without a place to write to.
    if (!out)
        return 0;
    out->snapshotFlags = s.snapshotFlags;
    out->ping = s.ping;
    out->serverTime = s.serverTime;
    // The copy below takes its size from the destination, so the two masks have to be equally
    // large.
    static_assert(sizeof(out->areaMask) == sizeof(s.areaMask));
    memcpy(out->areaMask, s.areaMask, sizeof(out->areaMask));
    out->ps = s.ps;
    int count = s.numEntities;
    if (count > CGAME_SNAPSHOT_ENTITIES) {
        Com_DevPrint("CL_GetSnapshot: truncated %i entities to %i\n", count, CGAME_SNAPSHOT_ENTITIES);
        count = CGAME_SNAPSHOT_ENTITIES;
    }
    // A negative count would run into the module's record as it stands, so it becomes 0.
    if (count < 0)
        count = 0;
    out->entityCount = count;
    // Entities are numbered on without end and masked into the ring, so a snapshot's run may cross
    // its end; this needs MAX_PARSE_ENTITIES to be a power of two.
    for (int i = 0; i < count; i++)
        out->entities[i] = cl.parseEntities[(s.firstEntity + i) & (MAX_PARSE_ENTITIES - 1)];
    out->commandSequence = s.commandMark;
    return 1;
}

// Returns 1 when the command is left tokenized for the module to read, and 0 when there is nothing
// for it to act on.
int CL_GetServerCommand(int number) {
    // Only the last MAX_RELIABLE_COMMANDS commands are kept. A demo may ask for an older one and
    // gets an empty command; in a live game the loss is an error.
    if (CL_SeqDiff(clientChannel.serverCommandSequence, number) > MAX_RELIABLE_COMMANDS - 1) {
        if (clientDemo.demoPlaying) {
            Cmd_ClearArgs();
            return 0;
        }
        Com_RaiseError(ERROR_DROP, "CL_GetServerCommand: a reliable command was cycled out");
    }
    if (number > clientChannel.serverCommandSequence)
        Com_RaiseError(ERROR_DROP, "CL_GetServerCommand: requested a command not received");
    // Noted before the command is looked at, so superseded and partial ones count as delivered
    // too. CL_InitCGame passes this number to a starting module.
    clientChannel.lastDeliveredCommand = number;
    int slot = number & (MAX_RELIABLE_COMMANDS - 1);
    // The command is tokenized in place of the module's arguments; keep a copy, as applying a change may
    // tokenize other text.
    static char text[MAX_STRING_CHARS];
    V_strncpyz(text, clientChannel.serverCommands[slot], sizeof(text));
    Com_DevPrint("serverCommand: %i : %s\n", number, text);
    // A superseded command counts as delivered, but the module finds no arguments and returns to
    // its loop.
    if (clientChannel.serverCommandSuperseded[slot]) {
        Cmd_ClearArgs();
        return 0;
    }
    Cmd_Tokenize(text);
    const char *cmd = Cmd_ArgAt(0);
    if (!strcmp(cmd, "disconnect")) {
        if (Cmd_ArgCount() >= 2)
            Com_RaiseError(ERROR_SERVER_DISCONNECT, "Server disconnected - %s", Cmd_ArgAt(1));
        Com_RaiseError(ERROR_SERVER_DISCONNECT, "Server disconnected");
    }
    const char *line = text;
    // A configstring too long for one command comes in pieces. The first opens a "cs" command with
    // an unclosed quote, later ones append to it and bcs2 closes it: pieces ab, cd and ef for
    // index 5 become cs 5 "abcdef".
    if (!strcmp(cmd, "bcs0")) {
        Com_sprintf(bigConfigString, BIG_INFO_STRING, "cs %s \"%s", Cmd_ArgAt(1), Cmd_ArgAt(2));
        return 0;
    }
    if (!strcmp(cmd, "bcs1") || !strcmp(cmd, "bcs2")) {
        bool last = cmd[3] == '2';
        const char *piece = Cmd_ArgAt(2);
        // Leaves room for the terminator, and for the closing quote when this is the last piece.
        if (strlen(bigConfigString) + strlen(piece) + (last ? 1 : 0) > BIG_INFO_STRING - 1)
            Com_RaiseError(ERROR_DROP, "bcs exceeded BIG_INFO_STRING");
        strcat(bigConfigString, piece);
        if (!last)
            return 0;
        strcat(bigConfigString, "\"");
        // The finished text takes the place of the received one; tokenized again, its first word
        // is cs, so it goes through the next test like an ordinary change.
        line = bigConfigString;
        Cmd_Tokenize(line);
        cmd = Cmd_ArgAt(0);
    }
    if (!strcmp(cmd, "cs")) {
        CL_ConfigstringModified();
        // Applying the change may have tokenized other text, so the module's arguments are set up
        // afresh. CL_ConfigstringModified itself reads the tokens, so this cannot come earlier.
        Cmd_Tokenize(line);
        return 1;
    }
    if (!strcmp(cmd, "map_restart")) {
        Con_ForgetNotify();
        Cmd_Tokenize(line);
        // User commands made before the restart are dropped, and the map's start time is taken
        // anew, as after a full start.
        CL_ForgetUserCmds();
        CL_MarkCGameMapStart();
        return 1;
    }
    if (!strcmp(cmd, "clientLevelShot")) {
        // Only a machine that runs the server takes the picture; elsewhere the module sees no
        // command.
        if (!Cvar_IntValue("sv_running"))
            return 0;
        Con_CloseNow();
        // The waits hold the screenshot back for some frames after the console has been closed.
        Cbuf_AddText("wait ; wait ; wait ; wait ; screenshot levelshot\n");
        return 1;
    }
    return 1;
}

// Follows the rules of CL_GetSnapshot: a number not yet made is an error, and one older than the
// ring returns 0.
int CL_GetUserCmd(int number, userCommand_t *out) {
    if (number > clientInput.cmdNumber)
        Com_RaiseError(ERROR_DROP, "CL_GetUserCmd: cmdNumber (%i) > cl.cmdNumber (%i)", number, clientInput.cmdNumber);
    if (clientInput.cmdNumber - number > CMD_BACKUP - 1)
        return 0;
    if (!out)
        return 0;
    *out = clientInput.cmds[number & (CMD_BACKUP - 1)];
    return 1;
}

// -- the dispatcher ----------------------------------------------------------------------------

int64_t CL_CGameTrapDispatch(int64_t *a) {
    int64_t num = a[0];
    // Falls back on the general flag for hidden cvars while no module is set.
    uint32_t hidden = cgameModule ? (uint32_t)cgameModule->hiddenCvarMask : CVAR_HIDDEN_FROM_VM;
    // The shared handler reports through its return value whether it took the call; r is only
    // meaningful then.
    if (int64_t r; CL_ModSharedCall(CG, a, hidden, &r))
        return r;
    switch (num) {
    case CGTRAP_ARGS: {
        int size = VM_ArgInt(a, 2);
        if (char *buffer = TextBuffer(a[1], size))
            Cmd_CopyArgs(buffer, size);
        return 0;
    }
    case CGTRAP_COMMAND_TEXT:
        if (const char *text = Text(a[1])) {
            // The scope lasts to the end of this block, so just this text is added under the
            // module's origin.
            cmdOriginScope_t origin(CL_ModOrigin(CG));
            cgameCommandCursor = Cbuf_Add(text, cgameCommandCursor);
        }
        return 0;
    case CGTRAP_ADD_COMMAND:
        // No function goes with the name; the module gets its chance to act on a command through
        // CL_CGameConsoleCommand.
        if (const char *name = Text(a[1]))
            Cmd_AddCommand(name, nullptr);
        return 0;
    case CGTRAP_SERVER_COMMAND:
        if (const char *text = Text(a[1]))
            CL_QueueReliableCommand(text, false);
        return 0;
    case CGTRAP_CM_LOAD_MAP:
        if (const char *name = Text(a[1])) {
            int checksum;
            CM_LoadMap(name, 1, &checksum);
            // Has to follow the load, since the polygons are built from the brushes and entity
            // text of the map just loaded.
            CL_BuildBrushVis();
        }
        return 0;
    case CGTRAP_CM_INLINE_COUNT:
        return CM_InlineModelCount();
    case CGTRAP_CM_INLINE_MODEL:
        return CM_InlineModel(VM_ArgInt(a, 1));
    case CGTRAP_CM_TEMP_BOX:
    case CGTRAP_CM_TEMP_CAPSULE: {
        const float *mins = Vec(a[1]), *maxs = Vec(a[2]);
        if (!mins || !maxs)
            return 0;
        return CM_BoxModel(mins, maxs, num == CGTRAP_CM_TEMP_CAPSULE);
    }
    case CGTRAP_CM_POINT_CONTENTS: {
        const float *p = Vec(a[1]);
        // A point that does not translate returns 0, the same as a point with no contents.
        return p ? CM_ContentsAtPoint(p, VM_ArgInt(a, 2)) : 0;
    }
    case CGTRAP_CM_MOVED_CONTENTS: {
        const float *p = Vec(a[1]), *origin = Vec(a[3]), *angles = Vec(a[4]);
        static const float3_t zero = {0, 0, 0};
        return p ? CM_ContentsInModel(p, VM_ArgInt(a, 2), origin ? origin : zero, angles ? angles : zero) : 0;
    }
    case CGTRAP_CM_BOX_TRACE:
        Trace(a, false, 0);
        return 0;
    case CGTRAP_CM_MOVED_BOX_TRACE:
        Trace(a, true, 0);
        return 0;
    case CGTRAP_CM_CAPSULE_TRACE:
        Trace(a, false, 1);
        return 0;
    case CGTRAP_CM_MOVED_CAPSULE_TRACE:
        Trace(a, true, 1);
        return 0;
    case CGTRAP_R_FRAGMENTS: {
        int points = VM_ArgInt(a, 1), maxPoints = VM_ArgInt(a, 4), maxFragments = VM_ArgInt(a, 6);
        // Checked before the byte sizes are worked out, as a negative count would give a negative
        // size.
        if (points < 0 || maxPoints < 0 || maxFragments < 0)
            return 0;
        // A point is three floats, 12 bytes, so 10 points need 120. The product is taken in 64
        // bits and cannot overflow for any int count.
        const void *in = Bytes(a[2], 12 * (int64_t)points);
        const float *projection = Vec(a[3]);
        void *pointOut = Bytes(a[5], 12 * (int64_t)maxPoints);
        void *fragments = Bytes(a[7], OPAQUE_RECORD);
        if (!re.fragmentQuery || !in || !projection || !pointOut || !fragments)
            return 0;
        return re.fragmentQuery(points, in, projection, maxPoints, pointOut, maxFragments, fragments);
    }

    case CGTRAP_S_START_SOUND: {
        int entity = VM_ArgInt(a, 2);
        if (SoundEntity(entity))
            S_CallStartSound(Vec(a[1]), entity, VM_ArgInt(a, 3), VM_ArgInt(a, 4));
        return 0;
    }
    case CGTRAP_S_CLEAR_LOOPS:
        S_CallClearLoops(VM_ArgInt(a, 1));
        return 0;
    case CGTRAP_S_LOOPING:
    case CGTRAP_S_REAL_LOOPING: {
        int entity = VM_ArgInt(a, 1);
        const float *origin = Vec(a[2]), *velocity = Vec(a[3]);
        // Both kinds of looping sound need a valid entity, a position and a velocity; if one is
        // missing no sound is added.
        if (!SoundEntity(entity) || !origin || !velocity)
            return 0;
        if (num == CGTRAP_S_LOOPING)
            S_CallAddLoopingSound(entity, origin, velocity, VM_ArgInt(a, 4));
        else
            S_CallAddRealLoopingSound(entity, origin, velocity, VM_ArgInt(a, 4));
        return 0;
    }
    case CGTRAP_S_ENTITY_POSITION: {
        int entity = VM_ArgInt(a, 1);
        const float *origin = Vec(a[2]);
        if (SoundEntity(entity) && origin)
            S_CallUpdateEntityPosition(entity, origin);
        return 0;
    }
    case CGTRAP_S_LISTENER: {
        int entity = VM_ArgInt(a, 1);
        const float *origin = Vec(a[2]);
        // The axis is three vectors in a row and is tested as one record.
        auto *axis = (const float3_t *)Record(a[3], sizeof(axis3_t));
        if (SoundEntity(entity) && origin && axis)
            S_CallSetListener(entity, origin, axis);
        return 0;
    }
    case CGTRAP_S_STOP_LOOP: {
        int entity = VM_ArgInt(a, 1);
        if (SoundEntity(entity))
            S_CallStopEntityLoop(entity);
        return 0;
    }

    case CGTRAP_R_NAMED_LOAD:
        if (const char *name = Text(a[1]); name && re.namedLoad)
            re.namedLoad(name);
        return 0;
    case CGTRAP_R_SHADER:
        // Renderer entry points may be null, so each is tested before use; here 0 stands in for
        // the handle.
        if (const char *name = Text(a[1]); name && re.shaderHandle)
            return re.shaderHandle(name);
        return 0;
    case CGTRAP_R_ADD_POLYGONS:
        CL_ModAddPolygons(CG, a, VM_ArgInt(a, 4));
        return 0;
    case CGTRAP_R_POINT_LIGHT_B:
        if (const float *point = Vec(a[1]); point && re.addPointLightB)
            re.addPointLightB(point, VM_ArgFloat(a, 2), VM_ArgFloat(a, 3), VM_ArgFloat(a, 4), VM_ArgFloat(a, 5));
        return 0;
    case CGTRAP_R_DRAW_SCENE:
        // The brush polygons go in as a callback, which lets the shared scene code add them to the
        // scene it draws.
        CL_ModDrawScene(CG, a, CL_DrawBrushVis);
        return 0;
    case CGTRAP_R_MODEL_A:
        return CL_ModModelA(CG, a);
    case CGTRAP_R_POINT_QUERY: {
        const float *point = Vec(a[1]);
        float *outA = VecOut(a[2]), *outB = VecOut(a[3]), *outC = VecOut(a[4]);
        // All three outputs are required, as the renderer is given no way to leave one out.
        if (!point || !outA || !outB || !outC || !re.pointQuery)
            return 0;
        return re.pointQuery(point, outA, outB, outC);
    }
    case CGTRAP_R_TOKEN_QUERY: {
        int size = VM_ArgInt(a, 2);
        char *buffer = TextBuffer(a[1], size);
        return buffer && re.tokenQuery ? re.tokenQuery(buffer, size) : 0;
    }
    case CGTRAP_R_TWO_POINT: {
        const float *p1 = Vec(a[1]), *p2 = Vec(a[2]);
        return p1 && p2 && re.twoPointTest ? re.twoPointTest(p1, p2) : 0;
    }
    case CGTRAP_R_FORCE_FIXED_LIGHTS:
        // Narrows the cvar's range to 1 and 2, so that 0 can no longer be chosen once the module
        // has made this call.
        Cvar_SetRange(Cvar_Get("r_dlightMode", "1", 0), "1", "2", CVAR_CHECK_INTEGER);
        return 0;

    case CGTRAP_RENDERER_CONFIG:
        CL_ModRendererConfig(CG, a, &clRendererConfig);
        return 0;
    case CGTRAP_GAMESTATE: {
        // The store is copied out byte for byte, so a change to its layout has to stop the build
        // unless the module's size agrees.
        static_assert(sizeof(cl.gameState) == CGAME_GAMESTATE_BYTES);
        if (void *out = Record(a[1], CGAME_GAMESTATE_BYTES))
            memcpy(out, &cl.gameState, sizeof(cl.gameState));
        return 0;
    }
    case CGTRAP_CURRENT_SNAPSHOT: {
        // The two outputs are independent; a null one is skipped and the other still written.
        auto *number = (int32_t *)Record(a[1], 4), *time = (int32_t *)Record(a[2], 4);
        if (number)
            *number = cl.snap.messageNum;
        if (time)
            *time = cl.snap.serverTime;
        return 0;
    }
    case CGTRAP_SNAPSHOT:
        // The record may be null here; CL_GetSnapshot tests for it after checking the number.
        return CL_GetSnapshot(VM_ArgInt(a, 1), (cgameSnapshot_t *)Record(a[2], sizeof(cgameSnapshot_t)));
    case CGTRAP_SERVER_COMMAND_GET:
        return CL_GetServerCommand(VM_ArgInt(a, 1));
    case CGTRAP_CURRENT_CMD:
        return clientInput.cmdNumber;
    case CGTRAP_USER_CMD:
        return CL_GetUserCmd(VM_ArgInt(a, 1), (userCommand_t *)Record(a[2], sizeof(userCommand_t)));
    case CGTRAP_USER_CMD_VALUES:
        // Kept in clientGame until the module sets new values or the gamestate's data is zeroed.
        clientGame.cgameWeaponValue = VM_ArgInt(a, 1);
        clientGame.cgameMouseScale = VM_ArgFloat(a, 2);
        return 0;
    case CGTRAP_KEY_OF_BINDING: {
        const char *text = Text(a[1]);
        // Text that does not translate gives -1, since 0 could be taken for a key number.
        return text ? Key_FindBoundKey(text) : -1;
    }
    case CGTRAP_SNAP_VECTOR:
        // Rounds the vector in the module's own memory, so there is no result to return.
        if (float *v = VecOut(a[1]))
            Com_RoundVector(v);
        return 0;
    case CGTRAP_REMOVE_COMMAND:
        if (const char *name = Text(a[1]))
            Cmd_DeleteForModule(name);
        return 0;
    case CGTRAP_CIN_PLAY:
        return CL_ModCinPlay(CG, a);
    case CGTRAP_PRINT_INT: {
        // The longest value, -2147483648, takes 11 characters and a terminator, which fits in 16.
        char text[16];
        snprintf(text, sizeof(text), "%i", VM_ArgInt(a, 2));
        return PrintToModule(a[1], text, 11); // a sign and ten digits
    }
    case CGTRAP_PRINT_FLOAT: {
        // "%f" of a float: a sign, 39 digits, the point and six decimals ("-inf" and "nan" are shorter).
        char text[64];
        snprintf(text, sizeof(text), "%f", (double)VM_ArgFloat(a, 2));
        // 47 is the sum of 1, 39, 1 and 6. The module's buffer must hold that and a terminator
        // even for a short number such as 0.5.
        return PrintToModule(a[1], text, 47);
    }
    case CGTRAP_ACOS:
        return VM_FloatResult(Math_ClampedAcos(VM_ArgFloat(a, 1)));
    case CGTRAP_RECORDING_DEMO:
        return clientDemo.demoRecording;
    case CGTRAP_EXTENSION_LOOKUP:
        return ExtensionLookup(a);
    default:
        // A number that neither the shared handler nor this switch knows drops the game instead of
        // returning a made-up result.
        Com_RaiseError(ERROR_DROP, "Bad cgame system trap: %ld", (long)num);
    }
}
