// Console variables (first cut; replaced by the full store and its rules).
#include "common.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

uint32_t cvarChangedFlags;
static cvarEntry_t cvarSlots[CVAR_SLOT_COUNT];
static cvarEntry_t *cvarList;

static void Cvar_Reread(cvarEntry_t *v) {
    float f = strtof(v->string, nullptr);
    v->value = std::isfinite(f) ? f : 0.0f;
    v->integer = (int)strtol(v->string, nullptr, 10);
}

static void Cvar_SetString(cvarEntry_t *v, const char *value) {
    if (v->string && !strcmp(v->string, value))
        return;
    if (v->string)
        Z_Free(v->string);
    v->string = Z_CloneString(value);
    v->modified = 1;
    v->modificationCount++;
    cvarChangedFlags |= v->flags;
    Cvar_Reread(v);
}

static const char *Cvar_Clamp(cvarEntry_t *v, const char *value) {
    if (v->validate != CVAR_CHECK_INTEGER && v->validate != CVAR_CHECK_FLOAT)
        return value;
    double d = strtod(value, nullptr);
    if (v->mins && d < strtod(v->mins, nullptr))
        return v->mins;
    if (v->maxs && d > strtod(v->maxs, nullptr))
        return v->maxs;
    if (v->validate == CVAR_CHECK_INTEGER)
        return Com_FormatTemp("%i", (int)strtol(value, nullptr, 10));
    return value;
}

cvarEntry_t *Cvar_Find(const char *name) {
    if (!name)
        return nullptr;
    for (cvarEntry_t *v = cvarList; v; v = v->next)
        if (!V_strcmpi(v->name, name))
            return v;
    return nullptr;
}

cvarEntry_t *Cvar_Get(const char *name, const char *defaultValue, uint32_t flags) {
    if (!name || !defaultValue)
        Com_RaiseError(ERROR_FATAL, "Cvar_Get: NULL parameter");
    cvarEntry_t *v = Cvar_Find(name);
    if (v) {
        if ((v->flags & CVAR_MADE_BY_USER) && !(flags & CVAR_MADE_BY_USER)) {
            v->flags &= ~CVAR_MADE_BY_USER;
            Z_Free(v->resetString);
            v->resetString = Z_CloneString(defaultValue);
        }
        v->flags |= flags;
        if (v->latched) {
            char *l = v->latched;
            v->latched = nullptr;
            Cvar_SetString(v, l);
            Z_Free(l);
        }
        cvarChangedFlags |= flags;
        return v;
    }
    int slot = 0;
    while (slot < CVAR_SLOT_COUNT && cvarSlots[slot].name)
        slot++;
    if (slot == CVAR_SLOT_COUNT)
        Com_RaiseError(ERROR_FATAL, "Cvar_Get: Too many cvars, cannot create a new one!");
    v = &cvarSlots[slot];
    v->name = Z_CloneString(name);
    v->string = Z_CloneString(defaultValue);
    v->resetString = Z_CloneString(defaultValue);
    v->flags = flags;
    v->modified = 1;
    v->modificationCount = 1;
    Cvar_Reread(v);
    v->next = cvarList;
    if (cvarList)
        cvarList->prev = v;
    cvarList = v;
    cvarChangedFlags |= flags;
    return v;
}

cvarEntry_t *Cvar_Store(const char *name, const char *value, bool force) {
    cvarEntry_t *v = Cvar_Find(name);
    if (!v) {
        if (!value)
            return nullptr;
        return Cvar_Get(name, value, force ? 0u : (uint32_t)CVAR_MADE_BY_USER);
    }
    if (!value)
        value = v->resetString;
    if (!force) {
        if (v->flags & CVAR_ROM) {
            Com_Print("%s is read only.\n", v->name);
            return v;
        }
        if (v->flags & CVAR_WRITE_PROTECTED) {
            Com_Print("%s is write protected.\n", v->name);
            return v;
        }
    }
    value = Cvar_Clamp(v, value);
    if (!force && (v->flags & CVAR_ON_RESTART) && strcmp(v->string, value)) {
        if (v->latched)
            Z_Free(v->latched);
        v->latched = Z_CloneString(value);
        v->modified = 1;
        v->modificationCount++;
        Com_Print("%s will be changed upon restarting.\n", v->name);
        return v;
    }
    if (force && v->latched) {
        Z_Free(v->latched);
        v->latched = nullptr;
    }
    Cvar_SetString(v, value);
    return v;
}

cvarEntry_t *Cvar_Assign(const char *name, const char *value) { return Cvar_Store(name, value, true); }
cvarEntry_t *Cvar_AssignAsUser(const char *name, const char *value) { return Cvar_Store(name, value, false); }
cvarEntry_t *Cvar_AssignInt(const char *name, int value) { return Cvar_Assign(name, Com_FormatTemp("%i", value)); }
cvarEntry_t *Cvar_AssignFloat(const char *name, float value) {
    if (value == (int)value)
        return Cvar_Assign(name, Com_FormatTemp("%i", (int)value));
    return Cvar_Assign(name, Com_FormatTemp("%f", value));
}

float Cvar_FloatValue(const char *name) {
    cvarEntry_t *v = Cvar_Find(name);
    return v ? v->value : 0.0f;
}
int Cvar_IntValue(const char *name) {
    cvarEntry_t *v = Cvar_Find(name);
    return v ? v->integer : 0;
}
const char *Cvar_StringValue(const char *name) {
    cvarEntry_t *v = Cvar_Find(name);
    return v ? v->string : "";
}
void Cvar_StringToBuffer(const char *name, char *buffer, int size) { V_strncpyz(buffer, Cvar_StringValue(name), size); }
uint32_t Cvar_FlagsOf(const char *name) {
    cvarEntry_t *v = Cvar_Find(name);
    if (!v)
        return CVAR_QUERY_MISSING;
    return v->flags | (v->modified ? (uint32_t)CVAR_QUERY_MODIFIED : 0u);
}

void Cvar_SetRange(cvarEntry_t *v, const char *mins, const char *maxs, int type) {
    if (v->mins)
        Z_Free(v->mins);
    if (v->maxs)
        Z_Free(v->maxs);
    v->mins = mins ? Z_CloneString(mins) : nullptr;
    v->maxs = maxs ? Z_CloneString(maxs) : nullptr;
    v->validate = type;
    Cvar_SetString(v, Cvar_Clamp(v, v->string));
}

void Cvar_SetHelp(cvarEntry_t *v, const char *text) {
    if (!v || !text || !text[0])
        return;
    if (v->description)
        Z_Free(v->description);
    v->description = Z_CloneString(text);
}

bool Cvar_RunCommand() {
    cvarEntry_t *v = Cvar_Find(Cmd_ArgAt(0));
    if (!v)
        return false;
    if (Cmd_ArgCount() == 1) {
        Com_Print("\"%s\" is:\"%s^7\" default:\"%s^7\"\n", v->name, v->string, v->resetString);
        return true;
    }
    Cvar_AssignAsUser(v->name, Cmd_JoinArgs(1));
    return true;
}

static void Cvar_Set_f() {
    if (Cmd_ArgCount() < 3) {
        Com_Print("usage: %s <variable> <value>\n", Cmd_ArgAt(0));
        return;
    }
    cvarEntry_t *v = Cvar_AssignAsUser(Cmd_ArgAt(1), Cmd_JoinArgs(2));
    if (v && !V_strcmpi(Cmd_ArgAt(0), "seta"))
        v->flags |= CVAR_ARCHIVE;
}

void Cvar_Startup() {
    Cvar_Get("sv_cheats", "1", CVAR_ROM | CVAR_TO_SYSTEMINFO);
    Cmd_AddCommand("set", Cvar_Set_f);
    Cmd_AddCommand("seta", Cvar_Set_f);
}
