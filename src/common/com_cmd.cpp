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
};

// Zero-initialised: usable before Cmd_Startup (the early options tokenise).
static struct {
    // -- command table --
    cmdEntry_t *head; // most recently added or run first
    // -- the current command line --
    int argc;                                        // 0..MAX_STRING_TOKENS
    char *argv[MAX_STRING_TOKENS];                   // into tokens
    char tokens[CMD_LINE_SIZE + MAX_STRING_TOKENS];  // each token terminated
    char line[CMD_LINE_SIZE];                        // the text as passed, cut at 8191
    // -- "+vstr" key marks --
    bool keyDown[512];
} cmd;

// -- tokens ---------------------------------------------------------------------
int Cmd_ArgCount() { return cmd.argc; }
const char *Cmd_ArgAt(int index) { return index >= 0 && index < cmd.argc ? cmd.argv[index] : ""; }
void Cmd_CopyArg(int index, char *buffer, int size) { V_strncpyz(buffer, Cmd_ArgAt(index), size); }
const char *Cmd_LineText() { return cmd.line; }

void Cmd_ClearArgs() {
    cmd.argc = 0;
    cmd.line[0] = 0;
}

const char *Cmd_JoinArgs(int first) {
    static char joined[CMD_LINE_SIZE];
    if (first < 0)
        first = 0;
    // Tokens plus blanks can outgrow the line they came from: cut, never overrun.
    char *out = joined, *end = joined + sizeof(joined) - 1;
    for (int i = first; i < cmd.argc && out < end; i++) {
        if (i > first)
            *out++ = ' ';
        for (const char *s = cmd.argv[i]; *s && out < end;)
            *out++ = *s++;
    }
    *out = 0;
    return joined;
}

void Cmd_CopyArgs(char *buffer, int size) { V_strncpyz(buffer, Cmd_JoinArgs(1), size); }

void Cmd_ScrubArgChars(const char *set) {
    if (!set || !set[0])
        return;
    for (int i = 1; i < cmd.argc; i++)
        for (char *s = cmd.argv[i]; *s; s++)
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

static void Cmd_TokenizeWith(const char *text, bool quotes) {
    Cmd_ClearArgs();
    if (!text)
        return;
    V_strncpyz(cmd.line, text, sizeof(cmd.line));
    const char *p = cmd.line;
    char *out = cmd.tokens;
    while (cmd.argc < MAX_STRING_TOKENS) {
        while (Cmd_IsBlank((unsigned char)*p))
            p++;
        if (!*p || Cmd_CommentAt(cmd.line, p))
            return;
        if (p[0] == '/' && p[1] == '*') {
            const char *close = strstr(p + 2, "*/");
            p = close ? close + 2 : p + strlen(p);
            continue;
        }
        cmd.argv[cmd.argc++] = out;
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
               !Cmd_CommentAt(cmd.line, p))
            *out++ = *p++;
        *out++ = 0;
    }
}

void Cmd_Tokenize(const char *text) { Cmd_TokenizeWith(text, true); }
void Cmd_TokenizeRaw(const char *text) { Cmd_TokenizeWith(text, false); }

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
    c->next = cmd.head;
    cmd.head = c;
}

void Cmd_SetCompleter(const char *name, cmdCompleter_t completer) {
    if (cmdEntry_t *c = Cmd_FindEntry(name))
        c->completer = completer;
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

void Cmd_RunLine(const char *text) {
    Cmd_Tokenize(text);
    if (!Cmd_ArgCount())
        return;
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
}
