// The console-variable store: slots, the name hash, the sorted list, the
// creation and merge rules, the one setter with its refusals and latching,
// validation, change groups, and the module side (mirrors, safe sets).
#include "common.h"

#include "filesystem/fs_public.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Keeps named text values in a fixed array of slots, each live one also linked into a list and a
// hash chain, with float and integer readings refreshed when the text changes. Registration goes
// through Cvar_Get, which creates a cvar or merges the new default and flags into the existing
// one. Changes go through Cvar_Store, which refuses, latches or replaces, and which raises
// modification counts, group marks and cvarChangedFlags. Requests from modules and servers pass
// further checks before they reach it. Deletion clears a slot for reuse, so a pointer to a cvar
// must not be kept across it.
uint32_t cvarChangedFlags;
// Raised by each deletion and by Cvar_Startup; Cvar_RefLookup stores it beside the pointer, so a
// cached pointer can be told stale.
uint32_t cvarGeneration = 1;

// Zero-initialised: Cvar_Get works before Cvar_Startup.
static struct {
    // -- slots --
    cvarEntry_t slots[CVAR_SLOT_COUNT]; // a cvar's handle is its index
    // Not lowered by a deletion, so a handle below it may name a freed slot; Cvar_Update
    // recognises that by the null string.
    int highWater;                      // one past the highest slot ever used
    // -- order and lookup --
    cvarEntry_t *head;                   // list of live cvars, newest first until sorted
    bool sortPending;                    // set by creation, cleared by Cvar_Sort
    cvarEntry_t *hash[CVAR_HASH_SIZE];   // bucket heads
    int groupChanged[CVAR_GROUP_COUNT];  // a cvar of the group changed
    // -- rule cvars --
    cvarEntry_t *cheats;    // sv_cheats
    cvarEntry_t *developer; // developer
    // -- what modules make --
    int live;              // cvars in use
    uint32_t serial;       // creations since start-up
    int callingModule;     // the module slot whose call runs (Cvar_SetCallingModule) plus one, 0 for none
    int refusedForPlayer;  // the player's new cvars refused for want of slots
    struct {
        const char *name;  // for messages
        uint32_t mark;     // the serial as its life began
        int made;          // cvars its life created
        bool over;         // past its budget: nothing more is made, and what it made goes with it
    } lives[CMD_ORIGIN_MODULES];
} store;

// -- readings ----------------------------------------------------------------------
static float Cvar_ReadFloat(const char *s) { return Com_StringToFiniteFloat(s); }

// Reads the leading digits: "2.7" gives 2, "12abc" gives 12 and "abc" gives 0. Where long is wider
// than int, "3000000000" is held at INT_MAX instead of wrapping.
static int Cvar_ReadInt(const char *s) {
    long n = strtol(s, nullptr, 10);
    return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : (int)n;
}

static void Cvar_Reread(cvarEntry_t *v) {
    v->value = Cvar_ReadFloat(v->string);
    v->integer = Cvar_ReadInt(v->string);
}

// sv_cheats and developer gate some changes; missing counts as 0.
static bool Cvar_RuleOff(cvarEntry_t *rule, const char *name) {
    if (!rule)
        rule = Cvar_Find(name);
    return !rule || rule->integer == 0;
}

// Frees the old text and leaves the field owning a copy of the new one; a null text leaves the
// field null.
static void Cvar_Replace(char **field, const char *text) {
    // Clone first: text may point into the field being replaced.
    char *copy = text ? Z_CloneString(text) : nullptr;
    if (*field)
        Z_Free(*field);
    *field = copy;
}

void Cvar_FormatFloat(char *buffer, int size, float value) {
    if (std::isfinite(value) && value == std::trunc(value)) {
        // The range is tested before the cast, which is undefined for a float that int cannot
        // hold. 3.0 becomes "3", 1e10 becomes "10000000000" and 2.5 becomes "2.500000".
        if (value >= -2147483648.0f && value < 2147483648.0f)
            Com_sprintf(buffer, size, "%i", (int)value);
        else
            Com_sprintf(buffer, size, "%.0f", (double)value);
    } else {
        Com_sprintf(buffer, size, "%f", (double)value);
    }
}

// An empty secret shows as empty, while a set one shows as the same eight stars, so not even its
// length is told.
const char *Cvar_ShownValue(const cvarEntry_t *var, const char *text) {
    if (var && (var->flags & CVAR_SECRET) && text && text[0])
        return "********";
    return text ? text : "";
}

// -- names and lookup --------------------------------------------------------------
bool Cvar_NameIsValid(const char *name) {
    if (!name)
        return false;
    int len = 0;
    for (const char *s = name; *s; s++, len++) {
        unsigned char c = (unsigned char)*s;
        // The range is the printable characters without the blank and "~". A quote or a ';' in a
        // name would break up a command line that carries it.
        if (c < 0x21 || c > 0x7D || c == '"' || c == '%' || c == ';' || c == '\\')
            return false;
        if (len >= CVAR_NAME_MAX)
            return false;
    }
    return true;
}

// Case is folded so that names differing only in case share a chain, as the case-blind compare in
// Cvar_Find needs. The factor grows with the position, so "ab" and "ba" give different sums, 23303
// and 23302.
static int Cvar_Hash(const char *name) {
    uint32_t h = 0;
    for (uint32_t i = 0; name[i]; i++)
        h += comLowerCaseMap[(unsigned char)name[i]] * (119 + i);
    return (int)(h % CVAR_HASH_SIZE);
}

cvarEntry_t *Cvar_Find(const char *name) {
    if (!name)
        return nullptr;
    for (cvarEntry_t *v = store.hash[Cvar_Hash(name)]; v; v = v->hashNext)
        if (!V_strcmpi(v->name, name))
            return v;
    return nullptr;
}

bool Cvar_RunsAsCommands(const char *name) {
    if (!name)
        return false;
    // "reconnect" runs "connect" with the saved arguments.
    for (const char *exact : {"nextdemo", "nextmap", "activeAction", "cl_reconnectArgs"})
        if (!V_strcmpi(name, exact))
            return true;
    // The per-map configurations and their fall-back, "cl_mapConfig_default".
    return !V_strncmpi(name, "cl_mapConfig_", 13);
}

// Settings that keep the player safe from what a server sends: which modules run and how they are watched,
// the game folder and search path, downloads, purity, the renderer library, the network relay (it would see
// every packet) and where the remote console's password goes.
static bool Cvar_GuardedName(const char *name) {
    for (const char *prefix : {"vm_", "fs_", "net_socks"})
        if (!V_strncmpi(name, prefix, strlen(prefix)))
            return true;
    for (const char *exact : {"cl_allowDownload", "cl_mapAutoDownload", "cl_dlURL", "cl_dlDirectory", "cl_dlMaxSize",
                              "cl_dlMinFreeSpace", "sv_pure", "cl_renderer", "rconAddress", "rconPassword"})
        if (!V_strcmpi(name, exact))
            return true;
    return false;
}

// A name no cvar has yet may be changed, since that makes a new cvar; the name tests come first
// because they hold even then.
bool Cvar_ModuleMayChange(const char *name) {
    if (!name || Cvar_RunsAsCommands(name) || Cvar_GuardedName(name))
        return false;
    const cvarEntry_t *v = Cvar_Find(name);
    return !v || !(v->flags & (CVAR_NO_VM_CHANGE | CVAR_HIDDEN_FROM_VM | CVAR_SECRET));
}

// False for a missing cvar as well, so a module's text for a new name is checked like text for a
// user's cvar.
bool Cvar_IsEngineSetting(const char *name) {
    const cvarEntry_t *v = Cvar_Find(name);
    return v && !(v->flags & (CVAR_MADE_BY_USER | CVAR_MADE_BY_SERVER | CVAR_MADE_BY_VM));
}

// The server's own system-info settings, the cvars it created, and the movement settings that prediction
// must share with it. A cvar the user made is not the server's to rewrite, nor one whose text runs as commands.
bool Cvar_ServerMaySet(const char *name, uint32_t flags) {
    if (Cvar_RunsAsCommands(name))
        return false;
    // The name test above wins over the flags: a cvar whose text runs as commands stays closed
    // even when the server made it.
    if (flags & (CVAR_TO_SYSTEMINFO | CVAR_MADE_BY_SERVER))
        return true;
    for (const char *shared : {"g_synchronousClients", "pmove_fixed", "pmove_msec"})
        if (name && !V_strcmpi(name, shared))
            return true;
    return false;
}

static const char *Cvar_CheckedName(const char *name) {
    if (Cvar_NameIsValid(name))
        return name;
    Com_Print("invalid cvar name string: %s\n", name ? name : "");
    return "BADNAME";
}

// -- validation ---------------------------------------------------------------------
static bool Cvar_IsNumeric(const char *s) {
    if (!s[0])
        return false;
    char *end;
    // The whole text must be consumed: "1e3" and "0.5" are numeric, "12abc" is not.
    strtod(s, &end);
    return *end == 0;
}

static bool Cvar_IsIntegral(const char *s) {
    if (*s == '-')
        s++;
    if (!*s)
        return false;
    for (; *s; s++)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

// Returns the text to store, which may be value itself, a text owned by the cvar, or the static
// buffer that a later call overwrites; clone it before changing the cvar or checking again. An
// integer check with minimum "3" turns "2.7" into "2" and then into "3", and reports both steps in
// one warning.
const char *Cvar_CheckValue(cvarEntry_t *var, const char *value, bool warn) {
    static char integral[256];
    if (!value)
        return nullptr;
    if (!var)
        return value;
    char line[MAX_STRING_CHARS + 256];
    line[0] = 0;
    const char *result = value;
    switch (var->validate) {
    case CVAR_CHECK_FLOAT:
    case CVAR_CHECK_INTEGER: {
        if (!Cvar_IsNumeric(value)) {
            result = var->resetString ? var->resetString : value;
            if (warn)
                Com_Print("WARNING: cvar '%s' must be numeric, setting to '%s'\n", var->name, result);
            return result;
        }
        bool madeIntegral = false;
        if (var->validate == CVAR_CHECK_INTEGER && !Cvar_IsIntegral(value)) {
            Com_sprintf(integral, sizeof(integral), "%i", Cvar_ReadInt(value));
            result = integral;
            madeIntegral = true;
            Com_sprintf(line, sizeof(line), "WARNING: cvar '%s' must be integral", var->name);
        }
        const char *bound = nullptr;
        const char *which = nullptr;
        if (var->validate == CVAR_CHECK_INTEGER) {
            int n = Cvar_ReadInt(result);
            if (var->mins && n < Cvar_ReadInt(var->mins))
                bound = var->mins, which = "min";
            else if (var->maxs && n > Cvar_ReadInt(var->maxs))
                bound = var->maxs, which = "max";
        } else {
            float f = Cvar_ReadFloat(result);
            if (var->mins && f < Cvar_ReadFloat(var->mins))
                bound = var->mins, which = "min";
            else if (var->maxs && f > Cvar_ReadFloat(var->maxs))
                bound = var->maxs, which = "max";
        }
        if (bound) {
            result = bound;
            if (!madeIntegral)
                Com_sprintf(line, sizeof(line), "WARNING: cvar '%s'", var->name);
            else
                V_strcat(line, sizeof(line), " and");
            V_strcat(line, sizeof(line), Com_FormatTemp(" is out of range (%s '%s')", which, bound));
        }
        if (warn && line[0])
            Com_Print("%s, setting to '%s'\n", line, result);
        return result;
    }
    case CVAR_CHECK_DIRNAME:
        if (!FS_BadGameDirName(value))
            return value;
        // A bad directory name leaves a good current one in place; only without that does the
        // default take over.
        if (var->string && !FS_BadGameDirName(var->string)) {
            if (warn)
                Com_Print("WARNING: cvar '%s' contains invalid patterns\n", var->name);
            return var->string;
        }
        result = var->resetString ? var->resetString : value;
        if (warn)
            Com_Print("WARNING: cvar '%s' contains invalid patterns, setting to '%s'\n", var->name, result);
        return result;
    default:
        return value;
    }
}

// -- what modules make ------------------------------------------------------------------
// The module a creation is charged to: the one whose call runs, else the one whose text runs.
static int Cvar_Maker() { return store.callingModule ? store.callingModule - 1 : Cmd_OriginModule(); }

static const char *Cvar_ModuleName(int slot) {
    return store.lives[slot].name ? store.lives[slot].name : Cmd_ModuleName(slot);
}

// Whether a module's or the player's creation may take a slot; a module past its budget is ended once.
static bool Cvar_MayCreate(const char *name, int maker, bool byPlayer) {
    // The last CVAR_SLOTS_RESERVED slots are kept for the engine: neither the player nor a module
    // may take them.
    bool roomy = CVAR_SLOT_COUNT - store.live > CVAR_SLOTS_RESERVED;
    if (maker < 0) {
        if (!byPlayer || roomy)
            return true;
        if (store.refusedForPlayer++ < 8)
            Com_Print("^3Too many cvars: \"%s\" was not created\n", name);
        return false;
    }
    auto &life = store.lives[maker];
    if (life.over)
        return false;
    if (roomy && life.made < CVAR_MODULE_MADE_MAX) {
        life.made++;
        return true;
    }
    // Set before the error is raised: further creations then return false at the test above, and
    // Cvar_ModuleEnded knows to remove what this life made.
    life.over = true;
    if (Com_ErrorInProgress())
        return false;
    if (!roomy)
        Com_RaiseError(ERROR_DROP, "%s: no cvar slots are left for modules (\"%.64s\" refused)",
                       Cvar_ModuleName(maker), name);
    Com_RaiseError(ERROR_DROP, "%s: the module made more than %d cvars (\"%.64s\" refused)", Cvar_ModuleName(maker),
                   CVAR_MODULE_MADE_MAX, name);
}

// A new life begins at the current serial, so cvars left from an earlier life in the same slot
// have lower serials and are not counted to it.
void Cvar_ModuleStarted(int slot, const char *name) {
    if (slot < 0 || slot >= CMD_ORIGIN_MODULES)
        return;
    store.lives[slot] = {name, store.serial, 0, false};
}

// Within budget, the module's cvars outlive it and only the count starts again. Past it, the cvars
// with this slot and a serial from mark on are deleted; those the engine has since registered have
// madeBy -1 and stay.
void Cvar_ModuleEnded(int slot) {
    if (slot < 0 || slot >= CMD_ORIGIN_MODULES)
        return;
    auto &life = store.lives[slot];
    if (life.over) {
        int removed = 0;
        for (cvarEntry_t *v = store.head; v;) {
            if (v->madeBy == slot && v->madeSerial >= life.mark) {
                // Cvar_Delete zeroes the slot, so the walk goes on from the successor it returns.
                v = Cvar_Delete(v);
                removed++;
            } else {
                v = v->next;
            }
        }
        Com_Print("%s: the %d cvars the module made were removed\n", Cvar_ModuleName(slot), removed);
    }
    life = {life.name, store.serial, 0, false};
}

// Returns the slot set before, or -1 for none. The caller can pass that back to restore it, since
// an out-of-range slot sets none.
int Cvar_SetCallingModule(int slot) {
    int before = store.callingModule - 1;
    store.callingModule = slot >= 0 && slot < CMD_ORIGIN_MODULES ? slot + 1 : 0;
    return before;
}

// -- creation and merging ---------------------------------------------------------------
// Set while a module's set call creates its cvar.
static bool creatingForModule;

// Returns null when the creation is refused or when slots run out during error handling. The value
// is taken unchecked, since a check is attached only later by Cvar_SetRange.
static cvarEntry_t *Cvar_Create(const char *name, const char *defaultValue, uint32_t flags) {
    // A module's registration and set, and a new name set by a module's text, are the module's; what the
    // engine registers never is, whatever runs.
    bool forModule = (flags & CVAR_MADE_BY_VM) || creatingForModule ||
                     ((flags & CVAR_MADE_BY_USER) && Cmd_OriginModule() >= 0);
    int maker = forModule ? Cvar_Maker() : -1;
    // Engine creations skip this budget check, so they can use the reserved slots and fail only
    // when the array is full.
    if ((maker >= 0 || (flags & CVAR_MADE_BY_USER)) && !Cvar_MayCreate(name, maker, flags & CVAR_MADE_BY_USER))
        return nullptr;
    int slot = 0;
    // The first slot without a name is free. Cvar_Delete zeroes slots, so handles are reused.
    while (slot < CVAR_SLOT_COUNT && store.slots[slot].name)
        slot++;
    if (slot == CVAR_SLOT_COUNT) {
        if (Com_ErrorInProgress())
            return nullptr;
        Com_RaiseError(ERROR_FATAL, "Error: Too many cvars, cannot create a new one!");
    }
    if (slot + 1 > store.highWater)
        store.highWater = slot + 1;
    store.live++;
    cvarEntry_t *v = &store.slots[slot];
    v->madeBy = maker;
    v->madeSerial = store.serial++;
    v->name = Z_CloneString(name);
    v->string = Z_CloneString(defaultValue);
    v->resetString = Z_CloneString(defaultValue);
    v->modified = 1;
    // Mirrors are set to -1 at registration, so a count of 1 makes their first update copy the
    // value.
    v->modificationCount = 1;
    Cvar_Reread(v);
    v->validate = CVAR_CHECK_NONE;
    v->group = 0;
    store.groupChanged[0] = 1;

    v->prev = nullptr;
    v->next = store.head;
    if (store.head)
        store.head->prev = v;
    store.head = v;

    // Kept because deletion frees the name before it needs the bucket.
    v->hashIndex = Cvar_Hash(name);
    v->hashPrev = nullptr;
    v->hashNext = store.hash[v->hashIndex];
    if (v->hashNext)
        v->hashNext->hashPrev = v;
    store.hash[v->hashIndex] = v;

    store.sortPending = true;
    v->flags = flags;
    cvarChangedFlags |= flags;
    return v;
}

// Joins a registration to a cvar that already exists. The ownership marks are settled first, then
// the default, and at the end a text left in latched becomes the current value. That field
// therefore carries both a change waiting for a restart and the values the steps here put there.
static void Cvar_Merge(cvarEntry_t *v, const char *defaultValue, uint32_t flags) {
    // A copy, because the result may be the cvar's own default, which replacing resetString below
    // would free while the text is still needed.
    char *validated = Z_CloneString(Cvar_CheckValue(v, defaultValue, false));
    // Kept as passed: flags loses marks on the way down, and the server branch must know who
    // really registers.
    const uint32_t requested = flags;
    // Registered by the engine now: no module's clean-up may take it.
    if (!(flags & CVAR_MADE_BY_VM))
        v->madeBy = -1;

    // A user's cvar the server held is registered as the user's, with the user's own value.
    if ((v->flags & CVAR_MADE_BY_USER) && (v->flags & CVAR_MADE_BY_SERVER)) {
        v->flags &= ~CVAR_MADE_BY_SERVER;
        // resetString holds the user's value saved by Cvar_AssignUsersForServer. It must be taken
        // here, before the user branch below overwrites it with the new default.
        Cvar_Replace(&v->latched, v->resetString);
    }

    if ((v->flags & CVAR_MADE_BY_VM) && !(flags & CVAR_MADE_BY_VM))
        v->flags &= ~CVAR_MADE_BY_VM;
    // A module that registers a cvar made by neither a module nor the user does not become its
    // maker.
    if ((flags & CVAR_MADE_BY_VM) && !(v->flags & (CVAR_MADE_BY_VM | CVAR_MADE_BY_USER)))
        flags &= ~CVAR_MADE_BY_VM;

    // A cvar the user set before its registration takes the code's default but keeps the user's
    // value. Only a read-only one, or a developer-only one outside developer mode, is put back to
    // the default.
    if (v->flags & CVAR_MADE_BY_USER) {
        v->flags &= ~CVAR_MADE_BY_USER;
        Cvar_Replace(&v->resetString, validated);
        if ((flags & CVAR_ROM) || ((flags & CVAR_DEV_MODE_ONLY) && Cvar_RuleOff(store.developer, "developer")))
            Cvar_Replace(&v->latched, validated);
    }

    if (v->flags & CVAR_MADE_BY_SERVER) {
        if (!(flags & CVAR_MADE_BY_SERVER)) {
            // A server may not leave its value and read-only mark on a setting the engine owns.
            if (!(requested & CVAR_MADE_BY_VM) && Cvar_ServerMaySet(v->name, requested)) {
                v->flags &= ~CVAR_MADE_BY_SERVER;
            } else {
                v->flags &= ~(CVAR_MADE_BY_SERVER | CVAR_ROM);
                Cvar_Replace(&v->resetString, validated);
                Cvar_Replace(&v->latched, validated);
            }
        }
    } else {
        flags &= ~CVAR_MADE_BY_SERVER;
    }

    // Added, not assigned: a cheat protection from an earlier registration survives a later one
    // that lacks it.
    v->flags |= flags;

    if (!v->resetString[0]) {
        Cvar_Replace(&v->resetString, validated);
    } else if (validated[0] && strcmp(v->resetString, validated)) {
        // The default already held wins over a different new one, which only draws a developer
        // message.
        Com_DevPrint("Warning: cvar \"%s\" given initial values: \"%s\" and \"%s\"\n", v->name, v->resetString,
                     validated);
    }
    Z_Free(validated);

    // Detached before the store: with the field still set, Cvar_Store would find the same text
    // already pending on a CVAR_ON_RESTART cvar and return without applying it. With string "1"
    // and latched "2", registering again makes the value "2".
    if (v->latched) {
        char *latched = v->latched;
        v->latched = nullptr;
        Cvar_Store(v->name, latched, true);
        Z_Free(latched);
    }
    cvarChangedFlags |= flags;
}

// Returns null when the creation is refused. An existing cvar is merged, not reset. A secret is
// given both module protections here, so registrations need not repeat them.
cvarEntry_t *Cvar_Get(const char *name, const char *defaultValue, uint32_t flags) {
    if (!name || !defaultValue)
        Com_RaiseError(ERROR_FATAL, "Cvar_Get: NULL parameter");
    name = Cvar_CheckedName(name);
    if (flags & CVAR_SECRET)
        flags |= CVAR_HIDDEN_FROM_VM | CVAR_NO_VM_CHANGE;
    if (cvarEntry_t *v = Cvar_Find(name)) {
        Cvar_Merge(v, defaultValue, flags);
        return v;
    }
    return Cvar_Create(name, defaultValue, flags);
}

// -- setting ------------------------------------------------------------------------------
static void Cvar_MarkChanged(cvarEntry_t *v) {
    v->modificationCount++;
    v->modified = 1;
    store.groupChanged[v->group] = 1;
}

// The current string stays in force while the count and marks already rise; Cvar_Merge applies the
// pending text when the cvar is registered again.
static void Cvar_Latch(cvarEntry_t *v, const char *value) {
    Cvar_Replace(&v->latched, value);
    Com_Print("%s will be changed upon restarting.\n", v->name);
    Cvar_MarkChanged(v);
}

// A null value means the default, and force skips the flag refusals but not the value check.
// Refusals return the cvar as well, so the result does not tell whether the value was taken.
cvarEntry_t *Cvar_Store(const char *name, const char *value, bool force) {
    name = Cvar_CheckedName(name);
    cvarEntry_t *v = Cvar_Find(name);
    if (!v) {
        if (!value)
            return nullptr;
        // An unforced creation is marked as the user's, so a later registration can supply the
        // default and still keep this value.
        return Cvar_Get(name, value, force ? 0u : (uint32_t)CVAR_MADE_BY_USER);
    }
    if (!force) {
        // Tested before the server's mark is lifted below, so a cvar the server holds as read-only
        // stays with it.
        if (v->flags & CVAR_ROM) {
            Com_Print("%s is read only.\n", v->name);
            return v;
        }
        // The user takes back a cvar of theirs that the server held.
        if (v->flags & CVAR_MADE_BY_USER)
            v->flags &= ~CVAR_MADE_BY_SERVER;
        if (v->flags & CVAR_WRITE_PROTECTED) {
            Com_Print("%s is write protected.\n", v->name);
            return v;
        }
        if ((v->flags & CVAR_CHEAT_PROTECTED) && Cvar_RuleOff(store.cheats, "sv_cheats")) {
            Com_Print("%s is cheat protected.\n", v->name);
            return v;
        }
        if ((v->flags & CVAR_DEV_MODE_ONLY) && Cvar_RuleOff(store.developer, "developer")) {
            Com_Print("%s can be set only in developer mode.\n", v->name);
            return v;
        }
    }
    if (!value)
        value = v->resetString;
    value = Cvar_CheckValue(v, value, true);

    // With string "1" and latched "2", setting "1" cancels the pending change, "2" alters nothing
    // and an unforced "3" replaces the pending text.
    if ((v->flags & CVAR_ON_RESTART) && v->latched) {
        if (!strcmp(value, v->string)) {
            Z_Free(v->latched);
            v->latched = nullptr;
            return v;
        }
        if (!strcmp(value, v->latched))
            return v;
        cvarChangedFlags |= v->flags;
        if (!force) {
            Cvar_Latch(v, value);
            return v;
        }
    } else {
        if (!strcmp(value, v->string))
            return v;
        cvarChangedFlags |= v->flags;
        if (!force && (v->flags & CVAR_ON_RESTART)) {
            Cvar_Latch(v, value);
            return v;
        }
    }
    // A forced change discards any pending value. Clone before freeing: the
    // value may be the latched text itself.
    char *copy = Z_CloneString(value);
    if (v->latched) {
        Z_Free(v->latched);
        v->latched = nullptr;
    }
    // The raised count is what Cvar_Update compares to see that a mirror is out of date.
    Cvar_MarkChanged(v);
    Z_Free(v->string);
    v->string = copy;
    Cvar_Reread(v);
    return v;
}

cvarEntry_t *Cvar_Assign(const char *name, const char *value) { return Cvar_Store(name, value, true); }
cvarEntry_t *Cvar_AssignAsUser(const char *name, const char *value) { return Cvar_Store(name, value, false); }

cvarEntry_t *Cvar_AssignInt(const char *name, int value) {
    char text[32];
    Com_sprintf(text, sizeof(text), "%i", value);
    return Cvar_Assign(name, text);
}

cvarEntry_t *Cvar_AssignFloat(const char *name, float value) {
    char text[64];
    Cvar_FormatFloat(text, sizeof(text), value);
    return Cvar_Assign(name, text);
}

// Unforced, so read-only and write-protected cvars keep their value, as do cheat-protected ones
// while cheats are off.
cvarEntry_t *Cvar_RestoreDefault(const char *name) { return Cvar_Store(name, nullptr, false); }
cvarEntry_t *Cvar_RestoreDefaultForced(const char *name) { return Cvar_Store(name, nullptr, true); }

// Values that configuration lines cannot carry: a quote ends the quoted
// value and a line break ends the line, so the rest would run as commands.
static bool Cvar_ValueIsLineSafe(const char *value) {
    for (const char *s = value; *s; s++)
        if (*s == '"' || *s == '\n' || *s == '\r')
            return false;
    return true;
}

static void Cvar_RefuseRestricted(const char *name, const char *value) {
    if (value)
        Com_Print("^3Restricted source tried to set \"%s\" to \"%s\"\n", name ? name : "", value);
    else
        Com_Print("^3Restricted source tried to modify \"%s\"\n", name ? name : "");
}

void Cvar_AssignSafe(const char *name, const char *value) {
    cvarEntry_t *v = Cvar_Find(name);
    // Tested here because the store below is forced and would pass by the flag refusals.
    if (v && (v->flags & (CVAR_NO_VM_CHANGE | CVAR_HIDDEN_FROM_VM))) {
        Cvar_RefuseRestricted(v->name, value);
        return;
    }
    if (value && !Cvar_ValueIsLineSafe(value)) {
        Com_Print("^3Restricted source tried to set \"%s\" to a value holding a quote or a line break\n",
                  name ? name : "");
        return;
    }
    if (!v) {
        // Marks the creation as the module's, since a forced store passes no ownership flag that
        // Cvar_Create could see. The destructor clears the mark on each way out of the block, an
        // exception included.
        struct forModule_t {
            forModule_t() { creatingForModule = true; }
            ~forModule_t() { creatingForModule = false; }
        } forModule;
        Cvar_Store(name, value, true);
        return;
    }
    Cvar_Store(name, value, true);
}

// Lets a server change a user's cvar without losing the user's value: the first change saves it in
// resetString and sets the mark, and later ones find the mark and leave it. With "5" from the
// user, then "7" and "9" from the server, "5" is kept for Cvar_Merge to bring back.
void Cvar_AssignUsersForServer(const char *name, const char *value) {
    cvarEntry_t *v = Cvar_Find(name);
    if (!v || !(v->flags & CVAR_MADE_BY_USER) || !value || !Cvar_ValueIsLineSafe(value)) {
        Cvar_AssignSafe(name, value);
        return;
    }
    if (!(v->flags & CVAR_MADE_BY_SERVER)) {
        // A pending value is the user's latest choice, so it is saved in preference to the current
        // one.
        Cvar_Replace(&v->resetString, v->latched ? v->latched : v->string);
        v->flags |= CVAR_MADE_BY_SERVER;
    }
    Cvar_AssignSafe(name, value);
}

// The text a vstr would run: only what the module's own text could.
static bool Cvar_ModuleMayStore(const char *name, const char *value) {
    if (!Cvar_ModuleMayChange(name)) {
        Cvar_RefuseRestricted(name, value);
        return false;
    }
    // A reset carries no text of the module's, and engine settings are exempt, so neither goes
    // through the line check.
    if (!value || Cvar_IsEngineSetting(name))
        return true;
    if (const char *why = Cmd_ModuleLeaveRefusal(value)) {
        Com_Print("^3Restricted source tried to set \"%s\" to \"%.64s\": %s\n", name, value, why);
        return false;
    }
    return true;
}

void Cvar_AssignForModule(const char *name, const char *value) {
    if (Cvar_ModuleMayStore(name, value))
        Cvar_AssignSafe(name, value);
}

// Goes through the unforced reset, so the cvar's own read-only and cheat rules hold for the module
// too.
void Cvar_RestoreDefaultForModule(const char *name) {
    if (Cvar_ModuleMayStore(name, nullptr))
        Cvar_RestoreDefault(name);
}

void Cvar_AssignFloatSafe(const char *name, float value) {
    char text[64];
    Cvar_FormatFloat(text, sizeof(text), value);
    Cvar_AssignSafe(name, text);
}

// -- queries ----------------------------------------------------------------------------
float Cvar_FloatValue(const char *name) {
    cvarEntry_t *v = Cvar_Find(name);
    return v ? v->value : 0.0f;
}

int Cvar_IntValue(const char *name) {
    cvarEntry_t *v = Cvar_Find(name);
    return v ? v->integer : 0;
}

// A missing cvar reads as empty. The pointer is the cvar's own text, which its next change frees,
// so a caller that keeps the value must copy it.
const char *Cvar_StringValue(const char *name) {
    cvarEntry_t *v = Cvar_Find(name);
    return v ? v->string : "";
}

void Cvar_StringToBuffer(const char *name, char *buffer, int size) {
    V_strncpyz(buffer, Cvar_StringValue(name), size);
}

void Cvar_StringToBufferMasked(const char *name, char *buffer, int size, uint32_t mask) {
    cvarEntry_t *v = Cvar_Find(name);
    V_strncpyz(buffer, v && !(v->flags & mask) ? v->string : "", size);
}

// The modified state is kept outside flags and joined in only for this answer.
uint32_t Cvar_FlagsOf(const char *name) {
    cvarEntry_t *v = Cvar_Find(name);
    if (!v)
        return CVAR_QUERY_MISSING;
    return v->flags | (v->modified ? (uint32_t)CVAR_QUERY_MODIFIED : 0u);
}

bool Cvar_SetModifiedFlag(const char *name, int modified) {
    cvarEntry_t *v = Cvar_Find(name);
    if (!v)
        return false;
    v->modified = modified;
    return true;
}

void Cvar_ResetCheatVars() {
    for (cvarEntry_t *v = store.head; v; v = v->next) {
        if (!(v->flags & CVAR_CHEAT_PROTECTED))
            continue;
        // Without this, a pending text equal to the default could make Cvar_Store return before
        // the current value is put back.
        if (v->latched) {
            Z_Free(v->latched);
            v->latched = nullptr;
        }
        if (strcmp(v->resetString, v->string))
            Cvar_Store(v->name, v->resetString, true);
    }
}

// Replaces the check and its bounds, then stores the current text again so that it is corrected at
// once: an integer "12" under a maximum of "10" becomes "10". The bounds passed must not be the
// cvar's own texts, which are freed first.
void Cvar_SetRange(cvarEntry_t *v, const char *mins, const char *maxs, int type) {
    if (!v)
        return;
    if (type < CVAR_CHECK_NONE || type > CVAR_CHECK_DIRNAME) {
        Com_Print("^3Invalid validation type %i for %s\n", type, v->name);
        return;
    }
    Cvar_Replace(&v->mins, nullptr);
    Cvar_Replace(&v->maxs, nullptr);
    v->validate = type;
    if (type == CVAR_CHECK_NONE)
        return;
    Cvar_Replace(&v->mins, mins);
    Cvar_Replace(&v->maxs, maxs);
    Cvar_Store(v->name, v->string, true);
}

void Cvar_SetHelp(cvarEntry_t *v, const char *text) {
    if (!v || !text || !text[0])
        return;
    Cvar_Replace(&v->description, text);
}

void Cvar_RegisterTable(const cvarDef_t *defs, int count) {
    for (const cvarDef_t *d = defs; d < defs + count; d++) {
        cvarEntry_t *var = Cvar_Get(d->name, d->value, d->flags);
        // After a refused creation the rest of the entry is skipped, so the pointer behind
        // d->store is not written.
        if (!var)
            continue;
        // An empty bound differs from a null one: "" still brings the check into force, but
        // without that limit, while two nulls leave the check untouched.
        if (d->mins || d->maxs)
            Cvar_SetRange(var, d->mins && d->mins[0] ? d->mins : nullptr, d->maxs && d->maxs[0] ? d->maxs : nullptr,
                          d->check);
        if (d->help)
            Cvar_SetHelp(var, d->help);
        if (d->group)
            Cvar_SetGroupIndex(var, d->group);
        if (d->store)
            *d->store = var;
    }
}

void Cvar_SetGroupIndex(cvarEntry_t *v, int group) {
    if (!v)
        return;
    if (group < 0 || group >= CVAR_GROUP_COUNT)
        Com_RaiseError(ERROR_DROP, "Bad group index %i for %s", group, v->name);
    v->group = group;
}

int Cvar_GroupChanged(int group) {
    if (group < 0 || group >= CVAR_GROUP_COUNT)
        return 0;
    return store.groupChanged[group];
}

// The group's mark and its cvars' own modified marks are separate; the latter are dropped only on
// request.
void Cvar_ClearGroup(int group, bool clearModified) {
    if (group < 0 || group >= CVAR_GROUP_COUNT)
        return;
    store.groupChanged[group] = 0;
    if (!clearModified)
        return;
    // Slots below highWater may have been freed, hence the name test.
    for (int i = 0; i < store.highWater; i++)
        if (store.slots[i].name && store.slots[i].group == group)
            store.slots[i].modified = 0;
}

// -- deletion and order --------------------------------------------------------------------
cvarEntry_t *Cvar_Delete(cvarEntry_t *v) {
    if (!v || !v->name)
        return nullptr;
    cvarChangedFlags |= v->flags;
    for (char **field : {&v->name, &v->string, &v->latched, &v->resetString, &v->description, &v->mins, &v->maxs})
        Cvar_Replace(field, nullptr);
    cvarEntry_t *next = v->next;
    if (v->prev)
        v->prev->next = v->next;
    else
        store.head = v->next;
    if (v->next)
        v->next->prev = v->prev;
    if (v->hashPrev)
        v->hashPrev->hashNext = v->hashNext;
    else
        store.hash[v->hashIndex] = v->hashNext;
    if (v->hashNext)
        v->hashNext->hashPrev = v->hashPrev;
    if (v == store.cheats)
        store.cheats = nullptr;
    if (v == store.developer)
        store.developer = nullptr;
    // Makes the slot free for Cvar_Create. Until it is reused, a mirror that still holds its
    // handle meets a null string and keeps its old copy.
    memset(v, 0, sizeof(*v));
    store.live--;
    cvarGeneration++;
    return next;
}

// Sorts pointers to the list's entries and relinks them; slots stay in place, so handles and hash
// chains remain valid. Case counts here, unlike in the lookup, so "Zoo" comes before "abc".
void Cvar_Sort() {
    static cvarEntry_t *order[CVAR_SLOT_COUNT];
    int count = 0;
    for (cvarEntry_t *v = store.head; v && count < CVAR_SLOT_COUNT; v = v->next) {
        if (!v->name)
            Com_RaiseError(ERROR_FATAL, "%s: NULL cvar name", "Cvar_Sort");
        order[count++] = v;
    }
    store.sortPending = false;
    if (count < 2)
        return;
    std::sort(order, order + count, [](const cvarEntry_t *a, const cvarEntry_t *b) { return strcmp(a->name, b->name) < 0; });
    for (int i = 0; i < count; i++) {
        order[i]->prev = i ? order[i - 1] : nullptr;
        order[i]->next = i + 1 < count ? order[i + 1] : nullptr;
    }
    store.head = order[0];
}

// Cvar_ListHead does not sort, so a caller that needs the order calls this first.
void Cvar_SortIfPending() {
    if (store.sortPending)
        Cvar_Sort();
}

cvarEntry_t *Cvar_ListHead() { return store.head; }
int Cvar_IndexCount() { return store.highWater; }

void Cvar_VisitNames(void (*callback)(const char *name)) {
    if (!callback)
        return;
    // The link is read after the callback, so a callback that deletes the visited cvar would end
    // the walk early.
    for (cvarEntry_t *v = store.head; v; v = v->next)
        if (v->name && !(v->flags & CVAR_NO_COMPLETION))
            callback(v->name);
}

// -- modules ---------------------------------------------------------------------------------
// refused: the caller's own reason to neither make nor merge the cvar, beside its protection flags.
static void Cvar_RegisterMirror(vmCvarMirror_t *mirror, const char *name, const char *defaultValue, uint32_t flags,
                                uint32_t hiddenMask, bool refused) {
    if ((flags & CVAR_ROM) && (flags & CVAR_ARCHIVE)) {
        Com_DevPrint("^3WARNING: Unsetting CVAR_ROM from cvar '%s', since it is also CVAR_ARCHIVE\n", name);
        flags &= ~CVAR_ROM;
    }
    if (flags & CVAR_VM_FORBIDDEN_FLAGS) {
        Com_DevPrint("^3WARNING: VM tried to set invalid flags 0x%02x on cvar '%s'\n", flags & CVAR_VM_FORBIDDEN_FLAGS,
                     name);
        flags &= ~CVAR_VM_FORBIDDEN_FLAGS;
    }
    cvarEntry_t *v = Cvar_Find(name);
    if (refused || (v && (v->flags & (CVAR_NO_VM_CHANGE | CVAR_HIDDEN_FROM_VM)))) {
        Com_DevPrint("^3WARNING: VM tried to register protected cvar '%s' with value '%s'%s\n", name, defaultValue,
                     v && (flags & ~v->flags) ? " and new flags" : "");
        // Its mirror still reads the engine's value.
        if (!v || ((v->flags & CVAR_HIDDEN_FROM_VM) && hiddenMask))
            return;
    } else {
        v = Cvar_Get(name, defaultValue, flags | CVAR_MADE_BY_VM);
    }
    if (mirror && v) {
        mirror->handle = (int32_t)(v - store.slots);
        mirror->modificationCount = -1;
        // The hidden case was settled above, so no mask is passed here.
        Cvar_Update(mirror, 0);
    }
}

void Cvar_RegisterForVm(vmCvarMirror_t *mirror, const char *name, const char *defaultValue, uint32_t flags,
                        uint32_t hiddenMask) {
    if (name && defaultValue)
        Cvar_RegisterMirror(mirror, name, defaultValue, flags, hiddenMask, false);
}

void Cvar_RegisterForModule(vmCvarMirror_t *mirror, const char *name, const char *defaultValue, uint32_t flags,
                            uint32_t hiddenMask) {
    if (!name || !defaultValue)
        return;
    // The default becomes the value when the cvar is new, so it must pass the same line check as a
    // set.
    bool refused =
        !Cvar_ModuleMayChange(name) || (!Cvar_IsEngineSetting(name) && Cmd_ModuleLeaveRefusal(defaultValue));
    Cvar_RegisterMirror(mirror, name, defaultValue, flags, hiddenMask, refused);
}

void Cvar_Update(vmCvarMirror_t *mirror, uint32_t hiddenMask) {
    if (!mirror)
        return;
    // The unsigned compare catches negative handles too: -1 becomes 4294967295.
    if ((uint32_t)mirror->handle >= (uint32_t)store.highWater)
        Com_RaiseError(ERROR_DROP, "Cvar_Update: handle out of range");
    cvarEntry_t *v = &store.slots[mirror->handle];
    if (v->modificationCount == mirror->modificationCount || !v->string)
        return;
    if ((v->flags & CVAR_HIDDEN_FROM_VM) && hiddenMask)
        return;
    // Recorded only when the copy is made, so a hidden cvar's change stays pending for a later
    // call without a mask.
    mirror->modificationCount = v->modificationCount;
    int len = (int)strlen(v->string);
    if (len + 1 > MAX_CVAR_VALUE_STRING)
        Com_Print("^3Cvar_Update: src %s length %d exceeds MAX_CVAR_VALUE_STRING - truncate\n",
                  Cvar_ShownValue(v, v->string), len);
    V_strncpyz(mirror->string, v->string, sizeof(mirror->string));
    // The numbers were read from the full text, so they hold even when the copied text is cut.
    mirror->value = v->value;
    mirror->integer = v->integer;
}

cvarEntry_t *Cvar_RefLookup(cvarRef_t *ref) {
    ref->var = Cvar_Find(ref->name);
    ref->generation = cvarGeneration;
    return ref->var;
}

// -- start-up ------------------------------------------------------------------------------
void Cvar_Startup() {
    // Cvars made before this call are discarded. They go through Cvar_Delete because the memset
    // alone would lose track of their allocated texts.
    while (store.head)
        Cvar_Delete(store.head);
    memset(&store, 0, sizeof(store));
    cvarGeneration++;
    // Made first, so that the rule pointers are in place before later registrations and changes
    // consult them.
    store.cheats = Cvar_Get("sv_cheats", "1", CVAR_TO_SYSTEMINFO | CVAR_ROM);
    Cvar_SetHelp(store.cheats, "Enable cheating commands (server side only).");
    store.developer = Cvar_Get("developer", "0", CVAR_TRANSIENT);
    Cvar_SetHelp(store.developer, "Toggles developer mode. Prints more info to console and provides more commands.");
    Cvar_AddCommands();
}
