// Package records: reading a package's directory, the two checksums, the
// process-wide table, the list of open zips and the "pkvcache.dat" file.
#include "filesystem/fs_local.h"
#include "common/com_digest.h"
#include "platform/sys_public.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

// Turns zip packages into in-memory records and keeps them in a process-wide table keyed by path,
// so a package whose size and times are unchanged is not walked again. FS_ReadPakDirectory tries
// that table before the zip itself; FS_ReadPakCache fills the same table from disk, and
// FS_WritePakCacheIfNeeded writes back the packages on the search path. FS_ClearPakMarks clears
// the `used` marks, table hits and insertions set them, and FS_ReleaseUnusedPaks then releases the
// records left unmarked. Separately, a list in order of use limits how many zips stay open, while
// their records remain usable.
fsPakCacheState_t fs_pakCache;
// Seeds the pure checksum. Each record remembers the feed it was computed with, so a table hit
// after a change recomputes its checksums instead of rereading the zip.
int fs_checksumFeed;

// Chains are doubly linked through tablePrev/tableNext, with new records entering at the head.
static loadedPak_t *fs_pakTable[FS_PAK_HASH_SIZE];
static loadedPak_t *fs_openHead; // most recently used; circular through openPrev/openNext
static int fs_openCount;

// A cache that does not start with these bytes is ignored and does not set `loaded`.
static const uint8_t FS_CACHE_MAGIC[4] = {0x00, 0x00, 0x2F, 0x77};
static const char *FS_CACHE_NAME = "pkvcache.dat";

// -- names ------------------------------------------------------------------------

static uint8_t FS_NameChar(uint8_t c) {
    if (c >= 'A' && c <= 'Z')
        return uint8_t(c + 32);
    if (c == '\\' || c == ':')
        return '/';
    return c;
}

// The chain value of a game path before it is cut to a table size. Like
// Com_HashFileName, but ':' reads as '/', as game paths do everywhere else.
uint32_t FS_HashGamePath(const char *name) {
    // The sum is kept in 64 bits because the shifts below bring bits from above bit 31 into the
    // result. Hashing stops at the first '.', so names differing only in extension share a chain.
    // Example: "ab.cfg" gives 97 * 101 + 98 = 9895, and 9895 ^ 9 ^ 0 = 9902.
    uint64_t h = 0;
    for (const uint8_t *p = (const uint8_t *)name; *p && *p != '.'; p++)
        h = h * 101 + FS_NameChar(*p);
    return (uint32_t)(h ^ (h >> 10) ^ (h >> 20));
}

// `hash` is the uncut FS_HashGamePath value, so one computation serves packages of different table
// sizes; the mask works because hashSize is a power of two. Of two equal names the one entered
// later is found, as it sits nearer the head. Skipped configuration files are in no chain and are
// not found here.
pakEntry_t *FS_FindPakEntry(const loadedPak_t *pak, const char *name, uint32_t hash) {
    for (pakEntry_t *e = pak->hashTable[hash & (uint32_t)(pak->hashSize - 1)]; e; e = e->next)
        if (!FS_ComparePaths(e->name, name))
            return e;
    return nullptr;
}

// Works on the operating-system path as it stands, case included. The signed char cast makes bytes
// above 127 hash alike whether plain char is signed or not.
static uint32_t FS_PathKey(const char *path) {
    uint32_t h = 0;
    for (const char *p = path; *p; p++)
        h = h * 101 + (uint32_t)(int32_t)(signed char)*p;
    return (h ^ (h >> 16)) & (FS_PAK_HASH_SIZE - 1);
}

// Times are joined into nanoseconds, so 5 s and 20 ns become 5000000020 and two changes within one
// second can still differ. The outputs are left unset on failure.
static bool FS_StatPak(const char *path, int64_t *size, int64_t *mtime, int64_t *ctime) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *size = (int64_t)st.st_size;
    *mtime = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
    *ctime = (int64_t)st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec;
    return true;
}

// Expects a name already lowered by FS_NameChar and compares it whole, so the same file name
// inside a folder of the package is not skipped.
static bool FS_IsSkippedConfig(const char *name) { return !strcmp(name, "autoexec.cfg") || !strcmp(name, "vtconfig.cfg"); }

// -- blocks ------------------------------------------------------------------------

static int FS_Round4(size_t n) { return (int)((n + 3) & ~size_t(3)); }

// Gives a power of two, as the bucket masks need: 100 entries get 128 heads, and 1 or 2 entries
// get 2. Past the cap the chains simply grow longer.
static int FS_HashSizeFor(int usable) {
    int size = 2;
    while (size < usable && size < FS_MAX_PAK_HASH)
        size <<= 1;
    return size;
}

// One TAG_PACK block: record, hash heads, entries, names, file name, base name, CRCs.
static loadedPak_t *FS_AllocPak(const char *path, int usable, size_t namesBytes, int crcSlots) {
    // `usable` must be at least 1, because entries[0] carries the start of the name area back to
    // the caller. Both callers turn away an empty package first.
    const char *tail = strrchr(path, '/');
    tail = tail ? tail + 1 : path;
    char base[MAX_OSPATH];
    V_strncpyz(base, tail, sizeof(base));
    size_t bl = strlen(base);
    if (bl >= 4 && !V_strcmpi(base + bl - 4, ".pkv"))
        base[bl - 4] = 0;
    int hashSize = FS_HashSizeFor(usable);
    // The parts holding pointers and 64-bit fields come first and the strings after them are
    // rounded to 4, which keeps the CRC array at the end aligned. The pointer steps below must
    // follow this same order and these same sizes.
    size_t size = sizeof(loadedPak_t) + sizeof(pakEntry_t *) * (size_t)hashSize + sizeof(pakEntry_t) * (size_t)usable +
                  (size_t)FS_Round4(namesBytes) + (size_t)FS_Round4(strlen(path) + 1) +
                  (size_t)FS_Round4(strlen(base) + 1) + sizeof(uint32_t) * (size_t)crcSlots;
    // Checked before the size is narrowed to int for the allocator.
    if (size > (size_t)MEM_MAX_REQUEST)
        return nullptr;
    uint8_t *block = (uint8_t *)Z_TagMalloc((int)size, TAG_PACK);
    // Zeroing is relied on elsewhere: null chain heads, a null openNext meaning "not listed", null
    // table links and a null zip.
    memset(block, 0, size);
    loadedPak_t *pak = (loadedPak_t *)block;
    uint8_t *p = block + sizeof(loadedPak_t);
    pak->hashSize = hashSize;
    pak->hashTable = (pakEntry_t **)p;
    p += sizeof(pakEntry_t *) * (size_t)hashSize;
    pak->entries = (pakEntry_t *)p;
    p += sizeof(pakEntry_t) * (size_t)usable;
    char *names = (char *)p;
    p += FS_Round4(namesBytes);
    pak->fileName = (char *)p;
    strcpy(pak->fileName, path);
    p += FS_Round4(strlen(path) + 1);
    pak->baseName = (char *)p;
    strcpy(pak->baseName, base);
    p += FS_Round4(strlen(base) + 1);
    pak->crcs = (uint32_t *)p;
    pak->usableCount = usable;
    // Names are laid out by the caller from here on.
    pak->entries[0].name = usable ? names : nullptr;
    pak->loadIndex = -1;
    return pak;
}

// Enters a name at slot `index`: linked entries first, skipped configuration
// files kept unlinked at the end so that the cache can write them back.
static void FS_EnterName(loadedPak_t *pak, int *linked, int *skippedAtEnd, char *name, int64_t pos, int64_t size) {
    // Rewrites the name in place, so the stored form is the one that is hashed, compared with the
    // skipped names and written to the cache.
    for (char *c = name; *c; c++)
        *c = (char)FS_NameChar((uint8_t)*c);
    pakEntry_t *e;
    if (FS_IsSkippedConfig(name)) {
        ++*skippedAtEnd;
        // Skipped files fill the array from the back: with 5 usable slots the first goes to slot 4
        // and the second to slot 3. The caller must keep linked plus skipped within usableCount,
        // or the two ends would meet.
        e = &pak->entries[pak->usableCount - *skippedAtEnd];
        // The caller has set fileCount to the full count beforehand; this leaves it counting
        // linked entries only.
        pak->fileCount--;
        e->next = nullptr;
    } else {
        e = &pak->entries[(*linked)++];
        uint32_t h = FS_HashGamePath(name) & (uint32_t)(pak->hashSize - 1);
        // Linked entries keep their directory order in the array, which is also the order the
        // cache stores, so duplicates resolve the same way after a cache round trip.
        e->next = pak->hashTable[h];
        pak->hashTable[h] = e;
    }
    e->name = name;
    e->position = pos;
    e->size = size;
}

static void FS_ComputeChecksums(loadedPak_t *pak) {
    // Slot 0 is reserved for the feed. The plain checksum starts at slot 1 and depends only on the
    // contents, while the pure one also covers the feed. With three non-empty files crcCount is 4,
    // so the digests run over 12 and 16 bytes.
    pak->crcs[0] = (uint32_t)fs_checksumFeed;
    pak->checksum = (int32_t)Com_MD4Checksum(pak->crcs + 1, 4 * (pak->crcCount - 1));
    pak->pureChecksum = (int32_t)Com_MD4Checksum(pak->crcs, 4 * pak->crcCount);
    pak->feedUsed = fs_checksumFeed;
}

// -- table ------------------------------------------------------------------------------

void FS_HashPak(loadedPak_t *pak) {
    // If the file has vanished the record stays out of the table and `used` stays unset; a caller
    // that cares asks FS_PakInTable afterwards.
    if (!FS_StatPak(pak->fileName, &pak->fileSize, &pak->mtime, &pak->ctime))
        return;
    pak->bucket = (int)FS_PathKey(pak->fileName);
    pak->tablePrev = nullptr;
    pak->tableNext = fs_pakTable[pak->bucket];
    if (pak->tableNext)
        pak->tableNext->tablePrev = pak;
    fs_pakTable[pak->bucket] = pak;
    pak->used = 1;
}

void FS_UnhashPak(loadedPak_t *pak) {
    // A record alone in its bucket has two null links too, so only the bucket head tells it from
    // one that is not in the table.
    if (!pak->tablePrev && !pak->tableNext && fs_pakTable[pak->bucket] != pak)
        Com_RaiseError(ERROR_FATAL, "Invalid pak link");
    if (pak->tablePrev)
        pak->tablePrev->tableNext = pak->tableNext;
    else
        fs_pakTable[pak->bucket] = pak->tableNext;
    if (pak->tableNext)
        pak->tableNext->tablePrev = pak->tablePrev;
    // Cleared links are what make FS_PakInTable answer false from now on.
    pak->tablePrev = pak->tableNext = nullptr;
}

static bool FS_PakInTable(const loadedPak_t *pak) {
    return pak->tablePrev || pak->tableNext || fs_pakTable[pak->bucket] == pak;
}

// -- list of open zips --------------------------------------------------------------------

void FS_UnlistOpenPak(loadedPak_t *pak) {
    // A null openNext means the record is not listed, since a lone listed record points to itself.
    // That makes a second call harmless.
    if (!pak->openNext)
        return;
    if (pak->openNext == pak) {
        fs_openHead = nullptr;
    } else {
        pak->openPrev->openNext = pak->openNext;
        pak->openNext->openPrev = pak->openPrev;
        if (fs_openHead == pak)
            fs_openHead = pak->openNext;
    }
    pak->openNext = pak->openPrev = nullptr;
    fs_openCount--;
}

void FS_TouchOpenPak(loadedPak_t *pak) {
    // Taken out first, so a record already listed moves to the front without being counted twice
    // or evicting another.
    FS_UnlistOpenPak(pak);
    while (fs_openCount >= FS_MAX_OPEN_PAKS && fs_openHead) {
        // The list is circular, so the head's predecessor is the least recently used record.
        // Eviction closes only its zip; the record, its names and its checksums stay.
        loadedPak_t *old = fs_openHead->openPrev;
        FS_UnlistOpenPak(old);
        if (old->zip) {
            Zip_Close(old->zip);
            old->zip = nullptr;
        }
    }
    if (fs_openHead) {
        pak->openNext = fs_openHead;
        pak->openPrev = fs_openHead->openPrev;
        // Must run before the next line, which overwrites the head's link to the old tail.
        fs_openHead->openPrev->openNext = pak;
        fs_openHead->openPrev = pak;
    } else {
        pak->openNext = pak->openPrev = pak;
    }
    fs_openHead = pak;
    fs_openCount++;
}

int FS_OpenPakCount() { return fs_openCount; }

// Does not touch the table, so the record must have been unhashed before. Names, entries and CRCs
// lie in the same block and go with it.
void FS_FreePak(loadedPak_t *pak) {
    FS_UnlistOpenPak(pak);
    if (pak->zip)
        Zip_Close(pak->zip);
    Z_Free(pak);
}

// A record still read by a file slot or held by the search path leaves the
// table now and is freed once neither uses it (FS_DropReleasedPak).
void FS_ReleasePak(loadedPak_t *pak) {
    if (FS_PakInTable(pak))
        FS_UnhashPak(pak);
    if (pak->openHandles > 0 || pak->inSearchPath) {
        pak->released = 1;
        return;
    }
    FS_FreePak(pak);
}

// -- reading a package -------------------------------------------------------------------

loadedPak_t *FS_ReadPakDirectory(const char *path) {
    uint32_t key = FS_PathKey(path);
    for (loadedPak_t *pak = fs_pakTable[key]; pak; pak = pak->tableNext) {
        if (strcmp(pak->fileName, path))
            continue;
        int64_t size, mtime, ctime;
        if (FS_StatPak(path, &size, &mtime, &ctime) && size == pak->fileSize && mtime == pak->mtime &&
            ctime == pak->ctime) {
            // The stored CRCs do not depend on the feed, so a new feed needs only the digests
            // again.
            if (pak->feedUsed != fs_checksumFeed)
                FS_ComputeChecksums(pak);
            pak->used = 1;
            return pak;
        }
        // The file changed or is gone. The record may be freed here, so the loop must not go on to
        // read its tableNext.
        FS_ReleasePak(pak);
        break;
    }

    const char *tail = strrchr(path, '/');
    tail = tail ? tail + 1 : path;
    int err = ZIP_OK;
    zipHandle_t *zip = Zip_Open(path, &err);
    // Saved at once, because the calls before strerror may change errno.
    const int openError = errno;
    uint64_t records = 0;
    if (!zip) {
        if (err == ZIP_BAD_ZIPFILE)
            Com_Print("^3WARNING: %s is not a valid zip package, left out\n", tail);
        else
            Com_Print("^3WARNING: %s could not be read (%s), left out\n", path, strerror(openError));
        return nullptr;
    }
    Zip_GetGlobalInfo(zip, &records, nullptr);

    // First pass: count usable records and their names.
    char name[ZIP_MAX_NAME];
    zipFileInfo_t info;
    int usable = 0;
    size_t namesBytes = 0;
    uint64_t walked = 0;
    int r = Zip_GoToFirstFile(zip);
    for (; r == ZIP_OK; r = Zip_GoToNextFile(zip)) {
        walked++;
        if (Zip_GetCurrentFileInfo(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != ZIP_OK) {
            r = ZIP_BAD_ZIPFILE;
            break;
        }
        // A name that fills the buffer may come back without a terminator.
        name[sizeof(name) - 1] = 0;
        // Only stored (0) and deflated (8) entries are kept. The others still count in `walked`,
        // which is compared with the directory's declared total.
        if (info.compressionMethod != 0 && info.compressionMethod != 8) {
            Com_Print("^3%s|%s: unsupported compression method %i\n", tail, name, (int)info.compressionMethod);
            continue;
        }
        usable++;
        namesBytes += strlen(name) + 1;
    }
    if (r != ZIP_END_OF_LIST || walked != records) {
        // A directory that ends early, points outside the file or past itself.
        Com_Print("^3WARNING: %s has a damaged zip directory (%s at record %i of %i), left out\n", tail,
                  Zip_ResultText(r == ZIP_END_OF_LIST ? ZIP_BAD_ZIPFILE : r), (int)walked, (int)records);
        Zip_Close(zip);
        return nullptr;
    }
    if (usable == 0) {
        Zip_Close(zip);
        return nullptr;
    }

    // One CRC slot for each usable file and one more for the feed.
    loadedPak_t *pak = FS_AllocPak(path, usable, namesBytes, usable + 1);
    if (!pak) {
        Zip_Close(zip);
        return nullptr;
    }
    pak->zip = zip;
    pak->fileCount = usable;
    pak->crcCount = 1;
    // Fetched before the first FS_EnterName, which overwrites entries[0].name.
    char *names = pak->entries[0].name;
    size_t namesLeft = namesBytes;
    int linked = 0, skippedAtEnd = 0;
    for (r = Zip_GoToFirstFile(zip); r == ZIP_OK; r = Zip_GoToNextFile(zip)) {
        if (Zip_GetCurrentFileInfo(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != ZIP_OK)
            break;
        name[sizeof(name) - 1] = 0;
        if (info.compressionMethod != 0 && info.compressionMethod != 8)
            continue;
        size_t len = strlen(name) + 1;
        // The sizes come from the first walk, so a file that changed since then must not run past
        // the slots or the name area.
        if (linked + skippedAtEnd >= usable || len > namesLeft)
            break;
        namesLeft -= len;
        // Empty files and folder entries add no CRC, so crcCount can be smaller than usable + 1.
        if (info.uncompressedSize)
            pak->crcs[pak->crcCount++] = (uint32_t)info.crc;
        uint64_t pos;
        Zip_GetDirPosition(zip, &pos);
        strcpy(names, name);
        FS_EnterName(pak, &linked, &skippedAtEnd, names, (int64_t)pos, (int64_t)info.uncompressedSize);
        names += len;
    }
    // FS_FreePak also closes the zip, which the record has owned since it was attached above.
    if (linked + skippedAtEnd != usable) {
        // The file changed between the two walks.
        FS_FreePak(pak);
        return nullptr;
    }
    FS_ComputeChecksums(pak);
    FS_TouchOpenPak(pak);
    FS_HashPak(pak);
    fs_pakCache.freshReads++;
    return pak;
}

// Reading goes through the table, so asking for a checksum also leaves the record there, marked
// used. A null path or an unreadable package gives -1.
int FS_PakFileChecksum(const char *osPath) {
    loadedPak_t *pak = osPath ? FS_ReadPakDirectory(osPath) : nullptr;
    return pak ? pak->checksum : -1;
}

// -- the cache file ----------------------------------------------------------------------

#pragma pack(push, 4)
struct pakCacheEntryHeader_t {
    // On disk an entry is this header, the path, the name block, one record per file, the CRCs and
    // then `skip` bytes to pass over. pathLength and namesLength include terminators and zero
    // padding to 4; crcCount includes the feed slot, which is not stored.
    uint32_t pathLength;
    uint32_t namesLength;
    uint32_t fileCount;
    uint32_t crcCount;
    uint32_t skip;
    int64_t ctime;
    int64_t mtime;
    int64_t size;
};
#pragma pack(pop)
// Five 4-byte fields and three 8-byte ones. Without the packing, ctime could be aligned to offset
// 24 and the header would grow to 48.
static_assert(sizeof(pakCacheEntryHeader_t) == 44);
static_assert(offsetof(pakCacheEntryHeader_t, ctime) == 20 && offsetof(pakCacheEntryHeader_t, size) == 36);

struct pakCacheFileRecord_t {
    // Counted from the start of the entry's own name block.
    int64_t nameOffset;
    int64_t size;
    int64_t position;
};
static_assert(sizeof(pakCacheFileRecord_t) == 24);

constexpr uint32_t FS_CACHE_MAX_PATH = 12292;
constexpr uint32_t FS_CACHE_MAX_FILES = 65535; // a zip's record count is 16 bits
constexpr uint32_t FS_CACHE_MAX_SKIP = 1 << 20;

// Bounds the lengths before they size a buffer or an allocation. Each name takes at least its
// terminator, hence namesLength >= fileCount; for 3 files crcCount may be 1 to 4.
static bool FS_CacheHeaderSane(const pakCacheEntryHeader_t &h) {
    return h.pathLength >= 4 && h.pathLength <= FS_CACHE_MAX_PATH && h.pathLength % 4 == 0 &&
           h.fileCount <= FS_CACHE_MAX_FILES && h.namesLength % 4 == 0 && h.namesLength >= h.fileCount &&
           h.namesLength <= (h.fileCount + 1) * (uint32_t)ZIP_MAX_NAME + 32 && h.crcCount >= 1 &&
           h.crcCount <= h.fileCount + 1 && h.skip % 4 == 0 && h.skip <= FS_CACHE_MAX_SKIP;
}

// True means the stream stands at the next entry, even when this one was passed over as outdated.
// False ends the reading, at the end of the file or at an entry that does not hold together.
bool FS_ReadCachedPak(FILE *f) {
    pakCacheEntryHeader_t h;
    if (fread(&h, 1, sizeof(h), f) != sizeof(h) || !FS_CacheHeaderSane(h))
        return false;
    char path[FS_CACHE_MAX_PATH];
    if (fread(path, 1, h.pathLength, f) != h.pathLength || path[h.pathLength - 1] != 0)
        return false;
    int64_t size, mtime, ctime;
    // All that follows the path, so that an outdated entry can be jumped over. With 2 files, 24
    // name bytes, 3 CRCs counted and no skip it is 24 + 48 + 8 = 80.
    uint64_t rest = (uint64_t)h.namesLength + (uint64_t)h.fileCount * sizeof(pakCacheFileRecord_t) +
                    4ull * (h.crcCount - 1) + h.skip;
    if (!FS_StatPak(path, &size, &mtime, &ctime) || size != h.size || mtime != h.mtime || ctime != h.ctime) {
        fs_pakCache.skipped++;
        return fseeko(f, (off_t)rest, SEEK_CUR) == 0;
    }
    if (h.fileCount == 0)
        return false;
    loadedPak_t *pak = FS_AllocPak(path, (int)h.fileCount, h.namesLength, (int)h.crcCount);
    if (!pak)
        return false;
    char *names = pak->entries[0].name;
    // With the last byte zero, a name starting at any offset inside the block ends inside it.
    bool ok = fread(names, 1, h.namesLength, f) == h.namesLength && names[h.namesLength - 1] == 0;
    pak->fileCount = (int)h.fileCount;
    int linked = 0, skippedAtEnd = 0;
    for (uint32_t i = 0; ok && i < h.fileCount; i++) {
        pakCacheFileRecord_t rec;
        if (fread(&rec, 1, sizeof(rec), f) != sizeof(rec) || rec.nameOffset < 0 ||
            rec.nameOffset >= (int64_t)h.namesLength || rec.size < 0 || rec.size > 0x7FFFFFFF || rec.position < 0) {
            ok = false;
            break;
        }
        FS_EnterName(pak, &linked, &skippedAtEnd, names + rec.nameOffset, rec.position, rec.size);
    }
    pak->crcCount = (int)h.crcCount;
    // Slot 0 is left for FS_ComputeChecksums, which puts the current feed there.
    if (ok && h.crcCount > 1)
        ok = fread(pak->crcs + 1, 4, h.crcCount - 1, f) == h.crcCount - 1;
    if (ok && h.skip)
        ok = fseeko(f, (off_t)h.skip, SEEK_CUR) == 0;
    if (!ok) {
        // A plain free is enough: the record has no open zip and is in neither the table nor the
        // open list yet.
        Z_Free(pak);
        return false;
    }
    FS_ComputeChecksums(pak);
    pak->fileSize = size;
    FS_HashPak(pak);
    // The file can vanish between the check above and the second stat in FS_HashPak.
    if (!FS_PakInTable(pak)) {
        Z_Free(pak);
        return false;
    }
    fs_pakCache.found++;
    return true;
}

void FS_ReadPakCache() {
    char osPath[MAX_OSPATH];
    Com_sprintf(osPath, sizeof(osPath), "%s/%s", Cvar_StringValue("fs_homepath"), FS_CACHE_NAME);
    fs_pakCache.found = 0;
    FILE *f = Sys_OpenStdioFile(osPath, "rb");
    if (!f)
        return;
    uint8_t magic[4];
    if (fread(magic, 1, 4, f) == 4 && !memcmp(magic, FS_CACHE_MAGIC, 4)) {
        // Stops at the first entry that fails; the records read before it stay in the table.
        while (FS_ReadCachedPak(f)) {
        }
        Com_Print("...found %i cached paks\n", fs_pakCache.found);
        // Set even when no entry was usable. Without a readable cache it is not set here, which
        // makes FS_WritePakCacheIfNeeded write one at once.
        fs_pakCache.loaded = true;
    }
    fclose(f);
}

static bool FS_WriteCachedPak(FILE *f, const loadedPak_t *pak) {
    pakCacheEntryHeader_t h{};
    size_t pl = strlen(pak->fileName);
    // The length with its terminator, rounded up to 4: 7 characters give 8, and 8 give 12.
    h.pathLength = (uint32_t)((pl + 4) & ~size_t(3));
    uint32_t names = 0;
    for (int i = 0; i < pak->usableCount; i++)
        names += (uint32_t)strlen(pak->entries[i].name) + 1;
    h.namesLength = (names + 3) & ~3u;
    if (h.namesLength < (uint32_t)pak->usableCount)
        h.namesLength = ((uint32_t)pak->usableCount + 3) & ~3u;
    h.fileCount = (uint32_t)pak->usableCount;
    h.crcCount = (uint32_t)pak->crcCount;
    h.ctime = pak->ctime;
    h.mtime = pak->mtime;
    h.size = pak->fileSize;
    if (h.pathLength > FS_CACHE_MAX_PATH)
        return true; // such a path could not be read back; leave it out
    bool ok = fwrite(&h, sizeof(h), 1, f) == 1;
    char pad[4] = {0, 0, 0, 0};
    ok = ok && fwrite(pak->fileName, 1, pl, f) == pl && fwrite(pad, 1, h.pathLength - pl, f) == h.pathLength - pl;
    for (int i = 0; ok && i < pak->usableCount; i++) {
        const char *n = pak->entries[i].name;
        ok = fwrite(n, 1, strlen(n) + 1, f) == strlen(n) + 1;
    }
    ok = ok && fwrite(pad, 1, h.namesLength - names, f) == h.namesLength - names;
    // Offsets are rebuilt from the name lengths in the order just written, because skipped files
    // at the end of the array may lie elsewhere in the memory block. Two names of 5 characters get
    // offsets 0 and 6.
    int64_t offset = 0;
    for (int i = 0; ok && i < pak->usableCount; i++) {
        pakCacheFileRecord_t rec{offset, pak->entries[i].size, pak->entries[i].position};
        offset += (int64_t)strlen(pak->entries[i].name) + 1;
        ok = fwrite(&rec, sizeof(rec), 1, f) == 1;
    }
    // The feed in slot 0 is left out, as it belongs to the run and not to the package.
    if (ok && pak->crcCount > 1)
        ok = fwrite(pak->crcs + 1, 4, (size_t)pak->crcCount - 1, f) == (size_t)pak->crcCount - 1;
    return ok;
}

static void FS_WritePakCache() {
    char osPath[MAX_OSPATH];
    Com_sprintf(osPath, sizeof(osPath), "%s/%s", Cvar_StringValue("fs_homepath"), FS_CACHE_NAME);
    // Replaced whole: a cut cache would cost every package a fresh read.
    fsReplaceFile_t cache;
    if (!FS_ReplaceOpen(&cache, osPath, 0644)) {
        fs_pakCache.lastWriteFailed = true;
        return;
    }
    FILE *f = cache.file;
    bool ok = fwrite(FS_CACHE_MAGIC, 1, 4, f) == 4;
    // Only packages on the search path are stored; other records in the table drop out of the
    // file.
    for (searchPathEntry_t *s = fs_searchPaths; ok && s; s = s->next)
        if (s->pack)
            ok = FS_WriteCachedPak(f, s->pack);
    if (ok) {
        ok = FS_ReplaceCommit(&cache);
    } else {
        FS_ReplaceAbandon(&cache);
    }
    // Reported once for a run of failures, until a write succeeds again.
    if (!ok && !fs_pakCache.lastWriteFailed)
        Com_Print("^3Couldn't write %s; it is written again at the next change\n", FS_CACHE_NAME);
    fs_pakCache.lastWriteFailed = !ok;
    // Reset after a failed write too; lastWriteFailed is then what brings the next attempt.
    fs_pakCache.freshReads = fs_pakCache.skipped = fs_pakCache.released = 0;
    fs_pakCache.inStep = ok;
}

void FS_WritePakCacheIfNeeded() {
    // Without search paths the write would replace the cache with one holding no packages.
    if (!fs_searchPaths)
        return;
    if (!fs_pakCache.loaded) {
        Com_DevPrint("synced FS cache on startup\n");
        fs_pakCache.loaded = true;
        FS_WritePakCache();
        return;
    }
    int events = fs_pakCache.freshReads + fs_pakCache.skipped + fs_pakCache.released;
    // Small changes are gathered up before the whole file is rewritten: 5 fresh reads and 2
    // skipped entries make 7 and wait, one more event writes.
    if (events > 7) {
        Com_DevPrint("synced FS cache on readed=%i, released=%i, skipped=%i\n", fs_pakCache.freshReads,
                     fs_pakCache.released, fs_pakCache.skipped);
        FS_WritePakCache();
    } else if (fs_pakCache.lastWriteFailed) {
        FS_WritePakCache();
    }
}

int FS_ReleaseUnusedPaks() {
    int count = 0;
    for (int b = 0; b < FS_PAK_HASH_SIZE; b++) {
        loadedPak_t *pak = fs_pakTable[b];
        while (pak) {
            // Fetched first, because releasing unlinks the record and may free it.
            loadedPak_t *next = pak->tableNext;
            if (!pak->used) {
                FS_ReleasePak(pak);
                count++;
            }
            pak = next;
        }
    }
    fs_pakCache.released += count;
    return count;
}

// Records set again by a table hit or an insertion survive the next FS_ReleaseUnusedPaks; the rest
// are released there.
void FS_ClearPakMarks() {
    for (int b = 0; b < FS_PAK_HASH_SIZE; b++)
        for (loadedPak_t *pak = fs_pakTable[b]; pak; pak = pak->tableNext) {
            pak->used = 0;
            pak->referenced = 0;
        }
}

// To be called after openHandles or inSearchPath has gone down. It does nothing for a record still
// in the table or still in use.
void FS_DropReleasedPak(loadedPak_t *pak) {
    if (pak->released && pak->openHandles == 0 && !pak->inSearchPath)
        FS_FreePak(pak);
}

void FS_FreeAllPaks() {
    for (int b = 0; b < FS_PAK_HASH_SIZE; b++)
        while (loadedPak_t *pak = fs_pakTable[b]) {
            FS_UnhashPak(pak);
            // Cleared so that only open handles can put off the free; such a record stays marked
            // released until FS_DropReleasedPak finds it idle.
            pak->inSearchPath = 0;
            FS_ReleasePak(pak);
        }
}
