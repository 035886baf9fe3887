// The cvar commands ("set", "toggle", "varfunc", "cvarlist" ...), a console
// line naming a cvar, the bulk reset, and the info strings built from
// flagged cvars. The archived cvars' configuration lines are written above
// the file system (src/shell/sh_config.cpp).
#include "common.h"

#include "com_field.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

// -- showing ------------------------------------------------------------------------
static const char *Cvar_FlagLetters(uint32_t flags) {
    // Column order fixes where each letter lands, and an unset flag leaves a blank so the listings
    // line up: a cvar with only CVAR_TO_USERINFO and CVAR_ARCHIVE gives two blanks, U, two blanks,
    // A, three blanks.
    static const struct {
        uint32_t flag;
        char letter;
    } columns[] = {
        {CVAR_TO_SERVERINFO, 'S'}, {CVAR_TO_SYSTEMINFO, 's'}, {CVAR_TO_USERINFO, 'U'},
        {CVAR_ROM, 'R'},           {CVAR_WRITE_PROTECTED, 'I'}, {CVAR_ARCHIVE, 'A'},
        {CVAR_ON_RESTART, 'L'},    {CVAR_CHEAT_PROTECTED, 'C'}, {CVAR_MADE_BY_USER, '?'},
    };
    // Sized from the table, one character per row plus the terminator, so a new row needs no other
    // change. The buffer is shared between calls: print or copy the result before asking again.
    static char letters[sizeof(columns) / sizeof(columns[0]) + 1];
    int i = 0;
    for (const auto &c : columns)
        letters[i++] = (flags & c.flag) ? c.letter : ' ';
    letters[i] = 0;
    return letters;
}

// Each value goes through Cvar_ShownValue instead of being printed raw, as in both listings; keep
// that for a value added here. The ^7 ends a colour code inside the value before the closing
// quote. A ROM cvar shows no default, and a latched value gets its own line because it is not yet
// the current one.
void Cvar_PrintEntry(const cvarEntry_t *v) {
    if (!v)
        return;
    Com_Print("\"%s\" is:\"%s^7\"", v->name, Cvar_ShownValue(v, v->string));
    if (!(v->flags & CVAR_ROM))
        Com_Print(" default:\"%s^7\"", Cvar_ShownValue(v, v->resetString));
    Com_Print("\n");
    if (v->latched)
        Com_Print("latched: \"%s\"\n", Cvar_ShownValue(v, v->latched));
    if (v->description)
        Com_Print("%s\n", v->description);
}

static void Cvar_Print_f() {
    if (Cmd_ArgCount() != 2) {
        Com_Print("usage: print <variable>\n");
        return;
    }
    if (cvarEntry_t *v = Cvar_Find(Cmd_ArgAt(1)))
        Cvar_PrintEntry(v);
    else
        Com_Print("Cvar %s does not exist.\n", Cmd_ArgAt(1));
}

// Treats the command word itself as a cvar name. False means no such cvar exists and nothing was
// done, so the caller can go on looking. The name alone prints the entry; otherwise the rest of
// the line is joined, so several words are stored as one value.
bool Cvar_RunCommand() {
    cvarEntry_t *v = Cvar_Find(Cmd_ArgAt(0));
    if (!v)
        return false;
    if (Cmd_ArgCount() == 1) {
        Cvar_PrintEntry(v);
        return true;
    }
    Cvar_Store(v->name, Cmd_JoinArgs(1), false);
    return true;
}

// -- setting ------------------------------------------------------------------------
static void Cvar_Set_f() {
    const char *word = Cmd_ArgAt(0);
    if (Cmd_ArgCount() < 2) {
        Com_Print("usage: %s <variable> <value>\n", word);
        return;
    }
    // With a name and no value the line has exactly the two arguments Cvar_Print_f requires, so
    // "set x" shows x and changes nothing.
    if (Cmd_ArgCount() == 2) {
        Cvar_Print_f();
        return;
    }
    cvarEntry_t *v = Cvar_Store(Cmd_ArgAt(1), Cmd_JoinArgs(2), false);
    if (!v)
        return;
    uint32_t flag = 0;
    // One handler serves four commands and tells them apart by the fourth letter: "seta" gives 'a'
    // and CVAR_ARCHIVE, while plain "set" is too short, gives 0 and adds no flag. The length test
    // keeps the index inside the word.
    switch (strlen(word) >= 4 ? word[3] : 0) {
    case 's':
        flag = CVAR_TO_SERVERINFO;
        break;
    case 'u':
        flag = CVAR_TO_USERINFO;
        break;
    case 'a':
        flag = CVAR_ARCHIVE;
        break;
    }
    // cvarChangedFlags is raised here only when the flag is new on this cvar. Repeating "seta" on
    // an archived cvar therefore signals nothing from this step.
    if (flag && !(v->flags & flag)) {
        v->flags |= flag;
        cvarChangedFlags |= flag;
    }
}

static void Cvar_Toggle_f() {
    int argc = Cmd_ArgCount();
    if (argc < 2) {
        Com_Print("usage: toggle <variable> [value1, value2, ...]\n");
        return;
    }
    const char *name = Cmd_ArgAt(1);
    // Without a value list the cvar flips between 0 and 1 by its float value: a missing cvar or
    // one at 0 becomes 1, and anything else, 0.5 included, becomes 0.
    if (argc == 2) {
        cvarEntry_t *v = Cvar_Find(name);
        Cvar_Store(name, Com_FormatTemp("%d", (!v || v->value == 0.0f) ? 1 : 0), false);
        return;
    }
    if (argc == 3) {
        Com_Print("toggle: nothing to toggle to\n");
        return;
    }
    const char *current = Cvar_StringValue(name);
    // Picks the value after the one that matches now, with the first as the fallback. For "toggle
    // x a b c", b leads to c. The last value is not compared, so c falls back to a, as does a
    // value outside the list. The comparison is case-sensitive and the first match wins: in "a b a
    // c" the cycle runs between a and b and does not reach c.
    int pick = 2;
    for (int i = 2; i < argc - 1; i++) {
        if (!strcmp(current, Cmd_ArgAt(i))) {
            pick = i + 1;
            break;
        }
    }
    char value[MAX_STRING_CHARS];
    V_strncpyz(value, Cmd_ArgAt(pick), sizeof(value));
    Cvar_Store(name, value, false);
}

static void Cvar_Reset_f() {
    if (Cmd_ArgCount() != 2) {
        Com_Print("usage: reset <variable>\n");
        return;
    }
    // A null value stands for the reset value, the same form Cvar_ResetAll uses.
    Cvar_Store(Cmd_ArgAt(1), nullptr, false);
}

static void Cvar_Unset_f() {
    if (Cmd_ArgCount() != 2) {
        Com_Print("Usage: %s <varname>\n", Cmd_ArgAt(0));
        return;
    }
    cvarEntry_t *v = Cvar_Find(Cmd_ArgAt(1));
    if (!v)
        return;
    // Only cvars made by the user may be removed; others get an error. An unknown name was already
    // ignored silently above.
    if (v->flags & CVAR_MADE_BY_USER)
        Cvar_Delete(v);
    else
        Com_Print("Error: %s: Variable %s is not user created.\n", Cmd_ArgAt(0), v->name);
}

// -- "varfunc" ------------------------------------------------------------------------
// Integer halves wrap like the machine would, without undefined behaviour.
static int Vf_Wrap(int64_t n) { return (int)(uint32_t)(uint64_t)n; }

// Converting a double outside int's range is undefined in C++, so the ends are clamped first: 3e9
// gives INT_MAX, -3e9 gives INT_MIN and NaN gives 0. Inside the range the fraction is dropped
// toward zero, so -2.9 gives -2.
static int Vf_Trunc(double f) {
    if (!(f >= (double)INT_MIN)) // also NaN
        return f != f ? 0 : INT_MIN;
    if (f >= (double)INT_MAX + 1.0)
        return INT_MAX;
    return (int)f;
}

// INT_MIN / -1 does not fit an int and may trap, so it yields the wrapped result, INT_MIN. The
// divisor must not be 0; the callers test that first.
static int Vf_Div(int a, int b) { return (a == INT_MIN && b == -1) ? INT_MIN : a / b; }
// A divisor of -1 divides evenly, and answering 0 directly avoids the INT_MIN % -1 overflow.
// Otherwise the sign follows the dividend: -7 by 3 gives -1. A zero divisor is again the caller's
// to exclude.
static int Vf_Mod(int a, int b) { return b == -1 ? 0 : a % b; }

// Reads one operand as both an int and a float. Empty text or "-" returns null with both outputs
// 0, so "varfunc add x 5 - 100" skips the low cap and sets only the high one. A cvar's name is
// tried before a literal number. The returned text sits in a static buffer that the next call
// overwrites.
const char *Cvar_ReadOperand(int argIndex, int *outInt, float *outFloat) {
    static char operand[MAX_CVAR_VALUE_STRING];
    const char *text = Cmd_ArgAt(argIndex);
    *outInt = 0;
    *outFloat = 0.0f;
    V_strncpyz(operand, text, sizeof(operand));
    if (!text[0] || !strcmp(text, "-"))
        return nullptr;
    if (cvarEntry_t *v = Cvar_Find(text)) {
        // A secret's digits must not leak out through arithmetic.
        if (!(v->flags & CVAR_SECRET)) {
            *outInt = v->integer;
            *outFloat = v->value;
        }
        return operand;
    }
    // The two readings can differ: "2.7" gives 2 and 2.7. A long may be wider than an int, so the
    // integer is clamped instead of being cut to its low bits.
    long n = strtol(text, nullptr, 10);
    *outInt = n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : (int)n;
    *outFloat = Com_StringToFiniteFloat(text);
    return operand;
}

// The order matters twice: it must match names[] in Cvar_VarFunc_f, and the functions up to VF_MOD
// are those that need an existing cvar because they work on its old value.
enum varFunc_t { VF_ADD, VF_SUB, VF_MUL, VF_DIV, VF_MOD, VF_SIN, VF_COS, VF_RAND };

static void Cvar_VarFunc_f() {
    if (Cmd_ArgCount() < 3) {
        Com_Print("usage: \n  \\varfunc <add|sub|mul|div|mod|sin|cos> <cvar> <value> [lo.cap] [hi.cap]\n"
                  "  \\varfunc rand <cvar> [base] [modulus]\n");
        return;
    }
    static const char *const names[] = {"add", "sub", "mul", "div", "mod", "sin", "cos", "rand"};
    int fn = -1;
    for (int i = 0; i < (int)(sizeof(names) / sizeof(names[0])); i++)
        if (!V_strcmpi(Cmd_ArgAt(1), names[i]))
            fn = i;
    if (fn < 0) {
        Com_Print("%s: unknown function %s\n", Cmd_ArgAt(0), Cmd_ArgAt(1));
        return;
    }
    char name[MAX_STRING_CHARS];
    V_strncpyz(name, Cmd_ArgAt(2), sizeof(name));
    cvarEntry_t *v = Cvar_Find(name);
    if (!v && fn <= VF_MOD) {
        Com_Print("Cvar '%s' does not exist.\n", name);
        return;
    }
    // Refused before any arithmetic, whoever runs the command, so CVAR_NO_VM_CHANGE also stops a
    // varfunc typed at the console.
    if (v && (v->flags & (CVAR_ROM | CVAR_WRITE_PROTECTED | CVAR_NO_VM_CHANGE))) {
        Com_Print("Cvar '%s' is write-protected.\n", v->name);
        return;
    }
    // The integer and the float result are worked out side by side and one is chosen at the end.
    // For a cvar at 7, "div 2" gives 3 and 3.5. With "div 0.5" the integer operand is 0, so the
    // integer stays 7 while the float becomes 14.
    int ival = v ? v->integer : 0;
    float fval = v ? v->value : 0.0f;
    int oi;
    float of;
    if (fn != VF_RAND) {
        Cvar_ReadOperand(3, &oi, &of);
        switch (fn) {
        case VF_ADD:
            ival = Vf_Wrap((int64_t)ival + oi), fval += of;
            break;
        case VF_SUB:
            ival = Vf_Wrap((int64_t)ival - oi), fval -= of;
            break;
        case VF_MUL:
            ival = Vf_Wrap((int64_t)ival * oi), fval *= of;
            break;
        case VF_DIV:
            // Each half tests its own divisor, since 0.5 is zero only as an integer. A zero
            // divisor leaves that half unchanged.
            if (oi)
                ival = Vf_Div(ival, oi);
            if (of != 0.0f)
                fval /= of;
            break;
        case VF_MOD:
            // The modulus is an integer operation for both halves: 7.9 mod 3 is first cut to 7 and
            // gives 1. A zero modulus changes neither.
            if (oi) {
                ival = Vf_Mod(ival, oi);
                fval = (float)Vf_Mod(Vf_Trunc(fval), oi);
            }
            break;
        // The old value plays no part in sin and cos: the operand, in radians, replaces it.
        case VF_SIN:
            ival = Vf_Trunc(sin((double)oi)), fval = sinf(of);
            break;
        case VF_COS:
            ival = Vf_Trunc(cos((double)oi)), fval = cosf(of);
            break;
        }
        // The low cap is applied first and the high cap last, so the high one wins when they
        // cross: 5 with caps 10 and 3 goes to 10, then to 3.
        if (Cvar_ReadOperand(4, &oi, &of)) {
            fval = fval < of ? of : fval;
            ival = ival < oi ? oi : ival;
        }
        if (Cvar_ReadOperand(5, &oi, &of)) {
            fval = fval > of ? of : fval;
            ival = ival > oi ? oi : ival;
        }
    } else {
        // Arguments 3 and 4 mean base and modulus here, not operand and low cap. The base is added
        // before the modulus, so it does not shift the final range: a draw of 7 with base 10 and
        // modulus 5 gives 17 % 5 = 2.
        ival = rand();
        if (Cvar_ReadOperand(3, &oi, &of))
            ival = Vf_Wrap((int64_t)ival + oi);
        if (Cvar_ReadOperand(4, &oi, &of) && oi)
            ival = Vf_Mod(ival, oi);
        fval = (float)ival;
    }
    char result[64];
    // Only a cvar checked as an integer takes the integer half. Where no cvar exists, which rand,
    // sin and cos allow, the float form is used.
    if (v && v->validate == CVAR_CHECK_INTEGER)
        Com_sprintf(result, sizeof(result), "%i", ival);
    else
        Cvar_FormatFloat(result, sizeof(result), fval);
    // Stores under the copied name, since v may be null here.
    Cvar_Store(name, result, false);
}

// -- listings -------------------------------------------------------------------------
static void Cvar_List_f() {
    // Sorting comes before the walk because it may reorder the list that the loop follows.
    Cvar_SortIfPending();
    const char *pattern = Cmd_ArgCount() > 1 ? Cmd_ArgAt(1) : nullptr;
    int total = 0;
    for (cvarEntry_t *v = Cvar_ListHead(); v; v = v->next) {
        // Counts each entry before the pattern is tried, so the total covers the whole list and
        // not just the lines printed.
        total++;
        if (!v->name || (pattern && !Com_MatchWildcard(pattern, v->name)))
            continue;
        Com_Print("%s %s \"%s\"\n", Cvar_FlagLetters(v->flags), v->name, Cvar_ShownValue(v, v->string));
    }
    Com_Print("\n%i total cvars\n", total);
    Com_Print("%i cvar indexes\n", Cvar_IndexCount());
}

static void Cvar_ListModified_f() {
    const char *pattern = Cmd_ArgCount() > 1 ? Cmd_ArgAt(1) : nullptr;
    int total = 0;
    for (cvarEntry_t *v = Cvar_ListHead(); v; v = v->next) {
        if (!v->name || !v->modificationCount)
            continue;
        // A latched value counts as the cvar's value: one waiting to return to its default is not
        // listed, and one waiting to leave it is.
        const char *effective = v->latched ? v->latched : v->string;
        if (!strcmp(effective, v->resetString))
            continue;
        // Counted after the comparison with the default but before the pattern, so a pattern
        // narrows the lines and not the total.
        total++;
        if (pattern && !Com_MatchWildcard(pattern, v->name))
            continue;
        Com_Print("%s %s \"%s\", default \"%s\"\n", Cvar_FlagLetters(v->flags), v->name,
                  Cvar_ShownValue(v, effective), Cvar_ShownValue(v, v->resetString));
    }
    Com_Print("\n%i total modified cvars\n", total);
}

// With false, cvars made by modules are reset like the engine's own instead of being deleted.
static void Cvar_Restart_f() { Cvar_ResetAll(false); }

static void Cvar_Trim_f() {
    bool force = false, silent = false;
    // Letters can be combined or given apart, so "-fs" equals "-f -s". Unknown letters and words
    // without a dash are ignored.
    for (int i = 1; i < Cmd_ArgCount(); i++) {
        const char *arg = Cmd_ArgAt(i);
        if (arg[0] != '-')
            continue;
        for (const char *c = arg + 1; *c; c++) {
            if (*c == 'f')
                force = true;
            else if (*c == 's')
                silent = true;
        }
    }
    // Without -f both the client and the server must be running, as the cvars of an unloaded
    // module could otherwise be swept away.
    if (!force && !(Cvar_IntValue("cl_running") && Cvar_IntValue("sv_running"))) {
        Com_Print("^3 You're not running a listen server, so not all subsystems/VMs are loaded.\n");
        Com_Print("^3 This means you'd remove cvars that are probably best kept around.\n");
        Com_Print("^3 If you don't care, you can force the call by running '\\%s -f'.\n", Cmd_ArgAt(0));
        Com_Print("^3 You've been warned.\n");
        return;
    }
    for (cvarEntry_t *v = Cvar_ListHead(); v;) {
        if (!(v->flags & CVAR_MADE_BY_USER)) {
            v = v->next;
            continue;
        }
        if (!silent)
            Com_Print("unset cvar^3 %s\n", v->name);
        // The entry is gone after Cvar_Delete, so the walk continues from the successor it
        // returns, never from v->next.
        v = Cvar_Delete(v);
    }
}

// What the operator set on the command line is what a reset returns to, as the command line had it: a reset
// to the defaults would turn a dedicated server into a client, move it to other sockets, change its slot
// count at the next map, or take the remote console away from the administrator who ran the reset.
void Cvar_ResetAll(bool deleteModuleCvars) {
    // A module's "cvar_restart" (a menu's defaults) leaves what it may not change.
    bool byModule = Cmd_OriginModule() >= 0;
    for (cvarEntry_t *v = Cvar_ListHead(); v;) {
        // This test comes first, so a protected cvar is neither reset, deleted nor given its
        // command-line value on a module's behalf.
        if (byModule && !Cvar_ModuleMayChange(v->name)) {
            v = v->next;
            continue;
        }
        if ((v->flags & CVAR_MADE_BY_USER) || (deleteModuleCvars && (v->flags & CVAR_MADE_BY_VM))) {
            // A cvar that the command line sets is kept with that value; only the others are
            // deleted. Cvar_Delete hands back the next entry, so the step past the loop's end is
            // skipped.
            v = Com_ApplyCmdlineSets(v->name) ? v->next : Cvar_Delete(v);
            continue;
        }
        // The flags are tested before Com_ApplyCmdlineSets, so a protected cvar does not even get
        // its command-line value again. For the rest the command line comes first, and the default
        // is stored only when it has nothing for this name.
        if (!(v->flags & (CVAR_WRITE_PROTECTED | CVAR_ROM | CVAR_KEEP_ON_RESTART)) && !Com_ApplyCmdlineSets(v->name))
            Cvar_Store(v->name, nullptr, false);
        v = v->next;
    }
}

// -- info strings ------------------------------------------------------------------------
static const char *Cvar_BuildInfo(char *buffer, int size, uint32_t mask, bool grouped, bool *truncated) {
    buffer[0] = 0;
    // One refused pair marks the whole string as incomplete, but the walk goes on, so a later,
    // shorter pair can still fit.
    bool refused = false;
    auto add = [&](const cvarEntry_t *v) {
        if (!Info_SetValueForKey(buffer, size, v->name, v->string))
            refused = true;
    };
    if (!grouped) {
        for (cvarEntry_t *v = Cvar_ListHead(); v; v = v->next)
            if (v->name && (v->flags & mask))
                add(v);
    } else {
        Cvar_SortIfPending();
        // Engine settings first, then the modules', user-made ones last: when
        // the string fills up, the user's own are the first to be lost.
        for (int pass = 0; pass < 3; pass++) {
            for (cvarEntry_t *v = Cvar_ListHead(); v; v = v->next) {
                if (!v->name || !(v->flags & mask))
                    continue;
                // A cvar flagged as made by both user and module counts as the user's and goes in
                // the last pass. Each matching cvar falls into exactly one group, so none is added
                // twice.
                int group = (v->flags & CVAR_MADE_BY_USER) ? 2 : (v->flags & CVAR_MADE_BY_VM) ? 1 : 0;
                if (group == pass)
                    add(v);
            }
        }
    }
    if (truncated)
        *truncated = refused;
    return buffer;
}

// The text stays valid until the next call, including one made through Cvar_InfoTextToBuffer.
// Cvar_InfoTextBig has its own buffer, so one result of each can be held together.
const char *Cvar_InfoText(uint32_t mask, bool *truncated) {
    static char info[MAX_INFO_STRING];
    return Cvar_BuildInfo(info, sizeof(info), mask, true, truncated);
}

const char *Cvar_InfoTextBig(uint32_t mask, bool *truncated) {
    static char info[BIG_INFO_STRING];
    return Cvar_BuildInfo(info, sizeof(info), mask, false, truncated);
}

// Gives the caller a copy that later calls do not overwrite. Passing null for the flag means the
// caller is not told about refused pairs, and the copy is cut to size.
void Cvar_InfoTextToBuffer(uint32_t mask, char *buffer, int size) {
    V_strncpyz(buffer, Cvar_InfoText(mask, nullptr), size);
}

// -- registration -------------------------------------------------------------------------
void Cvar_CompleteArgument(const char *args, int argNum) {
    // Only the variable's name is completed; the value after it is left alone. The command word is
    // then skipped so that matching starts at the name.
    if (argNum != 2)
        return;
    const char *rest = Com_SkipDelimitedFields(args, 1, " ");
    if (rest && *rest)
        Field_CompleteTokens(rest, false, true);
}

void Cvar_AddCommands() {
    Cmd_AddCommand("print", Cvar_Print_f);
    Cmd_AddCommand("toggle", Cvar_Toggle_f);
    Cmd_AddCommand("set", Cvar_Set_f);
    Cmd_AddCommand("sets", Cvar_Set_f);
    Cmd_AddCommand("setu", Cvar_Set_f);
    Cmd_AddCommand("seta", Cvar_Set_f);
    Cmd_AddCommand("reset", Cvar_Reset_f);
    Cmd_AddCommand("unset", Cvar_Unset_f);
    Cmd_AddCommand("varfunc", Cvar_VarFunc_f);
    Cmd_AddCommand("cvarlist", Cvar_List_f);
    Cmd_AddCommand("cvar_modified", Cvar_ListModified_f);
    Cmd_AddCommand("cvar_restart", Cvar_Restart_f);
    Cmd_AddCommand("cvar_trim", Cvar_Trim_f);
    for (const char *name : {"toggle", "set", "sets", "setu", "seta", "reset", "unset"}) {
        Cmd_SetCompleter(name, Cvar_CompleteArgument);
        Cmd_SetModuleRule(name, CMD_MODULE_CVAR_ARG1);
    }
    // The function word comes first in varfunc, so the cvar to check is the second argument.
    Cmd_SetModuleRule("varfunc", CMD_MODULE_CVAR_ARG2);
    // They undo the player's settings: a module's text may, but leaves neither for later.
    Cmd_SetModuleRule("cvar_restart", CMD_MODULE_NOT_LEFT);
    Cmd_SetModuleRule("cvar_trim", CMD_MODULE_NOT_LEFT);
}
