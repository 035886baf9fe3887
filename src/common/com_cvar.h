// The console-variable store.
#pragma once

#include "vt_types.h"

enum : uint32_t {
    CVAR_ARCHIVE = 0x1,
    CVAR_TO_USERINFO = 0x2,
    CVAR_TO_SERVERINFO = 0x4,
    CVAR_TO_SYSTEMINFO = 0x8,
    CVAR_WRITE_PROTECTED = 0x10,
    CVAR_ON_RESTART = 0x20,
    CVAR_ROM = 0x40,
    CVAR_MADE_BY_USER = 0x80,
    CVAR_TRANSIENT = 0x100,
    CVAR_CHEAT_PROTECTED = 0x200,
    CVAR_KEEP_ON_RESTART = 0x400,
    CVAR_MADE_BY_SERVER = 0x800,
    CVAR_MADE_BY_VM = 0x1000,
    CVAR_NO_VM_CHANGE = 0x2000,
    CVAR_SAVE_IF_CHANGED = 0x4000,
    CVAR_HIDDEN_FROM_VM = 0x8000,
    CVAR_DEV_MODE_ONLY = 0x10000,
    CVAR_NO_COMPLETION = 0x20000,
    CVAR_QUERY_MODIFIED = 0x40000000,
    CVAR_QUERY_MISSING = 0x80000000,
};

enum cvarCheck_t : int {
    CVAR_CHECK_NONE = 0,
    CVAR_CHECK_FLOAT = 1,
    CVAR_CHECK_INTEGER = 2,
    CVAR_CHECK_DIRNAME = 3,
};

constexpr int CVAR_SLOT_COUNT = 2048;

struct cvarEntry_t {
    char *name;
    char *string;
    char *resetString; // the default
    char *latched;
    uint32_t flags;
    int modified;
    int modificationCount;
    float value;
    int integer;
    int validate;
    char *mins;
    char *maxs;
    char *description;
    cvarEntry_t *next, *prev;
    cvarEntry_t *hashNext, *hashPrev;
    int hashIndex;
    int group;
};

// A module's copy of one cvar, in module memory.
struct vmCvarMirror_t {
    int32_t handle;
    int32_t modificationCount;
    float value;
    int32_t integer;
    char string[MAX_CVAR_VALUE_STRING];
};
static_assert(sizeof(vmCvarMirror_t) == 272);

extern uint32_t cvarChangedFlags;

void Cvar_Startup();
cvarEntry_t *Cvar_Get(const char *name, const char *defaultValue, uint32_t flags);
cvarEntry_t *Cvar_Store(const char *name, const char *value, bool force);
cvarEntry_t *Cvar_Assign(const char *name, const char *value);
cvarEntry_t *Cvar_AssignAsUser(const char *name, const char *value);
cvarEntry_t *Cvar_AssignInt(const char *name, int value);
cvarEntry_t *Cvar_AssignFloat(const char *name, float value);
cvarEntry_t *Cvar_Find(const char *name);
float Cvar_FloatValue(const char *name);
int Cvar_IntValue(const char *name);
const char *Cvar_StringValue(const char *name);
void Cvar_StringToBuffer(const char *name, char *buffer, int size);
uint32_t Cvar_FlagsOf(const char *name);
void Cvar_SetRange(cvarEntry_t *var, const char *mins, const char *maxs, int type);
void Cvar_SetHelp(cvarEntry_t *var, const char *text);
// Shows or sets a cvar named by the current command line's first token.
bool Cvar_RunCommand();
