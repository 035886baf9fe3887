// The command table, the command-line tokeniser and the command system's own
// commands ("cmdlist", "exec", "execq", "vstr", "+vstr", "-vstr", "echo").
#include "common.h"

#include "com_field.h"
#include "filesystem/fs_public.h"

#include <cstdlib>
#include <cstring>

constexpr int CMD_LINE_SIZE = 8192;

struct cmdEntry_t {
    cmdEntry_t *next;         // next command of the table
    char *name;               // small-zone copy, case kept
    cmdHandler_t handler;     // null: a module's command
    cmdCompleter_t completer; // argument completion, or null
    uint8_t moduleRule;       // CMD_MODULE_* for a line of a module's text
};

// One tokenised line.
struct cmdArgs_t {
    int argc;                                       // 0..MAX_STRING_TOKENS
    char *argv[MAX_STRING_TOKENS];                  // into tokens
    char tokens[CMD_LINE_SIZE + MAX_STRING_TOKENS]; // each token terminated
    char line[CMD_LINE_SIZE];                       // the text as passed, cut at 8191
};

// Text a module leaves may name more text to store (a binding that sets a cvar): checked this many levels.
constexpr int CMD_LEAVE_DEPTH = 3;

// Zero-initialised: usable before Cmd_Startup (the early options tokenise).
static struct {
    // -- command table --
    cmdEntry_t *head; // most recently added or run first
    // -- the current command line --
    cmdArgs_t args;
    // -- the lines of text a module leaves, while they are checked --
    cmdArgs_t leaving[CMD_LEAVE_DEPTH];
    // -- "+vstr" key marks --
    bool keyDown[512];
} cmd;

// -- tokens ---------------------------------------------------------------------
static const char *Cmd_Arg(const cmdArgs_t &t, int index) {
    return index >= 0 && index < t.argc ? t.argv[index] : "";
}
int Cmd_ArgCount() { return cmd.args.argc; }
const char *Cmd_ArgAt(int index) { return Cmd_Arg(cmd.args, index); }
void Cmd_CopyArg(int index, char *buffer, int size) { V_strncpyz(buffer, Cmd_ArgAt(index), size); }
const char *Cmd_LineText() { return cmd.args.line; }

static void Cmd_Clear(cmdArgs_t *t) {
    t->argc = 0;
    t->line[0] = 0;
}
void Cmd_ClearArgs() { Cmd_Clear(&cmd.args); }

// Tokens from first on, joined by single blanks, into the caller's buffer.
static const char *Cmd_Join(const cmdArgs_t &t, int first, char *joined, int size) {
    if (first < 0)
        first = 0;
    // Tokens plus blanks can outgrow the line they came from: cut, never overrun.
    char *out = joined, *end = joined + size - 1;
    for (int i = first; i < t.argc && out < end; i++) {
        if (i > first)
            *out++ = ' ';
        for (const char *s = t.argv[i]; *s && out < end;)
            *out++ = *s++;
    }
    *out = 0;
    return joined;
}

const char *Cmd_JoinArgs(int first) {
    static char joined[CMD_LINE_SIZE];
    return Cmd_Join(cmd.args, first, joined, sizeof(joined));
}

void Cmd_CopyArgs(char *buffer, int size) { V_strncpyz(buffer, Cmd_JoinArgs(1), size); }

void Cmd_ScrubArgChars(const char *set) {
    if (!set || !set[0])
        return;
    for (int i = 1; i < cmd.args.argc; i++)
        for (char *s = cmd.args.argv[i]; *s; s++)
            if (strchr(set, *s))
                *s = ' ';
}

static inline bool Cmd_IsBlank(unsigned char c) { return (c >= 1 && c <= 32) || c >= 128; }

// "//" starts a comment, except after a URL scheme ("http://").
static bool Cmd_CommentAt(const char *line, const char *p) {
    if (p[0] != '/' || p[1] != '/')
        return false;
    if (p - line >= 3 && p[-1] == ':' && p[-2] >= 'a' && p[-2] <= 'z')
        return false;
    return true;
}

static void Cmd_TokenizeWith(cmdArgs_t *t, const char *text, bool quotes) {
    Cmd_Clear(t);
    if (!text)
        return;
    V_strncpyz(t->line, text, sizeof(t->line));
    const char *p = t->line;
    char *out = t->tokens;
    while (t->argc < MAX_STRING_TOKENS) {
        while (Cmd_IsBlank((unsigned char)*p))
            p++;
        if (!*p || Cmd_CommentAt(t->line, p))
            return;
        if (p[0] == '/' && p[1] == '*') {
            const char *close = strstr(p + 2, "*/");
            p = close ? close + 2 : p + strlen(p);
            continue;
        }
        t->argv[t->argc++] = out;
        if (quotes && *p == '"') {
            p++;
            while (*p && *p != '"')
                *out++ = *p++;
            *out++ = 0;
            if (*p == '"')
                p++;
            continue;
        }
        while (*p && !Cmd_IsBlank((unsigned char)*p) && !(quotes && *p == '"') && !(p[0] == '/' && p[1] == '*') &&
               !Cmd_CommentAt(t->line, p))
            *out++ = *p++;
        *out++ = 0;
    }
}

void Cmd_Tokenize(const char *text) { Cmd_TokenizeWith(&cmd.args, text, true); }
void Cmd_TokenizeRaw(const char *text) { Cmd_TokenizeWith(&cmd.args, text, false); }

// -- command table -----------------------------------------------------------------
static cmdEntry_t **Cmd_FindLink(const char *name) {
    if (!name)
        return nullptr;
    for (cmdEntry_t **link = &cmd.head; *link; link = &(*link)->next)
        if (!V_strcmpi((*link)->name, name))
            return link;
    return nullptr;
}

static cmdEntry_t *Cmd_FindEntry(const char *name) {
    cmdEntry_t **link = Cmd_FindLink(name);
    return link ? *link : nullptr;
}

bool Cmd_Exists(const char *name) { return Cmd_FindEntry(name) != nullptr; }

void Cmd_AddCommand(const char *name, cmdHandler_t handler) {
    if (!name || !name[0])
        return;
    if (Cmd_FindEntry(name)) {
        if (handler)
            Com_Print("Cmd_AddCommand: %s already defined\n", name);
        return;
    }
    cmdEntry_t *c = (cmdEntry_t *)Z_SmallAlloc(sizeof(cmdEntry_t));
    c->name = Z_CloneString(name);
    c->handler = handler;
    c->completer = nullptr;
    c->moduleRule = 0;
    c->next = cmd.head;
    cmd.head = c;
}

void Cmd_SetCompleter(const char *name, cmdCompleter_t completer) {
    if (cmdEntry_t *c = Cmd_FindEntry(name))
        c->completer = completer;
}

void Cmd_SetModuleRule(const char *name, uint8_t rule) {
    if (cmdEntry_t *c = Cmd_FindEntry(name))
        c->moduleRule = rule;
}

static void Cmd_Unlink(cmdEntry_t **link) {
    cmdEntry_t *c = *link;
    *link = c->next;
    Z_Free(c->name);
    Z_Free(c);
}

void Cmd_DeleteCommand(const char *name) {
    if (cmdEntry_t **link = Cmd_FindLink(name))
        Cmd_Unlink(link);
}

void Cmd_DeleteForModule(const char *name) {
    cmdEntry_t **link = Cmd_FindLink(name);
    if (!link)
        return;
    if ((*link)->handler)
        Com_RaiseError(ERROR_DROP, "Restricted source tried to remove system command \"%s\"", name);
    Cmd_Unlink(link);
}

void Cmd_DeleteModuleCommands() {
    for (cmdEntry_t **link = &cmd.head; *link;) {
        if (!(*link)->handler)
            Cmd_Unlink(link);
        else
            link = &(*link)->next;
    }
}

void Cmd_ForEachName(nameVisitor_t visitor) {
    if (!visitor)
        return;
    for (cmdEntry_t *c = cmd.head; c; c = c->next)
        visitor(c->name);
}

bool Cmd_CompleteArgument(const char *name, const char *text, int argNum) {
    cmdEntry_t *c = Cmd_FindEntry(name);
    if (!c)
        return false;
    if (c->completer)
        c->completer(text, argNum);
    return true;
}

// -- what a module's text may do -------------------------------------------------
static const char *Cmd_LeaveRefusal(const char *text, int depth);

// Why a line of a module's text may not run (or, leaving, be left to run later), or null.
static const char *Cmd_LineRefusal(const cmdArgs_t &t, bool leaving, int depth) {
    if (!t.argc)
        return nullptr;
    const cmdEntry_t *c = Cmd_FindEntry(t.argv[0]);
    int cvarArg = -1;
    if (c && c->handler) {
        if (c->moduleRule & CMD_MODULE_REFUSED)
            return "the command is the player's alone";
        if (leaving && (c->moduleRule & CMD_MODULE_NOT_LEFT))
            return "the command may not be left to run later";
        if (c->moduleRule & CMD_MODULE_CVAR_ARG1)
            cvarArg = 1;
        else if (c->moduleRule & CMD_MODULE_CVAR_ARG2)
            cvarArg = 2;
        if ((c->moduleRule & CMD_MODULE_TEXT_ARG2) && t.argc > 2) {
            char kept[CMD_LINE_SIZE];
            if (const char *why = Cmd_LeaveRefusal(Cmd_Join(t, 2, kept, sizeof(kept)), depth + 1))
                return why;
        }
    } else if (t.argc > 1 && Cvar_Find(t.argv[0])) {
        cvarArg = 0; // a console line naming a cvar sets it
    }
    if (cvarArg < 0 || cvarArg >= t.argc)
        return nullptr;
    const char *name = t.argv[cvarArg];
    if (!Cvar_ModuleMayChange(name))
        return "the cvar is the engine's own";
    if (Cvar_IsEngineSetting(name))
        return nullptr;
    // The player's and the modules' own cvars may be what a vstr runs later.
    char value[CMD_LINE_SIZE];
    if (const char *why = Cmd_LeaveRefusal(Cmd_Join(t, cvarArg + 1, value, sizeof(value)), depth + 1))
        return why;
    for (int i = cvarArg + 1; i < t.argc; i++)
        if (const char *why = Cmd_LeaveRefusal(t.argv[i], depth + 1))
            return why;
    return nullptr;
}

// Cut where any runner of the text might cut it (a binding cuts at every ';', the buffer at line breaks and at
// a ';' outside quotes), so each line a runner sees begins where a piece does.
static const char *Cmd_LeaveRefusal(const char *text, int depth) {
    if (!text || !text[0])
        return nullptr;
    if (depth >= CMD_LEAVE_DEPTH)
        return "it stores text that stores text, too deeply";
    if (strstr(text, "/*") || strchr(text, '"'))
        return "it holds a quote or a comment that could join its lines";
    cmdArgs_t &t = cmd.leaving[depth];
    const char *p = text;
    while (*p) {
        size_t n = strcspn(p, ";\n\r");
        char piece[CMD_LINE_SIZE];
        V_strncpyz(piece, p, n + 1 < sizeof(piece) ? (int)n + 1 : (int)sizeof(piece));
        Cmd_TokenizeWith(&t, piece, true);
        if (const char *why = Cmd_LineRefusal(t, true, depth))
            return why;
        p += n;
        if (*p)
            p++;
    }
    return nullptr;
}

const char *Cmd_ModuleLeaveRefusal(const char *text) { return Cmd_LeaveRefusal(text, 0); }

void Cmd_RunLine(const char *text) {
    Cmd_Tokenize(text);
    if (!Cmd_ArgCount())
        return;
    int module = Cmd_OriginModule();
    if (module >= 0) {
        if (const char *why = Cmd_LineRefusal(cmd.args, false, 0)) {
            Com_Print("^3%s: \"%.64s\" refused to the module: %s\n", Cmd_ModuleName(module), Cmd_LineText(), why);
            return;
        }
    }
    if (cmdEntry_t **link = Cmd_FindLink(Cmd_ArgAt(0))) {
        cmdEntry_t *c = *link;
        // Move to the front: frequent commands are found first.
        *link = c->next;
        c->next = cmd.head;
        cmd.head = c;
        if (c->handler) {
            c->handler();
            return;
        }
    }
    if (Cvar_RunCommand())
        return;
    if (comHooks.unknownCommand)
        comHooks.unknownCommand(text);
}

// -- the command system's own commands ------------------------------------------
static void Cmd_List_f() {
    const char *pattern = Cmd_ArgCount() > 1 ? Cmd_ArgAt(1) : nullptr;
    int count = 0;
    for (cmdEntry_t *c = cmd.head; c; c = c->next) {
        if (pattern && !Com_MatchWildcard(pattern, c->name))
            continue;
        Com_Print("%s\n", c->name);
        count++;
    }
    Com_Print("%i commands\n", count);
}

static bool Cmd_HasExtension(const char *path) {
    const char *slash = strrchr(path, '/');
    const char *base = slash ? slash + 1 : path;
    return strchr(base, '.') != nullptr;
}

// The configuration in memory is less than its file: writing the settings would put that in its place.
static bool cmdConfigCut;

bool Cmd_ConfigReadWhole() { return !cmdConfigCut; }

static void Cmd_Exec_f() {
    bool quiet = !V_strcmpi(Cmd_ArgAt(0), "execq");
    if (Cmd_ArgCount() != 2) {
        Com_Print("exec%s <filename> : execute a script file%s\n", quiet ? "q" : "",
                  quiet ? " without notification" : "");
        return;
    }
    char name[MAX_VPATH];
    V_strncpyz(name, Cmd_ArgAt(1), sizeof(name));
    if (!Cmd_HasExtension(name))
        V_strcat(name, sizeof(name), ".cfg");
    const bool config = !V_strcmpi(name, "vtconfig.cfg");
    const int size = FS_ScriptSize(name);
    void *data = nullptr;
    if (size > Cbuf_ScriptRoom())
        Com_Print("^3%s is %i bytes, more than the %i the scripts waiting to run may still hold\n", name, size,
                  Cbuf_ScriptRoom());
    else
        FS_ReadScript(name, &data);
    if (!data) {
        Com_Print("couldn't exec %s\n", name);
        if (config) {
            cmdConfigCut = size >= 0;
            if (cmdConfigCut)
                Com_Print("^3WARNING: %s could not be read whole: it is not written over, and changed settings "
                          "are saved only by \"writeconfig\" under another name\n",
                          name);
        }
        return;
    }
    if (!quiet)
        Com_Print("execing %s\n", name);
    bool queued = Cbuf_RunScript((const char *)data, (int)strlen((const char *)data), config ? &cmdConfigCut : nullptr);
    if (config && queued && comHooks.writeSettings)
        comHooks.writeSettings(); // still as the settings stood before the file runs
    if (config)
        cmdConfigCut = !queued;
    if (!queued)
        Com_Print("^3couldn't exec %s: scripts are nested too deep\n", name);
    FS_FreeFile(data);
}

static void Cmd_CompleteScriptName(const char *, int argNum) {
    if (argNum == 2)
        Field_CompleteFromFiles("", "cfg", false, FS_LIST_DIRS | FS_LIST_PURE_PAKS | FS_LIST_ALL_PAKS | FS_LIST_IGNORE_PURE);
}

// The text of a cvar a server made is the server's, not the user's: it never runs as commands.
static const char *Cmd_VstrText(const char *name) {
    if (Cvar_FlagsOf(name) & CVAR_MADE_BY_SERVER) {
        Com_Print("^3vstr: %s was set by the server; its text does not run\n", name);
        return "";
    }
    return Cvar_StringValue(name);
}

static void Cmd_Vstr_f() {
    if (Cmd_ArgCount() != 2) {
        Com_Print("vstr <variablename> : execute a variable command\n");
        return;
    }
    Cbuf_InsertText(Cmd_VstrText(Cmd_ArgAt(1)));
}

static void Cmd_PVstr_f() {
    if (Cmd_ArgCount() != 5) {
        Com_Print("+vstr <variablename1> <variablename2>: execute a variable command on key press and release\n");
        return;
    }
    long key = strtol(Cmd_ArgAt(3), nullptr, 10);
    if (key < 0 || key >= 512)
        key = 0;
    const char *word = Cmd_ArgAt(0);
    if (word[0] == '+') {
        cmd.keyDown[key] = true;
        Cbuf_InsertText(Cmd_VstrText(Cmd_ArgAt(1)));
    } else if (word[0] == '-') {
        if (!cmd.keyDown[key])
            return;
        cmd.keyDown[key] = false;
        Cbuf_InsertText(Cmd_VstrText(Cmd_ArgAt(2)));
    } else {
        Com_Print("Cmd_PVstr_f: unexpected leading character '%c'\n", word[0]);
    }
}

static void Cmd_Echo_f() { Com_Print("%s\n", Cmd_JoinArgs(1)); }

void Cmd_Startup() {
    Cmd_AddCommand("cmdlist", Cmd_List_f);
    Cmd_AddCommand("exec", Cmd_Exec_f);
    Cmd_AddCommand("execq", Cmd_Exec_f);
    Cmd_AddCommand("vstr", Cmd_Vstr_f);
    Cmd_AddCommand("+vstr", Cmd_PVstr_f);
    Cmd_AddCommand("-vstr", Cmd_PVstr_f);
    Cmd_AddCommand("echo", Cmd_Echo_f);
    Cmd_AddCommand("wait", Cbuf_Wait_f);
    Cmd_SetCompleter("exec", Cmd_CompleteScriptName);
    Cmd_SetCompleter("execq", Cmd_CompleteScriptName);
    Cmd_SetCompleter("vstr", Cvar_CompleteArgument);
    // They run other text: a module's runs as the module's, and none is left behind.
    for (const char *name : {"exec", "execq", "vstr", "+vstr", "-vstr"})
        Cmd_SetModuleRule(name, CMD_MODULE_NOT_LEFT);
}
