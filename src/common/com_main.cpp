// The command line, the configuration scripts of start-up, and small
// services (random bytes, sorting, local time).
#include "common.h"

#include "platform/sys_public.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

cmdlineLines_t cmdlineLines;
char appWindowTitle[256] = "Tidegrave";
char rconPassword2Text[256];
bool protocolCompat;
bool comFullyInitialised;
frameTimings_t frameTimings;
int frameCount;
framePacing_t framePacing;
// Empty until the shell fills it at start-up; every caller copes with an empty entry.
comHooks_t comHooks;

// -- command line ------------------------------------------------------------
void Com_SplitCommandLine(char *commandLine) {
    rconPassword2Text[0] = 0;
    cmdlineLines.count = 0;
    cmdlineLines.tooMany = false;
    cmdlineLines.line[0] = commandLine;
    bool inQuotes = false;
    for (char *p = commandLine; *p; p++) {
        if (*p == '"')
            inQuotes = !inQuotes;
        bool separator = (*p == '+' && !inQuotes) || *p == '\n' || *p == '\r';
        if (!separator)
            continue;
        *p = 0;
        if (cmdlineLines.count == MAX_CMDLINE_LINES) {
            cmdlineLines.tooMany = true; // refused by Com_CommandLineProblem
            break;
        }
        cmdlineLines.line[cmdlineLines.count++] = p + 1;
    }
    cmdlineLines.split = true;
}

// An argument needs quotes when the splitting or the tokeniser would cut it.
static bool Com_ArgumentNeedsQuotes(const char *arg) {
    if (!arg[0])
        return true;
    for (const unsigned char *p = (const unsigned char *)arg; *p; p++) {
        if (*p <= ' ' || *p >= 127 || *p == '+' || *p == ';' || (p[0] == '/' && (p[1] == '/' || p[1] == '*')))
            return true;
    }
    return false;
}

// Quotes pair within each argument, so one argument cannot open a quote that swallows the next ones.
static bool Com_QuotesPair(const char *arg) {
    int quotes = 0;
    for (const char *p = arg; *p; p++)
        quotes += *p == '"';
    return quotes % 2 == 0;
}

char *Com_JoinArguments(int argc, char **argv, const char **problem) {
    static char why[512];
    *problem = nullptr;
    size_t length = 1;
    for (int i = 1; i < argc; i++) {
        // A line break ends the console line, whatever quotes it stands in.
        if (strpbrk(argv[i], "\n\r")) {
            Com_sprintf(why, sizeof(why), "the argument %.400s holds a line break, which no command can carry",
                        argv[i]);
            *problem = why;
            return nullptr;
        }
        if (!Com_QuotesPair(argv[i])) {
            Com_sprintf(why, sizeof(why), "the argument %.400s holds a double quote without its pair", argv[i]);
            *problem = why;
            return nullptr;
        }
        length += strlen(argv[i]) + 3;
    }
    char *line = (char *)calloc(length, 1); // lives for the whole run
    char *out = line;
    for (int i = 1; i < argc; i++) {
        if (i > 1)
            *out++ = ' ';
        // One that holds quotes is console text already, written in the console's own language.
        const bool quote = argv[i][0] != '+' && !strchr(argv[i], '"') && Com_ArgumentNeedsQuotes(argv[i]);
        if (quote)
            *out++ = '"';
        size_t n = strlen(argv[i]);
        memcpy(out, argv[i], n);
        out += n;
        if (quote)
            *out++ = '"';
    }
    *out = 0;
    return line;
}

const char *Com_CommandLineProblem() {
    static char why[128];
    if (cmdlineLines.tooMany) {
        Com_sprintf(why, sizeof(why), "the command line holds more than %d commands", MAX_CMDLINE_LINES);
        return why;
    }
    for (int i = 0; i < cmdlineLines.count; i++) {
        if (strlen(cmdlineLines.line[i]) > (size_t)MAX_CMDLINE_LINE) {
            Com_sprintf(why, sizeof(why), "command %d of the command line is longer than %d characters", i + 1,
                        MAX_CMDLINE_LINE);
            return why;
        }
    }
    return nullptr;
}

static bool Com_StartsWithSet(const char *token) { return V_strncmpi(token, "set", 3) == 0; }

bool Com_EarlyOptions(char *commandLine, char *conTitle, int conTitleSize, int *vidX, int *vidY) {
    if (!cmdlineLines.split)
        Com_SplitCommandLine(commandLine);
    bool haveX = false, haveY = false;
    for (int i = 0; i < cmdlineLines.count; i++) {
        char *line = cmdlineLines.line[i];
        if (!line[0])
            continue;
        Cmd_Tokenize(line);
        bool set = Com_StartsWithSet(Cmd_ArgAt(0));
        // The option's name and the index where its value starts.
        const char *name = set ? Cmd_ArgAt(1) : Cmd_ArgAt(0);
        int valueAt = set ? 2 : 1;
        if (!V_strcmpi(name, "cl_title")) {
            V_strncpyz(appWindowTitle, Cmd_JoinArgs(valueAt), sizeof(appWindowTitle));
            line[0] = 0;
        } else if (!V_strcmpi(name, "con_title")) {
            if (conTitle && conTitleSize > 0)
                V_strncpyz(conTitle, Cmd_JoinArgs(valueAt), conTitleSize);
            line[0] = 0;
        } else if (!V_strcmpi(name, "vid_xpos")) {
            if (vidX)
                *vidX = atoi(Cmd_ArgAt(valueAt));
            haveX = true;
        } else if (!V_strcmpi(name, "vid_ypos")) {
            if (vidY)
                *vidY = atoi(Cmd_ArgAt(valueAt));
            haveY = true;
        } else if (set && !V_strcmpi(name, "rconPassword2")) {
            V_strncpyz(rconPassword2Text, Cmd_ArgAt(2), sizeof(rconPassword2Text));
            line[0] = 0;
        }
    }
    Cmd_ClearArgs();
    return haveX && haveY;
}

bool Com_WantsSafeStart() {
    for (int i = 0; i < cmdlineLines.count; i++) {
        char *line = cmdlineLines.line[i];
        if (!line[0])
            continue;
        Cmd_Tokenize(line);
        if (!V_strcmpi(Cmd_ArgAt(0), "safe") || !V_strcmpi(Cmd_ArgAt(0), "cvar_restart")) {
            line[0] = 0;
            return true;
        }
    }
    return false;
}

bool Com_ApplyCmdlineSets(const char *name) {
    bool applied = false;
    for (int i = 0; i < cmdlineLines.count; i++) {
        const char *line = cmdlineLines.line[i];
        if (!line[0])
            continue;
        Cmd_Tokenize(line);
        if (V_strcmpi(Cmd_ArgAt(0), "set"))
            continue;
        const char *var = Cmd_ArgAt(1);
        if (name && V_strcmpi(var, name))
            continue;
        char value[MAX_STRING_CHARS * 8];
        V_strncpyz(value, Cmd_JoinArgs(2), sizeof(value));
        char varName[MAX_STRING_CHARS];
        V_strncpyz(varName, var, sizeof(varName));
        const cvarEntry_t *v = Cvar_Find(varName);
        if (!v)
            Cvar_Get(varName, value, CVAR_MADE_BY_USER);
        else if (!((v->flags & (CVAR_ROM | CVAR_WRITE_PROTECTED)) && !strcmp(v->string, value)))
            Cvar_AssignAsUser(varName, value); // a protected one that an earlier pass set needs no refusal
        applied = true;
    }
    return applied;
}

// Blanks the value of a second remote password in the process's own
// arguments, so other local users cannot read it from the process list.
void Com_ScrubPasswordArgs(int argc, char **argv) {
    for (int i = 1; i + 1 < argc; i++) {
        if (V_strcmpi(argv[i], "rconPassword2"))
            continue;
        if (i >= 2 && V_strncmpi(argv[i - 1] + (argv[i - 1][0] == '+'), "set", 3))
            continue;
        memset(argv[i + 1], 0, strlen(argv[i + 1]));
    }
}

// -- configuration scripts ---------------------------------------------------
void Com_ExecStartupConfigs() {
    Cbuf_ExecuteText(EXEC_NOW, "exec default.cfg\n");
    Cbuf_Run();
    if (Com_WantsSafeStart())
        return;
    Cbuf_ExecuteText(EXEC_NOW, "exec vtconfig.cfg\n");
    Cbuf_Run();
    Cbuf_ExecuteText(EXEC_NOW, "exec autoexec.cfg\n");
    Cbuf_Run();
}

// -- services ----------------------------------------------------------------
void Com_RandomBytes(uint8_t *buffer, int length) {
    // Challenges, the channel port and identity keys come from here: a
    // predictable fallback would make them guessable, so there is none.
    if (!Sys_FillRandom(buffer, length))
        Com_RaiseError(ERROR_FATAL, "Com_RandomBytes: the system random source failed");
}

static int Com_CompareDescending(const char *a, const char *b) {
    size_t n = std::min(strlen(a), strlen(b));
    for (size_t i = 0; i < n; i++) {
        signed char ca = (signed char)a[i], cb = (signed char)b[i];
        if (ca != cb)
            return cb > ca ? 1 : -1;
    }
    return 0;
}

void Com_SortStrings(char **list, int count, bool byName) {
    if (count < 2)
        return;
    if (byName) {
        std::sort(list, list + count, [](const char *a, const char *b) { return strcmp(a, b) < 0; });
        return;
    }
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (int i = 0; i + 1 < count; i++) {
            if (Com_CompareDescending(list[i], list[i + 1]) > 0) {
                std::swap(list[i], list[i + 1]);
                swapped = true;
            }
        }
    }
}

void Com_RoundVector(float3_t v) {
    for (int i = 0; i < 3; i++) {
        if (std::fabs(v[i]) < 8388608.0f)
            v[i] = std::copysign(std::nearbyint(v[i]), v[i]);
    }
}

int32_t Com_LocalTime(struct tm *out) {
    time_t t = time(nullptr);
    if (out) {
        struct tm local;
        localtime_r(&t, &local);
        *out = local;
    }
    return (int32_t)t;
}
