// Private records of the virtual file system: zip reader, package records,
// search path and file slots. For src/filesystem alone.
#pragma once

#include <csignal>

#include "common/common.h"
#include "filesystem/fs_public.h"

#include <cstdio>
#include <sys/types.h>
#include <zlib.h>

// -- zip reader ----------------------------------------------------------------
enum : int {
    ZIP_OK = 0,
    ZIP_ERRNO = -1,
    ZIP_END_OF_LIST = -100,
    ZIP_PARAM_ERROR = -102,
    ZIP_BAD_ZIPFILE = -103,
    ZIP_INTERNAL_ERROR = -104,
};

constexpr int ZIP_READ_BUFFER_SIZE = 65536;
constexpr int ZIP_MAX_NAME = 256; // names are cut to 255 characters

struct zipFileDate_t {
    uint32_t sec, min, hour, mday, mon, year;
};

// One central-directory record, fields widened to 64 bits (unsigned: every
// length and offset is checked against the file before it is used).
struct zipFileInfo_t {
    uint64_t versionMadeBy;
    uint64_t versionNeeded;
    uint64_t flag;
    uint64_t compressionMethod;
    uint64_t dosDate;
    uint64_t crc;
    uint64_t compressedSize;
    uint64_t uncompressedSize;
    uint64_t nameLength;
    uint64_t extraLength;
    uint64_t commentLength;
    uint64_t diskNumStart;
    uint64_t internalAttr;
    uint64_t externalAttr;
    zipFileDate_t date;
};

struct zipEntryReader_t {
    uint8_t *buffer;          // ZIP_READ_BUFFER_SIZE bytes of zone
    z_stream stream;          // total_out counts produced bytes, stored entries too
    uint64_t posInFile;       // next compressed byte, bytes before included
    int inflateReady;
    uint64_t extraPos;
    uint64_t extraLength;
    uint64_t extraConsumed;
    uint64_t crcAccum;        // never updated: no CRC check
    uint64_t crcWanted;
    uint64_t remainingCompressed;
    uint64_t remainingUncompressed;
    FILE *file;
    uint64_t method;
    uint64_t bytesBefore;
};

struct zipHandle_t {
    FILE *stream;
    uint64_t recordCount;
    uint64_t commentLength;
    uint64_t bytesBefore;
    uint64_t currentRecord;
    uint64_t currentPos;      // bytes before not included
    uint64_t currentValid;
    uint64_t endRecordPos;
    uint64_t dirSize;
    uint64_t dirOffset;
    zipFileInfo_t info;
    uint64_t localHeaderOffset;
    zipEntryReader_t *entry;
    uint64_t fileSize;        // bound for every offset read from the archive
    // -- kept beside the reader's own fields --
    uint64_t streamPos;       // where the stream stands after our last directory read
    int streamPosKnown;       // 0 after entry reads and on a fresh stream
    char currentName[ZIP_MAX_NAME]; // the current record's name, cut to 255 characters
};

zipHandle_t *Zip_Open(const char *osPath, int *error = nullptr);
zipHandle_t *Zip_ReopenCopy(const char *osPath, const zipHandle_t *from);
int Zip_Close(zipHandle_t *zh);
int Zip_GetGlobalInfo(zipHandle_t *zh, uint64_t *recordCount, uint64_t *commentLength);
int Zip_GoToFirstFile(zipHandle_t *zh);
int Zip_GoToNextFile(zipHandle_t *zh);
int Zip_GetCurrentFileInfo(zipHandle_t *zh, zipFileInfo_t *info, char *name, uint64_t nameSize, void *extra,
                           uint64_t extraSize, char *comment, uint64_t commentSize);
int Zip_GetDirPosition(zipHandle_t *zh, uint64_t *pos);
int Zip_SetDirPosition(zipHandle_t *zh, uint64_t pos);
int Zip_OpenCurrentFile(zipHandle_t *zh);
int Zip_ReadCurrentFile(zipHandle_t *zh, void *buffer, unsigned length);
int64_t Zip_Tell(zipHandle_t *zh);
int Zip_CloseCurrentFile(zipHandle_t *zh);
const char *Zip_ResultText(int result);

// -- package records -------------------------------------------------------------

constexpr int FS_PAK_HASH_SIZE = 512;
constexpr int FS_MAX_OPEN_PAKS = 384;
constexpr int FS_MAX_PAK_HASH = 4096;

struct pakEntry_t {
    char *name;          // lower case, '/' separators
    int64_t position;    // of its central-directory record
    int64_t size;        // uncompressed
    pakEntry_t *next;    // same name chain
};

struct loadedPak_t {
    char *fileName;      // operating-system path of the ".pkv"
    char *baseName;      // without folders and ".pkv"
    char gameFolder[MAX_CVAR_VALUE_STRING];
    zipHandle_t *zip;    // none while closed
    int32_t checksum;
    int32_t pureChecksum;
    int fileCount;       // entries in the name table
    int referenced;      // PAK_* flags
    int excluded;
    int hashSize;
    pakEntry_t **hashTable;
    pakEntry_t *entries; // fileCount linked entries, then the skipped configuration files
    int loadIndex;
    int openHandles;     // file slots reading from it
    loadedPak_t *openNext, *openPrev;
    int bucket;
    int64_t fileSize, mtime, ctime;
    int used;
    loadedPak_t *tableNext, *tablePrev;
    int feedUsed;
    uint32_t *crcs;      // slot 0 the feed
    int crcCount;
    // -- kept beside the record's own fields --
    int usableCount;     // fileCount plus the skipped configuration files
    int released;        // out of the table; freed when no slot and no search path uses it
    int inSearchPath;
    int fromDownload;    // found in a download folder (set by each FS_AddGameFolder)
};

loadedPak_t *FS_ReadPakDirectory(const char *osPath);
void FS_HashPak(loadedPak_t *pak);
void FS_UnhashPak(loadedPak_t *pak);
void FS_TouchOpenPak(loadedPak_t *pak);
void FS_UnlistOpenPak(loadedPak_t *pak);
void FS_FreePak(loadedPak_t *pak);
void FS_ReleasePak(loadedPak_t *pak); // unhash and free, or free later
void FS_DropReleasedPak(loadedPak_t *pak);
bool FS_ReadCachedPak(FILE *f);
void FS_ReadPakCache();
void FS_WritePakCacheIfNeeded();
int FS_ReleaseUnusedPaks();
void FS_ClearPakMarks();
uint32_t FS_HashGamePath(const char *name);
pakEntry_t *FS_FindPakEntry(const loadedPak_t *pak, const char *name, uint32_t hash);
int FS_OpenPakCount();
void FS_FreeAllPaks();
void FS_ResetProcessState(); // a fresh process, for tests

struct fsPakCacheState_t {
    bool loaded;         // read (or first written) in this process
    bool inStep;         // last write matched the search path
    bool lastWriteFailed;
    int freshReads;
    int skipped;
    int released;
    int found;
};
extern fsPakCacheState_t fs_pakCache;
extern int fs_checksumFeed;

// -- search path -------------------------------------------------------------------
enum : int { SEARCH_DIR_PLAIN = 0, SEARCH_DIR_PACKAGE = 1, SEARCH_DIR_DENIED = 2 };

struct searchDir_t {
    char *path;    // root
    char *gameDir; // folder below it
};

struct searchPathEntry_t {
    searchPathEntry_t *next;
    loadedPak_t *pack;
    searchDir_t *dir;
    int policy;
    int download; // a directory of a download folder: never searched or listed; no library inside it
};

extern searchPathEntry_t *fs_searchPaths;
extern char fs_gameDir[MAX_OSPATH];
extern int fs_dirCount, fs_pakDirCount, fs_packCount, fs_packFiles;
extern bool fs_reorderDone;

void FS_AssertStarted();
bool FS_SearchPathHas(const char *root, const char *folder);
void FS_FreeSearchPaths();
void FS_Regroup();
void FS_AddDefaultGameFolders();
// `download` marks a download folder: its packages serve only the server that references them
// (FS_PakServes), its directories nothing.
void FS_AddGameFolder(const char *root, const char *folder, bool download = false);
void FS_ReorderPure();

// -- file slots -------------------------------------------------------------------
constexpr int FS_HANDLE_SLOTS = 64;
constexpr int FS_SLOT_NAME = 256;

struct fileSlot_t {
    FILE *file;          // disk file or pipe
    zipHandle_t *zip;    // package entry
    int unique;
    int sync;
    int zipFile;
    int64_t zipFilePos;
    int64_t zipFileLen;
    char name[FS_SLOT_NAME];
    int owner;
    int pakIndex;
    loadedPak_t *pak;
    pid_t pipePid;       // > 0 for a command pipe
    bool written;        // opened for writing: closing checks the file is whole
    int writeError;      // errno of the first failed write or flush, -1 when errno told nothing
    char *replaceTarget; // a replacement's path (heap), renamed over at the close
    char *replaceTemp;   // the temporary file it is written to (heap)
    uint32_t serial;     // which open this is: tells a handle's holder its file was closed under it
    int moduleFolder;    // written in a client module's own folder: its writes count against its budget
};

extern fileSlot_t fs_slots[FS_HANDLE_SLOTS];
// Holds SIGPIPE back while a command pipe is written or closed: when the
// program has quit, the write fails and we go on instead of being ended.
struct fsPipeWriteGuard_t {
    explicit fsPipeWriteGuard_t(const fileSlot_t &slot);
    ~fsPipeWriteGuard_t();
    fsPipeWriteGuard_t(const fsPipeWriteGuard_t &) = delete;
    fsPipeWriteGuard_t &operator=(const fsPipeWriteGuard_t &) = delete;
    bool active;
    bool wasPending;
    sigset_t previousMask;
};
fsHandle_t FS_FreeSlotIndex(); // 0 when none
fsHandle_t FS_TakeSlot(const char *name); // raises when none
FILE *FS_FileForHandle(fsHandle_t f);
const char *FS_OwnerLabel(int owner);
void FS_LsofCmd();

// -- opens the module folder shares ----------------------------------------------------
// A disk file for reading (-1 and a 0 handle when it does not open), and one for writing or appending
// ("wb", "ab") at an operating-system path, under `name`.
int FS_OpenDiskRead(const char *osPath, const char *name, fsHandle_t *handle);
fsHandle_t FS_OpenWriteAt(const char *op, const char *osPath, const char *name, const char *mode);

// -- the client modules' own folder (fs_modfiles.cpp) ---------------------------------
bool FS_ModuleMayWrite(const char *name); // says why not
// A module's name as it can be printed (in one static buffer): a control character would break the line.
const char *FS_PrintableName(const char *name);
bool FS_ModuleFolderKept(int owner);      // the client game and the user interface
// FSH_FOpenFile for such a module: writes go into its folder, reads look there first.
int FS_ModuleFolderOpen(const char *path, fsHandle_t *handle, int mode, int owner);
// Whether a write of `length` bytes keeps within the folder's budget (true for any other file).
bool FS_ModuleFolderMayWrite(fsHandle_t f, int length);
void FS_ModuleFolderWrote(fsHandle_t f, int written);
void FS_ModuleFolderForget(int owner); // the module's life ended

// -- paths --------------------------------------------------------------------------
bool FS_GamePathUnsafe(const char *path);
bool FS_CheckWritePath(const char *op, const char *gamePath);
char **FS_ListOSDirectory(const char *dir, const char *extension, const char *filter, bool wantDirs, int *count);
bool FS_MatchWildcard(const char *pattern, const char *name, bool wholeName);

// -- pure lists and commands ---------------------------------------------------------
extern int fs_pureCount;
extern int32_t fs_pureList[];
bool FS_PakOnPureList(const loadedPak_t *pak);
// Whether the package may answer a read of `name` now (any name when null). A downloaded package serves
// only while the connected server lists it (its pure list, or its references when it is not pure) or the
// demo playing does, never a script for FS_ReadScript, and bytecode only for a pure server.
bool FS_PakServes(const loadedPak_t *pak, const char *name);
void FS_BuildLoadedPureChecksums();
void FS_AddCommands();
void FS_RemoveCommands();
