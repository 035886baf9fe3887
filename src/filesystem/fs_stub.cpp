// File system (first cut: plain files under the base and home game folders;
// replaced by the virtual file system).
#include "common/common.h"
#include "filesystem/fs_public.h"
#include "platform/sys_public.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Serves plain files from two roots, trying the home root before the base root, so a home file
// hides a base file of the same name. FS_FirstStartup registers the path cvars and raises fsUp;
// without it, opens and loads fail. A buffer from FS_ReadFile must go back through FS_FreeFile,
// which keeps loadStack balanced, while streams stay in a handle table until closed.
static bool fsUp;
static int loadStack;
// The index is the handle and a null slot is free. Searches start at 1, so 0 can mean failure.
static FILE *handles[64];
int fs_lastPakIndex = -1;

static std::string FS_GameDir(const char *root) {
    return std::string(root) + "/" + Cvar_StringValue("fs_basegame");
}

void FS_FirstStartup() {
    Com_ApplyCmdlineSets("fs_basepath");
    Com_ApplyCmdlineSets("fs_homepath");
    Com_ApplyCmdlineSets("fs_basegame");
    Cvar_Get("fs_basepath", Sys_InstallPath(), CVAR_ON_RESTART | CVAR_WRITE_PROTECTED);
    Cvar_Get("fs_homepath", Sys_UserDataPath(), CVAR_ON_RESTART | CVAR_WRITE_PROTECTED);
    Cvar_Get("fs_basegame", "vtmod", CVAR_ON_RESTART | CVAR_WRITE_PROTECTED);
    fsUp = true;
}

void FS_Teardown(bool) { fsUp = false; }
bool FS_HasSearchPaths() { return fsUp; }
int FS_LoadStackDepth() { return loadStack; }

// Checks the text only and needs a non-null path. ".." is refused anywhere, so "a..b" fails as
// well as "../a".
static bool FS_PathIsSafe(const char *path) {
    return path[0] != '/' && !strstr(path, "..") && !strchr(path, ':') && !strchr(path, '\\');
}

int FS_ReadFile(const char *path, void **buffer) {
    *buffer = nullptr;
    fs_lastPakIndex = -1;
    if (!fsUp || !FS_PathIsSafe(path))
        return -1;
    for (const char *root : {"fs_homepath", "fs_basepath"}) {
        std::string full = FS_GameDir(Cvar_StringValue(root)) + "/" + path;
        FILE *f = Sys_OpenStdioFile(full.c_str(), "rb");
        if (!f)
            continue;
        fseek(f, 0, SEEK_END);
        long len = ftell(f);
        fseek(f, 0, SEEK_SET);
        // The extra byte holds a terminating zero that the returned length leaves out.
        char *data = (char *)Z_Malloc((int)len + 1);
        len = (long)fread(data, 1, (size_t)len, f);
        data[len] = 0;
        fclose(f);
        loadStack++;
        *buffer = data;
        return (int)len;
    }
    return -1;
}

void FS_FreeFile(void *buffer) {
    if (!buffer)
        return;
    loadStack--;
    Z_Free(buffer);
}

static fsHandle_t FS_OpenHome(const char *path, const char *mode) {
    if (!fsUp || !FS_PathIsSafe(path))
        return 0;
    std::string dir = FS_GameDir(Cvar_StringValue("fs_homepath"));
    // Parent first, then the game folder; subfolders named in the path are not created here.
    Sys_EnsureDirectory(Cvar_StringValue("fs_homepath"));
    Sys_EnsureDirectory(dir.c_str());
    for (int i = 1; i < 64; i++) {
        if (handles[i])
            continue;
        handles[i] = Sys_OpenStdioFile((dir + "/" + path).c_str(), mode);
        // A failed open leaves the slot null, so it stays free.
        return handles[i] ? i : 0;
    }
    return 0;
}

fsHandle_t FS_FOpenFileWrite(const char *path) { return FS_OpenHome(path, "wb"); }

int FS_FOpenFileRead(const char *path, fsHandle_t *handle, bool) {
    if (handle)
        *handle = 0;
    if (!fsUp || !path || !FS_PathIsSafe(path))
        return -1;
    for (const char *root : {"fs_homepath", "fs_basepath"}) {
        FILE *f = Sys_OpenStdioFile((FS_GameDir(Cvar_StringValue(root)) + "/" + path).c_str(), "rb");
        if (!f)
            continue;
        fseek(f, 0, SEEK_END);
        int len = (int)ftell(f);
        fseek(f, 0, SEEK_SET);
        // With a null handle the loop is skipped: the file is only measured and closed. With a
        // handle but no free slot the result is -1.
        for (int i = 1; handle && i < 64; i++) {
            if (!handles[i]) {
                handles[i] = f;
                *handle = i;
                return len;
            }
        }
        fclose(f);
        return handle ? -1 : len;
    }
    return -1;
}

int FS_Read(void *buffer, int length, fsHandle_t f) {
    if (f <= 0 || f >= 64 || !handles[f] || length <= 0)
        return 0;
    return (int)fread(buffer, 1, (size_t)length, handles[f]);
}
fsHandle_t FS_FOpenFileAppend(const char *path) { return FS_OpenHome(path, "ab"); }

int FS_Write(const void *data, int length, fsHandle_t f) {
    if (f <= 0 || f >= 64 || !handles[f])
        return 0;
    return (int)fwrite(data, 1, (size_t)length, handles[f]);
}

// C wants setvbuf before other operations on the stream, so call this right after opening.
void FS_SetUnbuffered(fsHandle_t f) {
    if (f > 0 && f < 64 && handles[f])
        setvbuf(handles[f], nullptr, _IONBF, 0);
}

void FS_CloseHandle(fsHandle_t f) {
    if (f > 0 && f < 64 && handles[f]) {
        fclose(handles[f]);
        // Clearing the slot frees it for reuse and makes a repeated close do nothing.
        handles[f] = nullptr;
    }
}

void FS_StoreServerPureList(const char *, const char *) {}

// Looks directly under each root, not in the game folder that FS_GameDir adds.
void *FS_FindAndLoadLibrary(const char *name) {
    if (!fsUp || !FS_PathIsSafe(name))
        return nullptr;
    for (const char *root : {"fs_homepath", "fs_basepath"}) {
        std::string full = std::string(Cvar_StringValue(root)) + "/" + name;
        if (void *lib = Sys_LoadLibrary(full.c_str()))
            return lib;
    }
    return nullptr;
}
