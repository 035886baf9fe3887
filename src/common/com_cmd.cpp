// Commands and the command-line tokeniser (first cut; replaced by the full
// command list).
#include "common.h"

#include "client/cl_public.h"
#include "filesystem/fs_public.h"
#include "server/sv_public.h"

#include <cstring>

struct cmdEntry_t {
    cmdEntry_t *next;
    char *name;
    cmdHandler_t handler;
    cmdCompleter_t completer;
};
static cmdEntry_t *cmdList;

static struct {
    int argc;
    char *argv[MAX_STRING_TOKENS];
    char tokens[8192 + MAX_STRING_TOKENS];
    char line[8192];
} cmdArgs;

int Cmd_ArgCount() { return cmdArgs.argc; }
const char *Cmd_ArgAt(int index) { return index >= 0 && index < cmdArgs.argc ? cmdArgs.argv[index] : ""; }
void Cmd_CopyArg(int index, char *buffer, int size) { V_strncpyz(buffer, Cmd_ArgAt(index), size); }
const char *Cmd_LineText() { return cmdArgs.line; }
void Cmd_ClearArgs() {
    cmdArgs.argc = 0;
    cmdArgs.line[0] = 0;
}

const char *Cmd_JoinArgs(int first) {
    static char joined[8192];
    joined[0] = 0;
    if (first < 0)
        first = 0;
    for (int i = first; i < cmdArgs.argc; i++) {
        if (i > first)
            V_strcat(joined, sizeof(joined), " ");
        V_strcat(joined, sizeof(joined), cmdArgs.argv[i]);
    }
    return joined;
}
void Cmd_CopyArgs(char *buffer, int size) { V_strncpyz(buffer, Cmd_JoinArgs(1), size); }

static void Cmd_TokenizeInner(const char *text, bool quotes) {
    Cmd_ClearArgs();
    if (!text)
        return;
    V_strncpyz(cmdArgs.line, text, sizeof(cmdArgs.line));
    const char *p = cmdArgs.line;
    char *out = cmdArgs.tokens;
    char *end = cmdArgs.tokens + sizeof(cmdArgs.tokens) - 1;
    while (cmdArgs.argc < MAX_STRING_TOKENS) {
        while (*p && (unsigned char)*p <= ' ')
            p++;
        if (!*p)
            return;
        if (p[0] == '/' && p[1] == '/')
            return;
        cmdArgs.argv[cmdArgs.argc++] = out;
        if (quotes && *p == '"') {
            p++;
            while (*p && *p != '"' && out < end)
                *out++ = *p++;
            *out++ = 0;
            if (*p == '"')
                p++;
            continue;
        }
        while (*p && (unsigned char)*p > ' ' && out < end) {
            if (quotes && *p == '"')
                break;
            *out++ = *p++;
        }
        *out++ = 0;
    }
}

void Cmd_Tokenize(const char *text) { Cmd_TokenizeInner(text, true); }
void Cmd_TokenizeRaw(const char *text) { Cmd_TokenizeInner(text, false); }

static cmdEntry_t *Cmd_FindEntry(const char *name) {
    for (cmdEntry_t *c = cmdList; c; c = c->next)
        if (!V_strcmpi(c->name, name))
            return c;
    return nullptr;
}

bool Cmd_Exists(const char *name) { return Cmd_FindEntry(name) != nullptr; }

void Cmd_AddCommand(const char *name, cmdHandler_t handler) {
    if (Cmd_FindEntry(name)) {
        if (handler)
            Com_Print("Cmd_AddCommand: %s already defined\n", name);
        return;
    }
    cmdEntry_t *c = (cmdEntry_t *)Z_Malloc(sizeof(cmdEntry_t));
    c->name = Z_CloneString(name);
    c->handler = handler;
    c->next = cmdList;
    cmdList = c;
}

void Cmd_SetCompleter(const char *name, cmdCompleter_t completer) {
    if (cmdEntry_t *c = Cmd_FindEntry(name))
        c->completer = completer;
}

void Cmd_DeleteCommand(const char *name) {
    for (cmdEntry_t **link = &cmdList; *link; link = &(*link)->next) {
        if (!V_strcmpi((*link)->name, name)) {
            cmdEntry_t *c = *link;
            *link = c->next;
            Z_Free(c->name);
            Z_Free(c);
            return;
        }
    }
}

void Cmd_RunLine(const char *text) {
    Cmd_Tokenize(text);
    if (!Cmd_ArgCount())
        return;
    if (cmdEntry_t *c = Cmd_FindEntry(Cmd_ArgAt(0))) {
        if (c->handler)
            c->handler();
        return;
    }
    if (Cvar_RunCommand())
        return;
    if (Cvar_IntValue("sv_running") && SV_PassCommandToGame())
        return;
    CL_SendUnknownCommand(text);
}

static void Cmd_Exec_f() {
    if (Cmd_ArgCount() != 2) {
        Com_Print("%s <filename> : execute a script file\n", Cmd_ArgAt(0));
        return;
    }
    char name[MAX_VPATH];
    V_strncpyz(name, Cmd_ArgAt(1), sizeof(name));
    if (!strchr(name, '.'))
        V_strcat(name, sizeof(name), ".cfg");
    void *data = nullptr;
    FS_ReadFile(name, &data);
    if (!data) {
        if (V_strcmpi(Cmd_ArgAt(0), "execq"))
            Com_Print("couldn't exec %s\n", name);
        return;
    }
    if (V_strcmpi(Cmd_ArgAt(0), "execq"))
        Com_Print("execing %s\n", name);
    Cbuf_InsertText((const char *)data);
    FS_FreeFile(data);
}

static void Cmd_Echo_f() { Com_Print("%s\n", Cmd_JoinArgs(1)); }

void Cmd_Startup() {
    Cmd_AddCommand("exec", Cmd_Exec_f);
    Cmd_AddCommand("execq", Cmd_Exec_f);
    Cmd_AddCommand("echo", Cmd_Echo_f);
    Cmd_AddCommand("wait", [] {});
}
