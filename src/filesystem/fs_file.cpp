// Opening, reading and writing files: the search for reads, home and
// server-path opens, writes under the home path, the command pipe, seeks,
// whole-file reads with the journal, and removing, renaming and copying.
#include "filesystem/fs_local.h"
#include "platform/sys_public.h"

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Turns file names into streams held in fs_slots, where a handle is the slot's index and 0 means
// no file. A read by game path walks fs_searchPaths in order and ends in a package entry or a
// plain file; FS_Read and FS_Seek then branch on which of the two the slot holds. Writes go to the
// home path, either straight into the file or into a temporary one that a rename puts in place.
// Whole-file reads use temporary hunk memory, and fs_loadStack counts the buffers still out, so
// FS_ReadFile and FS_FreeFile must be paired. Failed opens give handle 0, and the write side
// leaves the cause in errno.
static int fs_loadStack;

int FS_LoadStackDepth() { return fs_loadStack; }

static bool FS_Debug() { return Cvar_IntValue("fs_debug") != 0; }

static const char *FS_Home() { return Cvar_StringValue("fs_homepath"); }

// Length of an open stream, -1 when it does not fit an int.
static int FS_StreamLength(FILE *f) {
    struct stat st;
    // Measures the opened descriptor and not the name, so the length belongs to the file that will
    // really be read. A failed fstat gives -1 as well.
    if (fstat(fileno(f), &st) != 0 || st.st_size > INT_MAX)
        return -1;
    return (int)st.st_size;
}

// Gives an open stream a slot; with none free the stream is closed first so
// that the drop leaks no descriptor.
static fsHandle_t FS_SlotForStream(FILE *f, const char *name) {
    if (!FS_FreeSlotIndex()) {
        fclose(f);
        Com_RaiseError(ERROR_DROP, "FS_HandleForFile: none free");
    }
    fsHandle_t h = FS_TakeSlot(name);
    fs_slots[h].file = f;
    return h;
}

static void FS_RefuseRelative(const char *path) {
    Com_Print("WARNING: refusing to create relative path \"%s\"\n", path);
}

// -- reading ----------------------------------------------------------------------------------

static int FS_OpenPakEntry(loadedPak_t *pak, const pakEntry_t *entry, const char *name, fsHandle_t *handle,
                           bool unique) {
    // The reference flags are set before anything is opened, so a package stays marked even when
    // the entry then fails to open. Calls without a handle never get here and so mark nothing.
    if (FS_NameMarksReferenced(entry->name))
        pak->referenced |= PAK_REFERENCED;
    if (!strcmp(entry->name, "vm/cgame.vvm"))
        pak->referenced |= PAK_CGAME_REFERENCED;
    if (!strcmp(entry->name, "vm/ui.vvm"))
        pak->referenced |= PAK_UI_REFERENCED;
    // Checked before the zip is touched: when the error is raised there is no private zip copy to
    // give back.
    if (!FS_FreeSlotIndex())
        Com_RaiseError(ERROR_DROP, "FS_HandleForFile: none free");
    // The package's zip handle is opened on first use and kept in pak->zip for later reads. A
    // failure here ends the whole search with -1; later search paths are not tried.
    if (!pak->zip) {
        int zipError = ZIP_OK;
        pak->zip = Zip_Open(pak->fileName, &zipError);
        if (!pak->zip) {
            Com_Print("^1Error opening %s@%s: %s\n", pak->baseName, entry->name,
                      zipError == ZIP_ERRNO ? strerror(errno) : "not a valid zip package any more");
            return -1;
        }
        FS_TouchOpenPak(pak); // listed until a slot takes it below
    }
    zipHandle_t *zip = pak->zip;
    // An ordinary open shares pak->zip, and opening another entry through it moves the shared read
    // position. A unique open gets its own zip handle, so it can stay open and be read in steps
    // while other entries of the same package are used.
    if (unique) {
        zip = Zip_ReopenCopy(pak->fileName, pak->zip);
        if (!zip) {
            Com_Print("^1Couldn't reopen %s: %s\n", pak->fileName, strerror(errno ? errno : EIO));
            return -1;
        }
    }
    // On failure only the private copy is closed. The shared handle belongs to the package and
    // stays open for the next read.
    if (Zip_SetDirPosition(zip, (uint64_t)entry->position) != ZIP_OK || Zip_OpenCurrentFile(zip) != ZIP_OK) {
        Com_Print("^1Error opening %s@%s\n", pak->baseName, entry->name);
        if (unique)
            Zip_Close(zip);
        return -1;
    }
    fsHandle_t h = FS_TakeSlot(name);
    fileSlot_t *s = &fs_slots[h];
    s->zip = zip;
    s->unique = unique;
    s->zipFile = 1;
    // Position and size are kept for FS_Seek: going back reopens the entry at zipFilePos, and
    // seeks from the end count from zipFileLen.
    s->zipFilePos = entry->position;
    s->zipFileLen = entry->size;
    s->pak = pak;
    s->pakIndex = pak->loadIndex;
    fs_lastPakIndex = pak->loadIndex;
    fs_lastReadFrom = pak->fromDownload ? FS_FROM_DOWNLOAD : FS_FROM_INSTALL;
    // From here the slot keeps the package in use: it leaves the list it was put on when its zip
    // was opened, and openHandles counts one more slot, shared or unique alike.
    FS_UnlistOpenPak(pak);
    pak->openHandles++;
    if (FS_Debug())
        Com_Print("FS_FOpenFileRead: %s (found in '%s')\n", entry->name, pak->fileName);
    *handle = h;
    return (int)zip->info.uncompressedSize;
}

// Returns the length and fills the handle, or returns -1 with the handle 0. An empty file returns
// 0 with a valid handle, so callers have to test the handle and not the length. With a null handle
// nothing is opened and the result is just the length of the first match.
int FS_FOpenFileRead(const char *name, fsHandle_t *handle, bool unique) {
    FS_AssertStarted();
    if (!name)
        Com_RaiseError(ERROR_FATAL, "FS_FOpenFileRead: NULL 'filename' parameter passed\n");
    if (handle)
        *handle = 0;
    fs_lastReadFrom = FS_FROM_UNKNOWN;
    // A single leading slash is dropped, so "/maps/a.bsp" and "maps/a.bsp" find the same file. The
    // checks below run on what remains.
    if (name[0] == '/' || name[0] == '\\')
        name++;
    if (!name[0] || FS_HasTraversal(name) || FS_GamePathUnsafe(name))
        return -1;
    // Worked out once, because the same hash serves the lookup in every package along the list.
    const uint32_t hash = FS_HashGamePath(name);
    const bool pure = FS_PureListActive();
    // What the client modules wrote is theirs: no folder serves it to the engine.
    const bool moduleFile = FS_InModuleFolder(name);
    for (searchPathEntry_t *s = fs_searchPaths; s; s = s->next) {
        if (loadedPak_t *pak = s->pack) {
            // With a pure list active, packages off the list are passed over as if they did not
            // hold the file.
            if ((pure && !FS_PakOnPureList(pak)) || !FS_PakServes(pak, name))
                continue;
            const pakEntry_t *e = FS_FindPakEntry(pak, name, hash);
            if (!e)
                continue;
            if (!handle)
                return (int)e->size;
            // The first package that has the name decides the result, even if its entry cannot be
            // opened. Folders behave differently: a file that fails to open there lets the search
            // go on.
            return FS_OpenPakEntry(pak, e, name, handle, unique);
        }
        // Folders alone are skipped for these three reasons; a file in a module folder can still
        // be served from a package, which was handled above.
        if (s->policy == SEARCH_DIR_DENIED || s->download || moduleFile)
            continue;
        const char *path = FS_JoinOSPath(s->dir->path, s->dir->gameDir, name);
        // One stat answers a miss (the common case, once per folder) and
        // keeps directories out; only a hit opens the file.
        struct stat st;
        if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > INT_MAX)
            continue;
        if (!handle)
            return (int)st.st_size;
        FILE *f = fopen(path, "rb");
        // The file passed stat but may have vanished since or deny reading. The failure is
        // reported and the next search path gets its turn.
        if (!f) {
            Sys_ReportOpenFailure(errno);
            continue;
        }
        // Measured again on the open stream, since the file may have changed size between stat and
        // fopen.
        int len = FS_StreamLength(f);
        if (len < 0) {
            fclose(f);
            continue;
        }
        fsHandle_t h = FS_SlotForStream(f, name);
        fs_lastReadFrom = FS_FROM_INSTALL; // a download folder's directories were passed over above
        if (FS_Debug())
            Com_Print("FS_FOpenFileRead: %s (found in '%s/%s')\n", name, s->dir->path, s->dir->gameDir);
        *handle = h;
        return len;
    }
    return -1;
}

// On failure the handle is left as it was, so callers set it to 0 first and can then tell success
// by it.
int FS_OpenDiskRead(const char *osPath, const char *name, fsHandle_t *handle) {
    FILE *f = Sys_OpenStdioFile(osPath, "rb");
    if (!f)
        return -1;
    int len = FS_StreamLength(f);
    if (len < 0) {
        fclose(f);
        return -1;
    }
    *handle = FS_SlotForStream(f, name);
    return len;
}

// Looks in one place, the current game folder under the home path, and never in packages or other
// search paths. Unlike FS_FOpenFileRead it needs a handle and drops no leading slash.
int FS_Home_FOpenFileRead(const char *name, fsHandle_t *handle) {
    FS_AssertStarted();
    if (!handle)
        return -1;
    *handle = 0;
    if (!name || !name[0] || FS_GamePathUnsafe(name))
        return -1;
    const char *path = FS_JoinOSPath(FS_Home(), fs_gameDir, name);
    if (FS_Debug())
        Com_Print("%s: %s\n", "FS_Home_FOpenFileRead", path);
    return FS_OpenDiskRead(path, name, handle);
}

// The name is taken relative to each root itself, with no game folder put in between, so it has to
// carry its own folder. The first root that has the file wins, in the order home, base, steam.
int FS_SV_FOpenFileRead(const char *name, fsHandle_t *handle) {
    FS_AssertStarted();
    if (!handle)
        return -1;
    *handle = 0;
    if (!name || !name[0] || FS_GamePathUnsafe(name))
        return -1;
    const char *base = Cvar_StringValue("fs_basepath"), *steam = Cvar_StringValue("fs_steampath");
    struct {
        const char *root, *label;
        bool wanted;
    } tries[3] = {{FS_Home(), "fs_homepath", true},
                  {base, "fs_basepath", V_strcmpi(base, FS_Home()) != 0},
                  {steam, "fs_steampath", steam[0] != 0}};
    for (auto &t : tries) {
        if (!t.wanted)
            continue;
        char path[MAX_OSPATH];
        Com_sprintf(path, sizeof(path), "%s/%s", t.root, name);
        // Backslashes are turned only after the root, which keeps its own spelling: root "/srv/vt"
        // and name "main\a.cfg" give "/srv/vt/main/a.cfg".
        for (char *p = path + strlen(t.root); *p; p++)
            if (*p == '\\')
                *p = '/';
        if (FS_Debug())
            Com_Print("FS_SV_FOpenFileRead (%s): %s\n", t.label, path);
        int len = FS_OpenDiskRead(path, name, handle);
        // The handle and not the length tells a hit, because an empty file has length 0. A miss
        // leaves the handle 0 and moves on to the next root.
        if (*handle)
            return len;
    }
    return -1;
}

// Returns the number of bytes read, which may be less than asked at the end of the file. Bad
// handles, a null buffer and lengths of 0 or less read nothing and give 0. For a package entry the
// zip reader's result is passed on unchanged, so callers also allow for negative values.
int FS_Read(void *buffer, int length, fsHandle_t f) {
    FS_AssertStarted();
    if (f < 1 || f >= FS_HANDLE_SLOTS || length <= 0 || !buffer)
        return 0;
    fileSlot_t *s = &fs_slots[f];
    if (s->zipFile)
        return s->zip ? Zip_ReadCurrentFile(s->zip, buffer, (unsigned)length) : 0;
    if (!s->file)
        return 0;
    uint8_t *out = (uint8_t *)buffer;
    int done = 0, emptyReads = 0;
    while (done < length) {
        size_t n = fread(out + done, 1, (size_t)(length - done), s->file);
        if (n == 0) {
            // An empty read at end of file or on an error stops at once; one without either reason
            // is tried again a single time, so the loop cannot spin. What was read so far is still
            // returned.
            if (++emptyReads > 1 || ferror(s->file) || feof(s->file))
                break;
            continue;
        }
        done += (int)n;
    }
    return done;
}

// A package entry cannot seek: it is restarted and read forward.
static bool FS_RestartEntry(fileSlot_t *s) {
    return Zip_SetDirPosition(s->zip, (uint64_t)s->zipFilePos) == ZIP_OK && Zip_OpenCurrentFile(s->zip) == ZIP_OK;
}

// Moves a package entry forward by reading and discarding. Skipping 150000 bytes takes reads of
// 65536, 65536 and 18928. It stops early at the end of the entry or on an error, and the return
// value tells how far it got.
static int64_t FS_SkipEntry(fsHandle_t f, int64_t count) {
    static uint8_t scratch[65536];
    int64_t skipped = 0;
    while (skipped < count) {
        // The smaller of the two is chosen in 64 bits before the cast, so a large remaining count
        // cannot be cut down wrongly to an int.
        int want = (int)(count - skipped < (int64_t)sizeof(scratch) ? count - skipped : (int64_t)sizeof(scratch));
        int got = FS_Read(scratch, want, f);
        if (got <= 0)
            break;
        skipped += got;
    }
    return skipped;
}

// Returns 0 on success and -1 on failure, never the new position. Plain files leave the work to
// fseeko; package entries are moved by reading.
int FS_Seek(fsHandle_t f, long offset, int origin) {
    FS_AssertStarted();
    if (f < 1 || f >= FS_HANDLE_SLOTS)
        return -1;
    fileSlot_t *s = &fs_slots[f];
    if (!s->zipFile) {
        if (!s->file)
            return -1;
        int whence;
        switch (origin) {
        case FS_SEEK_CURRENT: whence = SEEK_CUR; break;
        case FS_SEEK_END: whence = SEEK_END; break;
        case FS_SEEK_START: whence = SEEK_SET; break;
        default: Com_RaiseError(ERROR_FATAL, "Bad origin in FS_Seek");
        }
        return fseeko(s->file, (off_t)offset, whence) == 0 ? 0 : -1;
    }
    if (origin != FS_SEEK_CURRENT && origin != FS_SEEK_END && origin != FS_SEEK_START && offset >= 0)
        Com_RaiseError(ERROR_FATAL, "Bad origin in FS_Seek");
    if (!s->zip)
        return -1;
    const int64_t current = Zip_Tell(s->zip), length = s->zipFileLen;
    if (current < 0)
        return -1;
    int64_t target;
    // A move to before the start is held at 0: from position 100 an offset of -300 gives target 0.
    // A target past the end is not held back; the skip below then runs out of data and the seek
    // returns -1 with the entry read to its end.
    if (offset < 0) {
        target = origin == FS_SEEK_CURRENT ? current + offset : origin == FS_SEEK_END ? length + offset : 0;
        if (target < 0)
            target = 0;
    } else {
        target = origin == FS_SEEK_CURRENT ? current + offset : origin == FS_SEEK_END ? length + offset : offset;
    }
    // Saves the restart and the reading when the entry already stands at the target.
    if (target == current)
        return 0;
    int64_t from = current;
    // Going back costs a read from the first byte: from 1000 to 900 the entry is reopened and 900
    // bytes are skipped, while from 1000 to 1200 just 200 are.
    if (target < current) {
        if (!FS_RestartEntry(s))
            return -1;
        from = 0;
    }
    int64_t reached = from + FS_SkipEntry(f, target - from);
    return reached == target ? 0 : -1;
}

// -- whole files ---------------------------------------------------------------------------

static void FS_JournalWrite(const void *data, int64_t length) {
    FS_Write(data, (int)length, com_journalDataFile);
    FS_FlushHandle(com_journalDataFile);
}

static void FS_JournalWriteLength(int64_t length) {
    uint8_t le[8];
    // Lowest byte first whatever the machine's own order: 300 is stored as 2C 01 followed by six
    // zero bytes, and -1, the mark for a file that could not be read, as eight FF bytes.
    for (int i = 0; i < 8; i++)
        le[i] = uint8_t((uint64_t)length >> (8 * i));
    FS_JournalWrite(le, 8);
}

// A whole-file read keeps a terminating zero after the data, so the largest
// length it can hold is one short of INT_MAX.
static bool FS_LengthLeavesRoomForTerminator(int64_t len) { return len >= 0 && len < INT_MAX; }

// Reads the next record from the journal without looking for the name, which serves the message
// alone. A replayed run therefore has to ask for the same files in the same order as the recorded
// one.
static int FS_ReplayFile(const char *name, void **buffer) {
    Com_DevPrint("Loading %s from journal file.\n", name);
    uint8_t le[8];
    if (buffer)
        *buffer = nullptr;
    if (FS_Read(le, 8, com_journalDataFile) != 8)
        return -1;
    int64_t len = 0;
    for (int i = 0; i < 8; i++)
        len |= (int64_t)le[i] << (8 * i);
    // -1 was recorded for a missing file; an empty file replays as empty.
    if (!FS_LengthLeavesRoomForTerminator(len))
        return -1;
    // A call without a buffer recorded the length and no data, so nothing more may be read here.
    // The replaying call must match the recorded one in this too, or the following records are
    // read out of step.
    if (!buffer)
        return (int)len;
    uint8_t *data = (uint8_t *)Hunk_AllocateTempMemory((int)len + 1);
    // Fatal and not a -1, because after a short record every later read from the journal would
    // start at the wrong place.
    if (len && FS_Read(data, (int)len, com_journalDataFile) != (int)len)
        Com_RaiseError(ERROR_FATAL, "Read from journalDataFile failed");
    data[len] = 0;
    fs_loadStack++;
    *buffer = data;
    return (int)len;
}

// Returns the length, or -1 with the buffer pointer null. On success the data sits in temporary
// hunk memory with a zero byte after it, and the caller gives it back through FS_FreeFile. A null
// buffer asks for the length alone and leaves nothing to free.
int FS_ReadFile(const char *name, void **buffer) {
    if (!name || !name[0])
        Com_RaiseError(ERROR_FATAL, "FS_ReadFile with empty name");
    FS_AssertStarted();
    bool recording = false;
    // The journal covers names that contain ".cfg" and nothing else. Mode 2 takes the file from
    // the journal and never looks at the disk; mode 1 reads normally and records the result,
    // failures included, so that a replay meets the same outcome.
    if (com_journalDataFile && strstr(name, ".cfg")) {
        int mode = Cvar_IntValue("journal");
        if (mode == 2)
            return FS_ReplayFile(name, buffer);
        recording = mode == 1;
    }
    if (buffer)
        *buffer = nullptr;
    fsHandle_t h;
    // A shared package handle is enough here, since the file is read whole and closed before
    // another can be opened.
    int len = FS_FOpenFileRead(name, &h, false);
    if (!h) {
        if (recording) {
            Com_Print("Writing zero for %s to journal file.\n", name);
            FS_JournalWriteLength(-1);
        }
        return -1;
    }
    if (!FS_LengthLeavesRoomForTerminator(len)) {
        // A package's directory can claim any size; refuse it like a short read.
        FS_CloseHandle(h);
        Com_Print("^3WARNING: could not read %s (%i bytes is too large)\n", name, len);
        if (recording)
            FS_JournalWriteLength(-1);
        return -1;
    }
    if (!buffer) {
        if (recording) {
            Com_Print("Writing len for %s to journal file.\n", name);
            FS_JournalWriteLength(len);
        }
        FS_CloseHandle(h);
        return len;
    }
    uint8_t *data = (uint8_t *)Hunk_AllocateTempMemory(len + 1);
    int got = len ? FS_Read(data, len, h) : 0;
    FS_CloseHandle(h);
    // The buffer goes back directly and not through FS_FreeFile, because fs_loadStack has not
    // counted it yet.
    if (got != len) {
        Hunk_FreeTempMemory(data);
        Com_Print("^3WARNING: could not read %s (%i of %i bytes)\n", name, got < 0 ? 0 : got, len);
        if (recording)
            FS_JournalWriteLength(-1);
        return -1;
    }
    data[len] = 0;
    fs_loadStack++;
    // Recorded only once the read has succeeded, length first and then the data, which is the
    // order FS_ReplayFile reads them in. An empty file is a length of 0 with no data.
    if (recording) {
        Com_Print("Writing %s to journal file.\n", name);
        FS_JournalWriteLength(len);
        if (len)
            FS_JournalWrite(data, len);
    }
    *buffer = data;
    return len;
}

// Each buffer must come back exactly once, because the count decides when temporary memory is
// reset. When it reaches 0, Hunk_ResetTemp also takes back temporary blocks that other code still
// holds, so those must not be expected to outlive the last loaded file.
void FS_FreeFile(void *buffer) {
    if (!buffer)
        Com_RaiseError(ERROR_FATAL, "FS_FreeFile( NULL )");
    FS_AssertStarted();
    fs_loadStack--;
    Hunk_FreeTempMemory(buffer);
    if (fs_loadStack == 0)
        Hunk_ResetTemp();
}

// -- extensions ------------------------------------------------------------------------------

bool FS_IsSafeExtension(const char *name, bool packagesAllowed, const char **extension) {
    if (extension)
        *extension = "";
    if (!name)
        return true;
    const char *dot = strrchr(name, '.');
    // The last dot of the whole path counts, folders included: "a.b/c" is tested as "b/c", which
    // matches nothing on the list. A null name or one without a dot passes.
    if (!dot)
        return true;
    size_t at = (size_t)(dot - name);
    // Catches a library name with a one-digit version behind it. In "lib.so.1" the last dot is at
    // 6, so positions 3 to 5 hold ".so" and the reported extension is "so.1". Requiring at least 3
    // keeps name[at - 3] inside the string.
    if (at >= 3 && dot[1] >= '0' && dot[1] <= '9' && !dot[2] && name[at - 3] == '.' &&
        (name[at - 2] == 's' || name[at - 2] == 'S') && (name[at - 1] == 'o' || name[at - 1] == 'O')) {
        if (extension)
            *extension = name + at - 2;
        return false;
    }
    static const char *forbidden[] = {"dll", "exe", "so", "dylib", "vvm", "pkv"};
    for (const char *f : forbidden) {
        // Packages are the one kind a caller may let through; the other extensions on the list are
        // refused for everyone.
        if (!strcmp(f, "pkv") && packagesAllowed)
            continue;
        if (!V_strcmpi(dot + 1, f)) {
            if (extension)
                *extension = dot + 1;
            return false;
        }
    }
    return true;
}

static void FS_CheckExtension(const char *op, const char *path, bool packagesAllowed) {
    const char *ext;
    if (!FS_IsSafeExtension(path, packagesAllowed, &ext))
        Com_RaiseError(ERROR_FATAL, "%s: Not allowed to manipulate '%s' due to %s extension", op, path, ext);
}

// Cuts the ending in place, ignoring case, and the dot has to be part of the extension: "q3.CFG"
// with ".cfg" becomes "q3". Returns false and leaves the name alone when the ending differs or is
// longer than the name.
bool FS_TrimExtension(char *name, const char *extension) {
    if (!name || !extension)
        return false;
    size_t n = strlen(name), e = strlen(extension);
    if (e > n || V_strcmpi(name + n - e, extension))
        return false;
    name[n - e] = 0;
    return true;
}

// -- writing -----------------------------------------------------------------------------------

// The errno of the first folder that could not be made (0 when all are there): a file that then
// cannot be opened fails for that reason, not because it has no folder.
static int FS_MakeParents(const char *osPath) {
    char path[8192 + 1];
    V_strncpyz(path, osPath, sizeof(path));
    for (char *p = path; *p; p++)
        if (*p == '\\')
            *p = '/';
    int error = 0;
    // Starts behind the first character, so the root slash of an absolute path is not taken for a
    // folder. For "/a/b/c.txt" it makes "/a" and then "/a/b"; the part after the last slash is
    // never made.
    for (char *p = path + 1; *p; p++) {
        if (*p != '/')
            continue;
        *p = 0;
        // A failure does not stop the walk, but the first error is the one kept, as later ones
        // usually follow from it.
        if (!Sys_EnsureDirectory(path) && !error)
            error = errno ? errno : EIO;
        *p = '/';
    }
    return error;
}

void FS_MakeParentDirs(const char *osPath) { FS_MakeParents(osPath); }

static fsHandle_t FS_OpenWrite(const char *op, const char *osPath, const char *name, const char *mode,
                               bool packagesAllowed) {
    if (FS_Debug())
        Com_Print("%s: %s\n", op, osPath);
    FS_CheckExtension(op, osPath, packagesAllowed);
    // The slot is taken before the file is opened; blanking its name on failure gives it back.
    fsHandle_t h = FS_TakeSlot(name);
    FILE *f = Sys_OpenStdioFile(osPath, mode);
    int folderError = 0;
    // Folders are made only after a first open has failed, so the usual write into an existing
    // folder costs no extra calls.
    if (!f) {
        folderError = FS_MakeParents(osPath);
        f = Sys_OpenStdioFile(osPath, mode);
    }
    if (!f) {
        // If making a folder was refused with EACCES, the second open would merely say ENOENT; the
        // caller gets EACCES instead. EIO stands in when no cause was left in errno.
        const int error = errno == ENOENT && folderError ? folderError : errno ? errno : EIO;
        fs_slots[h].name[0] = 0;
        errno = error;
        return 0;
    }
    fs_slots[h].file = f;
    fs_slots[h].written = true;
    return h;
}

fsHandle_t FS_OpenWriteAt(const char *op, const char *osPath, const char *name, const char *mode) {
    return FS_OpenWrite(op, osPath, name, mode, false);
}

// -- replacing whole files ------------------------------------------------------------------

bool FS_ReplaceOpen(fsReplaceFile_t *r, const char *osPath, int mode) {
    // First of three steps: the caller writes to r->file, which is the target's name with ".tmp"
    // added, and ends with FS_ReplaceCommit or FS_ReplaceAbandon. Until the commit the target
    // keeps its old contents. After a failed open r->file is null, and both other calls do
    // nothing.
    r->file = nullptr;
    r->error = 0;
    // A name that fills its buffer is refused, since a name cut short would belong to a different
    // file.
    if (Com_sprintf(r->target, sizeof(r->target), "%s", osPath) >= (int)sizeof(r->target) - 1 ||
        Com_sprintf(r->temp, sizeof(r->temp), "%s.tmp", osPath) >= (int)sizeof(r->temp) - 1) {
        r->error = ENAMETOOLONG;
        return false;
    }
    // A stale temporary file of a killed run is simply written over.
    int fd = open(r->temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    int folderError = 0;
    // A missing folder is the one failure that making folders can cure. Others are reported at
    // once, such as the refusal O_NOFOLLOW brings when the temporary name is a symbolic link.
    if (fd < 0 && errno == ENOENT) {
        folderError = FS_MakeParents(r->temp);
        fd = open(r->temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    }
    if (fd < 0 || !(r->file = fdopen(fd, "wb"))) {
        r->error = fd < 0 && errno == ENOENT && folderError ? folderError : errno ? errno : EIO;
        Sys_ReportOpenFailure(r->error);
        // The descriptor opened but got no stream, so it is still ours to close, and the empty
        // temporary file goes with it.
        if (fd >= 0) {
            close(fd);
            unlink(r->temp);
        }
        return false;
    }
    // The new file keeps the old one's rights: a configuration its owner
    // narrowed (it may hold passwords) is not widened by being written.
    struct stat old;
    if (stat(r->target, &old) == 0 && S_ISREG(old.st_mode))
        fchmod(fd, old.st_mode & 07777);
    return true;
}

// The directory's entry for the new name is on disk too once this returns.
static void FS_SyncParentDir(const char *osPath) {
    char dir[MAX_OSPATH];
    V_strncpyz(dir, osPath, sizeof(dir));
    // "/x/a.txt" gives "/x", "/a.txt" keeps its slash and gives "/", and a bare "a.txt" gives ".".
    // Failures here are ignored, as the rename has already happened.
    char *slash = strrchr(dir, '/');
    if (!slash)
        V_strncpyz(dir, ".", sizeof(dir));
    else
        slash == dir ? (void)(slash[1] = 0) : (void)(*slash = 0);
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

bool FS_ReplaceCommit(fsReplaceFile_t *r) {
    if (!r->file)
        return false;
    // Cleared first, so a second commit or a later abandon finds nothing to do.
    FILE *f = r->file;
    r->file = nullptr;
    errno = 0;
    // The order matters: the data is flushed and synced before the rename, so the target's name
    // never points at contents that are not yet on disk. Each step is skipped once an error is
    // set, except fclose, which has to release the stream either way. Any error removes the
    // temporary file and leaves the target as it was.
    if (!r->error && (fflush(f) != 0 || ferror(f)))
        r->error = errno ? errno : EIO;
    if (!r->error && fsync(fileno(f)) != 0)
        r->error = errno;
    if (fclose(f) != 0 && !r->error)
        r->error = errno ? errno : EIO;
    if (!r->error && rename(r->temp, r->target) != 0)
        r->error = errno;
    if (r->error) {
        unlink(r->temp);
        return false;
    }
    FS_SyncParentDir(r->target);
    return true;
}

void FS_ReplaceAbandon(fsReplaceFile_t *r) {
    if (!r->file)
        return;
    fclose(r->file);
    r->file = nullptr;
    unlink(r->temp);
}

// The checks every write-side open makes on a game path from outside.
static bool FS_WritableName(const char *name) {
    FS_AssertStarted();
    errno = EINVAL; // what a refused name tells the caller
    if (!name || !name[0])
        return false;
    if (FS_GamePathUnsafe(name)) {
        FS_RefuseRelative(name);
        return false;
    }
    // Leaves no old error behind, so a handle of 0 from the open that follows is explained by that
    // open's own errno.
    errno = 0;
    return true;
}

fsHandle_t FS_FOpenFileWrite(const char *name) {
    if (!FS_WritableName(name))
        return 0;
    return FS_OpenWrite("FS_FOpenFileWrite", FS_JoinOSPath(FS_Home(), fs_gameDir, name), name, "wb", false);
}

fsHandle_t FS_FOpenFileReplace(const char *name) {
    if (!FS_WritableName(name))
        return 0;
    const char *osPath = FS_JoinOSPath(FS_Home(), fs_gameDir, name);
    if (FS_Debug())
        Com_Print("%s: %s\n", "FS_FOpenFileReplace", osPath);
    FS_CheckExtension("FS_FOpenFileWrite", osPath, false);
    // Checked before the temporary file is created, so raising the error leaves no stray file on
    // disk.
    if (!FS_FreeSlotIndex())
        Com_RaiseError(ERROR_DROP, "FS_HandleForFile: none free");
    fsReplaceFile_t r;
    if (!FS_ReplaceOpen(&r, osPath, 0644)) {
        errno = r.error;
        return 0;
    }
    fsHandle_t h = FS_TakeSlot(name);
    fileSlot_t *s = &fs_slots[h];
    s->file = r.file;
    s->written = true;
    // r is gone when this function returns, so the slot keeps its own copies of both names for the
    // rename or removal that ends the write.
    s->replaceTarget = strdup(r.target);
    s->replaceTemp = strdup(r.temp);
    return h;
}

fsHandle_t FS_FOpenFileAppend(const char *name) {
    if (!FS_WritableName(name))
        return 0;
    return FS_OpenWrite("FS_FOpenFileAppend", FS_JoinOSPath(FS_Home(), fs_gameDir, name), name, "ab", false);
}

// Writes directly under the home path with no game folder added, and it may create packages, which
// FS_FOpenFileWrite refuses.
fsHandle_t FS_SV_FOpenFileWrite(const char *name) {
    if (!FS_WritableName(name))
        return 0;
    char path[MAX_OSPATH];
    Com_sprintf(path, sizeof(path), "%s/%s", FS_Home(), name);
    Com_DevPrint("writing to: %s\n", path);
    return FS_OpenWrite("FS_SV_FOpenFileWrite", path, name, "wb", true);
}

// Starts a program and returns a handle whose writes arrive at its standard input. The program
// gets the full output path as its last argument and writes that file itself. With a log name its
// error output goes to that file. Failures return 0, and those after the slot is taken give it
// back by blanking its name.
fsHandle_t FS_PipeOpenWrite(const char *const *args, const char *name, const char *logName) {
    FS_AssertStarted();
    if (!args || !args[0] || !args[0][0] || !name || !name[0])
        return 0;
    int argc = 0;
    while (args[argc])
        argc++;
    // A count equal to the limit still fits: argv has two elements more, for the output path and
    // the closing null.
    if (argc > FS_PIPE_MAX_ARGS)
        return 0;
    char osPath[MAX_OSPATH * 2];
    const char *joined = FS_JoinOSPath(FS_Home(), fs_gameDir, name);
    if (strlen(joined) >= sizeof(osPath))
        return 0; // cut short it would name another file
    // A copy of its own, because argv points at it until the program is started and FS_JoinOSPath
    // is called again for the log in between.
    V_strncpyz(osPath, joined, sizeof(osPath));
    if (FS_Debug())
        Com_Print("FS_PipeOpenWrite: %s\n", osPath);
    FS_CheckExtension("FS_PipeOpenWrite", osPath, false);
    if (FS_GamePathUnsafe(name)) {
        FS_RefuseRelative(name);
        return 0;
    }
    if (logName && FS_GamePathUnsafe(logName)) {
        FS_RefuseRelative(logName);
        return 0;
    }
    fsHandle_t h = FS_TakeSlot(name);
    FS_MakeParentDirs(osPath);
    int logFd = -1;
    if (logName) {
        const char *logPath = FS_JoinOSPath(FS_Home(), fs_gameDir, logName);
        FS_CheckExtension("FS_PipeOpenWrite", logPath, false);
        FS_MakeParentDirs(logPath);
        logFd = open(logPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (logFd < 0) {
            Com_Print("^3WARNING: could not open %s: %s\n", logPath, strerror(errno));
            fs_slots[h].name[0] = 0;
            return 0;
        }
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        if (logFd >= 0)
            close(logFd);
        fs_slots[h].name[0] = 0;
        return 0;
    }
    // The program's words as they are, then the output path as one more word: nothing is parsed.
    char *argv[FS_PIPE_MAX_ARGS + 2];
    for (int i = 0; i < argc; i++)
        argv[i] = const_cast<char *>(args[i]);
    argv[argc] = osPath;
    argv[argc + 1] = nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on standard input does not carry close-on-exec, while both original pipe ends
    // do. The write end thus never reaches the program; if it did, the program would hold its own
    // input open and never see it end.
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    if (logFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, logFd, STDERR_FILENO);
    // Our sockets and files stay ours: the program would otherwise hold them open after we exit.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // We ignore broken pipes while writing into one; the program starts with the usual handling.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // With our copy of the read end closed, the program is the pipe's only reader, so writes fail
    // once it has exited instead of filling a pipe that nobody empties.
    close(fds[0]);
    if (logFd >= 0)
        close(logFd);
    // posix_spawnp returns the error number itself and does not promise to set errno, hence
    // strerror(rc).
    if (rc != 0) {
        close(fds[1]);
        fs_slots[h].name[0] = 0;
        Com_Print("^3WARNING: could not start %s: %s\n", argv[0], strerror(rc));
        return 0;
    }
    FILE *f = fdopen(fds[1], "wb");
    if (!f) {
        // Closing comes before waiting: the program sees the end of its input and can finish,
        // whereas the other order could wait forever. The wait also collects its exit status so
        // that no zombie remains.
        close(fds[1]);
        waitpid(pid, nullptr, 0);
        fs_slots[h].name[0] = 0;
        return 0;
    }
    fs_slots[h].file = f;
    fs_slots[h].pipePid = pid;
    return h;
}

// Opens by mode number. Reading returns the length, writing and appending return 0, and failures
// return -1 with the handle, if there is one, set to 0. Leaving out the handle is allowed for
// reading alone, where it asks for the length.
int FSH_FOpenFile(const char *name, fsHandle_t *handle, int mode) {
    if (!name || !name[0]) {
        if (handle)
            *handle = 0;
        return -1;
    }
    switch (mode) {
    case FS_MODE_READ: {
        // Opened unique because the caller keeps the handle for as long as it likes, while other
        // files from the same package are read in between.
        int r = FS_FOpenFileRead(name, handle, true);
        if (!handle)
            return r;
        if (!*handle)
            return -1;
        fs_slots[*handle].sync = 0;
        return r;
    }
    case FS_MODE_WRITE:
        if (!handle)
            return -1;
        *handle = FS_FOpenFileWrite(name);
        if (!*handle)
            return -1;
        fs_slots[*handle].sync = 0;
        return 0;
    case FS_MODE_APPEND:
    case FS_MODE_APPEND_SYNC:
        if (!handle)
            return -1;
        *handle = FS_FOpenFileAppend(name);
        if (!*handle)
            return -1;
        // Set for the sync variant alone; FS_Write then flushes the stream after each call.
        fs_slots[*handle].sync = mode == FS_MODE_APPEND_SYNC;
        return 0;
    default:
        Com_RaiseError(ERROR_FATAL, "FSH_FOpenFile: bad mode %i", mode);
    }
}

// Marks the slot failed; only its first failure is printed, so a full disk
// under a stream written every frame says so once.
static int FS_WriteFailed(fileSlot_t *s) {
    bool first = !s->writeError;
    // A value of -1 records a failure that left no errno; FS_WriteErrorOf reports it as EIO.
    s->writeError = errno ? errno : -1;
    if (first)
        Com_Print("FS_Write: 0 bytes written\n");
    return 0;
}

// Returns the full length or 0, never a partial count, although some bytes may have gone out
// before a failure. Success on a stream without sync means the bytes were buffered, so a full disk
// may show up only at a later write or at the close.
int FS_Write(const void *data, int length, fsHandle_t f) {
    FS_AssertStarted();
    FILE *file = FS_FileForHandle(f);
    if (!data || length <= 0)
        return 0;
    fileSlot_t *s = &fs_slots[f];
    fsPipeWriteGuard_t quiet(*s);
    const uint8_t *p = (const uint8_t *)data;
    int left = length, emptyWrites = 0;
    // A failure already reported stays on the stream's error flag; each write tries afresh.
    clearerr(file);
    errno = 0;
    while (left > 0) {
        size_t n = fwrite(p, 1, (size_t)left, file);
        // A buffered stream takes bytes even after the write under it failed: the error flag tells.
        if (ferror(file))
            return FS_WriteFailed(s);
        if (n == 0) {
            if (++emptyWrites > 1)
                return FS_WriteFailed(s);
            continue;
        }
        p += n;
        left -= (int)n;
    }
    if (s->sync && fflush(file) != 0)
        return FS_WriteFailed(s);
    return length;
}

int FS_WriteErrorOf(fsHandle_t f) {
    if (f < 1 || f >= FS_HANDLE_SLOTS || !fs_slots[f].writeError)
        return 0;
    return fs_slots[f].writeError < 0 ? EIO : fs_slots[f].writeError;
}

// Also makes the next failure count as a first one again, so it is printed.
void FS_ForgetWriteError(fsHandle_t f) {
    if (f >= 1 && f < FS_HANDLE_SLOTS)
        fs_slots[f].writeError = 0;
}

void FS_WriteFormatted(fsHandle_t f, const char *fmt, ...) {
    // One call writes at most 8191 characters; longer text has to be split by the caller.
    char text[8192];
    va_list ap;
    va_start(ap, fmt);
    Com_vsprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    FS_Write(text, (int)strlen(text), f);
}

void FS_WriteFile(const char *name, const void *buffer, int length) {
    if (!name || !buffer)
        Com_RaiseError(ERROR_FATAL, "FS_WriteFile: NULL parameter");
    fsHandle_t h = FS_FOpenFileReplace(name);
    if (!h) {
        Com_Print("^3Couldn't write %s: %s\n", name, strerror(errno ? errno : EIO));
        return;
    }
    // A length of 0 compares equal and leaves an empty file, while a negative length counts as a
    // failure. The error is read before the handle is abandoned, because the slot is given up
    // there.
    if (FS_Write(buffer, length, h) != length) {
        // Nothing half-written takes the name.
        const int error = FS_WriteErrorOf(h);
        FS_AbandonHandle(h);
        Com_Print("^3Couldn't write %s: %s\n", name, strerror(error ? error : EIO));
        return;
    }
    FS_CloseHandle(h);
}

// -- files ------------------------------------------------------------------------------------------

void FS_Remove(const char *osPath) {
    FS_AssertStarted();
    if (!osPath)
        return;
    // Takes a full system path and lets packages be removed, unlike FS_HomeRemove, which takes a
    // game path and refuses them.
    FS_CheckExtension("FS_Remove", osPath, true);
    remove(osPath);
}

void FS_HomeRemove(const char *name) {
    FS_AssertStarted();
    if (!name || !name[0] || FS_GamePathUnsafe(name)) {
        Com_Print("^3WARNING: refusing to remove \"%s\"\n", name ? name : "");
        return;
    }
    FS_CheckExtension("FS_HomeRemove", name, false);
    remove(FS_JoinOSPath(FS_Home(), fs_gameDir, name));
}

static bool FS_Exists(const char *osPath) {
    struct stat st;
    return stat(osPath, &st) == 0 && S_ISREG(st.st_mode);
}

const char *FS_HomeOSPath(const char *name) { return FS_JoinOSPath(FS_Home(), fs_gameDir, name); }

bool FS_HomeFileInUse(const char *name) {
    FS_AssertStarted();
    if (!name || !name[0] || FS_GamePathUnsafe(name))
        return false;
    int fd = open(FS_JoinOSPath(FS_Home(), fs_gameDir, name), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Asks for a shared lock without waiting, which fails with EWOULDBLOCK only while someone else
    // holds an exclusive one. Holders of shared locks do not count as use. If the lock was
    // granted, closing the descriptor drops it again.
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

bool FS_HomeHasFile(const char *name) {
    FS_AssertStarted();
    if (!name || !name[0] || FS_GamePathUnsafe(name))
        return false;
    return FS_Exists(FS_JoinOSPath(FS_Home(), fs_gameDir, name));
}

// Looks under the home path and then the base path with no game folder added. The steam path,
// which FS_SV_FOpenFileRead also tries, is not looked at here.
bool FS_SV_HasFile(const char *name) {
    FS_AssertStarted();
    if (!name || !name[0] || FS_GamePathUnsafe(name))
        return false;
    char path[MAX_OSPATH];
    Com_sprintf(path, sizeof(path), "%s/%s", FS_Home(), name);
    if (FS_Exists(path))
        return true;
    const char *base = Cvar_StringValue("fs_basepath");
    if (!V_strcmpi(base, FS_Home()))
        return false;
    Com_sprintf(path, sizeof(path), "%s/%s", base, name);
    return FS_Exists(path);
}

bool FS_Copyfiles(const char *from, const char *to) {
    Com_Print("copy %s to %s\n", from, to);
    if (strstr(from, "journal.dat") || strstr(from, "journaldata.dat")) {
        Com_Print("Ignoring journal files\n");
        return false;
    }
    FILE *in = Sys_OpenStdioFile(from, "rb");
    if (!in)
        return false;
    FILE *out = Sys_OpenStdioFile(to, "wb");
    if (!out) {
        if (FS_HasTraversal(to)) {
            FS_RefuseRelative(to);
            fclose(in);
            return false;
        }
        FS_MakeParentDirs(to);
        out = Sys_OpenStdioFile(to, "wb");
        if (!out) {
            fclose(in);
            return false;
        }
    }
    static uint8_t chunk[65536];
    bool ok = true;
    for (;;) {
        size_t n = fread(chunk, 1, sizeof(chunk), in);
        // An empty read means either the end or an error, and ferror tells which; without that
        // test a copy broken off midway would pass as whole.
        if (n == 0) {
            if (ferror(in)) {
                Com_Print("^3WARNING: Short read in FS_Copyfiles()\n");
                ok = false;
            }
            break;
        }
        if (fwrite(chunk, 1, n, out) != n) {
            Com_Print("^3WARNING: Short write in FS_Copyfiles()\n");
            ok = false;
            break;
        }
    }
    fclose(in);
    // The last buffered bytes are written out here, so a full disk may show up only now.
    // FS_MoveFile deletes the source on a true result, so this failure has to count.
    if (fclose(out) != 0)
        ok = false;
    return ok;
}

// Moves a file; when the move fails a copy takes its place, and the source
// goes only when the copy is whole. An existing target is replaced by the
// move itself, so a failure loses neither file.
static void FS_MoveFile(const char *op, const char *from, const char *to) {
    if (FS_Debug())
        Com_Print("%s: %s --> %s\n", op, from, to);
    FS_CheckExtension("FS_Remove", to, true);
    FS_CheckExtension("FS_Remove", from, true);
    // The rename fails when the two paths lie on different file systems, for instance, and that is
    // where the copy is needed.
    if (rename(from, to) == 0)
        return;
    if (FS_Copyfiles(from, to))
        remove(from);
    else
        Com_Print("^3WARNING: %s: could not move %s to %s\n", op, from, to);
}

void FS_Rename(const char *from, const char *to) {
    FS_AssertStarted();
    if (!from || !to || FS_GamePathUnsafe(from) || FS_GamePathUnsafe(to)) {
        Com_Print("^3WARNING: FS_Rename: refusing unsafe path\n");
        return;
    }
    char src[MAX_OSPATH];
    // Copied out before FS_JoinOSPath is called again for the target, so the source path does not
    // depend on what the second call does with its result.
    V_strncpyz(src, FS_JoinOSPath(FS_Home(), fs_gameDir, from), sizeof(src));
    FS_MoveFile("FS_Rename", src, FS_JoinOSPath(FS_Home(), fs_gameDir, to));
}

void FS_SV_Rename(const char *from, const char *to) {
    FS_AssertStarted();
    if (!from || !to || FS_GamePathUnsafe(from) || FS_GamePathUnsafe(to)) {
        Com_Print("^3WARNING: FS_SV_Rename: refusing unsafe path\n");
        return;
    }
    char src[MAX_OSPATH], dst[MAX_OSPATH];
    // Both names are taken relative to the home path itself, so unlike in FS_Rename a file can be
    // moved from one game folder to another.
    Com_sprintf(src, sizeof(src), "%s/%s", FS_Home(), from);
    Com_sprintf(dst, sizeof(dst), "%s/%s", FS_Home(), to);
    FS_MoveFile("FS_SV_Rename", src, dst);
}

bool FS_MakeWritable(const char *name) {
    FS_AssertStarted();
    (void)name;
    return false; // nothing marks files read-only on this platform
}
