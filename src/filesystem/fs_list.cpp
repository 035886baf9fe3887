// Listings of game files and folders, the mod list and the file-system
// console commands.
#include "filesystem/fs_local.h"
#include "platform/sys_public.h"

#include <cstring>
#include <string>
#include <unordered_set>

// Gathers file names from the search path, merging pak entries and disk folders into one
// null-terminated array in search order. FS_BuildNameList does this work for name completion, the
// buffer form and the dir and fdir commands, and FS_FreeNameList gives its arrays back. The mod
// list takes another way: it scans the root folders on disk and reads a description for each mod
// it finds. This filter is shared state that affects each unfiltered listing until it is changed
// again.
static fsListFilter_t fs_listFilter;

// The copy comes from Z_Malloc, so it must be released with Z_Free.
char *FS_DuplicateString(const char *text) {
    size_t n = strlen(text) + 1;
    char *s = (char *)Z_Malloc((int)n);
    memcpy(s, text, n);
    return s;
}

// While set, the filter replaces the extension test for pak entries and is applied on top of it
// for disk names. Passing null switches it off, so a caller that sets it for one listing must
// clear it afterwards.
void FS_SetListFilter(fsListFilter_t filter) { fs_listFilter = filter; }

// Walks to the null end mark, so the array must have one. Null is accepted, as that is what an
// empty listing returns.
void FS_FreeNameList(char **list) {
    FS_AssertStarted();
    if (!list)
        return;
    for (char **p = list; *p; p++)
        Z_Free(*p);
    Z_Free(list);
}

// Counts both kinds of slash and gives the index of the last: "maps/a.bsp" yields 1 and 4. Without
// any slash the index is 0, the same as for a single leading one.
static int FS_SeparatorCount(const char *s, int *last) {
    int n = 0;
    *last = 0;
    for (int i = 0; s[i]; i++)
        if (s[i] == '/' || s[i] == '\\') {
            n++;
            *last = i;
        }
    return n;
}

// Names gathered so far, keyed in lower case: a listing of thousands of
// names stays linear instead of comparing each with all before it.
struct fsNameSet_t {
    std::unordered_set<std::string> seen;
};

static void FS_AddName(char **list, int *count, fsNameSet_t &set, const char *name) {
    // The cap keeps the array's final element free for the null end mark.
    if (*count >= FS_LIST_MAX_NAMES)
        return;
    std::string key(name);
    for (char &c : key)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    // The first spelling found wins: after "Maps/A.bsp", a later "maps/a.bsp" is dropped as the
    // same name.
    if (!set.seen.insert(std::move(key)).second)
        return;
    list[(*count)++] = FS_DuplicateString(name);
}

// Returns an array the caller must pass to FS_FreeNameList, or null with a count of 0 when nothing
// matched or the arguments were refused. The count pointer must be valid.
char **FS_BuildNameList(const char *path, const char *extension, const char *filter, int *count, int flags) {
    FS_AssertStarted();
    *count = 0;
    if (!path)
        return nullptr;
    if (!extension)
        extension = "";
    // No file can live under a longer name; the folder names are built from it.
    if (strlen(path) >= MAX_OSPATH || strlen(extension) >= MAX_OSPATH || (filter && strlen(filter) >= MAX_OSPATH))
        return nullptr;
    // The folders listed are the search path's joined with the path: one that climbs out of them, or
    // starts at the root, names nothing in the game folders.
    if (FS_HasTraversal(path) || FS_GamePathUnsafe(path))
        return nullptr;
    // While a pure list is active, paks outside it are left out even if the caller asked for all
    // paks. Listings of shaders and materials, and those without an extension, lose loose disk
    // files as well.
    if (FS_PureListActive() && !(flags & FS_LIST_IGNORE_PURE)) {
        if (!extension[0] || !V_strcmpi(extension, ".shader") || !V_strcmpi(extension, ".shaderx") ||
            !V_strcmpi(extension, ".mtr"))
            flags &= ~(FS_LIST_DIRS | FS_LIST_ALL_PAKS);
        else
            flags &= ~FS_LIST_ALL_PAKS;
    }
    char ext[MAX_OSPATH];
    V_strncpyz(ext, extension, sizeof(ext));
    const bool wild = Com_HasWildcards(ext);
    const char *e = ext;
    // A wildcard extension is compared with the text after a name's last dot, so its own leading
    // dot is dropped: ".b*" becomes "b*".
    if (wild && ext[0] == '.' && ext[1])
        e = ext + 1;
    const int extLen = (int)strlen(e);
    int pathLen = (int)strlen(path);
    // A trailing slash is not counted, so "maps/" and "maps" both give a length of 4.
    if (pathLen && (path[pathLen - 1] == '/' || path[pathLen - 1] == '\\'))
        pathLen--;
    // Depth as if the path ended in a separator: its files sit one below it.
    int pathDepth = pathLen ? 1 : 0;
    // For "maps/mp" this gives 1 + 1 = 2, the same as the slash count of "maps/mp/a.gsc".
    for (int i = 0; i < pathLen; i++)
        pathDepth += path[i] == '/' || path[i] == '\\';
    // A pattern that still has a dot in it, such as "*.bsp", could not match the bare text after a
    // dot, so it is tried on the whole entry name.
    const bool wholeName = wild && strchr(e, '.') != nullptr;

    char **list = (char **)Z_Malloc(sizeof(char *) * (FS_LIST_MAX_NAMES + 1));
    int n = 0;
    fsNameSet_t seen;
    const bool pure = FS_PureListActive();
    for (searchPathEntry_t *s = fs_searchPaths; s; s = s->next) {
        if (loadedPak_t *pak = s->pack) {
            // Asking for all paks lets each one past the pure check. Otherwise the pure flag is
            // needed and, while a pure list is active, the pak must be on it.
            bool allowed = (flags & FS_LIST_ALL_PAKS) || ((flags & FS_LIST_PURE_PAKS) && (!pure || FS_PakOnPureList(pak)));
            if (pure && !FS_PakOnPureList(pak) && !(flags & FS_LIST_ALL_PAKS))
                allowed = false;
            if (!allowed || !FS_PakServes(pak, nullptr))
                continue;
            for (int i = 0; i < pak->fileCount; i++) {
                const char *name = pak->entries[i].name;
                // A filter is matched against the full entry name and replaces the folder and
                // extension tests; the full name is what gets listed.
                if (filter) {
                    if (Com_MatchPathWildcard(filter, name))
                        FS_AddName(list, &n, seen, name);
                    continue;
                }
                int last;
                int depth = FS_SeparatorCount(name, &last);
                // Keeps entries up to two folders below the path. For "maps", "maps/a/b/c.bsp" has
                // 3 slashes against a depth of 1 and stays, while one folder deeper gives a
                // difference of 3 and is skipped. A last slash before the path's end means the
                // entry lies higher up.
                if (depth - pathDepth >= 3 || last < pathLen || V_strncmpi(name, path, pathLen))
                    continue;
                if (fs_listFilter) {
                    if (!fs_listFilter(name, (int)strlen(name)))
                        continue;
                } else {
                    int nl = (int)strlen(name);
                    // Keeps the suffix comparison below from starting before the beginning of the
                    // name.
                    if (nl < extLen)
                        continue;
                    if (extLen) {
                        if (wild) {
                            const char *dot = strrchr(name, '.');
                            if (!dot || !Com_MatchWildcardSimple(e, wholeName ? name : dot + 1))
                                continue;
                        } else if (V_strcmpi(name + nl - extLen, e)) {
                            continue;
                        }
                    }
                }
                // Cuts the path and its slash off: "maps/mp/a.gsc" listed under "maps/mp" becomes
                // "a.gsc".
                FS_AddName(list, &n, seen, name + (pathLen ? pathLen + 1 : 0));
            }
        } else if (s->policy != SEARCH_DIR_DENIED && !s->download && (flags & FS_LIST_DIRS)) {
            char dir[MAX_OSPATH];
            Com_sprintf(dir, sizeof(dir), "%s/%s/%s", s->dir->path, s->dir->gameDir, path);
            int found = 0;
            char **names = FS_ListOSDirectory(dir, ext, filter, false, &found);
            for (int i = 0; i < found; i++) {
                // What the client modules wrote is theirs: no listing shows it as content.
                char gamePath[MAX_OSPATH];
                Com_sprintf(gamePath, sizeof(gamePath), "%s%s%s", path, path[0] ? "/" : "", names[i]);
                if (FS_InModuleFolder(gamePath))
                    continue;
                if (!fs_listFilter || fs_listFilter(names[i], (int)strlen(names[i])))
                    FS_AddName(list, &n, seen, names[i]);
            }
            // The OS listing can go now, because FS_AddName stored copies of the names.
            Sys_ReleaseFileList(names);
        }
    }
    *count = n;
    // An empty result is null, not an array with only an end mark, so callers check the count or
    // the pointer.
    if (!n) {
        Z_Free(list);
        return nullptr;
    }
    list[n] = nullptr;
    return list;
}

char **FS_NameList(const char *path, const char *extension, int *count) {
    return FS_BuildNameList(path, extension, nullptr, count, FS_LIST_DIRS | FS_LIST_PURE_PAKS | FS_LIST_ALL_PAKS);
}

// -- the mod list -----------------------------------------------------------------------------------

int FS_BuildModList(char *buffer, int size) {
    FS_AssertStarted();
    const char *roots[3] = {Cvar_StringValue("fs_basepath"), Cvar_StringValue("fs_homepath"),
                            Cvar_StringValue("fs_steampath")};
    char **all = (char **)Z_Malloc(sizeof(char *) * (FS_LIST_MAX_NAMES + 1));
    int total = 0;
    for (const char *root : roots) {
        if (!root[0])
            continue;
        int c = 0;
        char **dirs = FS_ListOSDirectory(root, "/", nullptr, true, &c);
        for (int i = 0; i < c; i++) {
            bool dup = false;
            // The same mod folder may exist under several roots; comparing without case lists it
            // once. Kept names are moved, not copied, so the joined list owns them.
            for (int j = 0; j < total && !dup; j++)
                dup = !V_strcmpi(all[j], dirs[i]);
            if (dup || total >= FS_LIST_MAX_NAMES)
                Z_Free(dirs[i]);
            else
                all[total++] = dirs[i];
        }
        if (dirs) {
            dirs[0] = nullptr; // the names moved into the joined list or were freed
            Sys_ReleaseFileList(dirs);
        }
    }
    int used = 0, mods = 0;
    if (buffer && size > 0)
        buffer[0] = 0;
    for (int i = 0; i < total; i++) {
        const char *name = all[i];
        if (!V_strcmpi(name, Cvar_StringValue("fs_basegame")) || !strcmp(name, ".") || !strcmp(name, ".."))
            continue;
        bool isMod = false;
        for (const char *root : roots) {
            if (!root[0])
                break;
            char dir[MAX_OSPATH];
            Com_sprintf(dir, sizeof(dir), "%s/%s", root, name);
            int c = 0;
            char **paks = FS_ListOSDirectory(dir, ".pkv", nullptr, false, &c);
            // A folder is a mod if it holds a .pkv file or, failing that, a subfolder whose name
            // ends in ".pkvdir". One root where this is true is enough.
            isMod = c > 0;
            Sys_ReleaseFileList(paks);
            if (!isMod) {
                char **sub = FS_ListOSDirectory(dir, "/", nullptr, true, &c);
                for (int j = 0; j < c && !isMod; j++) {
                    size_t l = strlen(sub[j]);
                    // The suffix has 7 characters, so shorter names are ruled out before the
                    // pointer is moved back from the end.
                    isMod = l >= 7 && !V_strcmpi(sub[j] + l - 7, ".pkvdir");
                }
                Sys_ReleaseFileList(sub);
            }
            if (isMod)
                break;
        }
        if (!isMod)
            continue;
        char description[4096];
        // The folder name stands in when there is no description file or it is empty.
        V_strncpyz(description, name, sizeof(description));
        char descPath[MAX_OSPATH];
        Com_sprintf(descPath, sizeof(descPath), "%s/description.txt", name);
        for (char *p = descPath; *p; p++)
            if (*p == '\\')
                *p = '/';
        fsHandle_t h;
        int len = FS_SV_FOpenFileRead(descPath, &h);
        if (h) {
            if (len > 0) {
                // Reads at most 4095 bytes, leaving the last one for the terminator. The read
                // overwrites the fallback name, so a read that brings nothing has to put it back.
                int got = FS_Read(description, len < 4095 ? len : 4095, h);
                description[got > 0 ? got : 0] = 0;
                if (got <= 0)
                    V_strncpyz(description, name, sizeof(description));
            }
            FS_CloseHandle(h);
        }
        int nl = (int)strlen(name), dl = (int)strlen(description);
        // The first mod that doesn't fit ends the list, so no half pair is written. A 5-letter
        // name with an 8-letter description takes 15 bytes, and at the start of the buffer it
        // needs a size above 17.
        if (!buffer || used + nl + dl + 4 >= size)
            break;
        memcpy(buffer + used, name, (size_t)nl + 1);
        used += nl + 1;
        memcpy(buffer + used, description, (size_t)dl + 1);
        used += dl + 1;
        mods++;
    }
    // Reached after an early break too, so the joined names are freed however many were written.
    for (int i = 0; i < total; i++)
        Z_Free(all[i]);
    Z_Free(all);
    return mods;
}

// Packs names one after another, each with its terminator, and returns how many were copied, which
// can be fewer than were found. The path "$modlist" asks for the mod pairs instead.
int FS_NameListToBuffer(const char *path, const char *extension, char *buffer, int size) {
    if (!buffer || size < 1)
        return 0;
    buffer[0] = 0;
    if (path && !V_strcmpi(path, "$modlist"))
        return FS_BuildModList(buffer, size);
    int count = 0;
    char **list = FS_NameList(path, extension, &count);
    int used = 0, copied = 0;
    for (int i = 0; i < count; i++) {
        int len = (int)strlen(list[i]);
        // Stops at the first name that doesn't fit, even if a later one would. A 5-letter first
        // name fills 6 bytes but needs a size above 7.
        if (used + len + 2 >= size)
            break;
        memcpy(buffer + used, list[i], (size_t)len + 1);
        used += len + 1;
        copied++;
    }
    FS_FreeNameList(list);
    return copied;
}

static void FS_CopyDisplayName(char *out, int size, const char *name) {
    V_strncpyz(out, name, size);
    for (char *p = out; *p; p++)
        if (*p == '\\' || *p == ':')
            *p = '/';
}

// Hands each name to the callback in sorted order. The name lives in a local buffer that ends with
// each round, so a callback that wants to keep it must copy it.
void FS_CompleteNames(const char *directory, const char *extension, bool stripExtension, fsNameCallback_t callback,
                      int flags) {
    int count = 0;
    char **list = FS_BuildNameList(directory ? directory : "", extension, nullptr, &count, flags);
    FS_SortPaths(list, count);
    for (int i = 0; i < count; i++) {
        char name[1024];
        FS_CopyDisplayName(name, sizeof(name), list[i]);
        if (stripExtension)
            Com_DropExtension(name, name, sizeof(name));
        callback(name);
    }
    FS_FreeNameList(list);
}

// -- commands -------------------------------------------------------------------------------------------

static void FS_PathCmd() {
    Com_Print("Current search path:\n");
    for (searchPathEntry_t *s = fs_searchPaths; s; s = s->next) {
        if (s->pack) {
            Com_Print("%s (%i files)\n", s->pack->fileName, s->pack->fileCount);
            // The pure state is shown only while a pure list is active; without one it would say
            // nothing useful.
            if (FS_PureListActive())
                Com_Print(FS_PakOnPureList(s->pack) ? "    on the pure list\n" : "^3    not on the pure list\n");
        } else {
            Com_Print("%s%c%s\n", s->dir->path, '/', s->dir->gameDir);
        }
    }
    Com_Print("\n");
    for (int i = 1; i < FS_HANDLE_SLOTS; i++)
        if (fs_slots[i].file || fs_slots[i].zip)
            Com_Print("handle %i: %s\n", i, fs_slots[i].name);
}

static void FS_DirCmd() {
    if (Cmd_ArgCount() < 2 || Cmd_ArgCount() > 3) {
        Com_Print("usage: dir <directory> [extension]\n");
        return;
    }
    char dir[MAX_OSPATH], ext[MAX_OSPATH];
    V_strncpyz(dir, Cmd_ArgAt(1), sizeof(dir));
    V_strncpyz(ext, Cmd_ArgCount() == 3 ? Cmd_ArgAt(2) : "", sizeof(ext));
    Com_Print("Directory of %s %s\n", dir, ext);
    Com_Print("---------------\n");
    int count = 0;
    char **list = FS_BuildNameList(dir, ext, nullptr, &count, FS_LIST_DIRS | FS_LIST_PURE_PAKS | FS_LIST_ALL_PAKS);
    // Printed in the order gathered, pak and folder by search order, unlike fdir, which sorts.
    for (int i = 0; i < count; i++)
        Com_Print("%s\n", list[i]);
    FS_FreeNameList(list);
}

static void FS_FdirCmd() {
    if (Cmd_ArgCount() < 2) {
        Com_Print("usage: fdir <filter>\n");
        Com_Print("example: fdir *vtdm*.bsp\n");
        return;
    }
    char filter[MAX_OSPATH];
    V_strncpyz(filter, Cmd_ArgAt(1), sizeof(filter));
    Com_Print("---------------\n");
    int count = 0;
    // With an empty path the filter alone picks the pak entries, matched against their full names,
    // so files in any folder of a pak can turn up.
    char **list = FS_BuildNameList("", "", filter, &count, FS_LIST_DIRS | FS_LIST_PURE_PAKS | FS_LIST_ALL_PAKS);
    FS_SortPaths(list, count);
    for (int i = 0; i < count; i++) {
        char name[1024];
        FS_CopyDisplayName(name, sizeof(name), list[i]);
        Com_Print("%s\n", name);
    }
    Com_Print("%d files listed\n", count);
    FS_FreeNameList(list);
}

// Opens the file and closes it at once, so all it leaves behind is what the open itself causes.
// Without a handle there is nothing to close.
static void FS_TouchFileCmd() {
    if (Cmd_ArgCount() != 2) {
        Com_Print("Usage: touchFile <file>\n");
        return;
    }
    fsHandle_t h;
    FS_FOpenFileRead(Cmd_ArgAt(1), &h, false);
    if (h)
        FS_CloseHandle(h);
}

// Reports each place on the search path that has the file, not just the first, and stops after 32
// lines.
static void FS_WhichCmd() {
    char name[MAX_OSPATH];
    V_strncpyz(name, Cmd_ArgAt(1), sizeof(name));
    if (!name[0]) {
        Com_Print("Usage: which <file>\n");
        return;
    }
    const char *n = name;
    // One leading slash is forgiven; without this the path would count as starting at the root.
    if (*n == '/' || *n == '\\')
        n++;
    if (FS_HasTraversal(n) || FS_GamePathUnsafe(n)) {
        Com_Print("File not found: \"%s\"\n", n);
        return;
    }
    // The hash depends only on the name, so it is worked out once and used for each pak.
    uint32_t hash = FS_HashGamePath(n);
    int lines = 0;
    for (searchPathEntry_t *s = fs_searchPaths; s && lines < 32; s = s->next) {
        if (s->pack) {
            if (FS_FindPakEntry(s->pack, n, hash)) {
                Com_Print("File \"%s\" found in \"%s\"\n", n, s->pack->fileName);
                lines++;
            }
            continue;
        }
        // Opening is the test for disk files, so one that exists but can't be read is passed over.
        FILE *f = fopen(FS_JoinOSPath(s->dir->path, s->dir->gameDir, n), "rb");
        if (!f)
            continue;
        fclose(f);
        char where[MAX_OSPATH];
        Com_sprintf(where, sizeof(where), "%s/%s", s->dir->path, s->dir->gameDir);
        for (char *p = where; *p; p++)
            if (*p == '\\')
                *p = '/';
        Com_Print("File \"%s\" found at \"%s\"\n", n, where);
        lines++;
    }
    if (!lines)
        Com_Print("File not found: \"%s\"\n", n);
}

void FS_AddCommands() {
    Cmd_AddCommand("path", FS_PathCmd);
    Cmd_AddCommand("dir", FS_DirCmd);
    Cmd_AddCommand("fdir", FS_FdirCmd);
    Cmd_AddCommand("touchFile", FS_TouchFileCmd);
    Cmd_AddCommand("lsof", FS_LsofCmd);
    Cmd_AddCommand("which", FS_WhichCmd);
    Cmd_AddCommand("fs_restart", FS_RestartCmd);
}

// The names must match those in FS_AddCommands: a command added there but left out here would stay
// registered after the removal.
void FS_RemoveCommands() {
    for (const char *c : {"path", "dir", "fdir", "touchFile", "which", "lsof", "fs_restart"})
        Cmd_DeleteCommand(c);
}
