// Services of the virtual file system: search paths over folders and
// packages, file handles with owners, reads, writes, pure lists, listings.
#pragma once

#include "vt_types.h"

#include <cstdio>

typedef int fsHandle_t;

// Who holds a file slot. Every owner but the engine has a budget of slots of its own (fs_handle.cpp), so
// neither modules nor downloading clients can take the slots the engine needs.
enum fsOwner_t : int { FS_OWNER_SYSTEM = 0, FS_OWNER_GAME, FS_OWNER_CGAME, FS_OWNER_UI, FS_OWNER_DOWNLOAD };
constexpr int FS_OWNER_COUNT = 5;

enum fsSeekOrigin_t : int { FS_SEEK_CURRENT = 0, FS_SEEK_END = 1, FS_SEEK_START = 2 };
enum fsMode_t : int { FS_MODE_READ = 0, FS_MODE_WRITE = 1, FS_MODE_APPEND = 2, FS_MODE_APPEND_SYNC = 3 };
enum fsListFlags_t : int {
    FS_LIST_DIRS = 1,
    FS_LIST_PURE_PAKS = 2,
    FS_LIST_ALL_PAKS = 4,
    FS_LIST_IGNORE_PURE = 8,
};

constexpr int FS_MAX_PAK_LIST = 1024;
constexpr int FS_MAX_LOADED_CHECKSUMS = 20480;
constexpr int FS_LIST_MAX_NAMES = 20479;

// Index of the package that served the last successful read open, -1 after
// any other open.
extern int fs_lastPakIndex;
// Where the last successful read open found its file: the player's own installation (a package or folder of a
// game folder, the download folder's aside), or a package of the download folder, which a server brought.
// Any other open (of the home or server path, a write, one that failed) leaves it unknown.
enum fsReadFrom_t : int { FS_FROM_UNKNOWN = 0, FS_FROM_INSTALL, FS_FROM_DOWNLOAD };
extern fsReadFrom_t fs_lastReadFrom;

// -- start-up and shutdown -----------------------------------------------------------
void FS_FirstStartup();
void FS_Startup(int checksumFeed);
void FS_Teardown(bool closeFiles);
bool FS_RestartIfNeeded(int checksumFeed, bool restartClient);
void FS_RestartCmd();
bool FS_HasSearchPaths();

// -- reading ------------------------------------------------------------------------------
// Opens a game file for reading: its length with *handle set, or -1 with
// *handle 0. A null handle only asks for the length. unique gives a package
// entry a private stream, for handles that stay open.
int FS_FOpenFileRead(const char *path, fsHandle_t *handle, bool unique);
int FS_Home_FOpenFileRead(const char *path, fsHandle_t *handle);
int FS_SV_FOpenFileRead(const char *path, fsHandle_t *handle);
int FS_Read(void *buffer, int length, fsHandle_t f);
// 0 on success, -1 on failure.
int FS_Seek(fsHandle_t f, long offset, int origin);
int FS_GetPosition(fsHandle_t f);
// Reads a whole game file, terminated, into temporary memory; *buffer is
// null when it is absent. Returns the length, or -1. Release with FS_FreeFile
// in reverse order.
int FS_ReadFile(const char *path, void **buffer);
void FS_FreeFile(void *buffer);
int FS_LoadStackDepth();

// -- writing ------------------------------------------------------------------------------
fsHandle_t FS_FOpenFileWrite(const char *path);
fsHandle_t FS_FOpenFileAppend(const char *path);
fsHandle_t FS_SV_FOpenFileWrite(const char *path);
// Starts args[0] (searched on PATH; no shell reads any word) with the words
// of args and then, as one more word, the operating-system path of the game
// path `path` under the home path, whose folders are made. The handle writes
// the program's standard input; its standard error goes to the game path
// logPath when one is given. 0 on failure; closing waits for the program.
constexpr int FS_PIPE_MAX_ARGS = 256; // words in args, the null after them not counted
fsHandle_t FS_PipeOpenWrite(const char *const *args, const char *path, const char *logPath);
int FSH_FOpenFile(const char *path, fsHandle_t *handle, int mode);
int FS_Write(const void *data, int length, fsHandle_t f);
void FS_WriteFormatted(fsHandle_t f, const char *fmt, ...) VT_PRINTF(2, 3);
void FS_WriteFile(const char *path, const void *buffer, int length);
void FS_SetUnbuffered(fsHandle_t f);
// False when what the stream held did not reach the file.
bool FS_FlushHandle(fsHandle_t f);
// False when a file written through the handle did not reach the disk whole
// (a replacement then leaves the old file as it was); the failure is printed.
bool FS_CloseHandle(fsHandle_t f);
// Tells one open from another in the same slot; 0 for a free slot.
uint32_t FS_HandleSerial(fsHandle_t f);
// The errno of the first failed write or flush through the handle; 0 while
// every one went through.
int FS_WriteErrorOf(fsHandle_t f);
// For a stream whose holder has said what was lost (the log after the disk had room again): the
// writes from here on decide whether the close reports a failure.
void FS_ForgetWriteError(fsHandle_t f);

// Drops what the stream holds and cuts the written file to `length` bytes.
bool FS_CutBack(fsHandle_t f, int64_t length);
// An advisory lock held as long as the handle is open, which FS_HomeFileInUse
// sees from any process.
bool FS_HoldInUse(fsHandle_t f);
bool FS_HomeFileInUse(const char *path);
// The operating-system path of a game path under home + game folder.
const char *FS_HomeOSPath(const char *path);

// -- replacing whole files ---------------------------------------------------------------
// A file the engine writes whole goes to a temporary file beside it, which
// closing flushes to disk and renames over the old one; a kill or a full disk
// leaves the old file whole. Under home + game folder.
fsHandle_t FS_FOpenFileReplace(const char *path);
// Closes a replacement without putting it in place.
void FS_AbandonHandle(fsHandle_t f);
// The same for an operating-system path, for files written outside the
// handle table.
struct fsReplaceFile_t {
    FILE *file;
    int error; // errno of the first failure, 0 while all went well
    char target[MAX_OSPATH];
    char temp[MAX_OSPATH + 8];
};
bool FS_ReplaceOpen(fsReplaceFile_t *r, const char *osPath, int mode);
// Flushes, syncs and renames; false (with r->error) when the old file stays.
bool FS_ReplaceCommit(fsReplaceFile_t *r);
void FS_ReplaceAbandon(fsReplaceFile_t *r);

// -- owners' handle budgets -------------------------------------------------------------
// Whether one more open for the owner keeps within its budget and finds a free slot (the engine's own
// opens need only the slot).
bool FS_OwnerMayOpen(int owner);
int FS_OwnerHandles(int owner);
// FS_SV_FOpenFileRead under an owner's budget: -1 and a 0 handle, never a drop, when the budget is spent
// or the table is full (FS_OwnerMayOpen tells which).
int FS_SV_FOpenFileReadAs(const char *path, fsHandle_t *handle, int owner);

// -- module handles (owner-checked) --------------------------------------------------
// A write or append a module may not make (code, packages, configuration scripts, names holding what a
// command line would read as more than a name) is refused with a warning: -1 and a 0 handle, never an
// error of the engine's. So is an open past the module's handle budget, and one with a bad mode. The client
// game and the user interface write into a folder of their own (FS_MODULE_FOLDER), which their own reads
// look into first and no other read of the engine ever looks into; it has a size budget.
constexpr const char *FS_MODULE_FOLDER = "modfiles";
constexpr int64_t FS_MODULE_FOLDER_BUDGET = 16 << 20;
int FS_ModuleOpen(const char *path, fsHandle_t *handle, int mode, int owner);
// Whether the game path lies in the client modules' own folder.
bool FS_InModuleFolder(const char *path);
int FS_ModuleRead(void *buffer, int length, fsHandle_t f, int owner);
int FS_ModuleWrite(const void *buffer, int length, fsHandle_t f, int owner);
// -1 for an origin that is not one of the three.
int FS_ModuleSeek(fsHandle_t f, long offset, int origin, int owner);
void FS_ModuleClose(fsHandle_t f, int owner);
void FS_ModuleCloseAll(int owner);

// -- files and names -------------------------------------------------------------------
bool FS_IsSafeExtension(const char *name, bool packagesAllowed, const char **extension);
void FS_Remove(const char *osPath);
void FS_HomeRemove(const char *path);
bool FS_HomeHasFile(const char *path);
bool FS_SV_HasFile(const char *path);
void FS_Rename(const char *from, const char *to);
void FS_SV_Rename(const char *from, const char *to);
bool FS_Copyfiles(const char *fromOSPath, const char *toOSPath);
bool FS_MakeWritable(const char *path);
bool FS_HasTraversal(const char *path);
void FS_MakeParentDirs(const char *osPath);
bool FS_TrimExtension(char *name, const char *extension);
// root/folder/gamePath in one of two rotating buffers; an empty folder is
// the current game folder, a null gamePath gives root/folder.
const char *FS_JoinOSPath(const char *root, const char *folder, const char *gamePath);
int FS_PathOrder(const char *a, const char *b);
void FS_SortPaths(char **names, int count);
// 0 when equal ignoring case, with '\\' and ':' read as '/'.
int FS_ComparePaths(const char *a, const char *b);
const char *FS_ActiveGameFolder();
const char *FS_BaseGameFolder();
const char *FS_HomeOrBasePath();
void *FS_FindAndLoadLibrary(const char *name);
// Whether FS_FindAndLoadLibrary would find a file of that name to load (it may still fail to load).
bool FS_LibraryPresent(const char *name);
// True for ".", ".." and names holding '/' or '\\'.
bool FS_BadGameDirName(const char *name);

// -- packages and the pure server ----------------------------------------------------
int FS_PakFileChecksum(const char *osPath);
void FS_StoreServerPureList(const char *checksums, const char *names);
// Lift the pure-server restriction around one read of a local script.
void FS_SuspendPure();
void FS_ResumePure();
// FS_ReadFile for a script that runs as commands: the player's own files only. Local scripts run even on a
// pure server, and no downloaded package supplies one, whatever its name.
int FS_ReadScript(const char *name, void **buffer);
// The size of the script FS_ReadScript would read, or -1 when there is none: one that is there but cannot
// be read still answers with its size. -1 while a journal replays the files it recorded.
int FS_ScriptSize(const char *name);
bool FS_NameMarksReferenced(const char *name);
void FS_MarkFileReferenced(const char *name);
// Which modules a package served (its `referenced` bits).
enum : int { PAK_REFERENCED = 1, PAK_UI_REFERENCED = 2, PAK_CGAME_REFERENCED = 4 };
// Clears the given bits in every loaded package; 0 clears them all.
void FS_ResetPakFlags(int mask);
bool FS_ApplyReferenceExclusions();
const char *FS_LoadedChecksumString(bool *overflowed);
const char *FS_LoadedNameString();
const char *FS_ReferencedChecksumString();
const char *FS_ReferencedNameString();
const char *FS_PureChecksumString(int limit);
bool FS_HasPureChecksum(int checksum);
bool FS_LocateInPak(const char *path, int *pureChecksum, char *pakName, int pakNameSize);
// The same for any package that holds the path, also a download that serves nothing now.
bool FS_LocateInAnyPak(const char *path, char *pakName, int pakNameSize);
// The operating-system path of the download package the path would come from were downloads served
// (the first package holding it is one), or null.
const char *FS_DownloadHolding(const char *path);
void FS_StoreServerReferences(const char *checksums, const char *names);
// The packages the server of the demo playing referenced: downloaded ones among them serve its playback
// as they served the game (nothing is fetched for a demo).
void FS_StoreDemoReferences(const char *checksums);
// The map the connected server, or the demo playing, runs ("" for none or a local server): a downloaded
// package that holds it serves it as a referenced one would.
void FS_StoreServerMap(const char *map);
bool FS_PakChecksumListed(const char *osPath);
bool FS_ListMissingPaks(char *buffer, int size, bool downloadForm);
bool FS_PureListActive();

// -- listings -----------------------------------------------------------------------------
typedef bool (*fsListFilter_t)(const char *name, int length);
typedef void (*fsNameCallback_t)(const char *name);
char **FS_BuildNameList(const char *path, const char *extension, const char *filter, int *count, int flags);
char **FS_NameList(const char *path, const char *extension, int *count);
void FS_FreeNameList(char **list);
char *FS_DuplicateString(const char *text);
void FS_SetListFilter(fsListFilter_t filter);
int FS_NameListToBuffer(const char *path, const char *extension, char *buffer, int size);
void FS_CompleteNames(const char *directory, const char *extension, bool stripExtension, fsNameCallback_t callback,
                      int flags);
int FS_BuildModList(char *buffer, int size);
