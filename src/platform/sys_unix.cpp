// Unix process services: clock, random bytes, files, paths, libraries, the
// fatal and quit exits, the idle wait and the version banner.
#include "common/common.h"
#include "platform/sys_local.h"
#include "platform/sys_public.h"


#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <ctime>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VT_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VT_LEAK_CHECK 1
#endif
#endif
#ifdef VT_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

// Empty until the shell fills it at start-up.
sysHooks_t sysHooks;

static struct {
    // -- clock --
    int64_t clockBaseSeconds; // seconds of the first monotonic clock reading
    bool clockStarted;        // the first reading was taken
    // -- path caches, filled on first use --
    char programDir[MAX_OSPATH];   // directory of the running executable
    char userDataPath[MAX_OSPATH]; // HOME + "/.vta"
    // -- libraries --
    int symbolFailures; // failed symbol lookups since last taken
    // -- exits --
    bool errorEntered; // Sys_Error is running: a second one skips the shutdown
} sysUnix;

constexpr int SYS_MAX_SYMBOL_NAME = 1023;

// -- clock and randomness -------------------------------------------------------
// Engine time runs on the monotonic clock: a step of the wall clock (an
// operator's date command, a time daemon) neither freezes nor races the frames.
int Sys_ClockMsec() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    if (!sysUnix.clockStarted) {
        sysUnix.clockStarted = true;
        sysUnix.clockBaseSeconds = (int64_t)ts.tv_sec;
        return (int)(ts.tv_nsec / 1000000);
    }
    // Wraps after 24.8 days like every engine time; compared with Com_TimeDiff.
    return (int)((uint32_t)((int64_t)ts.tv_sec - sysUnix.clockBaseSeconds) * 1000u + (uint32_t)(ts.tv_nsec / 1000000));
}

sysRandomSource_t sysRandomSource = getrandom;

bool Sys_FillRandom(void *buffer, int length) {
    if (length < 0 || (!buffer && length))
        return false;
    uint8_t *p = (uint8_t *)buffer;
    while (length > 0) {
        ssize_t n = sysRandomSource(p, (size_t)length, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        p += n;
        length -= (int)n;
    }
    return true;
}

// -- files and directories ---------------------------------------------------------
bool Sys_QueryFileInfo(const char *path, int64_t *size, int64_t *modTime, int64_t *changeTime) {
    struct stat st;
    bool ok = path && stat(path, &st) == 0;
    if (size)
        *size = ok ? (int64_t)st.st_size : 0;
    if (modTime)
        *modTime = ok ? (int64_t)st.st_mtime : 0;
    if (changeTime)
        *changeTime = ok ? (int64_t)st.st_ctime : 0;
    return ok;
}

bool Sys_EnsureDirectory(const char *path) { return mkdir(path, 0750) == 0 || errno == EEXIST; }

int64_t Sys_FreeDiskBytes(const char *path) {
    struct statvfs st;
    if (!path || statvfs(path, &st) != 0)
        return -1;
    return (int64_t)st.f_bavail * (int64_t)st.f_frsize;
}

FILE *Sys_OpenStdioFile(const char *path, const char *mode) {
    struct stat st;
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR; // the caller's message says why
        return nullptr;
    }
    FILE *f = fopen(path, mode);
    if (!f)
        Sys_ReportOpenFailure(errno);
    return f;
}

// Every open after the descriptors ran out fails, and what the callers then say (a map not found,
// a folder listed empty) names another cause: this names the real one, every ten seconds at most.
void Sys_ReportOpenFailure(int err) {
    if (err != EMFILE && err != ENFILE)
        return;
    static bool reported;
    static int lastReport;
    const int now = Sys_ClockMsec();
    if (reported && now - lastReport < 10000)
        return;
    reported = true;
    lastReport = now;
    const int saved = errno;
    struct rlimit limit = {};
    if (err == ENFILE)
        Com_Print("^3WARNING: the system has no file descriptor left (%s): files cannot be opened\n",
                  strerror(err));
    else if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        Com_Print("^3WARNING: out of file descriptors (%s): the limit of %llu open files is reached and no more "
                  "can be opened; raise it (ulimit -n, LimitNOFILE= for a service)\n",
                  strerror(err), (unsigned long long)limit.rlim_cur);
    else
        Com_Print("^3WARNING: out of file descriptors (%s): files cannot be opened\n", strerror(err));
    errno = saved;
}

bool Sys_ClearReadOnlyFlag(const char *) { return false; }

// -- paths ----------------------------------------------------------------------
const char *Sys_ProgramDirectory() {
    char *dir = sysUnix.programDir;
    if (!dir[0]) {
        ssize_t n = readlink("/proc/self/exe", dir, MAX_OSPATH - 1);
        if (n > 0) {
            dir[n] = 0;
            if (char *slash = strrchr(dir, '/'))
                slash == dir ? (void)(slash[1] = 0) : (void)(*slash = 0);
        } else if (!getcwd(dir, MAX_OSPATH)) {
            dir[0] = 0;
        }
    }
    return dir;
}

const char *Sys_InstallPath() { return Sys_ProgramDirectory(); }

const char *Sys_UserDataPath() {
    char *path = sysUnix.userDataPath;
    if (!path[0]) {
        const char *home = getenv("HOME");
        if (!home)
            return "";
        if (snprintf(path, MAX_OSPATH, "%s/.vta", home) >= MAX_OSPATH) {
            // A cut path would name some other folder.
            path[0] = 0;
            return "";
        }
        if (mkdir(path, 0750) != 0 && errno != EEXIST) {
            int err = errno;
            Sys_Error("Unable to create directory \"%s\", error is %s(%d)\n", path, strerror(err), err);
        }
    }
    return path;
}

const char *Sys_SteamDirDefault() { return ""; }

// -- shared libraries --------------------------------------------------------------
void *Sys_LoadLibrary(const char *path) {
    // Only extensions the file system never writes: a library cannot have been
    // planted through a game path. Without the file system's answer, nothing loads.
    if (!path || !sysHooks.writablePath || sysHooks.writablePath(path)) {
        const char *dot = path ? strrchr(path, '.') : nullptr;
        Com_RaiseError(ERROR_FATAL, "Sys_LoadLibrary: Unable to load library with '%s' extension",
                       dot ? dot + 1 : "");
    }
    return dlopen(path, RTLD_NOW);
}

void Sys_CloseLibrary(void *lib) {
    if (lib)
        dlclose(lib);
}

void *Sys_LibrarySymbol(void *lib, const char *name) {
    if (!lib || !name || !name[0]) {
        sysUnix.symbolFailures++;
        return nullptr;
    }
    dlerror();
    void *sym = dlsym(lib, name);
    if (dlerror()) {
        size_t length = strlen(name);
        if (length >= SYS_MAX_SYMBOL_NAME) {
            // Counted: the caller must learn that this entry point is missing.
            sysUnix.symbolFailures++;
            return nullptr;
        }
        char underscored[SYS_MAX_SYMBOL_NAME + 1];
        underscored[0] = '_';
        memcpy(underscored + 1, name, length + 1);
        sym = dlsym(lib, underscored);
    }
    if (!sym)
        sysUnix.symbolFailures++;
    return sym;
}

int Sys_TakeSymbolFailures() {
    int n = sysUnix.symbolFailures;
    sysUnix.symbolFailures = 0;
    return n;
}

// -- CPU affinity ----------------------------------------------------------------
uint64_t Sys_ReadCpuAffinity() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(getpid(), sizeof(set), &set) != 0)
        return 0;
    uint64_t mask = 0;
    for (int cpu = 0; cpu < 64; cpu++)
        if (CPU_ISSET(cpu, &set))
            mask |= 1ull << cpu;
    return mask;
}

bool Sys_WriteCpuAffinity(uint64_t mask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < 64; cpu++)
        if (mask & (1ull << cpu))
            CPU_SET(cpu, &set);
    return sched_setaffinity(getpid(), sizeof(set), &set) == 0;
}

// -- exits -----------------------------------------------------------------------
void Sys_Error(const char *fmt, ...) {
    Sys_TermClose();
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    // A failure inside the shutdown must not run that shutdown again.
    if (!sysUnix.errorEntered) {
        sysUnix.errorEntered = true;
        if (comHooks.shutdown)
            comHooks.shutdown(text, SHUTDOWN_AFTER_FATAL);
    }
    fprintf(stderr, "Sys_Error: %s\n", text);
    Sys_Terminate(1);
}

void Sys_Terminate(int status) {
    Sys_TermClose();
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

// The shell has taken everything down before it asks for this.
void Sys_QuitProcess() {
#ifdef VT_LEAK_CHECK
    // The exit below skips the check the sanitizer runs at a normal exit.
    __lsan_do_leak_check();
#endif
    Sys_Terminate(0);
}

// -- frame services ----------------------------------------------------------------
void Sys_SetArchCvar() { Cvar_Store("arch", "linux x86_64", true); }

// Without the network's wait (tools, tests) the whole time is slept.
static int Sys_WaitForPackets(int usec) {
    if (sysHooks.waitForPackets)
        return sysHooks.waitForPackets(usec);
    usleep((useconds_t)usec);
    return 1;
}

void Sys_WaitMsec(int msec) {
    if (msec >= 0) {
        usleep((useconds_t)msec * 1000);
        return;
    }
    // Waiting for input: until the terminal has something or a packet was read.
    if (Sys_TermReadsInput()) {
        for (;;) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(STDIN_FILENO, &readable);
            struct timeval timeout = {0, 300000};
            if (select(STDIN_FILENO + 1, &readable, nullptr, nullptr, &timeout) != 0)
                return;
            if (Sys_WaitForPackets(10000) == 0 || Sys_PendingSignal())
                return;
        }
    }
    while (Sys_WaitForPackets(3000000) != 0 && !Sys_PendingSignal()) {
    }
}

void Sys_PollPlatformEvents() { IN_DrainEvents(); }
bool Sys_IsMemoryLow() { return false; }
void Sys_FirstSnapshotHook() {}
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
        V_strncpyz(exe, argv[0] ? argv[0] : "", sizeof(exe));
    char row[63];
    memset(row, '=', 62);
    row[62] = 0;
    printf("\n\n%s\n", row);
    printf("Linux Vantor Full Executable  [%s %s]\n", VT_BUILD_DATE, VT_BUILD_TIME);
    printf(" local install: %s\n", exe);
    printf("%s\n\n", row);
    fflush(stdout);
    return true;
}
