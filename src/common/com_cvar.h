// The console-variable store: records, flags, validation, latching, change
// groups, the module mirrors, and the cvar commands' entry points.
#pragma once

#include "vt_types.h"

enum : uint32_t {
    CVAR_ARCHIVE = 0x1,          // written to the configuration file ("seta")
    CVAR_TO_USERINFO = 0x2,      // part of the user info string
    CVAR_TO_SERVERINFO = 0x4,    // part of the server info string
    CVAR_TO_SYSTEMINFO = 0x8,    // part of the system info string
    CVAR_WRITE_PROTECTED = 0x10, // only forced sets change it
    CVAR_ON_RESTART = 0x20,      // unforced sets wait in the latched value
    CVAR_ROM = 0x40,             // read-only for users
    CVAR_MADE_BY_USER = 0x80,    // created by a set of an unknown name
    CVAR_TRANSIENT = 0x100,      // a registration mark no rule reads
    CVAR_CHEAT_PROTECTED = 0x200,
    CVAR_KEEP_ON_RESTART = 0x400,
    CVAR_MADE_BY_SERVER = 0x800,
    CVAR_MADE_BY_VM = 0x1000,
    CVAR_NO_VM_CHANGE = 0x2000,
    CVAR_SAVE_IF_CHANGED = 0x4000, // with CVAR_ARCHIVE: written only when not the default
    CVAR_HIDDEN_FROM_VM = 0x8000,
    CVAR_DEV_MODE_ONLY = 0x10000,
    CVAR_NO_COMPLETION = 0x20000,
    // A password: registering with it adds CVAR_HIDDEN_FROM_VM and
    // CVAR_NO_VM_CHANGE, and listings show the value masked.
    CVAR_SECRET = 0x40000,
    CVAR_QUERY_MODIFIED = 0x40000000, // only in Cvar_FlagsOf results
    CVAR_QUERY_MISSING = 0x80000000,  // only in Cvar_FlagsOf results
};

// Flags a module may not ask for when it registers a cvar.
constexpr uint32_t CVAR_VM_FORBIDDEN_FLAGS = CVAR_MADE_BY_USER | CVAR_MADE_BY_SERVER | CVAR_NO_VM_CHANGE |
                                             CVAR_HIDDEN_FROM_VM | CVAR_SECRET | CVAR_QUERY_MODIFIED |
                                             CVAR_QUERY_MISSING;

enum cvarCheck_t : int {
    CVAR_CHECK_NONE = 0,
    CVAR_CHECK_FLOAT = 1,
    CVAR_CHECK_INTEGER = 2,
    CVAR_CHECK_DIRNAME = 3,
};

constexpr int CVAR_SLOT_COUNT = 2048;
constexpr int CVAR_HASH_SIZE = 256;
constexpr int CVAR_GROUP_COUNT = 3;
constexpr int CVAR_NAME_MAX = 1022; // longest valid name
// Cvars a server's system info may create on a client, all servers of the run together (real servers name
// a few dozen settings); the rest of the slots stay for the engine and its modules.
constexpr int CVAR_SERVER_MADE_MAX = 256;

struct cvarEntry_t {
    char *name;        // as first registered; null marks a free slot
    char *string;      // current value
    char *resetString; // the default
    char *latched;     // pending value for the next registration, or null
    uint32_t flags;
    int modified;          // set on every change; cleared by its readers
    int modificationCount; // 1 at creation, +1 per change; mirrors compare it
    float value;           // finite reading of string (NaN and infinities: 0)
    int integer;           // base-10 reading of string, clamped to int
    int validate;          // cvarCheck_t
    char *mins;            // bounds of types 1 and 2, or null
    char *maxs;
    char *description;
    cvarEntry_t *next, *prev;         // list of all cvars
    cvarEntry_t *hashNext, *hashPrev; // chain of one bucket
    int hashIndex;                    // 0..CVAR_HASH_SIZE-1
    int group;                        // change group 0..2
    int madeBy;                       // the module slot whose life created it, or -1
    uint32_t madeSerial;              // creations before it since start-up
};

// A module's copy of one cvar, in module memory.
//
//   0        4        8       12       16                 272
//   +--------+--------+-------+--------+------ ... -------+
//   | handle | modCnt | value | integer| string[256]      |
//   +--------+--------+-------+--------+------ ... -------+
struct vmCvarMirror_t {
    int32_t handle;            // slot index
    int32_t modificationCount; // -1 right after registration
    float value;
    int32_t integer;
    char string[MAX_CVAR_VALUE_STRING];
};
static_assert(sizeof(vmCvarMirror_t) == 272);
static_assert(offsetof(vmCvarMirror_t, modificationCount) == 4 && offsetof(vmCvarMirror_t, value) == 8 &&
              offsetof(vmCvarMirror_t, integer) == 12 && offsetof(vmCvarMirror_t, string) == 16);

// Every created, changed or deleted cvar ORs its flags in; readers clear the
// bits they watch.
extern uint32_t cvarChangedFlags;

// -- kept references -------------------------------------------------------------
// Hot paths keep the record of a cvar they did not register themselves. The
// store's generation changes whenever a record may have gone (a deletion or a
// restart of the store), so a kept record is trusted while the generation
// holds; a name that is not a cvar yet is looked up again on every use.
extern uint32_t cvarGeneration;
struct cvarRef_t {
    const char *name;
    cvarEntry_t *var = nullptr;
    uint32_t generation = 0;
};
cvarEntry_t *Cvar_RefLookup(cvarRef_t *ref);
inline cvarEntry_t *Cvar_Ref(cvarRef_t *ref) {
    return ref->var && ref->generation == cvarGeneration ? ref->var : Cvar_RefLookup(ref);
}
inline int Cvar_RefInt(cvarRef_t *ref) {
    cvarEntry_t *v = Cvar_Ref(ref);
    return v ? v->integer : 0;
}

// -- store -------------------------------------------------------------------------
void Cvar_Startup();
cvarEntry_t *Cvar_Get(const char *name, const char *defaultValue, uint32_t flags);
// The one setter; a null value means the default.
cvarEntry_t *Cvar_Store(const char *name, const char *value, bool force);
cvarEntry_t *Cvar_Assign(const char *name, const char *value);
cvarEntry_t *Cvar_AssignAsUser(const char *name, const char *value);
cvarEntry_t *Cvar_AssignInt(const char *name, int value);
cvarEntry_t *Cvar_AssignFloat(const char *name, float value);
// On behalf of a module or of server data: refuses protected cvars. A new name is the module's.
void Cvar_AssignSafe(const char *name, const char *value);
// The server's system info setting a cvar the user made: set as Cvar_AssignSafe does and marked as the
// server's (its text no longer runs as the user's), the user's own value kept as its default, which is
// what the configuration saves, until the user sets it again or code registers it.
void Cvar_AssignUsersForServer(const char *name, const char *value);
void Cvar_AssignFloatSafe(const char *name, float value);
// A client module's set and reset calls: also refuses what Cvar_ModuleMayChange refuses, and a value that a
// module may not leave behind (Cmd_ModuleLeaveRefusal) in a cvar no subsystem registered.
void Cvar_AssignForModule(const char *name, const char *value);
void Cvar_RestoreDefaultForModule(const char *name);
cvarEntry_t *Cvar_RestoreDefault(const char *name);
cvarEntry_t *Cvar_RestoreDefaultForced(const char *name);
cvarEntry_t *Cvar_Find(const char *name);
// Whether a server's system info may change an existing cvar with these flags on a client.
bool Cvar_ServerMaySet(const char *name, uint32_t flags);
// The cvars whose text the engine runs as commands ("nextdemo", "nextmap", "activeAction", "cl_reconnectArgs"
// and the "cl_mapConfig_" family): no server or module may create or set one.
bool Cvar_RunsAsCommands(const char *name);
// What a client module may change, by its cvar calls and by its command text: not the cvars that run as
// commands, nor the engine's protections (the module, file-system, download, purity, renderer-library, relay
// and remote-console settings, and every cvar modules may not change or see).
bool Cvar_ModuleMayChange(const char *name);
// A cvar that an engine subsystem registered: not one the player, a server or a module made.
bool Cvar_IsEngineSetting(const char *name);
float Cvar_FloatValue(const char *name);
int Cvar_IntValue(const char *name);
const char *Cvar_StringValue(const char *name);
void Cvar_StringToBuffer(const char *name, char *buffer, int size);
void Cvar_StringToBufferMasked(const char *name, char *buffer, int size, uint32_t mask);
uint32_t Cvar_FlagsOf(const char *name);
bool Cvar_SetModifiedFlag(const char *name, int modified);
void Cvar_ResetCheatVars();
void Cvar_SetRange(cvarEntry_t *var, const char *mins, const char *maxs, int type);
void Cvar_SetHelp(cvarEntry_t *var, const char *text);
void Cvar_SetGroupIndex(cvarEntry_t *var, int group);

// One row of a subsystem's table of its cvars, registered in order by
// Cvar_RegisterTable. Rows may stop after the flags.
struct cvarDef_t {
    const char *name;
    const char *value;
    uint32_t flags;
    const char *mins = nullptr, *maxs = nullptr; // a range check when either is given; "" leaves a side open
    int group = 0;                               // Cvar_SetGroupIndex when non-zero
    const char *help = nullptr;
    cvarEntry_t **store = nullptr;               // receives the entry
    int check = CVAR_CHECK_INTEGER;              // the kind of the range check
};
void Cvar_RegisterTable(const cvarDef_t *defs, int count);
template <int N> void Cvar_RegisterTable(const cvarDef_t (&defs)[N]) { Cvar_RegisterTable(defs, N); }
int Cvar_GroupChanged(int group);
void Cvar_ClearGroup(int group, bool clearModified);
cvarEntry_t *Cvar_Delete(cvarEntry_t *var);
void Cvar_Sort();
void Cvar_VisitNames(void (*callback)(const char *name));
bool Cvar_NameIsValid(const char *name);
const char *Cvar_CheckValue(cvarEntry_t *var, const char *value, bool warn);
// Formats a float as the store writes it: whole numbers without decimals.
void Cvar_FormatFloat(char *buffer, int size, float value);
// The text listings show for a value: masked for secrets.
const char *Cvar_ShownValue(const cvarEntry_t *var, const char *text);

// -- walking the store -----------------------------------------------------------------
cvarEntry_t *Cvar_ListHead();
int Cvar_IndexCount(); // slots ever used: the high-water mark
void Cvar_SortIfPending();

// -- modules ---------------------------------------------------------------------------
void Cvar_RegisterForVm(vmCvarMirror_t *mirror, const char *name, const char *defaultValue, uint32_t flags,
                        uint32_t hiddenMask);
// A client module's registration: Cvar_RegisterForVm, but a name it may not change is not made or merged.
void Cvar_RegisterForModule(vmCvarMirror_t *mirror, const char *name, const char *defaultValue, uint32_t flags,
                            uint32_t hiddenMask);
void Cvar_Update(vmCvarMirror_t *mirror, uint32_t hiddenMask);

// What modules make. One module's life (from its creation to its release) may create CVAR_MODULE_MADE_MAX
// cvars, by its calls and by its command text, and never the last CVAR_SLOTS_RESERVED free slots, which stay
// for the engine and the servers' system info (the player's new cvars stop there too, with a line instead of
// an error). A module past its budget ends with a drop error that names it, its further creations are refused,
// and when it is released every cvar it made goes with it, so nothing of the flood is saved.
constexpr int CVAR_MODULE_MADE_MAX = 1024;
constexpr int CVAR_SLOTS_RESERVED = 512;
void Cvar_ModuleStarted(int slot, const char *name);
void Cvar_ModuleEnded(int slot);
// The module whose call runs now, for what it creates (-1 for none); returns the one before.
int Cvar_SetCallingModule(int slot);

// -- commands, configuration lines, info strings --------------------------------------
void Cvar_AddCommands();
// Completes a cvar name as the second word ("set", "reset", "vstr" ...).
void Cvar_CompleteArgument(const char *args, int argNum);
void Cvar_PrintEntry(const cvarEntry_t *var);
// Shows or sets a cvar named by the current command line's first token.
bool Cvar_RunCommand();
void Cvar_ResetAll(bool deleteModuleCvars);
const char *Cvar_InfoText(uint32_t mask, bool *truncated);
const char *Cvar_InfoTextBig(uint32_t mask, bool *truncated);
void Cvar_InfoTextToBuffer(uint32_t mask, char *buffer, int size);
const char *Cvar_ReadOperand(int argIndex, int *outInt, float *outFloat);
