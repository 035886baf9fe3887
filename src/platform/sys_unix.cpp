// Unix process services: clock, random bytes, paths, libraries, fatal exit.
#include "common/common.h"
#include "platform/sys_public.h"

#include "client/cl_public.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

static int clockBaseSeconds;
static char programDir[MAX_OSPATH];
static char userDataPath[MAX_OSPATH];
static int symbolFailures;

int Sys_ClockMsec() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    if (!clockBaseSeconds) {
        clockBaseSeconds = (int)tv.tv_sec;
        return (int)(tv.tv_usec / 1000);
    }
    return (int)((uint32_t)(tv.tv_sec - clockBaseSeconds) * 1000u + (uint32_t)(tv.tv_usec / 1000));
}

bool Sys_FillRandom(void *buffer, int length) {
    uint8_t *p = (uint8_t *)buffer;
    while (length > 0) {
        ssize_t n = getrandom(p, (size_t)length, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        length -= (int)n;
    }
    return true;
}

const char *Sys_ProgramDirectory() {
    if (!programDir[0]) {
        ssize_t n = readlink("/proc/self/exe", programDir, sizeof(programDir) - 1);
        if (n > 0) {
            programDir[n] = 0;
            if (char *slash = strrchr(programDir, '/'))
                *slash = 0;
        } else if (!getcwd(programDir, sizeof(programDir))) {
            V_strncpyz(programDir, ".", sizeof(programDir));
        }
    }
    return programDir;
}

const char *Sys_InstallPath() { return Sys_ProgramDirectory(); }

const char *Sys_UserDataPath() {
    if (!userDataPath[0]) {
        const char *home = getenv("HOME");
        if (!home)
            return "";
        Com_sprintf(userDataPath, sizeof(userDataPath), "%s/.vta", home);
        if (mkdir(userDataPath, 0750) != 0 && errno != EEXIST)
            Sys_Error("Unable to create directory \"%s\", error is %s(%d)\n", userDataPath, strerror(errno), errno);
    }
    return userDataPath;
}

const char *Sys_SteamDirDefault() { return ""; }

bool Sys_EnsureDirectory(const char *path) { return mkdir(path, 0750) == 0 || errno == EEXIST; }

FILE *Sys_OpenStdioFile(const char *path, const char *mode) {
    struct stat st;
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode))
        return nullptr;
    return fopen(path, mode);
}

void *Sys_LoadLibrary(const char *path) { return dlopen(path, RTLD_NOW); }
void Sys_CloseLibrary(void *lib) {
    if (lib)
        dlclose(lib);
}
void *Sys_LibrarySymbol(void *lib, const char *name) {
    if (!lib || !name || !name[0]) {
        symbolFailures++;
        return nullptr;
    }
    void *sym = dlsym(lib, name);
    if (!sym)
        symbolFailures++;
    return sym;
}
int Sys_TakeSymbolFailures() {
    int n = symbolFailures;
    symbolFailures = 0;
    return n;
}

void Sys_Error(const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    CL_Shutdown(text, 1);
    fprintf(stderr, "Sys_Error: %s\n", text);
    Sys_Terminate(1);
}

void Sys_Terminate(int status) {
    Sys_TermClose();
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

void Sys_QuitProcess() {
    CL_Shutdown("", 1);
    Sys_Terminate(0);
}

void Sys_SetArchCvar() { Cvar_Assign("arch", "linux x86_64"); }

void Sys_WaitMsec(int msec) {
    if (msec >= 0)
        usleep((useconds_t)msec * 1000);
}

void Sys_PollPlatformEvents() {}
void Sys_SetConsoleWindow(int, int) {}
void Sys_ReportStatus(const char *, ...) {}

bool Sys_HandleVersionArg(int argc, char **argv) {
    if (argc != 2 || (strcmp(argv[1], "--version") && strcmp(argv[1], "-v")))
        return false;
    char exe[MAX_OSPATH];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n > 0)
        exe[n] = 0;
    else
        V_strncpyz(exe, argv[0], sizeof(exe));
    printf("\n\n%s\n", exe);
    printf("%s %s %s %s\n", VT_VERSION_TEXT, VT_PLATFORM_TEXT, VT_BUILD_DATE, VT_BUILD_TIME);
    fflush(stdout);
    return true;
}
