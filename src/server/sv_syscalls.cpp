// The game module's system calls: argument translation, range tests and the services behind each number.
#include "server/sv_services.h"

#include "botlib/botlib_public.h"
#include "filesystem/fs_public.h"
#include "platform/sys_public.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>
#include <utility>

namespace {

// A loaded module without a native entry point counts as bytecode. With no module loaded the
// answer is false, so code behind this test may read gvm freely.
bool SV_GameIsBytecode() { return gvm && !gvm->entryPoint; }

// Module arguments go through the virtual machine's checks for the game slot.
void SV_CheckRange(int64_t address, int64_t length) { VM_ArgRange(VM_SLOT_GAME, address, length); }
// The result can be null when the module passes no record, so callers test it before they write
// through it.
void *SV_Record(int64_t address, int64_t size) { return VM_ArgRecord(VM_SLOT_GAME, address, size); }
const char *SV_Text(int64_t address) { return VM_ArgText(VM_SLOT_GAME, address); }
const float *SV_Vec(int64_t address) { return VM_ArgVector(VM_SLOT_GAME, address); }
// The vector check hands back a const pointer. The cast drops the const because these vectors are
// results to be written, and callers skip the write when the pointer is null.
float *SV_VecOut(int64_t address) { return (float *)VM_ArgVector(VM_SLOT_GAME, address); }
const float *SV_VecNeeded(int64_t address) { return VM_ArgVectorNeeded(VM_SLOT_GAME, address); }

// A game entity named by the module: it must be one record of the located array.
gameEntity_t *SV_EntityArg(int64_t address) {
    uint8_t *p = (uint8_t *)SV_GamePointer((intptr_t)address);
    uint8_t *base = serverLevel.gentities;
    // The order matters: p < base comes before the unsigned subtraction, which would wrap, and the
    // size test comes before the remainder, which would divide by zero. With 10 records of 800
    // bytes, offset 1600 passes as record 2, 1604 fails the remainder and 8000 fails the range.
    if (!p || !base || serverLevel.gentitySize <= 0 || p < base ||
        (uint64_t)(p - base) >= (uint64_t)serverLevel.numEntities * (uint64_t)serverLevel.gentitySize ||
        (uint64_t)(p - base) % (uint64_t)serverLevel.gentitySize)
        Com_RaiseError(ERROR_DROP, "SV_SvEntityForGentity: bad gEnt");
    // For bytecode the whole shared part of the record goes through the range check as well. The
    // address is cut to its low 32 bits without sign, so a high one isn't taken as negative.
    if (SV_GameIsBytecode())
        SV_CheckRange((int64_t)(uint32_t)address, sizeof(gameEntity_t));
    auto *ent = (gameEntity_t *)p;
    // The record's place is its number: a stale or foreign number would make the world tree
    // reach records outside the array.
    ent->s.number = SV_GameEntityIndex(ent);
    return ent;
}

// Guards the indexing of svs.clients. The drop and server command calls ignore a number that fails
// it instead of raising an error.
bool SV_ClientInRange(int n) { return n >= 0 && n < SV_MaxClients(); }

// Takes the module's entity and client arrays into serverLevel, where SV_EntityArg and the world
// code find them. All tests stand before the first store, so a refused call leaves the earlier
// arrays in place. The tests rely on Com_RaiseError not returning.
void SV_LocateGameData(int64_t entities, int count, int size, int64_t clients, int clientSize) {
    uint8_t *e = (uint8_t *)SV_GamePointer((intptr_t)entities);
    uint8_t *c = (uint8_t *)SV_GamePointer((intptr_t)clients);
    const char *who = "SV_LocateGameData";
    // Refused for every module: these would index outside any array.
    if (count < 0 || count > GAME_ENTITY_LIMIT)
        Com_RaiseError(ERROR_DROP, "%s: bad entity count %i", who, count);
    // With no entities the record size isn't held to this minimum, but the alignment test below
    // still applies to it.
    if (size < (int)sizeof(gameEntity_t) && count > 0)
        Com_RaiseError(ERROR_DROP, "%s: bad entity size %i", who, size);
    if (clientSize < (int)sizeof(playerState))
        Com_RaiseError(ERROR_DROP, "%s: bad game client size %i", who, clientSize);
    // Only bytecode has a data segment of known length to measure the arrays against; a native
    // module's arrays lie in its own memory.
    if (SV_GameIsBytecode()) {
        uint64_t length = (uint64_t)gvm->exactDataLength;
        uint64_t base = (uint64_t)(uintptr_t)gvm->dataBase;
        // Dividing instead of multiplying keeps the test free of overflow, and the count test
        // keeps it free of division by zero. With 1000000 bytes and 1000 entities the quotient is
        // 1000, so a size of 1001 is refused.
        if (count > 0 && length / (uint64_t)count < (uint64_t)size)
            Com_RaiseError(ERROR_DROP, "%s: bad entity size %i", who, size);
        // The size fitting isn't enough, since the array may start late in the segment. Its end
        // may equal the segment's end but not pass it.
        if (base + length < (uint64_t)(uintptr_t)e + (uint64_t)count * (uint64_t)size)
            Com_RaiseError(ERROR_DROP, "%s: entities located out of data segment", who);
        // The module passes no client count, so room is demanded for CLIENT_SLOT_LIMIT records
        // however many clients the server allows.
        if (length / CLIENT_SLOT_LIMIT < (uint64_t)clientSize)
            Com_RaiseError(ERROR_DROP, "%s: bad game client size %i", who, clientSize);
        if (base + length < (uint64_t)(uintptr_t)c + (uint64_t)CLIENT_SLOT_LIMIT * (uint64_t)clientSize)
            Com_RaiseError(ERROR_DROP, "%s: clients located out of data segment", who);
    }
    // A null entity array is accepted with a count of zero; the client array must always be there.
    if ((count && !e) || !c)
        Com_RaiseError(ERROR_DROP, "%s: null array", who);
    // The engine reads the records' words in place.
    if (((uintptr_t)e | (uintptr_t)c | (uint32_t)size | (uint32_t)clientSize) & 3)
        Com_RaiseError(ERROR_DROP, "%s: arrays not 4-byte aligned", who);
    serverLevel.gentities = e;
    serverLevel.gentitySize = size;
    serverLevel.numEntities = count;
    serverLevel.gameClients = c;
    serverLevel.gameClientSize = clientSize;
}

void SV_GetServerinfo(int64_t address, int size) {
    SV_CheckRange(address, size);
    if (size < 1)
        Com_RaiseError(ERROR_DROP, "SV_GetServerinfo: bufferSize == %i", size);
    char *buffer = (char *)SV_GamePointer((intptr_t)address);
    // A running level answers from its configstring. In other states, or while that string is
    // unset, the text is built from the cvars flagged for the server info.
    if (serverLevel.state == LEVEL_RUNNING && serverLevel.configstrings[CONFIG_SERVERINFO])
        V_strncpyz(buffer, serverLevel.configstrings[CONFIG_SERVERINFO], size);
    else
        V_strncpyz(buffer, Cvar_InfoText(CVAR_TO_SERVERINFO, nullptr), size);
}

// Turns the entity into a brush model named by a star and a number, takes its box from the map,
// and links it again because the box has changed.
void SV_SetBrushModel(int64_t entity, int64_t nameAddress) {
    gameEntity_t *ent = SV_EntityArg(entity);
    const char *name = SV_Text(nameAddress);
    if (!name)
        Com_RaiseError(ERROR_DROP, "SV_SetBrushModel: NULL");
    if (name[0] != '*')
        Com_RaiseError(ERROR_DROP, "SV_SetBrushModel: %s isn't a brush model", name);
    // The digits after the star are the inline model's number, so "*12" gives 12.
    // SV_EntityClipModel later reads this same field to find the model to clip against.
    ent->s.modelindex = (int)strtol(name + 1, nullptr, 10);
    clipHandle_t h = CM_InlineModel(ent->s.modelindex);
    CM_ModelExtent(h, ent->srv.boxMins, ent->srv.boxMaxs);
    ent->srv.isBrushModel = 1;
    // Setting all bits makes the entity match every nonzero content mask in the traces.
    ent->srv.contentFlags = -1;
    // Linking comes last because it derives the world box and the packed solid value from the
    // fields set above.
    SV_LinkEntityIntoSectors(ent);
}

// Tests whether a box given in world coordinates overlaps one entity, using a trace that doesn't
// move.
int SV_EntityContact(int64_t minsA, int64_t maxsA, int64_t entity, int capsule) {
    const float *mins = SV_VecNeeded(minsA), *maxs = SV_VecNeeded(maxsA);
    gameEntity_t *ent = SV_EntityArg(entity);
    clipHandle_t model = SV_EntityClipModel(ent);
    static const float3_t origin = {0, 0, 0};
    traceResult_t trace;
    // Start and end are both the origin, so mins and maxs act as absolute positions and
    // startInSolid alone carries the answer. The mask of -1 lets any contents count.
    CM_TraceBoxInModel(&trace, origin, origin, mins, maxs, model, -1, ent->srv.linkOrigin, ent->srv.linkAngles,
                       capsule);
    return trace.startInSolid;
}

int SV_EntityToken(int64_t address, int size) {
    // The scan moves the shared parse point on, so each call yields the next token of the entity
    // text. A call with no buffer room still uses up a token.
    const char *token = Com_ScanTokenAcrossLines(&serverLevel.entityParsePoint);
    if (size < 1)
        return serverLevel.entityParsePoint || token[0] ? 1 : 0;
    SV_CheckRange(address, size);
    char *buffer = (char *)SV_GamePointer((intptr_t)address);
    // strncpy writes no terminator when the token fills the space, so the last byte is set by
    // hand. With a size of 4, "classname" arrives as "cla".
    strncpy(buffer, token, (size_t)size - 1);
    buffer[size - 1] = 0;
    // While the parse point is set, even an empty token reports 1, so an empty quoted value
    // doesn't end the reading. Once it is null, only a token that still has text does.
    if (serverLevel.entityParsePoint)
        return 1;
    return token[0] ? 1 : 0;
}

// Compares visibility between the clusters of two points; whether area portals are open plays no
// part.
int SV_InPvsIgnorePortals(const float *p1, const float *p2) {
    int cluster = CM_LeafCluster(CM_LeafAtPoint(p1));
    const uint8_t *row = CM_ClusterVis(cluster);
    int cluster2 = CM_LeafCluster(CM_LeafAtPoint(p2));
    if (cluster2 < 0)
        return 0;
    // No visibility row means nothing is known to be hidden, so the answer is yes. The test above
    // comes first: a second point outside any cluster is never visible.
    if (!row)
        return 1;
    // The row holds one bit per cluster, eight to a byte. Cluster 19 is bit 3 of byte 2.
    return (row[cluster2 >> 3] & (1 << (cluster2 & 7))) ? 1 : 0;
}

// Copies text with its terminator into the module's buffer and returns the length without it. The
// module passes no buffer size, so the range check covers what will be written: "42" checks 3
// bytes and returns 2.
int64_t SV_PrintToModule(int64_t address, const char *text) {
    int length = (int)strlen(text);
    SV_CheckRange(address, (int64_t)length + 1);
    char *buffer = (char *)SV_GamePointer((intptr_t)address);
    if (!buffer)
        Com_RaiseError(ERROR_DROP, "game system call with a null buffer");
    memcpy(buffer, text, (size_t)length + 1);
    return length;
}

// Bot library: the argument kinds follow the parameter types of each slot.
template <typename T> T SV_BotArg(int64_t v) {
    if constexpr (std::is_same_v<T, float>) {
        // A float argument travels as its bit pattern in the low 32 bits, so it is copied, not
        // converted: 0x3F800000 becomes 1.0.
        uint32_t bits = (uint32_t)v;
        float f;
        memcpy(&f, &bits, 4);
        return f;
    } else if constexpr (std::is_pointer_v<T>) {
        // Only translation happens here; SV_BotRangeTests has already tested the buffers it lists.
        return (T)SV_GamePointer((intptr_t)v);
    } else {
        // The value is cut to 32 bits with its sign kept, then converted to the parameter's own
        // type, such as an enum.
        return (T)(int32_t)v;
    }
}

template <typename R, typename... A, size_t... I>
int64_t SV_BotInvoke(R (*fn)(A...), const int64_t *args, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
        fn(SV_BotArg<A>(args[1 + I])...);
        return 0;
    } else if constexpr (std::is_same_v<R, float>) {
        // A plain conversion to an integer would lose the fraction, so float results go through
        // VM_FloatResult.
        return VM_FloatResult(fn(SV_BotArg<A>(args[1 + I])...));
    } else {
        // Other results are narrowed to 32 bits and widened with their sign, so -1 reaches the
        // module as -1.
        return (int64_t)(int32_t)fn(SV_BotArg<A>(args[1 + I])...);
    }
}

template <typename R, typename... A> int64_t SV_BotCall(R (*fn)(A...), const int64_t *args) {
    // The parameter types are deduced from the function pointer itself, so a changed signature in
    // the library table changes how the arguments are read. An empty slot raises an error here
    // instead of being called.
    if (!fn)
        Com_RaiseError(ERROR_DROP, "bot library slot without an operation");
    return SV_BotInvoke(fn, args, std::index_sequence_for<A...>{});
}

// Buffers with lengths the library writes into: tested before the call.
void SV_BotRangeTests(int num, const int64_t *a) {
    // Each case pairs a buffer argument with the argument that holds its size, or with a fixed
    // record size where the call passes none. Argument numbers count from 1, as a[0] is the call
    // number.
    switch (num) {
    case BLTRAP_BotLib_GetVarString: case GTRAP_BOT_NEXT_COMMAND: case BLTRAP_BotItemGoalName:
    case BLTRAP_BotPendingChatText:
        SV_CheckRange(a[2], VM_ArgInt(a, 3));
        break;
    case BLTRAP_AAS_MapEntityKeyString: case BLTRAP_BotCharacteristicAsString:
        SV_CheckRange(a[3], VM_ArgInt(a, 4));
        break;
    case BLTRAP_Precomp_HandleToken:
        SV_CheckRange(a[2], 1040);
        break;
    case BLTRAP_BotOldestConsoleText: // the console message record the library fills
        // A null record skips the test and is passed on as null.
        if (a[2])
            SV_CheckRange(a[2], 268);
        break;
    case BLTRAP_BotMatchTemplates: // the match record the library fills
        if (a[2])
            SV_CheckRange(a[2], 328);
        break;
    case BLTRAP_BotMatchVariable: // the match record the library reads
        if (a[1])
            SV_CheckRange(a[1], 328);
        SV_CheckRange(a[3], VM_ArgInt(a, 4));
        break;
    case BLTRAP_AAS_AreasInBox: // area list with its capacity
        // The capacity counts areas of 4 bytes, so 16 areas need 64 bytes. Widening to 64 bits
        // before the multiplication keeps a huge capacity from wrapping to a small length.
        SV_CheckRange(a[3], 4 * (int64_t)VM_ArgInt(a, 4));
        break;
    case BLTRAP_AAS_TraceAreas: // area and point lists with their capacity
        // Both lists share the capacity in argument 5: 4 bytes for each area, and 12 for each
        // point of three floats. The point list may be null.
        SV_CheckRange(a[3], 4 * (int64_t)VM_ArgInt(a, 5));
        if (a[4])
            SV_CheckRange(a[4], 12 * (int64_t)VM_ArgInt(a, 5));
        break;
    case BLTRAP_AAS_MidrangeGoalAreas: // the intermediate goal list with its capacity, 24 bytes a goal
        // A capacity of zero or less leaves the goal list untested.
        if (VM_ArgInt(a, 7) > 0)
            SV_CheckRange(a[6], 24 * (int64_t)VM_ArgInt(a, 7));
        break;
    case BLTRAP_Precomp_HandleFileLine: // the file name is copied into a buffer of the library's path length
        if (a[2])
            SV_CheckRange(a[2], 128);
        if (a[3])
            SV_CheckRange(a[3], 4);
        break;
    case BLTRAP_BotApplySynonyms: // the library treats the text as a 1024-byte buffer
        SV_CheckRange(a[1], MAX_STRING_CHARS);
        break;
    default:
        break;
    }
}

// Runs one bot library call: range tests first, then the call through the export table, with
// arguments converted by the library function's own parameter types.
int64_t SV_BotTrap(int num, int64_t *a) {
    // Without a loaded library, every number in the bot range fails with the same error as an
    // unknown call.
    if (!sv_botExports)
        Com_RaiseError(ERROR_DROP, "Bad game system trap: %ld", (long)num);
    SV_BotRangeTests(num, a);
    // The library function takes a buffer size between the text and the context, which the module
    // doesn't pass. The general path would read the module's second argument as that size, so this
    // call is made by hand.
    if (num == BLTRAP_BotApplySynonyms) {
        sv_botExports->BotApplySynonyms(SV_GamePointer((intptr_t)a[1]), MAX_STRING_CHARS, VM_ArgInt(a, 2));
        return 0;
    }
    switch (num) {
// Each row of the export table becomes one case, so adding a call to the table is enough to make
// it reachable here.
#define SV_BOT_CASE(slot, name, ret, params, syscall) \
    case syscall:                                     \
        return SV_BotCall(sv_botExports->name, a);
        BOTLIB_EXPORTS(SV_BOT_CASE)
#undef SV_BOT_CASE
    default:
        // Reached by numbers inside the bot range that have no row in the table.
        Com_RaiseError(ERROR_DROP, "Bad game system trap: %ld", (long)num);
    }
}

// The module's time record: nine ints, seconds to the daylight-saving flag.
int32_t SV_WriteModuleTime(int64_t address) {
    int32_t *out = (int32_t *)SV_Record(address, 9 * sizeof(int32_t));
    struct tm t {};
    int32_t seconds = Com_LocalTime(&t);
    if (out) {
        // The fields are copied one by one because struct tm differs between platforms in order
        // and extra members, while the module expects exactly these nine ints.
        const int32_t fields[9] = {t.tm_sec,  t.tm_min,  t.tm_hour, t.tm_mday, t.tm_mon,
                                   t.tm_year, t.tm_wday, t.tm_yday, t.tm_isdst};
        memcpy(out, fields, sizeof(fields));
    }
    // The seconds are returned even when the module passed no record to fill.
    return seconds;
}
} // namespace

// Entry point for every call the game module makes: a[0] is the call number and the arguments
// start at a[1]. Each case checks and translates its addresses before the engine uses them, then
// passes the service's result back, or 0 where there is nothing to report. Depending on the call,
// a bad argument either raises a drop error or makes the call do nothing.
int64_t SV_GameTrapDispatch(int64_t *a) {
    int64_t num = a[0];
    // Flags of the cvars this module may not see. With no module loaded, the full hidden flag
    // applies.
    uint32_t hidden = gvm ? (uint32_t)gvm->hiddenCvarMask : CVAR_HIDDEN_FROM_VM;
    switch (num) {
    case GTRAP_PRINT:
        // Module text is passed as an argument to "%s", so percent signs in it are printed and not
        // read as formats. Null text prints as empty.
        Com_Print("%s", SV_Text(a[1]) ? SV_Text(a[1]) : "");
        return 0;
    case GTRAP_ERROR:
        // No return follows because the raise leaves this function; otherwise control would fall
        // into the next case.
        Com_RaiseError(ERROR_DROP, "%s", SV_Text(a[1]) ? SV_Text(a[1]) : "");
    case GTRAP_MILLISECONDS:
        return Sys_ClockMsec();
    case GTRAP_CVAR_REGISTER:
        Cvar_RegisterForVm((vmCvarMirror_t *)SV_Record(a[1], sizeof(vmCvarMirror_t)), SV_Text(a[2]), SV_Text(a[3]),
                           (uint32_t)VM_ArgInt(a, 4), hidden);
        return 0;
    case GTRAP_CVAR_UPDATE:
        Cvar_Update((vmCvarMirror_t *)SV_Record(a[1], sizeof(vmCvarMirror_t)), hidden);
        return 0;
    case GTRAP_CVAR_SET: {
        const char *name = SV_Text(a[1]);
        if (name)
            Cvar_AssignSafe(name, SV_Text(a[2]));
        return 0;
    }
    case GTRAP_CVAR_INTEGER: {
        const char *name = SV_Text(a[1]);
        // A cvar is withheld only if it carries the hidden flag and the module's mask has that bit
        // too. It then reads as 0, the same as a null name.
        if (!name || (Cvar_FlagsOf(name) & CVAR_HIDDEN_FROM_VM & hidden))
            return 0;
        return Cvar_IntValue(name);
    }
    case GTRAP_CVAR_STRING: {
        SV_CheckRange(a[2], VM_ArgInt(a, 3));
        const char *name = SV_Text(a[1]);
        char *buffer = (char *)SV_GamePointer((intptr_t)a[2]);
        // The buffer call applies the same mask inside Cvar_StringToBufferMasked. A null name or
        // buffer leaves the module's memory untouched.
        if (name && buffer && VM_ArgInt(a, 3) > 0)
            Cvar_StringToBufferMasked(name, buffer, VM_ArgInt(a, 3), hidden);
        return 0;
    }
    case GTRAP_ARGC:
        return Cmd_ArgCount();
    case GTRAP_ARGV: {
        SV_CheckRange(a[2], VM_ArgInt(a, 3));
        char *buffer = (char *)SV_GamePointer((intptr_t)a[2]);
        if (buffer && VM_ArgInt(a, 3) > 0)
            Cmd_CopyArg(VM_ArgInt(a, 1), buffer, VM_ArgInt(a, 3));
        return 0;
    }
    case GTRAP_FS_OPEN: {
        const char *path = SV_Text(a[1]);
        if (!path)
            Com_RaiseError(ERROR_DROP, "game system call with a null path");
        // The owner tag goes with every open, read, write, seek and close made here, so the file
        // layer can tell the game's handles from those of other owners.
        return FS_ModuleOpen(path, (fsHandle_t *)SV_Record(a[2], sizeof(fsHandle_t)), VM_ArgInt(a, 3), FS_OWNER_GAME);
    }
    case GTRAP_FS_READ:
        // The handle is the third argument. Handle 0 reads nothing and returns before the buffer
        // is tested.
        if (!VM_ArgInt(a, 3))
            return 0;
        SV_CheckRange(a[1], VM_ArgInt(a, 2));
        return FS_ModuleRead(SV_GamePointer((intptr_t)a[1]), VM_ArgInt(a, 2), VM_ArgInt(a, 3), FS_OWNER_GAME);
    case GTRAP_FS_WRITE:
        SV_CheckRange(a[1], VM_ArgInt(a, 2));
        FS_ModuleWrite(SV_GamePointer((intptr_t)a[1]), VM_ArgInt(a, 2), VM_ArgInt(a, 3), FS_OWNER_GAME);
        return 0;
    case GTRAP_FS_CLOSE:
        FS_ModuleClose(VM_ArgInt(a, 1), FS_OWNER_GAME);
        return 0;
    case GTRAP_COMMAND_TEXT: {
        const char *text = SV_Text(a[2]);
        if (text)
            Cbuf_ExecuteText(VM_ArgInt(a, 1), text);
        return 0;
    }
    case GTRAP_LOCATE_GAME_DATA:
        SV_LocateGameData(a[1], VM_ArgInt(a, 2), VM_ArgInt(a, 3), a[4], VM_ArgInt(a, 5));
        return 0;
    case GTRAP_DROP_CLIENT:
        // The test must come before the address of the client record is formed; a bad number is
        // ignored.
        if (SV_ClientInRange(VM_ArgInt(a, 1)))
            SV_DisconnectClient(&svs.clients[VM_ArgInt(a, 1)], SV_Text(a[2]));
        return 0;
    case GTRAP_SERVER_COMMAND: {
        int n = VM_ArgInt(a, 1);
        const char *text = SV_Text(a[2]);
        if (!text)
            return 0;
        // Client -1 is passed on as a null client, not as an index. Other numbers outside the
        // client range are dropped without an error.
        if (n == -1)
            SV_PostServerCommand(nullptr, "%s", text);
        else if (SV_ClientInRange(n))
            SV_PostServerCommand(&svs.clients[n], "%s", text);
        return 0;
    }
    case GTRAP_SET_CONFIGSTRING:
        SV_SetConfigstring(VM_ArgInt(a, 1), SV_Text(a[2]));
        return 0;
    case GTRAP_GET_CONFIGSTRING:
        SV_CheckRange(a[2], VM_ArgInt(a, 3));
        // A null buffer is an error only when the module claims room in it.
        if (!a[2] && VM_ArgInt(a, 3) > 0)
            Com_RaiseError(ERROR_DROP, "game system call with a null buffer");
        SV_GetConfigstring(VM_ArgInt(a, 1), (char *)SV_GamePointer((intptr_t)a[2]), VM_ArgInt(a, 3));
        return 0;
    case GTRAP_GET_USERINFO:
        SV_CheckRange(a[2], VM_ArgInt(a, 3));
        if (!a[2] && VM_ArgInt(a, 3) > 0)
            Com_RaiseError(ERROR_DROP, "game system call with a null buffer");
        SV_GetUserinfo(VM_ArgInt(a, 1), (char *)SV_GamePointer((intptr_t)a[2]), VM_ArgInt(a, 3));
        return 0;
    case GTRAP_SET_USERINFO:
        SV_SetUserinfo(VM_ArgInt(a, 1), SV_Text(a[2]));
        return 0;
    case GTRAP_GET_SERVERINFO:
        SV_GetServerinfo(a[1], VM_ArgInt(a, 2));
        return 0;
    case GTRAP_SET_BRUSH_MODEL:
        SV_SetBrushModel(a[1], a[2]);
        return 0;
    case GTRAP_TRACE:
    case GTRAP_CAPSULE_TRACE: {
        auto *result = (traceResult_t *)SV_Record(a[1], sizeof(traceResult_t));
        // SV_SweepTrace writes its result without testing the pointer, so a null one has to be
        // stopped here.
        if (!result)
            Com_RaiseError(ERROR_DROP, "game system call with a null trace");
        // Start and end must be given, while mins and maxs may be null: SV_SweepTrace then traces
        // a point.
        SV_SweepTrace(result, SV_VecNeeded(a[2]), SV_Vec(a[3]), SV_Vec(a[4]), SV_VecNeeded(a[5]), VM_ArgInt(a, 6),
                      VM_ArgInt(a, 7), num == GTRAP_CAPSULE_TRACE);
        return 0;
    }
    case GTRAP_POINT_CONTENTS:
        return SV_ContentsAtPoint(SV_VecNeeded(a[1]), VM_ArgInt(a, 2));
    case GTRAP_IN_PVS:
        return SV_PointsPotentiallyVisible(SV_VecNeeded(a[1]), SV_VecNeeded(a[2])) ? 1 : 0;
    case GTRAP_IN_PVS_IGNORE_PORTALS:
        return SV_InPvsIgnorePortals(SV_VecNeeded(a[1]), SV_VecNeeded(a[2]));
    case GTRAP_ADJUST_AREA_PORTAL: {
        gameEntity_t *ent = SV_EntityArg(a[1]);
        serverEntity_t *sv = SV_SvEntityForGentity(ent);
        // areanum2 stays -1 unless linking found the entity in two different areas, and without a
        // second area there is no portal to open or close. The entity must therefore be linked
        // first.
        if (sv->areanum2 != -1)
            CM_AdjustAreaPortalState(sv->areanum, sv->areanum2, VM_ArgInt(a, 2));
        return 0;
    }
    case GTRAP_AREAS_CONNECTED:
        return CM_AreasLinked(VM_ArgInt(a, 1), VM_ArgInt(a, 2));
    case GTRAP_LINK_ENTITY:
        SV_LinkEntityIntoSectors(SV_EntityArg(a[1]));
        return 0;
    case GTRAP_UNLINK_ENTITY:
        SV_UnlinkEntity(SV_EntityArg(a[1]));
        return 0;
    case GTRAP_ENTITIES_IN_BOX: {
        int maximum = VM_ArgInt(a, 4);
        // The capacity counts entity numbers, not bytes, so it is multiplied by 4 in 64 bits to
        // avoid overflow.
        SV_CheckRange(a[3], 4 * (int64_t)maximum);
        int *list = (int *)SV_GamePointer((intptr_t)a[3]);
        if (!list || maximum <= 0)
            return 0;
        return SV_EntitiesInBox(SV_VecNeeded(a[1]), SV_VecNeeded(a[2]), list, maximum);
    }
    case GTRAP_ENTITY_CONTACT:
    case GTRAP_CAPSULE_CONTACT:
        return SV_EntityContact(a[1], a[2], a[3], num == GTRAP_CAPSULE_CONTACT);
    case GTRAP_BOT_TAKE_SLOT:
        return SV_BotTakeClientSlot();
    case GTRAP_BOT_FREE_SLOT:
        SV_BotFreeClient(VM_ArgInt(a, 1));
        return 0;
    case GTRAP_GET_USERCMD: {
        int n = VM_ArgInt(a, 1);
        // The unsigned comparison catches negative numbers as well: -1 becomes 4294967295. Unlike
        // the drop calls, this one raises an error.
        if ((uint32_t)n >= (uint32_t)SV_MaxClients())
            Com_RaiseError(ERROR_DROP, "%s(): bad clientNum: %i", "SV_GetUsercmd", n);
        auto *out = (userCommand_t *)SV_Record(a[2], sizeof(userCommand_t));
        if (out)
            *out = svs.clients[n].lastUsercmd;
        return 0;
    }
    case GTRAP_ENTITY_TOKEN:
        return SV_EntityToken(a[1], VM_ArgInt(a, 2));
    case GTRAP_FS_FILE_LIST: {
        SV_CheckRange(a[3], VM_ArgInt(a, 4));
        const char *path = SV_Text(a[1]), *ext = SV_Text(a[2]);
        char *buffer = (char *)SV_GamePointer((intptr_t)a[3]);
        if (!path || !buffer || VM_ArgInt(a, 4) <= 0)
            return 0;
        // A null extension is passed as an empty string, while a null path or buffer has already
        // returned 0.
        return FS_NameListToBuffer(path, ext ? ext : "", buffer, VM_ArgInt(a, 4));
    }
    case GTRAP_DEBUG_POLYGON: {
        int n = VM_ArgInt(a, 2);
        // The count is clamped before the range check, and the same clamped count is passed on, so
        // the 12 bytes per point tested are exactly those handed over.
        n = n < 0 ? 0 : n > BOT_DEBUG_POLY_POINTS ? BOT_DEBUG_POLY_POINTS : n;
        SV_CheckRange(a[3], 12 * (int64_t)n);
        return BotImport_DebugPolygonNew(VM_ArgInt(a, 1), n, (const float *)SV_GamePointer((intptr_t)a[3]));
    }
    case GTRAP_DEBUG_POLYGON_REMOVE:
        BotImport_DebugPolygonRemove(VM_ArgInt(a, 1));
        return 0;
    case GTRAP_REAL_TIME:
        return SV_WriteModuleTime(a[1]);
    case GTRAP_SNAP_VECTOR: {
        float *v = SV_VecOut(a[1]);
        if (v)
            Com_RoundVector(v);
        return 0;
    }
    case GTRAP_FS_SEEK:
        return FS_ModuleSeek(VM_ArgInt(a, 1), VM_ArgInt(a, 2), VM_ArgInt(a, 3), FS_OWNER_GAME);

    // The shared library calls receive the whole argument array together with the game slot, so
    // VM_LibCall picks out and checks the arguments itself.
    case GTRAP_MEMSET:
        return VM_LibCall(VM_SLOT_GAME, VM_LIB_MEMSET, a);
    case GTRAP_MEMCPY:
        return VM_LibCall(VM_SLOT_GAME, VM_LIB_MEMCPY, a);
    case GTRAP_STRNCPY:
        return VM_LibCall(VM_SLOT_GAME, VM_LIB_STRNCPY, a);
    case GTRAP_SIN:
        return VM_LibCall(VM_SLOT_GAME, VM_LIB_SIN, a);
    case GTRAP_COS:
        return VM_LibCall(VM_SLOT_GAME, VM_LIB_COS, a);
    case GTRAP_ATAN2:
        return VM_LibCall(VM_SLOT_GAME, VM_LIB_ATAN2, a);
    case GTRAP_SQRT:
        return VM_LibCall(VM_SLOT_GAME, VM_LIB_SQRT, a);
    case GTRAP_MATRIX_MULTIPLY: {
        // Each matrix is nine floats, 36 bytes, stored row by row.
        auto *m1 = (const float *)SV_Record(a[1], 36), *m2 = (const float *)SV_Record(a[2], 36);
        auto *out = (float *)SV_Record(a[3], 36);
        if (!m1 || !m2 || !out)
            Com_RaiseError(ERROR_DROP, "game system call with a null matrix");
        // The product is built in a local array so that the output may be the same matrix as
        // either input. Entry r[5], row 1 and column 2, is m1[3]*m2[2] + m1[4]*m2[5] +
        // m1[5]*m2[8].
        float r[9];
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                r[i * 3 + j] = m1[i * 3] * m2[j] + m1[i * 3 + 1] * m2[3 + j] + m1[i * 3 + 2] * m2[6 + j];
        memcpy(out, r, sizeof(r));
        return 0;
    }
    case GTRAP_ANGLE_VECTORS: {
        float3_t f, r, u;
        // The vectors are computed locally and copied afterwards, so each of the three outputs may
        // be null and an output may overlap the angles.
        Vec3_BasisFromAngles(SV_VecNeeded(a[1]), f, r, u);
        if (float *o = SV_VecOut(a[2]))
            memcpy(o, f, sizeof(f));
        if (float *o = SV_VecOut(a[3]))
            memcpy(o, r, sizeof(r));
        if (float *o = SV_VecOut(a[4]))
            memcpy(o, u, sizeof(u));
        return 0;
    }
    case GTRAP_PERPENDICULAR: {
        float3_t src, dst;
        // The source is the second argument and the result the first. Working on copies lets both
        // name the same vector.
        memcpy(src, SV_VecNeeded(a[2]), sizeof(src));
        Vec3_AnyPerpendicular(dst, src);
        if (float *o = SV_VecOut(a[1]))
            memcpy(o, dst, sizeof(dst));
        return 0;
    }
    case GTRAP_FLOOR:
        return VM_LibCall(VM_SLOT_GAME, VM_LIB_FLOOR, a);
    case GTRAP_CEIL:
        return VM_LibCall(VM_SLOT_GAME, VM_LIB_CEIL, a);
    case GTRAP_PRINT_INT: {
        char text[32];
        // The longest 32-bit number, -2147483648, takes 11 characters, so the buffer can't cut it
        // short.
        snprintf(text, sizeof(text), "%i", VM_ArgInt(a, 2));
        return SV_PrintToModule(a[1], text);
    }
    case GTRAP_PRINT_FLOAT: {
        // "%f" writes the largest float as 39 digits, a point and six decimals, well within this
        // buffer.
        char text[400];
        snprintf(text, sizeof(text), "%f", (double)VM_ArgFloat(a, 2));
        return SV_PrintToModule(a[1], text);
    }

    case GTRAP_BOTLIB_SETUP:
        return SV_BotLibSetup();
    case GTRAP_BOTLIB_SHUTDOWN:
        return SV_BotLibTeardown();
    case GTRAP_BOT_SNAPSHOT_ENTITY:
        return SV_BotSnapshotEntityNum(VM_ArgInt(a, 1), VM_ArgInt(a, 2));
    case GTRAP_BOT_NEXT_COMMAND: {
        const int size = VM_ArgInt(a, 3);
        SV_CheckRange(a[2], size);
        char *buffer = (char *)SV_GamePointer((intptr_t)a[2]);
        return buffer ? SV_BotNextReliableCommand(VM_ArgInt(a, 1), buffer, size) : 0;
    }
    case GTRAP_BOT_USER_COMMAND: {
        int n = VM_ArgInt(a, 1);
        auto *cmd = (const userCommand_t *)SV_Record(a[2], sizeof(userCommand_t));
        // A client number out of range or a null command is ignored here, where GTRAP_GET_USERCMD
        // raises an error for a bad number.
        if ((uint32_t)n < (uint32_t)SV_MaxClients() && cmd)
            SV_ThinkWithCommand(&svs.clients[n], cmd);
        return 0;
    }

    case GTRAP_RESOLVE_ADDRESS: {
        const char *text = SV_Text(a[1]);
        auto *out = (netAddress_t *)SV_Record(a[2], sizeof(netAddress_t));
        if (!text || !out)
            return 0;
        return NET_ParseAddress(text, out, ADDR_IP4);
    }
    case GTRAP_SEND_RAW_PACKET: {
        int side = VM_ArgInt(a, 1), length = VM_ArgInt(a, 2);
        // The side is tested as an int before it is cast to the enum further down.
        if (side != SIDE_CLIENT && side != SIDE_SERVER)
            Com_RaiseError(ERROR_DROP, "game system call with a bad side %i", side);
        // The length is limited to one loopback slot before it is used for the range check and the
        // send.
        if (length < 0 || length > LOOPBACK_SLOT_BYTES)
            Com_RaiseError(ERROR_DROP, "game system call with a bad packet length %i", length);
        SV_CheckRange(a[3], length);
        const void *data = SV_GamePointer((intptr_t)a[3]);
        const char *text = SV_Text(a[4]);
        netAddress_t to{};
        // Missing data or an address that can't be parsed means the packet isn't sent, and the
        // module gets 0 as it does after a send.
        if (!data || !text || !NET_ParseAddress(text, &to, ADDR_IP4) || to.type == ADDR_BAD)
            return 0;
        NET_RoutePacket((netSide_t)side, length, data, &to);
        return 0;
    }
    case GTRAP_DROP_CLIENT_NOTICE:
        if (SV_ClientInRange(VM_ArgInt(a, 1)))
            SV_DisconnectWithNotice(&svs.clients[VM_ArgInt(a, 1)], SV_Text(a[2]), SV_Text(a[3]));
        return 0;
    case GTRAP_EXTENSION_LOOKUP: {
        int size = VM_ArgInt(a, 2);
        SV_CheckRange(a[1], size);
        const char *key = SV_Text(a[3]);
        char *buffer = (char *)SV_GamePointer((intptr_t)a[1]);
        // V_strcmpi gives nonzero on a mismatch, so any key but this one answers 0.
        if (!key || V_strcmpi(key, "SVF_SELF_PORTAL2_VTX"))
            return 0;
        // The value is written as decimal text. A null or empty buffer still gets the answer 1, so
        // the module can ask just whether the key is known.
        if (buffer && size > 0)
            Com_sprintf(buffer, size, "%i", SVF_SELF_PORTAL2_VTX);
        return 1;
    }
    default:
        // The bot library's numbers run from 200 to 581 and share one path; any other number
        // without a case raises an error.
        if (num >= 200 && num <= 581)
            return SV_BotTrap((int)num, a);
        Com_RaiseError(ERROR_DROP, "Bad game system trap: %ld", (long)num);
    }
}
