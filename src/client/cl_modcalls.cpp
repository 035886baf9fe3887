// The services the client game and the user interface both call. Each takes the module's slot, so the
// argument checks name the right host, and the call's argument words; the numbers stay the dispatchers'.
#include "client/cl_local.h"

#include "botlib/botlib_public.h"
#include "server/sv_public.h"
#include "vm/vm_public.h"
#include "vt_cgameabi.h"
#include "vt_uiabi.h"

#include <cstring>
#include <ctime>

namespace {
// Records the renderer and the module share and the engine passes through: their layout is the
// renderer's, so only their first word is known to be there.
constexpr int OPAQUE_RECORD = 4;
constexpr int POLY_VERTEX_BYTES = 24; // position, texture coordinates, colour
constexpr int PRECOMP_TOKEN_BYTES = 1040;
constexpr int PRECOMP_NAME_BYTES = MAX_STRING_CHARS;

static_assert(sizeof(cls.rendererConfig) == CGAME_RENDERER_CONFIG_BYTES);
static_assert(sizeof(cls.rendererConfig) == UI_RENDERER_CONFIG_BYTES);
} // namespace

char *CL_ModTextBuffer(int slot, int64_t address, int size) {
    if (size <= 0)
        return nullptr;
    VM_ArgRange(slot, address, size);
    return (char *)VM_ArgPointer(slot, address);
}

void *CL_ModBytes(int slot, int64_t address, int64_t bytes) {
    if (!address)
        return nullptr;
    VM_ArgRange(slot, address, bytes);
    return VM_ArgPointer(slot, address);
}

// -- printing, cvars and arguments -----------------------------------------------------------

void CL_ModPrint(int slot, const int64_t *a) {
    if (const char *text = VM_ArgText(slot, a[1]))
        Com_Print("%s", text);
}

void CL_ModError(int slot, const int64_t *a) {
    const char *text = VM_ArgText(slot, a[1]);
    Com_RaiseError(ERROR_DROP, "%s", text ? text : "");
}

void CL_ModCvarRegister(int slot, const int64_t *a, uint32_t hidden) {
    const char *name = VM_ArgText(slot, a[2]);
    auto *mirror = (vmCvarMirror_t *)VM_ArgRecord(slot, a[1], sizeof(vmCvarMirror_t));
    if (name)
        Cvar_RegisterForVm(mirror, name, VM_ArgText(slot, a[3]), (uint32_t)VM_ArgInt(a, 4), hidden);
}

void CL_ModCvarUpdate(int slot, const int64_t *a, uint32_t hidden) {
    if (auto *mirror = (vmCvarMirror_t *)VM_ArgRecord(slot, a[1], sizeof(vmCvarMirror_t)))
        Cvar_Update(mirror, hidden);
}

void CL_ModCvarSet(int slot, const int64_t *a) {
    if (const char *name = VM_ArgText(slot, a[1]))
        Cvar_AssignSafe(name, VM_ArgText(slot, a[2]));
}

void CL_ModCvarString(int slot, const int64_t *a) {
    int size = VM_ArgInt(a, 3);
    char *buffer = CL_ModTextBuffer(slot, a[2], size);
    const char *name = VM_ArgText(slot, a[1]);
    if (buffer)
        Cvar_StringToBufferMasked(name ? name : "", buffer, size, CVAR_HIDDEN_FROM_VM);
}

void CL_ModArgv(int slot, const int64_t *a) {
    int size = VM_ArgInt(a, 3);
    if (char *buffer = CL_ModTextBuffer(slot, a[2], size))
        Cmd_CopyArg(VM_ArgInt(a, 1), buffer, size);
}

// -- files, under the module's owner tag -----------------------------------------------------

int64_t CL_ModFsOpen(int slot, const int64_t *a, int owner) {
    const char *path = VM_ArgText(slot, a[1]);
    if (!path)
        return 0;
    return FS_ModuleOpen(path, (fsHandle_t *)VM_ArgRecord(slot, a[2], sizeof(fsHandle_t)), VM_ArgInt(a, 3),
                         owner);
}

void CL_ModFsReadWrite(int slot, const int64_t *a, int owner, bool write) {
    int length = VM_ArgInt(a, 2);
    VM_ArgRange(slot, a[1], length);
    if (!a[1] || length <= 0)
        return;
    if (write)
        FS_ModuleWrite(VM_ArgPointer(slot, a[1]), length, VM_ArgInt(a, 3), owner);
    else
        FS_ModuleRead(VM_ArgPointer(slot, a[1]), length, VM_ArgInt(a, 3), owner);
}

void CL_ModFsClose(const int64_t *a, int owner) { FS_ModuleClose(VM_ArgInt(a, 1), owner); }

int64_t CL_ModFsSeek(const int64_t *a, int owner) {
    return FS_ModuleSeek(VM_ArgInt(a, 1), VM_ArgInt(a, 2), VM_ArgInt(a, 3), owner);
}

// -- the renderer ----------------------------------------------------------------------------

int64_t CL_ModNamedHandle(int slot, const int64_t *a, int (*call)(const char *)) {
    const char *name = VM_ArgText(slot, a[1]);
    return name && call ? call(name) : 0;
}

void CL_ModAddEntity(int slot, const int64_t *a, bool second) {
    if (const void *entity = CL_ModBytes(slot, a[1], OPAQUE_RECORD); entity && re.addEntity)
        re.addEntity(entity, second);
}

void CL_ModAddPolygons(int slot, const int64_t *a, int polygons) {
    int vertices = VM_ArgInt(a, 2);
    if (vertices <= 0 || polygons <= 0)
        return;
    const void *data = CL_ModBytes(slot, a[3], (int64_t)vertices * polygons * POLY_VERTEX_BYTES);
    if (data && re.addPolygons)
        re.addPolygons(VM_ArgInt(a, 1), vertices, data, polygons);
}

void CL_ModPointLight(int slot, const int64_t *a, void (*call)(const float *, float, float, float, float)) {
    const float *point = VM_ArgVector(slot, a[1]);
    if (point && call)
        call(point, VM_ArgFloat(a, 2), VM_ArgFloat(a, 3), VM_ArgFloat(a, 4), VM_ArgFloat(a, 5));
}

void CL_ModLinearLight(int slot, const int64_t *a) {
    const float *start = VM_ArgVector(slot, a[1]), *end = VM_ArgVector(slot, a[2]);
    if (start && end && re.addLinearLight)
        re.addLinearLight(start, end, VM_ArgFloat(a, 3), VM_ArgFloat(a, 4), VM_ArgFloat(a, 5), VM_ArgFloat(a, 6));
}

void CL_ModDrawScene(int slot, const int64_t *a, void (*before)()) {
    if (const void *scene = CL_ModBytes(slot, a[1], OPAQUE_RECORD); scene && re.sceneDraw) {
        if (before)
            before();
        re.sceneDraw(scene);
    }
}

void CL_ModColour(int slot, const int64_t *a) {
    const float *rgba = (const float *)VM_ArgRecord(slot, a[1], sizeof(float4_t));
    if (re.drawColour)
        re.drawColour(rgba);
}

void CL_ModStretched(const int64_t *a) {
    if (re.drawStretched)
        re.drawStretched(VM_ArgFloat(a, 1), VM_ArgFloat(a, 2), VM_ArgFloat(a, 3), VM_ArgFloat(a, 4),
                         VM_ArgFloat(a, 5), VM_ArgFloat(a, 6), VM_ArgFloat(a, 7), VM_ArgFloat(a, 8), VM_ArgInt(a, 9));
}

int64_t CL_ModModelA(int slot, const int64_t *a) {
    void *out = CL_ModBytes(slot, a[1], OPAQUE_RECORD);
    const char *name = VM_ArgText(slot, a[6]);
    if (!out || !re.modelQueryA)
        return 0;
    return re.modelQueryA(out, VM_ArgInt(a, 2), VM_ArgInt(a, 3), VM_ArgInt(a, 4), VM_ArgFloat(a, 5),
                          name ? name : "");
}

void CL_ModModelB(int slot, const int64_t *a) {
    auto *mins = (float *)VM_ArgVector(slot, a[2]), *maxs = (float *)VM_ArgVector(slot, a[3]);
    if (mins && maxs && re.modelQueryB)
        re.modelQueryB(VM_ArgInt(a, 1), mins, maxs);
}

void CL_ModNamedRecord(int slot, const int64_t *a) {
    const char *name = VM_ArgText(slot, a[1]);
    void *out = CL_ModBytes(slot, a[3], OPAQUE_RECORD);
    if (name && out && re.namedRecordQuery)
        re.namedRecordQuery(name, VM_ArgInt(a, 2), out);
}

void CL_ModThreeNames(int slot, const int64_t *a) {
    const char *x = VM_ArgText(slot, a[1]), *y = VM_ArgText(slot, a[2]), *z = VM_ArgText(slot, a[3]);
    if (x && y && z && re.threeNames)
        re.threeNames(x, y, z);
}

void CL_ModRendererConfig(int slot, const int64_t *a, const rendererConfig_t *record) {
    if (void *out = VM_ArgRecord(slot, a[1], sizeof(*record)))
        memcpy(out, record, sizeof(*record));
}

// -- keys, cinematics, the precompiler, time -------------------------------------------------

void CL_ModSetCatcher(const int64_t *a) {
    // The console's bit is the engine's, whatever the module asks.
    Key_SetCatcherMask(VM_ArgInt(a, 1) | (Key_CatcherMask() & INPUT_TO_CONSOLE));
}

int64_t CL_ModCinPlay(int slot, const int64_t *a) {
    const char *name = VM_ArgText(slot, a[1]);
    return name ? CIN_PlayCinematic(name, VM_ArgInt(a, 2), VM_ArgInt(a, 3), VM_ArgInt(a, 4), VM_ArgInt(a, 5),
                                    VM_ArgInt(a, 6))
                : -1;
}

void CL_ModCinPlace(const int64_t *a) {
    CIN_PlaceHandle(VM_ArgInt(a, 1), VM_ArgInt(a, 2), VM_ArgInt(a, 3), VM_ArgInt(a, 4), VM_ArgInt(a, 5));
}

int64_t CL_ModPrecomp(int slot, clPrecompCall_t call, const int64_t *a) {
    botLibExportTable_t *bl = sv_botExports;
    switch (call) {
    case CL_PRECOMP_DEFINE: {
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
    void *name = CL_ModBytes(slot, a[2], PRECOMP_NAME_BYTES);
    void *line = VM_ArgRecord(slot, a[3], 4);
    return bl && bl->Precomp_HandleFileLine && name && line ? bl->Precomp_HandleFileLine(VM_ArgInt(a, 1), name, line)
                                                            : 0;
}

int32_t CL_ModRealTime(int slot, int64_t address) {
    auto *out = (int32_t *)VM_ArgRecord(slot, address, CGAME_TIME_WORDS * 4);
    struct tm t {};
    int32_t seconds = Com_LocalTime(&t);
    if (out) {
        const int32_t fields[CGAME_TIME_WORDS] = {t.tm_sec,  t.tm_min,  t.tm_hour, t.tm_mday, t.tm_mon,
                                                  t.tm_year, t.tm_wday, t.tm_yday, t.tm_isdst};
        memcpy(out, fields, sizeof(fields));
    }
    return seconds;
}

// -- the hosts' shared steps -----------------------------------------------------------------

int CL_ModRunMode(int slot, const char *cvarName) {
    int mode = Cvar_IntValue(cvarName);
    // A pure server never gets a native module.
    if (pureServer && mode != VMRUN_INTERPRET && mode != VMRUN_COMPILE)
        mode = VMRUN_COMPILE;
    return VM_ChooseRunMode(slot, mode, !pureServer);
}

bool CL_ModStop(vmSlot_t **module, bool *stopping, int stopEntry) {
    // A drop inside the stop entry stops the module again from the error path: that nested pass frees
    // it without entering it a second time.
    if (!*stopping) {
        struct stopGuard_t {
            bool *flag;
            explicit stopGuard_t(bool *f) : flag(f) { *flag = true; }
            ~stopGuard_t() { *flag = false; }
        } guard(stopping);
        VM_Call(*module, 0, stopEntry);
    }
    if (!*module)
        return false;
    VM_Free(*module);
    *module = nullptr;
    return true;
}
