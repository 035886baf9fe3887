// What modules may write, and where: the names a module write may not take, and the client modules' own
// folder (their writes, the first place their reads look, a size budget), which no other read of the
// engine ever looks into. A client module may come from any pure server, so what it writes must never
// become content the engine loads.
#include "filesystem/fs_local.h"
#include "platform/sys_public.h"

#include <ftw.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

namespace {

// What a file costs beside its bytes, so a flood of empty files is bounded too.
constexpr int64_t FS_MODULE_FILE_COST = 4096;

struct fsModuleFolder_t {
    char counted[MAX_OSPATH]; // the folder `used` is for; "" before it is counted
    int64_t used;             // bytes plus FS_MODULE_FILE_COST per file
    bool said;                // the budget was hit and said so in this module life
};
fsModuleFolder_t fs_moduleFolders[FS_OWNER_COUNT];

const char *FS_ModuleFolderOf(int owner) { return owner == FS_OWNER_CGAME ? "cgame" : "ui"; }

const char *FS_ModuleFolderWho(int owner) { return owner == FS_OWNER_CGAME ? "the client game" : "the user interface"; }

int64_t fs_walkUsed;

int FS_CountModuleFile(const char *, const struct stat *st, int type, struct FTW *) {
    if (type == FTW_F && S_ISREG(st->st_mode))
        fs_walkUsed += FS_MODULE_FILE_COST + st->st_size;
    return 0;
}

// What the module's folder holds now, counted once per module life and folder (the home and the game
// folder may change), then kept up to date by its opens and writes.
int64_t &FS_ModuleFolderUsed(int owner) {
    fsModuleFolder_t &m = fs_moduleFolders[owner];
    char gamePath[MAX_OSPATH];
    Com_sprintf(gamePath, sizeof(gamePath), "%s/%s", FS_MODULE_FOLDER, FS_ModuleFolderOf(owner));
    const char *folder = FS_JoinOSPath(Cvar_StringValue("fs_homepath"), fs_gameDir, gamePath);
    if (!m.counted[0] || strcmp(m.counted, folder)) {
        fs_walkUsed = 0;
        nftw(folder, FS_CountModuleFile, 16, FTW_PHYS);
        m.used = fs_walkUsed;
        V_strncpyz(m.counted, folder, sizeof(m.counted));
    }
    return m.used;
}

void FS_SayModuleFolderFull(int owner, const char *name) {
    fsModuleFolder_t &m = fs_moduleFolders[owner];
    if (m.said)
        return;
    m.said = true;
    Com_Print("^3WARNING: %s's files (%s/%s) reached their budget of %d MB: refused its write of \"%s\" and "
              "what would go past it\n",
              FS_ModuleFolderWho(owner), FS_MODULE_FOLDER, FS_ModuleFolderOf(owner),
              (int)(FS_MODULE_FOLDER_BUDGET >> 20), FS_PrintableName(name));
}

} // namespace

const char *FS_PrintableName(const char *name) {
    static char out[MAX_OSPATH];
    size_t n = 0;
    for (; name && name[n] && n + 1 < sizeof(out); n++)
        out[n] = (unsigned char)name[n] < 0x20 || name[n] == 0x7f ? '?' : name[n];
    out[n] = 0;
    return out;
}

bool FS_InModuleFolder(const char *path) {
    if (!path)
        return false;
    while (*path == '/' || *path == '\\')
        path++;
    const size_t n = strlen(FS_MODULE_FOLDER);
    return !V_strncmpi(path, FS_MODULE_FOLDER, (int)n) && (!path[n] || path[n] == '/' || path[n] == '\\' ||
                                                            path[n] == ':');
}

bool FS_ModuleMayWrite(const char *name) {
    const char *ext;
    if (!FS_IsSafeExtension(name, false, &ext)) {
        Com_Print("^3WARNING: refused a module's write of '%s': no module writes a %s file\n", FS_PrintableName(name),
                  ext);
        return false;
    }
    // Configuration scripts run as commands at start-up and on map loads (exec, cl_mapConfig_*).
    const char *dot = strrchr(name, '.');
    if (dot && !V_strcmpi(dot + 1, "cfg")) {
        Com_Print("^3WARNING: refused a module's write of '%s': configuration scripts are the player's\n",
                  FS_PrintableName(name));
        return false;
    }
    // A listed name goes into commands ("demo NAME"): it must read as one name there.
    for (const char *p = name; *p; p++) {
        if ((unsigned char)*p < 0x20 || *p == 0x7f || *p == ';' || *p == '"' || *p == '\'') {
            Com_Print("^3WARNING: refused a module's write of '%s': a file name holds no ';', quote or control "
                      "character\n",
                      FS_PrintableName(name));
            return false;
        }
    }
    if (FS_InModuleFolder(name)) {
        Com_Print("^3WARNING: refused a module's write of '%s': %s/ is the client modules' own\n",
                  FS_PrintableName(name), FS_MODULE_FOLDER);
        return false;
    }
    return true;
}

bool FS_ModuleFolderKept(int owner) { return owner == FS_OWNER_CGAME || owner == FS_OWNER_UI; }

int FS_ModuleFolderOpen(const char *path, fsHandle_t *handle, int mode, int owner) {
    FS_AssertStarted();
    char gamePath[MAX_OSPATH];
    const bool fits = !FS_GamePathUnsafe(path) &&
                      Com_sprintf(gamePath, sizeof(gamePath), "%s/%s/%s", FS_MODULE_FOLDER, FS_ModuleFolderOf(owner),
                                  path) < (int)sizeof(gamePath) - 1;
    char osBuffer[MAX_OSPATH * 2];
    const char *osPath = nullptr;
    if (fits && Com_sprintf(osBuffer, sizeof(osBuffer), "%s",
                            FS_JoinOSPath(Cvar_StringValue("fs_homepath"), fs_gameDir, gamePath)) <
                    (int)sizeof(osBuffer) - 1)
        osPath = osBuffer;
    if (mode == FS_MODE_READ) {
        if (osPath) {
            struct stat st;
            if (!handle && stat(osPath, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= INT32_MAX)
                return (int)st.st_size;
            if (handle) {
                int length = FS_OpenDiskRead(osPath, gamePath, handle);
                if (*handle)
                    return length;
            }
        }
        return FSH_FOpenFile(path, handle, mode);
    }
    if (!handle)
        return -1;
    if (!osPath) {
        Com_Print("WARNING: refusing to create relative path \"%s\"\n", FS_PrintableName(path));
        return -1;
    }
    // Truncating gives back what the file held; a new file costs its entry.
    struct stat st;
    const bool exists = stat(osPath, &st) == 0 && S_ISREG(st.st_mode);
    const int64_t held = exists ? FS_MODULE_FILE_COST + st.st_size : 0;
    const int64_t change = mode == FS_MODE_WRITE ? FS_MODULE_FILE_COST - held : exists ? 0 : FS_MODULE_FILE_COST;
    int64_t &used = FS_ModuleFolderUsed(owner);
    if (change > 0 && used + change > FS_MODULE_FOLDER_BUDGET) {
        FS_SayModuleFolderFull(owner, path);
        return -1;
    }
    fsHandle_t h = FS_OpenWriteAt(mode == FS_MODE_WRITE ? "FS_FOpenFileWrite" : "FS_FOpenFileAppend", osPath,
                                  gamePath, mode == FS_MODE_WRITE ? "wb" : "ab");
    if (!h)
        return -1;
    used += change;
    fs_slots[h].sync = mode == FS_MODE_APPEND_SYNC;
    fs_slots[h].moduleFolder = 1;
    *handle = h;
    return 0;
}

bool FS_ModuleFolderMayWrite(fsHandle_t f, int length) {
    const fileSlot_t &s = fs_slots[f];
    if (!s.moduleFolder || !FS_ModuleFolderKept(s.owner))
        return true;
    if (FS_ModuleFolderUsed(s.owner) + length <= FS_MODULE_FOLDER_BUDGET)
        return true;
    const char *name = s.name + strlen(FS_MODULE_FOLDER) + strlen(FS_ModuleFolderOf(s.owner)) + 2;
    FS_SayModuleFolderFull(s.owner, name);
    return false;
}

void FS_ModuleFolderWrote(fsHandle_t f, int written) {
    const fileSlot_t &s = fs_slots[f];
    if (s.moduleFolder && FS_ModuleFolderKept(s.owner) && written > 0)
        FS_ModuleFolderUsed(s.owner) += written;
}

void FS_ModuleFolderForget(int owner) {
    if (owner >= 0 && owner < FS_OWNER_COUNT)
        fs_moduleFolders[owner] = {};
}
