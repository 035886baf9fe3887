// Search paths and game folders: adding a folder with its packages, the
// start-up order, regrouping, the pure reorder, path building and ordering.
#include "filesystem/fs_local.h"
#include "platform/sys_public.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

// Keeps the linked list that decides where files are found, along with the path rules that go with
// it. Lookups start at the head and new nodes are pushed there, so what is added last is found
// first. FS_AddDefaultGameFolders builds the list folder by folder, then FS_Regroup moves packages
// ahead of plain folders and FS_ReorderPure applies a pure server's order. A null head also means
// that the file system is not started, and FS_AssertStarted relies on that.
searchPathEntry_t *fs_searchPaths;
char fs_gameDir[MAX_OSPATH];
int fs_dirCount, fs_pakDirCount, fs_packCount, fs_packFiles;
bool fs_reorderDone;

void FS_AssertStarted() {
    if (!fs_searchPaths)
        Com_RaiseError(ERROR_FATAL, "Filesystem call made without initialization");
}

bool FS_HasSearchPaths() { return fs_searchPaths != nullptr; }

// -- paths ---------------------------------------------------------------------------------

const char *FS_JoinOSPath(const char *root, const char *folder, const char *gamePath) {
    // Two buffers take turns, so a result outlives one further call and the second overwrites it.
    // Anything needed longer has to be copied.
    static char buffers[2][12288 + 8];
    static int which;
    char *out = buffers[which];
    which ^= 1;
    if (!root)
        root = "";
    if (!folder || !folder[0])
        folder = fs_gameDir;
    char tail[8192 + 1];
    if (gamePath)
        Com_sprintf(tail, sizeof(tail), "%s/%s", folder, gamePath);
    else
        V_strncpyz(tail, folder, sizeof(tail));
    // Only the folder and game path get forward slashes; root keeps its own separators.
    for (char *p = tail; *p; p++)
        if (*p == '\\')
            *p = '/';
    Com_sprintf(out, 12288, "%s/%s", root, tail);
    return out;
}

static int FS_OrderChar(int c) {
    // Forces the same order whether char is signed or not: byte 0xE9 becomes -23 and sorts before
    // all ASCII characters.
    c = (signed char)c;
    if (c >= 'a' && c <= 'z')
        c -= 'a' - 'A';
    if (c == '\\' || c == ':')
        c = '/';
    return c;
}

int FS_PathOrder(const char *a, const char *b) {
    for (;; a++, b++) {
        // The first difference decides: "pak1.pkv" precedes "pak10.pkv" because '.' (46) is below
        // '0' (48). This order settles which package overrides which.
        int ca = FS_OrderChar(*a), cb = FS_OrderChar(*b);
        if (ca < cb)
            return -1;
        if (ca > cb)
            return 1;
        if (!ca)
            return 0;
    }
}

void FS_SortPaths(char **names, int count) {
    // The stable sort keeps names that differ only in case or separator style in the order they
    // were listed.
    if (names && count > 1)
        std::stable_sort(names, names + count, [](const char *x, const char *y) { return FS_PathOrder(x, y) < 0; });
}

static int FS_CompareChar(int c) {
    if (c >= 'A' && c <= 'Z')
        c += 'a' - 'A';
    if (c == '\\' || c == ':')
        c = '/';
    return c;
}

// Tells only equal (0) from different (1), ignoring case and separator style. It gives no order,
// so sorting needs FS_PathOrder.
int FS_ComparePaths(const char *a, const char *b) {
    for (;; a++, b++) {
        if (FS_CompareChar((unsigned char)*a) != FS_CompareChar((unsigned char)*b))
            return 1;
        if (!*a)
            return 0;
    }
}

bool FS_HasTraversal(const char *path) {
    // A plain substring search: it also hits "a../b" and misses a closing ".."; FS_GamePathUnsafe
    // checks whole components instead. Null counts as no traversal.
    return path && (strstr(path, "../") || strstr(path, "..\\") || strstr(path, "::"));
}

// Paths that come from modules, servers and commands: refused when absolute,
// when any component (split at '/', '\\' or ':') is "..", with "::", or when
// longer than an operating-system path.
bool FS_GamePathUnsafe(const char *path) {
    // strnlen stops at MAX_OSPATH, so an overlong string is not read to its end. Null is refused
    // as well.
    if (!path || strnlen(path, MAX_OSPATH) >= MAX_OSPATH)
        return true; // too long to become a path without being cut
    if (path[0] == '/' || path[0] == '\\' || strstr(path, "::"))
        return true;
    const char *p = path;
    while (*p) {
        const char *end = p;
        while (*end && *end != '/' && *end != '\\' && *end != ':')
            end++;
        // Only a component of exactly two dots is refused: "maps/.." is, "a..b" is not.
        if (end - p == 2 && p[0] == '.' && p[1] == '.')
            return true;
        // Steps over a separator but never over the terminator, which would carry the loop past
        // the string.
        p = *end ? end + 1 : end;
    }
    return false;
}

bool FS_BadGameDirName(const char *name) {
    // True means the name is refused. An empty name is not refused here, so a caller that needs
    // one must test for it.
    return !name || !strcmp(name, ".") || !strcmp(name, "..") || strchr(name, '/') || strchr(name, '\\');
}

const char *FS_BaseGameFolder() { return Cvar_StringValue("fs_basegame"); }

const char *FS_ActiveGameFolder() {
    const char *g = Cvar_StringValue("fs_game");
    // An empty fs_game means that the base game is running.
    return g[0] ? g : FS_BaseGameFolder();
}

const char *FS_HomeOrBasePath() {
    const char *h = Cvar_StringValue("fs_homepath");
    if (h[0])
        return h;
    return Cvar_StringValue("fs_basepath");
}

// A download folder's node has the game folder holding it as its root, so it finds the libraries
// beside the download folder (the renderer's, in the base game folder); never one inside it.
static bool FS_LibraryNodeUsable(const searchPathEntry_t *s, const char *name) {
    if (!s->dir || s->policy != SEARCH_DIR_PLAIN)
        return false;
    if (!s->download)
        return true;
    // With the folder "download", the name "download/x.so" is refused, while "downloads/x.so"
    // passes since the character after the prefix is no separator.
    size_t n = strlen(s->dir->gameDir);
    return V_strncmpi(name, s->dir->gameDir, (int)n) || (name[n] != '/' && name[n] != '\\');
}

void *FS_FindAndLoadLibrary(const char *name) {
    FS_AssertStarted();
    if (!name || FS_GamePathUnsafe(name))
        return nullptr;
    for (searchPathEntry_t *s = fs_searchPaths; s; s = s->next) {
        if (!FS_LibraryNodeUsable(s, name))
            continue;
        char path[MAX_OSPATH];
        // The node's root is joined without its game folder, so name must carry the folder itself.
        Com_sprintf(path, sizeof(path), "%s/%s", s->dir->path, name);
        // A library that fails to load does not end the search; the next root gets its turn.
        if (void *lib = Sys_LoadLibrary(path))
            return lib;
    }
    return nullptr;
}

bool FS_LibraryPresent(const char *name) {
    FS_AssertStarted();
    if (!name || FS_GamePathUnsafe(name))
        return false;
    // Walks the same nodes as FS_FindAndLoadLibrary but only checks for a regular file, so true
    // does not promise that the library loads.
    for (searchPathEntry_t *s = fs_searchPaths; s; s = s->next) {
        if (!FS_LibraryNodeUsable(s, name))
            continue;
        char path[MAX_OSPATH];
        Com_sprintf(path, sizeof(path), "%s/%s", s->dir->path, name);
        struct stat st;
        if (stat(path, &st) == 0 && S_ISREG(st.st_mode))
            return true;
    }
    return false;
}

// -- directory listing ---------------------------------------------------------------------

char **FS_ListOSDirectory(const char *dir, const char *extension, const char *filter, bool wantDirs, int *count) {
    return Sys_ScanDirectory(dir, extension, filter, count, wantDirs);
}

// -- the list -------------------------------------------------------------------------------

bool FS_SearchPathHas(const char *root, const char *folder) {
    for (searchPathEntry_t *s = fs_searchPaths; s; s = s->next)
        if (s->dir && !V_strcmpi(s->dir->path, root) && !V_strcmpi(s->dir->gameDir, folder))
            return true;
    return false;
}

static searchPathEntry_t *FS_NewDirNode(const char *root, const char *folder, int policy, bool download) {
    // Both lengths include the terminator: root "/g" takes 3 bytes, so gameDir begins 3 bytes
    // after path.
    size_t rl = strlen(root) + 1, fl = strlen(folder) + 1;
    size_t size = sizeof(searchPathEntry_t) + sizeof(searchDir_t) + rl + fl;
    // Node, directory record and both strings share one block, so the single Z_Free in
    // FS_FreeSearchPaths releases everything. The strings must not be freed separately.
    uint8_t *block = (uint8_t *)Z_TagMalloc((int)size, policy == SEARCH_DIR_PLAIN ? TAG_SEARCH_PATH : TAG_SEARCH_DIR);
    memset(block, 0, size);
    searchPathEntry_t *node = (searchPathEntry_t *)block;
    node->dir = (searchDir_t *)(block + sizeof(searchPathEntry_t));
    node->dir->path = (char *)(block + sizeof(searchPathEntry_t) + sizeof(searchDir_t));
    node->dir->gameDir = node->dir->path + rl;
    memcpy(node->dir->path, root, rl);
    memcpy(node->dir->gameDir, folder, fl);
    node->policy = policy;
    node->download = download;
    // Pushed at the head, so this directory is searched before everything added earlier.
    node->next = fs_searchPaths;
    fs_searchPaths = node;
    return node;
}

static bool FS_EndsWithI(const char *name, const char *suffix, size_t minLen) {
    size_t n = strlen(name), s = strlen(suffix);
    // The length tests come before the subtraction, which would wrap around for a name shorter
    // than the suffix.
    return n >= minLen && n >= s && !V_strcmpi(name + n - s, suffix);
}

void FS_AddGameFolder(const char *root, const char *folder, bool download) {
    if (FS_SearchPathHas(root, folder))
        return;
    V_strncpyz(fs_gameDir, folder, sizeof(fs_gameDir));
    // The plain folder goes in first, so its own packages, pushed afterwards, end up ahead of it.
    FS_NewDirNode(root, folder, SEARCH_DIR_PLAIN, download);
    fs_dirCount++;

    char dir[MAX_OSPATH];
    // Copied because the loop calls FS_JoinOSPath for each package and would overwrite the shared
    // buffers, while dir is still needed for package directories.
    V_strncpyz(dir, FS_JoinOSPath(root, folder, nullptr), sizeof(dir));
    int pakCount = 0, dirCount = 0;
    char **paks = FS_ListOSDirectory(dir, ".pkv", nullptr, false, &pakCount);
    // With a pure list active, package directories are not even listed.
    char **dirs = FS_PureListActive() ? nullptr : FS_ListOSDirectory(dir, "/", nullptr, true, &dirCount);
    FS_SortPaths(paks, pakCount);
    FS_SortPaths(dirs, dirCount);
    int pi = 0, di = 0;
    // Merges two sorted lists so packages and package directories are pushed in one name order.
    // From a.pkv, c.pkv and b.pkvdir the search order becomes c.pkv, b.pkvdir, a.pkv and then the
    // folder.
    while (pi < pakCount || di < dirCount) {
        if (di >= dirCount || (pi < pakCount && FS_PathOrder(paks[pi], dirs[di]) < 0)) {
            const char *name = paks[pi++];
            if (!FS_EndsWithI(name, ".pkv", 4))
                continue;
            loadedPak_t *pak = FS_ReadPakDirectory(FS_JoinOSPath(root, folder, name));
            if (!pak)
                continue;
            if (pak->inSearchPath)
                continue; // the same file reached through two roots
            // The record may have served an earlier search path, so its marks are set afresh here
            // before the package is linked.
            pak->referenced = 0;
            pak->excluded = 0;
            pak->inSearchPath = 1;
            pak->fromDownload = download;
            fs_packFiles += pak->fileCount;
            V_strncpyz(pak->gameFolder, folder, sizeof(pak->gameFolder));
            pak->loadIndex = fs_packCount++;
            searchPathEntry_t *node = (searchPathEntry_t *)Z_TagMalloc(sizeof(searchPathEntry_t), TAG_SEARCH_PACK);
            memset(node, 0, sizeof(*node));
            node->pack = pak;
            node->next = fs_searchPaths;
            fs_searchPaths = node;
        } else {
            const char *name = dirs[di++];
            if (!FS_EndsWithI(name, ".pkvdir", 7))
                continue;
            // The game folder acts as the root and the directory's name as the folder. The policy
            // lets FS_StoreServerPureList deny these nodes.
            FS_NewDirNode(dir, name, SEARCH_DIR_PACKAGE, download);
            fs_pakDirCount++;
        }
    }
    Sys_ReleaseFileList(paks);
    Sys_ReleaseFileList(dirs);
}

void FS_Regroup() {
    // Splits the list in two and keeps the order within each part: c.pkv, folder F, a.pkv, folder
    // G becomes c.pkv, a.pkv, F, G. The tail pointers let each node be appended without a search.
    searchPathEntry_t *packs = nullptr, **packTail = &packs;
    searchPathEntry_t *dirs = nullptr, **dirTail = &dirs;
    for (searchPathEntry_t *s = fs_searchPaths, *next; s; s = next) {
        next = s->next;
        s->next = nullptr;
        if (s->pack || s->policy != SEARCH_DIR_PLAIN) {
            *packTail = s;
            packTail = &s->next;
        } else {
            *dirTail = s;
            dirTail = &s->next;
        }
    }
    *packTail = dirs;
    fs_searchPaths = packs;
}

void FS_ReorderPure() {
    fs_reorderDone = false;
    if (!fs_pureCount || !fs_searchPaths)
        return;
    // A sentinel in front of the head makes "right after the insertion point" uniform.
    searchPathEntry_t head{};
    head.next = fs_searchPaths;
    // insert is the last node already placed. Each search starts behind it, so a placed package is
    // not moved again.
    searchPathEntry_t *insert = &head;
    for (int i = 0; i < fs_pureCount; i++) {
        for (searchPathEntry_t *prev = insert; prev->next; prev = prev->next) {
            searchPathEntry_t *s = prev->next;
            if (!s->pack || s->pack->checksum != fs_pureList[i])
                continue;
            // A node directly behind insert is in place already and only advances the mark. For
            // the list A, B, C and the pure order C, A, first C moves to the front, then A is
            // found right behind it: C, A, B.
            if (prev != insert) {
                prev->next = s->next;
                s->next = insert->next;
                insert->next = s;
            }
            insert = s;
            // Set even when nothing had to move: it records that a listed package was found.
            // Checksums without a match are passed over.
            fs_reorderDone = true;
            break;
        }
    }
    // head lives on the stack, so the list must be taken from it before returning.
    fs_searchPaths = head.next;
}

void FS_AddDefaultGameFolders() {
    const char *roots[3] = {Cvar_StringValue("fs_steampath"), Cvar_StringValue("fs_basepath"),
                            Cvar_StringValue("fs_homepath")};
    const char *basePath = roots[1];
    const char *baseGame = Cvar_StringValue("fs_basegame");
    char downloadRoot[MAX_OSPATH];
    // Empty roots are left out, and so is a home path equal to the base path.
    auto rootWanted = [&](int i) { return roots[i][0] && (i != 2 || V_strcmpi(roots[2], basePath)); };
    for (int i = 0; i < 3; i++) {
        if (!rootWanted(i))
            continue;
        Com_sprintf(downloadRoot, sizeof(downloadRoot), "%s/%s", roots[i], "vtmod");
        // Added before the same root's base game, so installed files there come ahead of
        // downloads. fs_gameDir is also left naming the base game and not the download folder.
        FS_AddGameFolder(downloadRoot, Cvar_StringValue("fs_downloadpath"), true);
        FS_AddGameFolder(roots[i], baseGame);
    }
    const char *game = Cvar_StringValue("fs_game");
    // Going last puts the mod folder's packages ahead of every base game package, and leaves
    // fs_gameDir naming the mod.
    if (game[0] && V_strcmpi(game, baseGame))
        for (int i = 0; i < 3; i++)
            if (rootWanted(i))
                FS_AddGameFolder(roots[i], game);
    FS_Regroup();
    FS_ReorderPure();
}

void FS_FreeSearchPaths() {
    for (searchPathEntry_t *s = fs_searchPaths, *next; s; s = next) {
        next = s->next;
        if (loadedPak_t *pak = s->pack) {
            // Cleared before the package is handed over; FS_AddGameFolder skips a package whose
            // mark is still set, so a later start would leave it out.
            pak->inSearchPath = 0;
            FS_DropReleasedPak(pak);
        }
        Z_Free(s);
    }
    fs_searchPaths = nullptr;
    fs_dirCount = fs_pakDirCount = fs_packCount = fs_packFiles = 0;
}
