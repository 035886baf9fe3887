// The services the client game and the user interface both call. Each takes the module's slot, so the
// argument checks name the right host, and the call's argument words; the numbers stay the dispatchers'.
#include "client/cl_cin.h"
#include "client/cl_connect.h"
#include "client/cl_modcalls.h"
#include "client/cl_public.h"
#include "client/cl_renderer.h"
#include "client/cl_screen.h"
#include "client/cl_state.h"

#include "botlib/botlib_public.h"
#include "platform/sys_public.h"
#include "server/sv_public.h"
#include "sound/snd_public.h"
#include "vm/vm_public.h"
#include "vt_cgameabi.h"
#include "vt_uiabi.h"

#include <array>
#include <cstring>
#include <ctime>

// Carries out the engine services that the client game and the user interface have in common.
// CL_ModSharedCall turns a module's call number into a sharedCall_t through a table built at
// compile time, one per interface, and a small helper then checks and converts the argument words
// before it calls the engine. Word 0 is the call number, so arguments start at word 1. The slot
// picks the number table, the file and sound owner and the rights over cvars. The last functions
// choose how a module runs and stop it.
enum clPrecompCall_t { CL_PRECOMP_DEFINE, CL_PRECOMP_OPEN, CL_PRECOMP_CLOSE, CL_PRECOMP_TOKEN, CL_PRECOMP_FILE_LINE };

namespace {
// Records the renderer and the module share and the engine passes through: their layout is the
// renderer's, so only their first word is known to be there.
constexpr int OPAQUE_RECORD = 4;
constexpr int POLY_VERTEX_BYTES = 24; // position, texture coordinates, colour
constexpr int PRECOMP_TOKEN_BYTES = 1040;
// The length checked for the name buffer that Precomp_HandleFileLine fills.
constexpr int PRECOMP_NAME_BYTES = MAX_STRING_CHARS;

// CL_ModRendererConfig copies the whole record into module memory, so a size that drifts from
// either interface must stop the build.
static_assert(sizeof(clRendererConfig) == CGAME_RENDERER_CONFIG_BYTES);
static_assert(sizeof(clRendererConfig) == UI_RENDERER_CONFIG_BYTES);
} // namespace

// Checks the whole buffer before turning its address into a pointer. A size of zero or less gives
// null, which callers take as nothing to write.
char *CL_ModTextBuffer(int slot, int64_t address, int size) {
    if (size <= 0)
        return nullptr;
    VM_ArgRange(slot, address, size);
    return (char *)VM_ArgPointer(slot, address);
}

// For records without a fixed type here. A zero address is a module's null and gives null without
// a range check.
void *CL_ModBytes(int slot, int64_t address, int64_t bytes) {
    if (!address)
        return nullptr;
    VM_ArgRange(slot, address, bytes);
    return VM_ArgPointer(slot, address);
}

// -- printing, cvars and arguments -----------------------------------------------------------

static void CL_ModPrint(int slot, const int64_t *a) {
    // The text goes through "%s" because it comes from a module and may hold percent signs.
    if (const char *text = VM_ArgText(slot, a[1]))
        Com_Print("%s", text);
}

// Raises a drop error and does not return, which lets the SC_ERROR case stand without a break. A
// null text becomes an empty message.
[[noreturn]] static void CL_ModError(int slot, const int64_t *a) {
    const char *text = VM_ArgText(slot, a[1]);
    Com_RaiseError(ERROR_DROP, "%s", text ? text : "");
}

// What the player installed (a native library, or bytecode from its own packages and folders) runs its
// commands and sets its cvars as the player does (only a native one sees hidden cvars); bytecode a pure
// server brought is a guest.
bool CL_ModRestricted(int slot) {
    const vmSlot_t *vm = VM_SlotAt(slot);
    return !vm || !vm->installed;
}

// Tags commands with who issued them: an unrestricted module acts as the player, a restricted one
// under its own slot and name. If the module has no name, the slot supplies "cgame" or "ui".
uint8_t CL_ModOrigin(int slot) {
    if (!CL_ModRestricted(slot))
        return CMD_ORIGIN_PLAYER;
    const vmSlot_t *vm = VM_SlotAt(slot);
    return Cmd_ModuleOrigin(slot, vm && vm->name ? vm->name : slot == VM_SLOT_CGAME ? "cgame" : "ui");
}

// The restricted path goes through Cvar_AssignForModule, so new code that sets cvars for a module
// should call this rather than assign directly.
void CL_ModSetCvar(int slot, const char *name, const char *value) {
    if (CL_ModRestricted(slot))
        Cvar_AssignForModule(name, value);
    else
        Cvar_AssignSafe(name, value);
}

// Makes the same choice as CL_ModSetCvar, but for registration; hidden is passed on unchanged to
// either path.
void CL_ModRegisterCvar(int slot, vmCvarMirror_t *mirror, const char *name, const char *value, uint32_t flags,
                        uint32_t hidden) {
    if (CL_ModRestricted(slot))
        Cvar_RegisterForModule(mirror, name, value, flags, hidden);
    else
        Cvar_RegisterForVm(mirror, name, value, flags, hidden);
}

static void CL_ModCvarRegister(int slot, const int64_t *a, uint32_t hidden) {
    const char *name = VM_ArgText(slot, a[2]);
    auto *mirror = (vmCvarMirror_t *)VM_ArgRecord(slot, a[1], sizeof(vmCvarMirror_t));
    // Only the name is required. The mirror may be null, for a module that wants the cvar to exist
    // but keeps no copy of it.
    if (name)
        CL_ModRegisterCvar(slot, mirror, name, VM_ArgText(slot, a[3]), (uint32_t)VM_ArgInt(a, 4), hidden);
}

static void CL_ModCvarUpdate(int slot, const int64_t *a, uint32_t hidden) {
    if (auto *mirror = (vmCvarMirror_t *)VM_ArgRecord(slot, a[1], sizeof(vmCvarMirror_t)))
        Cvar_Update(mirror, hidden);
}

static void CL_ModCvarSet(int slot, const int64_t *a) {
    if (const char *name = VM_ArgText(slot, a[1]))
        CL_ModSetCvar(slot, name, VM_ArgText(slot, a[2]));
}

static void CL_ModCvarString(int slot, const int64_t *a) {
    int size = VM_ArgInt(a, 3);
    char *buffer = CL_ModTextBuffer(slot, a[2], size);
    const char *name = VM_ArgText(slot, a[1]);
    // A null name is looked up as an empty one, so the buffer is still filled. The mask keeps
    // cvars flagged CVAR_HIDDEN_FROM_VM from being read this way.
    if (buffer)
        Cvar_StringToBufferMasked(name ? name : "", buffer, size, CVAR_HIDDEN_FROM_VM);
}

// Argument 1 is the index, 2 the buffer and 3 its size; with a size of zero or less nothing is
// copied.
static void CL_ModArgv(int slot, const int64_t *a) {
    int size = VM_ArgInt(a, 3);
    if (char *buffer = CL_ModTextBuffer(slot, a[2], size))
        Cmd_CopyArg(VM_ArgInt(a, 1), buffer, size);
}

// -- files, under the module's owner tag -----------------------------------------------------

static int64_t CL_ModFsOpen(int slot, const int64_t *a, int owner) {
    const char *path = VM_ArgText(slot, a[1]);
    if (!path)
        return 0;
    return FS_ModuleOpen(path, (fsHandle_t *)VM_ArgRecord(slot, a[2], sizeof(fsHandle_t)), VM_ArgInt(a, 3),
                         owner);
}

// Both directions share one check: length bytes at the module's address. A null address or a
// length of zero or less ends the call before the file system is reached.
static void CL_ModFsReadWrite(int slot, const int64_t *a, int owner, bool write) {
    int length = VM_ArgInt(a, 2);
    VM_ArgRange(slot, a[1], length);
    if (!a[1] || length <= 0)
        return;
    if (write)
        FS_ModuleWrite(VM_ArgPointer(slot, a[1]), length, VM_ArgInt(a, 3), owner);
    else
        FS_ModuleRead(VM_ArgPointer(slot, a[1]), length, VM_ArgInt(a, 3), owner);
}

static void CL_ModFsClose(const int64_t *a, int owner) { FS_ModuleClose(VM_ArgInt(a, 1), owner); }

static int64_t CL_ModFsSeek(const int64_t *a, int owner) {
    return FS_ModuleSeek(VM_ArgInt(a, 1), VM_ArgInt(a, 2), VM_ArgInt(a, 3), owner);
}

// -- the renderer ----------------------------------------------------------------------------

static int64_t CL_ModNamedHandle(int slot, const int64_t *a, int (*call)(const char *)) {
    const char *name = VM_ArgText(slot, a[1]);
    return name && call ? call(name) : 0;
}

// Both entity calls end here; second tells the renderer which of the two it was.
static void CL_ModAddEntity(int slot, const int64_t *a, bool second) {
    if (const void *entity = CL_ModBytes(slot, a[1], OPAQUE_RECORD); entity && re.addEntity)
        re.addEntity(entity, second);
}

// The vertices of all polygons lie one after another: 3 polygons of 4 vertices take 3 * 4 * 24 =
// 288 bytes. The shared call passes 1 polygon; other callers can pass more.
void CL_ModAddPolygons(int slot, const int64_t *a, int polygons) {
    int vertices = VM_ArgInt(a, 2);
    if (vertices <= 0 || polygons <= 0)
        return;
    const void *data = CL_ModBytes(slot, a[3], (int64_t)vertices * polygons * POLY_VERTEX_BYTES);
    if (data && re.addPolygons)
        re.addPolygons(VM_ArgInt(a, 1), vertices, data, polygons);
}

// The light call is handed in as a pointer, so lights that take the same arguments can share this
// code. Nothing is drawn if the point or the call is null.
static void CL_ModPointLight(int slot, const int64_t *a, void (*call)(const float *, float, float, float, float)) {
    const float *point = VM_ArgVector(slot, a[1]);
    if (point && call)
        call(point, VM_ArgFloat(a, 2), VM_ArgFloat(a, 3), VM_ArgFloat(a, 4), VM_ArgFloat(a, 5));
}

static void CL_ModLinearLight(int slot, const int64_t *a) {
    const float *start = VM_ArgVector(slot, a[1]), *end = VM_ArgVector(slot, a[2]);
    if (start && end && re.addLinearLight)
        re.addLinearLight(start, end, VM_ArgFloat(a, 3), VM_ArgFloat(a, 4), VM_ArgFloat(a, 5), VM_ArgFloat(a, 6));
}

// The before hook runs only when the scene will really be drawn, and directly ahead of it, so the
// caller can do last-moment work without repeating the checks.
void CL_ModDrawScene(int slot, const int64_t *a, void (*before)()) {
    if (const void *scene = CL_ModBytes(slot, a[1], OPAQUE_RECORD); scene && re.sceneDraw) {
        if (before)
            before();
        re.sceneDraw(scene);
    }
}

static void CL_ModColour(int slot, const int64_t *a) {
    const float *rgba = (const float *)VM_ArgRecord(slot, a[1], sizeof(float4_t));
    // A null colour is passed on on purpose instead of being dropped, unlike the null pointers in
    // the other helpers.
    if (re.drawColour)
        re.drawColour(rgba);
}

static void CL_ModStretched(const int64_t *a) {
    if (re.drawStretched)
        re.drawStretched(VM_ArgFloat(a, 1), VM_ArgFloat(a, 2), VM_ArgFloat(a, 3), VM_ArgFloat(a, 4),
                         VM_ArgFloat(a, 5), VM_ArgFloat(a, 6), VM_ArgFloat(a, 7), VM_ArgFloat(a, 8), VM_ArgInt(a, 9));
}

// Returns 0 without a record or a renderer call to fill it. A null name is allowed and becomes an
// empty string.
int64_t CL_ModModelA(int slot, const int64_t *a) {
    void *out = CL_ModBytes(slot, a[1], OPAQUE_RECORD);
    const char *name = VM_ArgText(slot, a[6]);
    if (!out || !re.modelQueryA)
        return 0;
    return re.modelQueryA(out, VM_ArgInt(a, 2), VM_ArgInt(a, 3), VM_ArgInt(a, 4), VM_ArgFloat(a, 5),
                          name ? name : "");
}

static void CL_ModModelB(int slot, const int64_t *a) {
    // The argument helper gives read-only vectors; the cast is needed because the renderer writes
    // its results into both.
    auto *mins = (float *)VM_ArgVector(slot, a[2]), *maxs = (float *)VM_ArgVector(slot, a[3]);
    if (mins && maxs && re.modelQueryB)
        re.modelQueryB(VM_ArgInt(a, 1), mins, maxs);
}

static void CL_ModNamedRecord(int slot, const int64_t *a) {
    const char *name = VM_ArgText(slot, a[1]);
    void *out = CL_ModBytes(slot, a[3], OPAQUE_RECORD);
    if (name && out && re.namedRecordQuery)
        re.namedRecordQuery(name, VM_ArgInt(a, 2), out);
}

static void CL_ModThreeNames(int slot, const int64_t *a) {
    const char *x = VM_ArgText(slot, a[1]), *y = VM_ArgText(slot, a[2]), *z = VM_ArgText(slot, a[3]);
    if (x && y && z && re.threeNames)
        re.threeNames(x, y, z);
}

// The caller chooses the record, so it can hand over an adjusted copy instead of the engine's own.
// A null address copies nothing.
void CL_ModRendererConfig(int slot, const int64_t *a, const rendererConfig_t *record) {
    if (void *out = VM_ArgRecord(slot, a[1], sizeof(*record)))
        memcpy(out, record, sizeof(*record));
}

// -- keys, cinematics, the precompiler, time -------------------------------------------------

static void CL_ModSetCatcher(const int64_t *a) {
    // The console's bit is the engine's, whatever the module asks.
    Key_SetCatcherMask(VM_ArgInt(a, 1) | (Key_CatcherMask() & INPUT_TO_CONSOLE));
}

// Returns -1 for a null name, because 0 can be a valid cinematic handle.
int64_t CL_ModCinPlay(int slot, const int64_t *a) {
    const char *name = VM_ArgText(slot, a[1]);
    return name ? CIN_PlayCinematic(name, VM_ArgInt(a, 2), VM_ArgInt(a, 3), VM_ArgInt(a, 4), VM_ArgInt(a, 5),
                                    VM_ArgInt(a, 6))
                : -1;
}

static void CL_ModCinPlace(const int64_t *a) {
    CIN_PlaceHandle(VM_ArgInt(a, 1), VM_ArgInt(a, 2), VM_ArgInt(a, 3), VM_ArgInt(a, 4), VM_ArgInt(a, 5));
}

// Passes script parsing to the bot library, whose table may be absent or have empty entries. Each
// call therefore tests the table, the entry and its own pointers, and gives 0 if one of them is
// null.
static int64_t CL_ModPrecomp(int slot, clPrecompCall_t call, const int64_t *a) {
    botLibExportTable_t *bl = sv_botExports;
    switch (call) {
    case CL_PRECOMP_DEFINE: {
        // The const is cast away only because the library's functions take a plain void pointer.
        void *text = (void *)VM_ArgText(slot, a[1]);
        return bl && bl->Precomp_DefineGlobal && text ? bl->Precomp_DefineGlobal(text) : 0;
    }
    case CL_PRECOMP_OPEN: {
        void *name = (void *)VM_ArgText(slot, a[1]);
        return bl && bl->Precomp_OpenHandle && name ? bl->Precomp_OpenHandle(name) : 0;
    }
    case CL_PRECOMP_CLOSE:
        return bl && bl->Precomp_CloseHandle ? bl->Precomp_CloseHandle(VM_ArgInt(a, 1)) : 0;
    case CL_PRECOMP_TOKEN: {
        void *token = VM_ArgRecord(slot, a[2], PRECOMP_TOKEN_BYTES);
        return bl && bl->Precomp_HandleToken && token ? bl->Precomp_HandleToken(VM_ArgInt(a, 1), token) : 0;
    }
    case CL_PRECOMP_FILE_LINE:
        break;
    }
    // Reached only by CL_PRECOMP_FILE_LINE, since the other cases return inside the switch.
    void *name = CL_ModBytes(slot, a[2], PRECOMP_NAME_BYTES);
    void *line = VM_ArgRecord(slot, a[3], 4);
    return bl && bl->Precomp_HandleFileLine && name && line ? bl->Precomp_HandleFileLine(VM_ArgInt(a, 1), name, line)
                                                            : 0;
}

// Returns the seconds even if the module passes a null record, so the broken-down time is
// optional.
static int32_t CL_ModRealTime(int slot, int64_t address) {
    auto *out = (int32_t *)VM_ArgRecord(slot, address, CGAME_TIME_WORDS * 4);
    struct tm t {};
    int32_t seconds = Com_LocalTime(&t);
    if (out) {
        // The struct is copied field by field into 32-bit words, because the order and size of
        // struct tm differ between platforms. The values keep C's conventions: the month starts at
        // 0 and the year counts from 1900.
        const int32_t fields[CGAME_TIME_WORDS] = {t.tm_sec,  t.tm_min,  t.tm_hour, t.tm_mday, t.tm_mon,
                                                  t.tm_year, t.tm_wday, t.tm_yday, t.tm_isdst};
        memcpy(out, fields, sizeof(fields));
    }
    return seconds;
}

namespace {
// -- the calls both interfaces offer, each under its own number ------------------------------

enum sharedCall_t : uint8_t {
    // SC_NONE must stay first, with value 0: a zeroed index then reads as "no shared call"
    // wherever no number was filled in.
    SC_NONE, SC_PRINT, SC_ERROR, SC_MILLISECONDS, SC_CVAR_REGISTER, SC_CVAR_UPDATE, SC_CVAR_SET, SC_CVAR_STRING,
    SC_ARGC, SC_ARGV, SC_FS_OPEN, SC_FS_READ, SC_FS_WRITE, SC_FS_CLOSE, SC_FS_SEEK, SC_UPDATE_SCREEN,
    SC_R_NAMED_A, SC_R_NAMED_B, SC_R_NAMED_C, SC_R_NO_ARG, SC_R_ADD_ENTITY, SC_R_ADD_ENTITY2, SC_R_ADD_POLYGON,
    SC_R_POINT_LIGHT_A, SC_R_LINEAR_LIGHT, SC_R_COLOUR, SC_R_STRETCHED, SC_R_MODEL_B, SC_R_NAMED_RECORD,
    SC_R_THREE_NAMES, SC_S_REGISTER, SC_S_START_LOCAL, SC_S_STOP_MUSIC, SC_S_BACKGROUND, SC_MEMORY_REMAINING,
    SC_KEY_DOWN, SC_CATCHER, SC_SET_CATCHER, SC_PC_DEFINE, SC_PC_OPEN, SC_PC_CLOSE, SC_PC_TOKEN, SC_PC_FILE_LINE,
    SC_REAL_TIME, SC_CIN_STOP, SC_CIN_RUN, SC_CIN_DRAW, SC_CIN_PLACE, SC_MEMSET, SC_MEMCPY, SC_STRNCPY, SC_SIN,
    SC_COS, SC_ATAN2, SC_SQRT, SC_FLOOR, SC_CEIL,
};

// One row ties a call to its two numbers, which may differ between the interfaces.
struct sharedCallNumbers_t {
    sharedCall_t call;
    int cgame, ui;
};

// Builds a row from one name, so PRINT gives SC_PRINT, CGTRAP_PRINT and UITRAP_PRINT. A call that
// either interface lacks fails to compile here.
#define SHARED_CALL(name) {SC_##name, CGTRAP_##name, UITRAP_##name}
constexpr sharedCallNumbers_t SHARED_CALLS[] = {
    SHARED_CALL(PRINT), SHARED_CALL(ERROR), SHARED_CALL(MILLISECONDS), SHARED_CALL(CVAR_REGISTER),
    SHARED_CALL(CVAR_UPDATE), SHARED_CALL(CVAR_SET), SHARED_CALL(CVAR_STRING), SHARED_CALL(ARGC),
    SHARED_CALL(ARGV), SHARED_CALL(FS_OPEN), SHARED_CALL(FS_READ), SHARED_CALL(FS_WRITE), SHARED_CALL(FS_CLOSE),
    SHARED_CALL(FS_SEEK), SHARED_CALL(UPDATE_SCREEN), SHARED_CALL(R_NAMED_A), SHARED_CALL(R_NAMED_B),
    SHARED_CALL(R_NAMED_C), SHARED_CALL(R_NO_ARG), SHARED_CALL(R_ADD_ENTITY), SHARED_CALL(R_ADD_ENTITY2),
    SHARED_CALL(R_ADD_POLYGON), SHARED_CALL(R_POINT_LIGHT_A), SHARED_CALL(R_LINEAR_LIGHT), SHARED_CALL(R_COLOUR),
    SHARED_CALL(R_STRETCHED), SHARED_CALL(R_MODEL_B), SHARED_CALL(R_NAMED_RECORD), SHARED_CALL(R_THREE_NAMES),
    SHARED_CALL(S_REGISTER), SHARED_CALL(S_START_LOCAL), SHARED_CALL(S_STOP_MUSIC), SHARED_CALL(S_BACKGROUND),
    SHARED_CALL(MEMORY_REMAINING), SHARED_CALL(KEY_DOWN), SHARED_CALL(CATCHER), SHARED_CALL(SET_CATCHER),
    SHARED_CALL(PC_DEFINE), SHARED_CALL(PC_OPEN), SHARED_CALL(PC_CLOSE), SHARED_CALL(PC_TOKEN),
    SHARED_CALL(PC_FILE_LINE), SHARED_CALL(REAL_TIME), SHARED_CALL(CIN_STOP), SHARED_CALL(CIN_RUN),
    SHARED_CALL(CIN_DRAW), SHARED_CALL(CIN_PLACE), SHARED_CALL(MEMSET), SHARED_CALL(MEMCPY), SHARED_CALL(STRNCPY),
    SHARED_CALL(SIN), SHARED_CALL(COS), SHARED_CALL(ATAN2), SHARED_CALL(SQRT), SHARED_CALL(FLOOR), SHARED_CALL(CEIL),
};
#undef SHARED_CALL

// Every shared call's number, in both interfaces, is below this; a number past it fails the build.
constexpr int SHARED_NUMBERS = 128;

// Turns one column of SHARED_CALLS into an array indexed by call number, so dispatch is a single
// lookup instead of a search. The template argument picks the column.
template <int sharedCallNumbers_t::*column> constexpr std::array<sharedCall_t, SHARED_NUMBERS> SharedIndex() {
    std::array<sharedCall_t, SHARED_NUMBERS> index{};
    for (const auto &c : SHARED_CALLS) {
        if (index[(size_t)(c.*column)] != SC_NONE)
            throw "two shared calls under one number"; // fails the constant evaluation, so the build
        index[(size_t)(c.*column)] = c.call;
    }
    return index;
}
constexpr auto CGAME_SHARED = SharedIndex<&sharedCallNumbers_t::cgame>();
constexpr auto UI_SHARED = SharedIndex<&sharedCallNumbers_t::ui>();

} // namespace

// Returns true if the number was a shared call and was carried out. On false, result is left
// untouched and the caller has to look among the interface's own calls. Calls without a value
// store 0.
bool CL_ModSharedCall(int slot, const int64_t *a, uint32_t hidden, int64_t *result) {
    // The unsigned cast also catches negative numbers: -1 becomes a huge value and is refused, so
    // the lookup below stays inside the table.
    if ((uint64_t)a[0] >= (uint64_t)SHARED_NUMBERS)
        return false;
    // Any slot other than the client game's is treated as the user interface, for the number table
    // as well as for the owners.
    const bool cgame = slot == VM_SLOT_CGAME;
    const sharedCall_t call = (cgame ? CGAME_SHARED : UI_SHARED)[(size_t)a[0]];
    const int owner = cgame ? FS_OWNER_CGAME : FS_OWNER_UI;
    int64_t r = 0;
    switch (call) {
    case SC_NONE:
        return false;
    case SC_PRINT: CL_ModPrint(slot, a); break;
    // No break is needed, because CL_ModError never returns.
    case SC_ERROR: CL_ModError(slot, a);
    case SC_MILLISECONDS: r = Sys_ClockMsec(); break;
    case SC_CVAR_REGISTER: CL_ModCvarRegister(slot, a, hidden); break;
    case SC_CVAR_UPDATE: CL_ModCvarUpdate(slot, a, hidden); break;
    case SC_CVAR_SET: CL_ModCvarSet(slot, a); break;
    case SC_CVAR_STRING: CL_ModCvarString(slot, a); break;
    case SC_ARGC: r = Cmd_ArgCount(); break;
    case SC_ARGV: CL_ModArgv(slot, a); break;
    case SC_FS_OPEN: r = CL_ModFsOpen(slot, a, owner); break;
    case SC_FS_READ:
    // Reading and writing share a helper; the comparison tells it which way the bytes go.
    case SC_FS_WRITE: CL_ModFsReadWrite(slot, a, owner, call == SC_FS_WRITE); break;
    case SC_FS_CLOSE: CL_ModFsClose(a, owner); break;
    case SC_FS_SEEK: r = CL_ModFsSeek(a, owner); break;
    case SC_UPDATE_SCREEN: SCR_UpdateScreen(); break;
    case SC_R_NAMED_A: r = CL_ModNamedHandle(slot, a, re.namedHandleA); break;
    case SC_R_NAMED_B: r = CL_ModNamedHandle(slot, a, re.namedHandleB); break;
    case SC_R_NAMED_C: r = CL_ModNamedHandle(slot, a, re.namedHandleC); break;
    case SC_R_NO_ARG:
        if (re.noArgCall)
            re.noArgCall();
        break;
    case SC_R_ADD_ENTITY:
    case SC_R_ADD_ENTITY2: CL_ModAddEntity(slot, a, call == SC_R_ADD_ENTITY2); break;
    case SC_R_ADD_POLYGON: CL_ModAddPolygons(slot, a, 1); break;
    case SC_R_POINT_LIGHT_A: CL_ModPointLight(slot, a, re.addPointLightA); break;
    case SC_R_LINEAR_LIGHT: CL_ModLinearLight(slot, a); break;
    case SC_R_COLOUR: CL_ModColour(slot, a); break;
    case SC_R_STRETCHED: CL_ModStretched(a); break;
    case SC_R_MODEL_B: CL_ModModelB(slot, a); break;
    case SC_R_NAMED_RECORD: CL_ModNamedRecord(slot, a); break;
    case SC_R_THREE_NAMES: CL_ModThreeNames(slot, a); break;
    case SC_S_REGISTER:
        r = S_RegisterModuleSound(VM_ArgText(slot, a[1]), cgame ? SND_OWNER_CGAME : SND_OWNER_UI);
        break;
    case SC_S_START_LOCAL: S_CallStartLocalSound(VM_ArgInt(a, 1), VM_ArgInt(a, 2)); break;
    case SC_S_STOP_MUSIC: S_CallStopMusic(); break;
    case SC_S_BACKGROUND: S_CallStartBackgroundTrack(VM_ArgText(slot, a[1]), VM_ArgText(slot, a[2])); break;
    case SC_MEMORY_REMAINING: r = Hunk_Remaining(); break;
    case SC_KEY_DOWN: r = Key_IsPressed(VM_ArgInt(a, 1)); break;
    case SC_CATCHER: r = Key_CatcherMask(); break;
    case SC_SET_CATCHER: CL_ModSetCatcher(a); break;
    case SC_PC_DEFINE: r = CL_ModPrecomp(slot, CL_PRECOMP_DEFINE, a); break;
    case SC_PC_OPEN: r = CL_ModPrecomp(slot, CL_PRECOMP_OPEN, a); break;
    case SC_PC_CLOSE: r = CL_ModPrecomp(slot, CL_PRECOMP_CLOSE, a); break;
    case SC_PC_TOKEN: r = CL_ModPrecomp(slot, CL_PRECOMP_TOKEN, a); break;
    case SC_PC_FILE_LINE: r = CL_ModPrecomp(slot, CL_PRECOMP_FILE_LINE, a); break;
    case SC_REAL_TIME: r = CL_ModRealTime(slot, a[1]); break;
    case SC_CIN_STOP: r = CIN_StopHandle(VM_ArgInt(a, 1)); break;
    case SC_CIN_RUN: r = CIN_RunFrame(VM_ArgInt(a, 1)); break;
    case SC_CIN_DRAW: CIN_DrawHandle(VM_ArgInt(a, 1)); break;
    case SC_CIN_PLACE: CL_ModCinPlace(a); break;
    // The library calls get the slot and the raw argument words, so VM_LibCall does its own
    // unpacking.
    case SC_MEMSET: r = VM_LibCall(slot, VM_LIB_MEMSET, a); break;
    case SC_MEMCPY: r = VM_LibCall(slot, VM_LIB_MEMCPY, a); break;
    case SC_STRNCPY: r = VM_LibCall(slot, VM_LIB_STRNCPY, a); break;
    case SC_SIN: r = VM_LibCall(slot, VM_LIB_SIN, a); break;
    case SC_COS: r = VM_LibCall(slot, VM_LIB_COS, a); break;
    case SC_ATAN2: r = VM_LibCall(slot, VM_LIB_ATAN2, a); break;
    case SC_SQRT: r = VM_LibCall(slot, VM_LIB_SQRT, a); break;
    case SC_FLOOR: r = VM_LibCall(slot, VM_LIB_FLOOR, a); break;
    case SC_CEIL: r = VM_LibCall(slot, VM_LIB_CEIL, a); break;
    }
    *result = r;
    return true;
}

// -- the hosts' shared steps -----------------------------------------------------------------

// The player's own server is the one on the loopback, which asks no purity of its loopback player either.
bool CL_ModulesPure() { return pureServer && !NET_IsLoopback(&clientConnection.serverAddress); }

// The cvar states the player's wish and the purity of the server limits it: a wish for a native
// library turns into compiled bytecode on a pure server, while interpreted stays interpreted.
int CL_ModRunMode(int slot, const char *cvarName) {
    int mode = Cvar_IntValue(cvarName);
    // A pure server never gets a native module.
    const bool pure = CL_ModulesPure();
    if (pure && mode != VMRUN_INTERPRET && mode != VMRUN_COMPILE)
        mode = VMRUN_COMPILE;
    // The last argument repeats the limit, so the final choice also knows whether a native module
    // is allowed.
    return VM_ChooseRunMode(slot, mode, !pure);
}

// Runs the module's stop entry, frees it and clears the caller's pointer. Returns true only to the
// pass that freed it, so follow-up work tied to the module is not done twice.
bool CL_ModStop(vmSlot_t **module, bool *stopping, int stopEntry) {
    // A drop inside the stop entry stops the module again from the error path: that nested pass frees
    // it without entering it a second time.
    if (!*stopping) {
        // Clears the flag in a destructor, so it is reset even if an error leaves VM_Call by
        // unwinding; otherwise a later module would be freed without its stop entry.
        struct stopGuard_t {
            bool *flag;
            explicit stopGuard_t(bool *f) : flag(f) { *flag = true; }
            ~stopGuard_t() { *flag = false; }
        } guard(stopping);
        VM_Call(*module, 0, stopEntry);
    }
    // Tested after the stop entry, because a nested pass may already have freed the module and
    // cleared the pointer.
    if (!*module)
        return false;
    VM_Free(*module);
    *module = nullptr;
    return true;
}
