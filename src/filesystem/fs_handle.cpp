// File slots and their owners: closing, the owners' handle budgets, the
// module-facing owner-checked wrappers, the leaked-handle report and "lsof".
#include "filesystem/fs_local.h"

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

// Keeps a fixed table of file slots in which a handle is the index and 0 means no file. A slot
// counts as taken once it holds a disk stream or a zip reader, and FS_CloseHandle empties it
// again. Each slot carries an owner: the module wrappers compare it before they pass a read,
// write, seek or close on, and owners other than the engine may hold only a budgeted number of
// slots. Write errors are remembered in the slot and settled at close, where a replacement file is
// committed or thrown away.
fileSlot_t fs_slots[FS_HANDLE_SLOTS];
int fs_lastPakIndex = -1;
fsReadFrom_t fs_lastReadFrom = FS_FROM_UNKNOWN;

const char *FS_OwnerLabel(int owner) {
    static const char *labels[FS_OWNER_COUNT] = {"SY", "VA", "CG", "UI", "DL"};
    return owner >= 0 && owner < FS_OWNER_COUNT ? labels[owner] : "??";
}

static bool FS_SlotOpen(const fileSlot_t &s) { return s.file || s.zip; }

// Frees only the two path strings, which memset would otherwise leak. It closes nothing, so the
// stream or zip reader must be closed before this call.
static void FS_ClearSlot(fileSlot_t *s) {
    free(s->replaceTarget);
    free(s->replaceTemp);
    memset(s, 0, sizeof(*s));
    s->owner = FS_OWNER_SYSTEM;
}

// The search starts at 1 because 0 is the "none free" answer.
fsHandle_t FS_FreeSlotIndex() {
    for (int i = 1; i < FS_HANDLE_SLOTS; i++)
        if (!FS_SlotOpen(fs_slots[i]))
            return i;
    return 0;
}

// The slot is not reserved by this call: it still looks free until the caller stores a stream or
// zip reader in it. Two calls in a row without that would return the same handle.
fsHandle_t FS_TakeSlot(const char *name) {
    fsHandle_t h = FS_FreeSlotIndex();
    if (!h)
        Com_RaiseError(ERROR_DROP, "FS_HandleForFile: none free");
    fileSlot_t *s = &fs_slots[h];
    FS_ClearSlot(s);
    static uint32_t opens;
    // Tells one use of a handle number from a later one after the slot is reused. Counting starts
    // at 1, so FS_HandleSerial can answer 0 for a closed handle.
    s->serial = ++opens;
    s->pakIndex = -1;
    s->pak = nullptr;
    V_strncpyz(s->name, name ? name : "", sizeof(s->name));
    fs_lastPakIndex = -1;
    fs_lastReadFrom = FS_FROM_UNKNOWN;
    return h;
}

// The checks rely on Com_RaiseError not returning; otherwise the next lines would index outside
// the table or hand out a null stream.
static fileSlot_t *FS_StreamSlot(fsHandle_t f, const char *op) {
    if (f < 1 || f >= FS_HANDLE_SLOTS)
        Com_RaiseError(ERROR_DROP, "%s: out of range", op);
    fileSlot_t *s = &fs_slots[f];
    if (s->zipFile)
        Com_RaiseError(ERROR_DROP, "%s: can't get FILE on zip file", op);
    if (!s->file)
        Com_RaiseError(ERROR_DROP, "%s: NULL", op);
    return s;
}

FILE *FS_FileForHandle(fsHandle_t f) { return FS_StreamSlot(f, "FS_FileForHandle")->file; }

void FS_SetUnbuffered(fsHandle_t f) { setvbuf(FS_StreamSlot(f, "FS_FileForHandle")->file, nullptr, _IONBF, 0); }

static sigset_t FS_PipeSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

// Writing to a pipe whose reader has exited raises SIGPIPE, which by default ends the process.
// Blocking it for the guard's lifetime turns that into an ordinary EPIPE error. A SIGPIPE already
// pending beforehand is remembered, so the destructor doesn't swallow a signal that isn't ours.
fsPipeWriteGuard_t::fsPipeWriteGuard_t(const fileSlot_t &slot) : active(slot.pipePid > 0), wasPending(false) {
    if (!active)
        return;
    const sigset_t pipeOnly = FS_PipeSignalSet();
    sigset_t pending;
    sigpending(&pending);
    wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previousMask);
}

fsPipeWriteGuard_t::~fsPipeWriteGuard_t() {
    if (!active)
        return;
    sigset_t pending;
    sigpending(&pending);
    if (!wasPending && sigismember(&pending, SIGPIPE) == 1) {
        // Raised by our own write into the pipe: taken here, never delivered.
        const sigset_t pipeOnly = FS_PipeSignalSet();
        // A zero timeout makes sigtimedwait take the pending signal or return at once, never
        // sleep.
        const timespec now = {};
        sigtimedwait(&pipeOnly, nullptr, &now);
    }
    // The mask goes back last: unblocking before the signal was taken would deliver it.
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

bool FS_FlushHandle(fsHandle_t f) {
    if (f < 1 || f >= FS_HANDLE_SLOTS || !fs_slots[f].file)
        return false;
    fileSlot_t *s = &fs_slots[f];
    fsPipeWriteGuard_t quiet(*s);
    errno = 0;
    if (fflush(s->file) == 0)
        return true;
    // The first error is kept, since later ones tend to be its consequences. A failure that left
    // errno at 0 is stored as -1, which still counts as an error and becomes EIO in
    // FS_CloseStream.
    if (!s->writeError)
        s->writeError = errno ? errno : -1;
    return false;
}

// Closes a disk file or pipe. A written file counts as whole only when every
// write, the last flush and the close went through; a replacement is then
// renamed over the old file (commit) or thrown away.
static bool FS_CloseStream(fileSlot_t *s, bool commit) {
    int error = s->writeError < 0 ? EIO : s->writeError;
    bool replaced = false;
    {
        // The guard must cover the close as well, because that can push buffered data into the
        // pipe.
        fsPipeWriteGuard_t quiet(*s);
        if (s->replaceTarget) {
            fsReplaceFile_t r;
            r.file = s->file;
            // An earlier write error travels into the commit, and the commit's own result is read
            // back from the same field.
            r.error = error;
            V_strncpyz(r.target, s->replaceTarget, sizeof(r.target));
            V_strncpyz(r.temp, s->replaceTemp, sizeof(r.temp));
            if (commit) {
                replaced = FS_ReplaceCommit(&r);
                error = r.error;
            } else {
                FS_ReplaceAbandon(&r);
            }
        } else {
            errno = 0;
            // Errors matter only for a written file, and an earlier one is not overwritten by what
            // the flush or close reports.
            if (s->written && !error && fflush(s->file) != 0)
                error = errno ? errno : EIO;
            if (fclose(s->file) != 0 && s->written && !error)
                error = errno ? errno : EIO;
        }
        s->file = nullptr;
    }
    if (s->pipePid > 0) {
        int status;
        // Waiting comes after the close: a program reading the pipe sees end of input only then,
        // so waiting first could hang forever. It also reaps the child process.
        waitpid(s->pipePid, &status, 0);
        return !error; // the pipe's writer reports what its program did
    }
    if (!s->written || !commit)
        return !error;
    if (error && s->replaceTarget) {
        struct stat st;
        bool old = stat(s->replaceTarget, &st) == 0;
        Com_Print("^3Couldn't write %s: %s%s\n", s->name, strerror(error), old ? "; the old file is kept" : "");
    } else if (error) {
        Com_Print("^3Couldn't finish writing %s: %s\n", s->name, strerror(error));
    }
    // A replacement also needs a successful commit; a file written in place needs only to be free
    // of errors.
    return !error && (replaced || !s->replaceTarget);
}

// Closes a disk stream without committing: a pending replacement is abandoned, while a file
// written in place is still closed with what it holds. Zip handles and closed or bad handles are
// ignored.
void FS_AbandonHandle(fsHandle_t f) {
    FS_AssertStarted();
    if (f < 1 || f >= FS_HANDLE_SLOTS || !fs_slots[f].file || fs_slots[f].zipFile)
        return;
    FS_CloseStream(&fs_slots[f], false);
    FS_ClearSlot(&fs_slots[f]);
}

// An out-of-range or already closed handle counts as success. Only the disk stream branch can
// return false.
bool FS_CloseHandle(fsHandle_t f) {
    FS_AssertStarted();
    if (f < 1 || f >= FS_HANDLE_SLOTS)
        return true;
    bool ok = true;
    fileSlot_t *s = &fs_slots[f];
    if (s->zipFile && s->pak) {
        loadedPak_t *pak = s->pak;
        if (s->zip) {
            // The current entry is closed before its archive. A reader that isn't unique to this
            // slot stays open here.
            Zip_CloseCurrentFile(s->zip);
            if (s->unique)
                Zip_Close(s->zip);
        }
        // The last handle to close decides the pak's fate: one released while files were still
        // open in it is dropped only now.
        if (--pak->openHandles <= 0) {
            pak->openHandles = 0;
            if (pak->released)
                FS_DropReleasedPak(pak);
            else if (pak->zip)
                FS_TouchOpenPak(pak);
        }
    } else if (s->file) {
        ok = FS_CloseStream(s, true);
    } else if (s->zip && s->unique) {
        Zip_Close(s->zip);
    }
    FS_ClearSlot(s);
    return ok;
}

bool FS_CutBack(fsHandle_t f, int64_t length) {
    FILE *file = FS_FileForHandle(f);
    // Buffered data goes first, or a later flush would write the cut tail back. The seek follows
    // because ftruncate leaves the file offset alone, and a write from beyond the new end would
    // leave a gap.
    __fpurge(file);
    return ftruncate(fileno(file), (off_t)length) == 0 && fseeko(file, (off_t)length, SEEK_SET) == 0;
}

// Takes an exclusive lock without waiting, so false can mean that another opener holds it. The
// lock ends when the open file is closed.
bool FS_HoldInUse(fsHandle_t f) { return flock(fileno(FS_FileForHandle(f)), LOCK_EX | LOCK_NB) == 0; }

uint32_t FS_HandleSerial(fsHandle_t f) {
    return f >= 1 && f < FS_HANDLE_SLOTS && FS_SlotOpen(fs_slots[f]) ? fs_slots[f].serial : 0;
}

int FS_GetPosition(fsHandle_t f) {
    if (f < 1 || f >= FS_HANDLE_SLOTS)
        return -1;
    fileSlot_t *s = &fs_slots[f];
    if (s->zipFile)
        return (int)Zip_Tell(s->zip);
    if (!s->file)
        return -1;
    return (int)ftello(s->file);
}

// -- handle budgets -----------------------------------------------------------------------

// What each owner but the engine may hold open at once. Together they leave the engine
// FS_ENGINE_RESERVE slots whatever modules and clients do: its log, journal, demos, video, music, up to 16
// cinematics and the whole-file reads of a frame.
constexpr int fs_handleBudget[FS_OWNER_COUNT] = {FS_HANDLE_SLOTS - 1, 12, 8, 8, 4};
constexpr int FS_ENGINE_RESERVE = 31;
constexpr int FS_GuestBudgets() {
    int sum = 0;
    for (int owner = FS_OWNER_GAME; owner < FS_OWNER_COUNT; owner++)
        sum += fs_handleBudget[owner];
    return sum;
}
// The guest budgets add up to 12 + 8 + 8 + 4 = 32; with the reserve of 31 that needs 63 usable
// slots. Slot 0 is never handed out, so the table must have at least 64. Raising a budget can fail
// the build here.
static_assert(FS_GuestBudgets() + FS_ENGINE_RESERVE <= FS_HANDLE_SLOTS - 1);

static const char *FS_OwnerName(int owner) {
    static const char *names[FS_OWNER_COUNT] = {"the engine", "the game module", "the client game",
                                                "the user interface", "downloads"};
    return owner >= 0 && owner < FS_OWNER_COUNT ? names[owner] : "an unknown owner";
}

int FS_OwnerHandles(int owner) {
    int held = 0;
    for (int i = 1; i < FS_HANDLE_SLOTS; i++)
        held += FS_SlotOpen(fs_slots[i]) && fs_slots[i].owner == owner;
    return held;
}

// The engine is limited only by free slots. Others must be below their budget before opening: a
// game module holding 12 fails 12 < 12.
bool FS_OwnerMayOpen(int owner) {
    if (owner < 0 || owner >= FS_OWNER_COUNT || !FS_FreeSlotIndex())
        return false;
    return owner == FS_OWNER_SYSTEM || FS_OwnerHandles(owner) < fs_handleBudget[owner];
}

int FS_SV_FOpenFileReadAs(const char *path, fsHandle_t *handle, int owner) {
    if (handle)
        *handle = 0;
    if (!handle || !FS_OwnerMayOpen(owner))
        return -1;
    int length = FS_SV_FOpenFileRead(path, handle);
    // The owner is set after the open because a freshly taken slot belongs to the engine.
    if (*handle)
        fs_slots[*handle].owner = owner;
    return length;
}

// -- module wrappers ----------------------------------------------------------------------

static bool FS_OwnedBy(fsHandle_t f, int owner) {
    return f >= 1 && f < FS_HANDLE_SLOTS && FS_SlotOpen(fs_slots[f]) && fs_slots[f].owner == owner;
}

// Said once per module life: a module that opens in a loop would otherwise fill the console.
static bool fs_budgetSaid[FS_OWNER_COUNT];

int FS_ModuleOpen(const char *path, fsHandle_t *handle, int mode, int owner) {
    if (handle)
        *handle = 0;
    if (mode < FS_MODE_READ || mode > FS_MODE_APPEND_SYNC || owner <= FS_OWNER_SYSTEM || owner >= FS_OWNER_COUNT)
        return -1;
    if (!path || !path[0])
        return -1;
    if (mode != FS_MODE_READ && !FS_ModuleMayWrite(path))
        return -1;
    // A null handle skips the budget, since no handle is given to the module to hold.
    if (handle && !FS_OwnerMayOpen(owner)) {
        if (!fs_budgetSaid[owner]) {
            fs_budgetSaid[owner] = true;
            if (FS_FreeSlotIndex())
                Com_Print("^3WARNING: %s holds %d open files, all it may: refused \"%s\" and its later opens "
                          "until it closes some\n",
                          FS_OwnerName(owner), fs_handleBudget[owner], FS_PrintableName(path));
            else
                Com_Print("^3WARNING: every file handle is in use: refused %s's open of \"%s\"\n",
                          FS_OwnerName(owner), FS_PrintableName(path));
        }
        return -1;
    }
    int r = FS_ModuleFolderKept(owner) ? FS_ModuleFolderOpen(path, handle, mode, owner)
                                       : FSH_FOpenFile(path, handle, mode);
    // Without this the slot would stay the engine's, and the module's own reads and closes would
    // be refused.
    if (handle && *handle > 0 && *handle < FS_HANDLE_SLOTS)
        fs_slots[*handle].owner = owner;
    return r;
}

int FS_ModuleRead(void *buffer, int length, fsHandle_t f, int owner) {
    return FS_OwnedBy(f, owner) ? FS_Read(buffer, length, f) : 0;
}

int FS_ModuleWrite(const void *buffer, int length, fsHandle_t f, int owner) {
    // Zip entries have no disk stream and are refused here. The module folder code is asked before
    // the write and told afterwards how much went through.
    if (!FS_OwnedBy(f, owner) || !fs_slots[f].file || !FS_ModuleFolderMayWrite(f, length))
        return 0;
    int written = FS_Write(buffer, length, f);
    FS_ModuleFolderWrote(f, written);
    return written;
}

int FS_ModuleSeek(fsHandle_t f, long offset, int origin, int owner) {
    if (origin != FS_SEEK_CURRENT && origin != FS_SEEK_END && origin != FS_SEEK_START)
        return -1;
    return FS_OwnedBy(f, owner) ? FS_Seek(f, offset, origin) : -1;
}

void FS_ModuleClose(fsHandle_t f, int owner) {
    if (FS_OwnedBy(f, owner))
        FS_CloseHandle(f);
}

// Closes whatever a module still holds when it ends. The engine and downloads are outside the
// accepted range, so their files stay open.
void FS_ModuleCloseAll(int owner) {
    if (owner < FS_OWNER_GAME || owner > FS_OWNER_UI)
        return;
    for (int i = 1; i < FS_HANDLE_SLOTS; i++) {
        if (FS_SlotOpen(fs_slots[i]) && fs_slots[i].owner == owner) {
            Com_Print("^3%s:%i:%s leaked filehandle\n", FS_OwnerLabel(owner), i, fs_slots[i].name);
            FS_CloseHandle(i);
        }
    }
    // Lets the next module life print its own budget warning.
    fs_budgetSaid[owner] = false;
    FS_ModuleFolderForget(owner);
}

void FS_LsofCmd() {
    for (int i = 1; i < FS_HANDLE_SLOTS; i++)
        if (FS_SlotOpen(fs_slots[i]))
            Com_Print("%2i %2s %s\n", i, FS_OwnerLabel(fs_slots[i].owner), fs_slots[i].name);
}
