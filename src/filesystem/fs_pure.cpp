// Pure-server package lists, reference flags and the checksum and name
// strings that servers and clients exchange.
#include "filesystem/fs_local.h"

#include <cstdlib>
#include <cstring>

// Decides which loaded packages may answer a file request, and builds the checksum and name
// strings that describe them. The storing functions parse a server's blank-separated lists into
// the static arrays here, and FS_PakServes weighs a downloaded package against them.
// FS_MarkFileReferenced sets flags on the package that serves a file; the referenced and pure
// string builders read those flags, so marking has to come before building. The builders walk
// fs_searchPaths from its head and return static buffers, each overwritten by the next call of the
// same function.
int fs_pureCount;
int32_t fs_pureList[FS_MAX_PAK_LIST];
static char *fs_pureNames[FS_MAX_PAK_LIST];
static int fs_pureNameCount;
// Holds the real fs_pureCount during a suspension. The checksums in fs_pureList are not touched,
// so putting the count back brings the whole list back.
static int fs_savedPureCount;
static bool fs_pureSuspended;
static bool fs_readingScript; // FS_ReadScript under way

// Entry i belongs to fs_serverRefNames[i] while i is below fs_serverRefCount. Checksums from there
// up to fs_serverRefSumCount have no name but still count in FS_ServerReferences.
static int32_t fs_serverRefChecksums[FS_MAX_PAK_LIST];
static char *fs_serverRefNames[FS_MAX_PAK_LIST];
static int fs_serverRefCount;
static int fs_serverRefSumCount; // checksums: a list of names may be shorter
static int32_t fs_demoRefChecksums[FS_MAX_PAK_LIST]; // what the server of the demo playing referenced
static int fs_demoRefCount;
static char fs_serverMapPath[MAX_VPATH]; // "maps/<name>.bsp" of the map the server (or the demo) runs, or ""

static int32_t fs_loadedPure[FS_MAX_LOADED_CHECKSUMS];
static int fs_loadedPureCount;

// Splits text at blanks into at most max words; each word is cut to wordSize.
template <typename Fn> static int FS_ForEachWord(const char *text, int max, Fn fn) {
    // fn receives the word's index, its start inside text and its length. The word is not
    // terminated, so a callback has to copy it before using string functions on it. The result is
    // the number of words handed over, 0 for null text.
    int n = 0;
    if (!text)
        return 0;
    const char *p = text;
    while (n < max) {
        // The unsigned cast keeps bytes from 0x80 up inside words; where char is signed they would
        // otherwise be negative and pass for blanks.
        while (*p && (unsigned char)*p <= ' ')
            p++;
        if (!*p)
            break;
        const char *start = p;
        while (*p && (unsigned char)*p > ' ')
            p++;
        fn(n, start, (int)(p - start));
        n++;
    }
    return n;
}

// Appends what fits; a full buffer just stays as it is.
static void FS_Append(char *dest, int size, const char *text) {
    int len = (int)strlen(dest);
    // Continues only when one character and the terminator still fit; longer text is cut. With
    // size 8 and 5 characters present, 2 more go in.
    if (len >= size - 1)
        return;
    V_strncpyz(dest + len, text, size - len);
}

bool FS_PureListActive() { return fs_pureCount > 0; }

bool FS_PakOnPureList(const loadedPak_t *pak) {
    for (int i = 0; i < fs_pureCount; i++)
        if (fs_pureList[i] == pak->checksum)
            return true;
    return false;
}

static bool FS_ServerReferences(int32_t checksum);

// Whether the package holds the map the connected server runs: a server that names no packages (a
// non-pure one at its defaults) still plays on the map the player downloaded for it.
static bool FS_PakHoldsServerMap(const loadedPak_t *pak) {
    // The empty-path test comes first, so without a known map no package is looked into.
    return fs_serverMapPath[0] && FS_FindPakEntry(pak, fs_serverMapPath, FS_HashGamePath(fs_serverMapPath));
}

static bool FS_HasExtension(const char *name, const char *extension) {
    // The dot is required and n > e guards the unsigned subtraction. For "vm/ui.vvm" n is 9 and e
    // is 3, so name[5] must be the dot; a bare "vvm" does not match.
    size_t n = strlen(name), e = strlen(extension);
    return n > e && name[n - e - 1] == '.' && !V_strcmpi(name + n - e, extension);
}

// What came from a download stays the downloading server's: it cannot configure this client, start with
// it, or put a module in front of the installed ones. A ".cfg" it holds is data for the modules at most
// (a model's animation.cfg), never a script: the engine runs none from it. Away from a pure server it
// serves the server that references it, or the map it holds while the server runs that map.
bool FS_PakServes(const loadedPak_t *pak, const char *name) {
    // The tests below are ordered and the first that applies decides; they concern downloaded
    // packages only.
    if (!pak->fromDownload)
        return true;
    // Must stand before the pure test: it refuses downloads for scripts whatever the lists say.
    if (fs_readingScript)
        return false;
    // On a pure server the list alone decides, so a listed download may serve modules too. The
    // module test below is reached only without a pure list.
    if (FS_PureListActive())
        return FS_PakOnPureList(pak);
    // A null name skips this test and asks about the package as a whole.
    if (name && FS_HasExtension(name, "vvm"))
        return false;
    return FS_ServerReferences(pak->checksum) || FS_PakHoldsServerMap(pak);
}

void FS_StoreServerMap(const char *map) {
    // Cleared before the checks, so a refused name leaves no map set instead of the previous
    // server's.
    fs_serverMapPath[0] = 0;
    // A name that could leave the maps folder, or would be cut, names no map.
    if (!map || !map[0] || strpbrk(map, "/\\:") || strlen(map) + sizeof("maps/.bsp") > sizeof(fs_serverMapPath))
        return;
    // The sizeof above counts the 9 fixed characters and the terminator, so only names of up to
    // MAX_VPATH - 10 characters get here.
    Com_MapFilePath(fs_serverMapPath, sizeof(fs_serverMapPath), map);
}

static void FS_FreeNames(char **names, int *count) {
    for (int i = 0; i < *count; i++) {
        Z_Free(names[i]);
        names[i] = nullptr;
    }
    *count = 0;
}

// Makes a terminated zone copy of an unterminated word; FS_FreeNames releases it.
static char *FS_CopyWord(const char *start, int len) {
    char *s = (char *)Z_Malloc(len + 1);
    memcpy(s, start, (size_t)len);
    s[len] = 0;
    return s;
}

void FS_StoreServerPureList(const char *checksums, const char *names) {
    int count = FS_ForEachWord(checksums, FS_MAX_PAK_LIST, [](int i, const char *w, int len) {
        char num[32];
        // The size passed is the word's length plus one, so the copy ends where the word does:
        // "-123" gives size 5. Longer words are cut to 31 characters, and a word that is no number
        // becomes 0.
        V_strncpyz(num, w, len + 1 < (int)sizeof(num) ? len + 1 : (int)sizeof(num));
        fs_pureList[i] = (int32_t)strtol(num, nullptr, 10);
    });
    // Package directories have no checksum to compare with the list, so a pure server shuts them
    // out as a group and an empty list opens them again. Plain folders keep their policy.
    for (searchPathEntry_t *s = fs_searchPaths; s; s = s->next)
        if (s->dir && s->policy != SEARCH_DIR_PLAIN)
            s->policy = count > 0 ? SEARCH_DIR_DENIED : SEARCH_DIR_PACKAGE;
    fs_pureCount = count;
    // A new list ends any suspension; otherwise a later FS_ResumePure would put the old count over
    // the new one.
    fs_pureSuspended = false;
    if (count > 0) {
        Com_DevPrint("Connected to a pure server.\n");
    } else if (fs_reorderDone && fs_searchPaths) {
        Com_DevPrint("FS search reorder is required\n");
        // FS_ReorderPure has moved packages for the old server, and rebuilding the search path
        // restores the normal order. fs_pureCount is already 0 here, so the restart does not
        // reorder again.
        FS_Startup(fs_checksumFeed);
        return;
    }
    FS_FreeNames(fs_pureNames, &fs_pureNameCount);
    fs_pureNameCount = FS_ForEachWord(names, FS_MAX_PAK_LIST,
                                      [](int i, const char *w, int len) { fs_pureNames[i] = FS_CopyWord(w, len); });
}

void FS_SuspendPure() {
    // A second call must not save the count, which is 0 by now. This is a flag and not a counter:
    // the first FS_ResumePure ends the suspension.
    if (fs_pureSuspended)
        return;
    fs_savedPureCount = fs_pureCount;
    fs_pureCount = 0;
    fs_pureSuspended = true;
}

void FS_ResumePure() {
    if (!fs_pureSuspended)
        return;
    fs_pureCount = fs_savedPureCount;
    fs_pureSuspended = false;
}

namespace {
// Scope guard for reading scripts: the server's pure list does not restrict them, while
// fs_readingScript makes FS_PakServes refuse downloaded packages. The destructor undoes both on
// every way out.
struct scriptRead_t {
    scriptRead_t() {
        FS_SuspendPure();
        fs_readingScript = true;
    }
    ~scriptRead_t() { // also when the read raises
        fs_readingScript = false;
        FS_ResumePure();
    }
};
} // namespace

int FS_ReadScript(const char *name, void **buffer) {
    scriptRead_t reading;
    return FS_ReadFile(name, buffer);
}

int FS_ScriptSize(const char *name) {
    // A journal being replayed answers for the files it recorded; the disk is not asked.
    if (com_journalDataFile && strstr(name, ".cfg") && Cvar_IntValue("journal") == 2)
        return -1;
    scriptRead_t reading;
    return FS_FOpenFileRead(name, nullptr, false);
}

// -- reference flags --------------------------------------------------------------------------

bool FS_NameMarksReferenced(const char *name) {
    // Reading files of these types leaves a package unreferenced. Only the text after the last dot
    // counts: "scripts/a.shader" is neutral, "maps/a.bsp" marks. A name without a dot goes on to
    // the test below.
    static const char *neutral[] = {"config", "shader", "shaderx", "mtr", "arena", "menu", "bot", "cfg", "txt"};
    const char *dot = strrchr(name, '.');
    if (dot)
        for (const char *n : neutral)
            if (!V_strcmpi(dot + 1, n))
                return false;
    if (!V_strcmpi(name, "vm/vagame.vvm") || strstr(name, "levelshots"))
        return false;
    return true;
}

// The first package that holds the name and serves it now; with anyPak, the first that holds it at all.
static loadedPak_t *FS_FirstPakHolding(const char *name, bool anyPak = false) {
    // The hash is worked out once for the whole walk. Excluded packages are skipped even with
    // anyPak, which lifts only the FS_PakServes test.
    uint32_t hash = FS_HashGamePath(name);
    for (searchPathEntry_t *s = fs_searchPaths; s; s = s->next)
        if (s->pack && !s->pack->excluded && (anyPak || FS_PakServes(s->pack, name)) &&
            FS_FindPakEntry(s->pack, name, hash))
            return s->pack;
    return nullptr;
}

void FS_MarkFileReferenced(const char *name) {
    FS_AssertStarted();
    if (!name || !name[0])
        return;
    // Only the package that would serve the file now is marked; copies in packages further down
    // the search path stay unmarked.
    loadedPak_t *pak = FS_FirstPakHolding(name);
    if (!pak)
        return;
    // The flags add up: "vm/cgame.vvm" sets both the general flag and the cgame flag, so its
    // package appears on both sides of the "@" in FS_PureChecksumString.
    if (FS_NameMarksReferenced(name))
        pak->referenced |= PAK_REFERENCED;
    if (!strcmp(name, "vm/cgame.vvm"))
        pak->referenced |= PAK_CGAME_REFERENCED;
    if (!strcmp(name, "vm/ui.vvm"))
        pak->referenced |= PAK_UI_REFERENCED;
}

void FS_ResetPakFlags(int mask) {
    // Zero stands for all three flags, not for none.
    if (mask == 0)
        mask = PAK_REFERENCED | PAK_UI_REFERENCED | PAK_CGAME_REFERENCED;
    for (searchPathEntry_t *s = fs_searchPaths; s; s = s->next)
        if (s->pack)
            s->pack->referenced &= ~mask;
}

// Excludes packages listed in fs_excludeReference, but only those already referenced, so flags
// must be set before the call. Returns whether a listed package was found. FS_AddGameFolder clears
// the mark when it takes the package in again.
bool FS_ApplyReferenceExclusions() {
    const char *list = Cvar_StringValue("fs_excludeReference");
    if (!list[0])
        return false;
    bool marked = false;
    for (searchPathEntry_t *s = fs_searchPaths; s; s = s->next) {
        loadedPak_t *pak = s->pack;
        if (!pak || !pak->referenced)
            continue;
        char full[MAX_OSPATH];
        Com_sprintf(full, sizeof(full), "%s/%s", pak->gameFolder, pak->baseName);
        FS_ForEachWord(list, INT32_MAX, [&](int, const char *w, int len) {
            // Comparing lengths first rules out prefix matches: the entry "vtmod/pak10" has 11
            // characters and does not exclude "vtmod/pak1" with 10.
            if ((int)strlen(full) == len && !V_strncmpi(full, w, len)) {
                pak->excluded = 1;
                marked = true;
            }
        });
    }
    return marked;
}

// -- strings ---------------------------------------------------------------------------------------

// The packages a server names to its clients: never one it downloaded itself, which it does not read.
static bool FS_ServerOffers(const loadedPak_t *pak) { return pak && !pak->excluded && !pak->fromDownload; }

const char *FS_LoadedChecksumString(bool *overflowed) {
    static char text[BIG_INFO_STRING];
    text[0] = 0;
    if (overflowed)
        *overflowed = false;
    int len = 0;
    for (searchPathEntry_t *s = fs_searchPaths; s; s = s->next) {
        if (!FS_ServerOffers(s->pack))
            continue;
        char num[16];
        // The separator goes in front of every number but the first, so the string has no trailing
        // blank, and n already counts it.
        int n = Com_sprintf(num, sizeof(num), len ? " %i" : "%i", s->pack->checksum);
        // A number is added whole or not at all, and the list ends at the first that does not fit.
        // A caller passing overflowed learns that it is incomplete.
        if (len + n > BIG_INFO_STRING - 1) {
            if (overflowed)
                *overflowed = true;
            break;
        }
        memcpy(text + len, num, (size_t)n + 1);
        len += n;
    }
    return text;
}

const char *FS_LoadedNameString() {
    static char text[BIG_INFO_STRING];
    text[0] = 0;
    int len = 0;
    for (searchPathEntry_t *s = fs_searchPaths; s; s = s->next) {
        if (!FS_ServerOffers(s->pack))
            continue;
        // Same packages and same order as FS_LoadedChecksumString, so the entries of both strings
        // pair by position as far as both reach.
        int n = (int)strlen(s->pack->baseName) + (len ? 1 : 0);
        if (len + n > BIG_INFO_STRING - 1)
            break;
        if (len)
            text[len++] = ' ';
        strcpy(text + len, s->pack->baseName);
        len = (int)strlen(text);
    }
    return text;
}

static bool FS_PakIsServerReferenced(const loadedPak_t *pak) {
    // Packages outside the base game folder count as referenced even if no file was read from
    // them; those of the base game need a flag.
    return pak->referenced || V_strcmpi(pak->gameFolder, Cvar_StringValue("fs_basegame"));
}

const char *FS_ReferencedChecksumString() {
    static char text[BIG_INFO_STRING];
    text[0] = 0;
    // This loop and the one in FS_ReferencedNameString must pick the same packages in the same
    // order: the receiver pairs checksum i with name i.
    for (searchPathEntry_t *s = fs_searchPaths; s; s = s->next)
        if (FS_ServerOffers(s->pack) && FS_PakIsServerReferenced(s->pack))
            FS_Append(text, sizeof(text), Com_FormatTemp("%i ", s->pack->checksum));
    return text;
}

const char *FS_ReferencedNameString() {
    static char text[BIG_INFO_STRING];
    text[0] = 0;
    for (searchPathEntry_t *s = fs_searchPaths; s; s = s->next) {
        if (!FS_ServerOffers(s->pack) || !FS_PakIsServerReferenced(s->pack))
            continue;
        // Names are separated by a blank, with none after the last.
        if (text[0])
            FS_Append(text, sizeof(text), " ");
        FS_Append(text, sizeof(text), Com_FormatTemp("%s/%s", s->pack->gameFolder, s->pack->baseName));
    }
    return text;
}

// Builds the cgame and ui packages' pure checksums, "@", those of the referenced packages, and a
// closing check number. With feed 5, one package of 9 holding both modules and another of 12, the
// number is 5^9^12 = 0, then 0^2 = 2, giving "9 9 @ 9 12 2 ".
const char *FS_PureChecksumString(int limit) {
    static char text[BIG_INFO_STRING];
    text[0] = 0;
    if (limit > BIG_INFO_STRING - 1)
        limit = BIG_INFO_STRING - 1;
    if (limit < 0)
        limit = 0;
    int32_t accumulator = fs_checksumFeed;
    int count = 0;
    // For each flag only the first package carrying it contributes; the break leaves the inner
    // loop alone.
    for (int flag : {PAK_CGAME_REFERENCED, PAK_UI_REFERENCED})
        for (searchPathEntry_t *s = fs_searchPaths; s; s = s->next)
            if (s->pack && (s->pack->referenced & flag)) {
                FS_Append(text, sizeof(text), Com_FormatTemp("%i ", s->pack->pureChecksum));
                break;
            }
    FS_Append(text, sizeof(text), "@ ");
    for (searchPathEntry_t *s = fs_searchPaths; s; s = s->next) {
        if (!s->pack || !(s->pack->referenced & PAK_REFERENCED))
            continue;
        FS_Append(text, sizeof(text), Com_FormatTemp("%i ", s->pack->pureChecksum));
        accumulator ^= s->pack->pureChecksum;
        count++;
        // Past the limit the text gets cut below anyway, so gathering more is pointless.
        if ((int)strlen(text) > limit)
            break;
    }
    FS_Append(text, sizeof(text), Com_FormatTemp("%i ", accumulator ^ count));
    int len = (int)strlen(text);
    if (len > limit) {
        Com_Print("^3WARNING: pure checksum list is too long (%i), you might be not able to play on remote server!\n",
                  len);
        // limit was clamped to 0 through BIG_INFO_STRING - 1, so this index lies inside the
        // buffer.
        text[limit] = 0;
    }
    return text;
}

void FS_BuildLoadedPureChecksums() {
    // Refilled from nothing, so the result matches the search path only if this runs after it was
    // built, as FS_Startup does. FS_HasPureChecksum answers from this copy.
    fs_loadedPureCount = 0;
    for (searchPathEntry_t *s = fs_searchPaths; s; s = s->next) {
        if (!s->pack || s->pack->fromDownload)
            continue;
        if (fs_loadedPureCount == FS_MAX_LOADED_CHECKSUMS) {
            // The list keeps what fits: a package past it is refused, never waved through.
            Com_DevPrint("WARNING: pure checksums overflowed\n");
            break;
        }
        fs_loadedPure[fs_loadedPureCount++] = s->pack->pureChecksum;
    }
}

bool FS_HasPureChecksum(int checksum) {
    for (int i = 0; i < fs_loadedPureCount; i++)
        if (fs_loadedPure[i] == checksum)
            return true;
    return false;
}

static loadedPak_t *FS_PakHoldingPath(const char *path, bool anyPak) {
    FS_AssertStarted();
    if (!path)
        Com_RaiseError(ERROR_FATAL, "FS_FOpenFileRead: NULL 'filename' parameter passed");
    // Leading slashes are dropped, so "/maps/a.bsp" is looked up as "maps/a.bsp". A path that is
    // empty after that, or has a traversal, finds nothing; a null path is a fatal error.
    while (*path == '/' || *path == '\\')
        path++;
    if (!path[0] || FS_HasTraversal(path))
        return nullptr;
    return FS_FirstPakHolding(path, anyPak);
}

static bool FS_LocateInPakEx(const char *path, bool anyPak, int *pureChecksum, char *pakName, int pakNameSize) {
    loadedPak_t *pak = FS_PakHoldingPath(path, anyPak);
    if (!pak)
        return false;
    // The outputs are optional and are written only on success; on false they keep the caller's
    // values.
    if (pureChecksum)
        *pureChecksum = pak->pureChecksum;
    if (pakName && pakNameSize > 0)
        Com_sprintf(pakName, pakNameSize < 4096 ? pakNameSize : 4096, "%s/%s", pak->gameFolder, pak->baseName);
    return true;
}

bool FS_LocateInAnyPak(const char *path, char *pakName, int pakNameSize) {
    return FS_LocateInPakEx(path, true, nullptr, pakName, pakNameSize);
}

const char *FS_DownloadHolding(const char *path) {
    const loadedPak_t *pak = FS_PakHoldingPath(path, true);
    // Looks only at the first package holding the path: if an installed one comes before the
    // download, the result is null. The string belongs to the package record.
    return pak && pak->fromDownload ? pak->fileName : nullptr;
}

bool FS_LocateInPak(const char *path, int *pureChecksum, char *pakName, int pakNameSize) {
    return FS_LocateInPakEx(path, false, pureChecksum, pakName, pakNameSize);
}

// -- the server's referenced packages -------------------------------------------------------------

void FS_StoreServerReferences(const char *checksums, const char *names) {
    int sums = FS_ForEachWord(checksums, FS_MAX_PAK_LIST, [](int i, const char *w, int len) {
        char num[32];
        V_strncpyz(num, w, len + 1 < (int)sizeof(num) ? len + 1 : (int)sizeof(num));
        fs_serverRefChecksums[i] = (int32_t)strtol(num, nullptr, 10);
    });
    // The sums stay valid even when no names follow, since FS_ServerReferences needs only them.
    fs_serverRefSumCount = sums;
    FS_FreeNames(fs_serverRefNames, &fs_serverRefCount);
    if (!names || !names[0])
        return;
    int kept = 0;
    // Capped at sums, so every stored name has a checksum at its index.
    FS_ForEachWord(names, sums, [&](int i, const char *w, int len) {
        if (len > 4082) {
            char shown[64];
            // The word runs on into the rest of the list, but it is longer than 4082 characters,
            // so all 63 copied belong to it.
            V_strncpyz(shown, w, sizeof(shown));
            // Records the names copied so far before the error leaves the function, so the next
            // call can free them.
            fs_serverRefCount = kept;
            Com_RaiseError(ERROR_DROP, "Referenced pak name is too long: %s", shown);
        }
        fs_serverRefNames[i] = FS_CopyWord(w, len);
        kept = i + 1;
    });
    fs_serverRefCount = kept;
}

static bool FS_ServerReferences(int32_t checksum) {
    // A checksum counts if either the server or the demo being played lists it.
    for (int i = 0; i < fs_serverRefSumCount; i++)
        if (fs_serverRefChecksums[i] == checksum)
            return true;
    for (int i = 0; i < fs_demoRefCount; i++)
        if (fs_demoRefChecksums[i] == checksum)
            return true;
    return false;
}

void FS_StoreDemoReferences(const char *checksums) {
    // Null or empty text sets the count to 0, which is how the demo's list is cleared.
    fs_demoRefCount = FS_ForEachWord(checksums, FS_MAX_PAK_LIST, [](int i, const char *w, int len) {
        char num[32];
        V_strncpyz(num, w, len + 1 < (int)sizeof(num) ? len + 1 : (int)sizeof(num));
        fs_demoRefChecksums[i] = (int32_t)strtol(num, nullptr, 10);
    });
}

bool FS_PakChecksumListed(const char *osPath) {
    if (!osPath)
        return false;
    loadedPak_t *pak = FS_ReadPakDirectory(osPath);
    if (!pak)
        return false;
    // Runs to fs_serverRefCount, so only checksums that came with a name match here.
    for (int i = 0; i < fs_serverRefCount; i++)
        if (fs_serverRefChecksums[i] == pak->checksum)
            return true;
    return false;
}

// Names a server may ask us to store: game-folder paths of safe characters.
static bool FS_SafeDownloadName(const char *name) {
    // Both tests are needed: FS_GamePathUnsafe also catches a closing "..", as in "a/..", which
    // has no slash after it.
    if (FS_HasTraversal(name) || FS_GamePathUnsafe(name))
        return false;
    for (const char *p = name; *p; p++) {
        char c = *p;
        // '@' is not among these characters, so it can separate the names in the download list.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '.' || c == '/' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

bool FS_ListMissingPaks(char *buffer, int size, bool downloadForm) {
    if (fs_serverRefCount == 0 || !buffer || size < 1)
        return false;
    buffer[0] = 0;
    for (int i = 0; i < fs_serverRefCount; i++) {
        const char *name = fs_serverRefNames[i];
        if (!name[0])
            continue;
        if (!FS_SafeDownloadName(name)) {
            Com_Print("WARNING: Invalid download name %s\n", name);
            continue;
        }
        bool present = false;
        // Compares checksums and not names: a renamed copy counts as present, and a file of the
        // same name with other contents does not.
        for (searchPathEntry_t *s = fs_searchPaths; s && !present; s = s->next)
            present = s->pack && s->pack->checksum == fs_serverRefChecksums[i];
        if (present)
            continue;
        char local[MAX_OSPATH];
        Com_sprintf(local, sizeof(local), "%s.pkv", name);
        bool exists = FS_SV_HasFile(local);
        if (downloadForm) {
            int before = (int)strlen(buffer);
            // Each download is a pair of the remote name and the local name to store it under, as
            // in "@vtmod/pak1.pkv@vtmod/pak1.pkv".
            FS_Append(buffer, size, Com_FormatTemp("@%s.pkv@", name));
            // The existing file has another checksum and is kept; the new one gets its checksum in
            // the name. The cast prints -1 as "ffffffff", giving "vtmod/pak1.ffffffff.pkv".
            if (exists)
                FS_Append(buffer, size, Com_FormatTemp("%s.%08x.pkv", name, (uint32_t)fs_serverRefChecksums[i]));
            else
                FS_Append(buffer, size, local);
            // A full buffer may hold a cut name, so the whole pair is taken back and the list ends
            // with the previous one.
            if ((int)strlen(buffer) >= size - 1) {
                buffer[before] = 0;
                break;
            }
        } else {
            FS_Append(buffer, size, local);
            if (exists)
                FS_Append(buffer, size, " (local file exists with wrong checksum)");
            FS_Append(buffer, size, "\n");
        }
    }
    return buffer[0] != 0;
}
