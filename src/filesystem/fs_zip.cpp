// Zip package reader: end record, central-directory walk, stored and raw
// deflate entries. Every length and offset taken from an archive is unsigned
// and checked against the file before it is used.
#include "filesystem/fs_local.h"
#include "platform/sys_public.h"

#include <cstring>

// Opens zip packages and delivers their directory records and entry data through a zipHandle_t.
// Zip_Open finds the end record and works out where the directory lies; the walk then loads one
// record at a time into the handle, and Zip_OpenCurrentFile builds a reader from the loaded
// record. Reading moves compressed blocks through the reader's buffer and copies or inflates them.
// Walk and entry reads share one stdio stream, so streamPos counts only while streamPosKnown is
// set.
constexpr uint64_t ZIP_END_RECORD_SIZE = 22;
constexpr uint64_t ZIP_DIR_RECORD_SIZE = 46;
constexpr uint64_t ZIP_LOCAL_HEADER_SIZE = 30;
constexpr uint64_t ZIP_END_SEARCH = 65535;
// Sizes at or above 2^31 cannot be handed out as signed lengths.
constexpr uint64_t ZIP_MAX_ENTRY = 0x7FFFFFFFull;

// Built byte by byte, so host byte order and alignment don't matter: 50 4B gives 0x4B50.
static uint32_t Zip_Le16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
static uint32_t Zip_Le32(const uint8_t *p) { return Zip_Le16(p) | Zip_Le16(p + 2) << 16; }

static bool Zip_Seek(FILE *f, uint64_t pos) {
    return pos <= (uint64_t)INT64_MAX && fseeko(f, (off_t)pos, SEEK_SET) == 0;
}

static bool Zip_ReadExact(FILE *f, void *buf, size_t n) { return n == 0 || fread(buf, 1, n, f) == n; }

// Directory walks read record after record: a seek to where the stream
// already stands would cost a system call, so the position is remembered.
static bool Zip_SeekHandle(zipHandle_t *zh, uint64_t pos) {
    if (zh->streamPosKnown && zh->streamPos == pos)
        return true;
    // A failed seek clears the flag, so the next call seeks again whatever streamPos says.
    zh->streamPosKnown = Zip_Seek(zh->stream, pos);
    zh->streamPos = pos;
    return zh->streamPosKnown;
}

static bool Zip_ReadHandle(zipHandle_t *zh, void *buf, size_t n) {
    if (!Zip_ReadExact(zh->stream, buf, n)) {
        // After a short read the stream's position is uncertain, so the next access must seek.
        zh->streamPosKnown = 0;
        return false;
    }
    zh->streamPos += n;
    return true;
}

// The default case takes the zlib codes that Zip_ReadCurrentFile passes on.
const char *Zip_ResultText(int r) {
    switch (r) {
    case ZIP_OK: return "no error";
    case ZIP_ERRNO: return "read or seek failed";
    case ZIP_END_OF_LIST: return "end of list";
    case ZIP_PARAM_ERROR: return "bad parameter";
    case ZIP_BAD_ZIPFILE: return "not a valid zip file";
    case ZIP_INTERNAL_ERROR: return "out of memory";
    default: return "inflate error";
    }
}

// -- end record ------------------------------------------------------------------

// Position of the end-of-central-directory signature nearest the end, 0 when
// none lies within the last 65535 bytes.
static uint64_t Zip_FindEndRecord(FILE *f, uint64_t fileSize) {
    uint8_t buf[1028];
    uint64_t maxBack = fileSize < ZIP_END_SEARCH ? fileSize : ZIP_END_SEARCH;
    // Counts bytes back from the end. Each pass steps 1024 further but reads up to 1028, so a
    // signature split between two blocks is still seen whole. In a 5000-byte file the first pass
    // reads from 3972 to the end and the second from 2948 up to 3976, sharing four bytes.
    uint64_t back = 4;
    while (back < maxBack) {
        back = back + 1024 > maxBack ? maxBack : back + 1024;
        uint64_t start = fileSize - back;
        uint64_t len = back < 1028 ? back : 1028;
        if (start + len > fileSize)
            len = fileSize - start;
        if (!Zip_Seek(f, start) || !Zip_ReadExact(f, buf, (size_t)len))
            return 0;
        // Runs from len - 4 down to 0, so the last signature in the block wins and i + 3 stays
        // inside it. The subtraction can't wrap, because Zip_Open refuses files under 22 bytes
        // before calling.
        for (uint64_t i = len - 3; i-- > 0;) {
            if (buf[i] == 0x50 && buf[i + 1] == 0x4B && buf[i + 2] == 0x05 && buf[i + 3] == 0x06) {
                uint64_t pos = start + i;
                return pos;
            }
        }
    }
    return 0;
}

zipHandle_t *Zip_Open(const char *osPath, int *error) {
    int err = ZIP_OK;
    // A caller that passes no error pointer gets a local one, so the writes below need no test.
    if (!error)
        error = &err;
    *error = ZIP_OK;
    FILE *f = Sys_OpenStdioFile(osPath, "rb");
    if (!f) {
        *error = ZIP_ERRNO;
        return nullptr;
    }
    // Filled on the stack, so a failing path only has to close the file; the heap copy is made
    // once all checks have passed.
    zipHandle_t zh{};
    uint8_t end[ZIP_END_RECORD_SIZE];
    int64_t size = -1;
    if (fseeko(f, 0, SEEK_END) == 0)
        size = ftello(f);
    // Size is still -1 when the seek failed, which tells an I/O error from a file too short to
    // hold an end record.
    if (size < (int64_t)ZIP_END_RECORD_SIZE) {
        *error = size < 0 ? ZIP_ERRNO : ZIP_BAD_ZIPFILE;
        fclose(f);
        return nullptr;
    }
    zh.fileSize = (uint64_t)size;
    zh.endRecordPos = Zip_FindEndRecord(f, zh.fileSize);
    if (zh.endRecordPos == 0 || zh.endRecordPos + ZIP_END_RECORD_SIZE > zh.fileSize) {
        *error = ZIP_BAD_ZIPFILE;
        fclose(f);
        return nullptr;
    }
    if (!Zip_Seek(f, zh.endRecordPos) || !Zip_ReadExact(f, end, sizeof(end))) {
        *error = ZIP_ERRNO;
        fclose(f);
        return nullptr;
    }
    uint32_t thisDisk = Zip_Le16(end + 4), dirDisk = Zip_Le16(end + 6);
    uint32_t onDisk = Zip_Le16(end + 8), total = Zip_Le16(end + 10);
    zh.dirSize = Zip_Le32(end + 12);
    zh.dirOffset = Zip_Le32(end + 16);
    zh.commentLength = Zip_Le16(end + 20);
    zh.recordCount = total;
    // Only single-disk archives are taken, and the directory must fit in front of the end record;
    // otherwise the subtraction below would go below zero.
    if (thisDisk != 0 || dirDisk != 0 || onDisk != total || zh.endRecordPos < zh.dirOffset + zh.dirSize) {
        *error = ZIP_BAD_ZIPFILE;
        fclose(f);
        return nullptr;
    }
    // Bytes placed in front of the archive proper. With the end record at 10500, a directory
    // offset of 10000 and a size of 400, this is 100, and each stored offset must be moved by 100
    // before seeking.
    zh.bytesBefore = zh.endRecordPos - zh.dirOffset - zh.dirSize;
    zipHandle_t *out = (zipHandle_t *)Z_Malloc(sizeof(zipHandle_t));
    *out = zh;
    // From here the handle owns the stream, and Zip_Close closes it.
    out->stream = f;
    return out;
}

// Skips the search and checks by copying the parsed values, so osPath must name the same archive.
// The walk position is copied too, but the open entry stays with the source handle, since two
// handles closing one reader would free it twice.
zipHandle_t *Zip_ReopenCopy(const char *osPath, const zipHandle_t *from) {
    if (!from)
        return nullptr;
    FILE *f = Sys_OpenStdioFile(osPath, "rb");
    if (!f)
        return nullptr;
    zipHandle_t *out = (zipHandle_t *)Z_Malloc(sizeof(zipHandle_t));
    *out = *from;
    out->stream = f;
    out->entry = nullptr;
    // The new stream stands at its start, not where the source's stream was.
    out->streamPosKnown = 0;
    return out;
}

int Zip_Close(zipHandle_t *zh) {
    if (!zh)
        return ZIP_PARAM_ERROR;
    // The reader is reachable only through the handle, so it must go before the handle is freed.
    if (zh->entry)
        Zip_CloseCurrentFile(zh);
    if (zh->stream)
        fclose(zh->stream);
    Z_Free(zh);
    return ZIP_OK;
}

int Zip_GetGlobalInfo(zipHandle_t *zh, uint64_t *recordCount, uint64_t *commentLength) {
    if (!zh)
        return ZIP_PARAM_ERROR;
    if (recordCount)
        *recordCount = zh->recordCount;
    if (commentLength)
        *commentLength = zh->commentLength;
    return ZIP_OK;
}

// -- central directory ---------------------------------------------------------------

static void Zip_DecodeDate(zipFileInfo_t *info) {
    // Time is in the low 16 bits, date in the high 16. Seconds are stored halved, months from 1
    // and years from 1980, so 0x58217000 gives year 2024, mon 0, mday 1, hour 14.
    uint64_t d = info->dosDate;
    info->date.sec = uint32_t(2 * (d & 0x1F));
    info->date.min = uint32_t((d >> 5) & 0x3F);
    info->date.hour = uint32_t((d >> 11) & 0x1F);
    info->date.mday = uint32_t((d >> 16) & 0x1F);
    info->date.mon = uint32_t(((d >> 21) & 0x0F)) - 1;
    info->date.year = uint32_t(((d >> 25) & 0x7F) + 1980);
}

// Reads the record at the handle's current position. The record and its
// variable parts must lie inside the central directory.
static int Zip_ReadDirRecord(zipHandle_t *zh, zipFileInfo_t *infoOut, uint64_t *localOut, char *name,
                             uint64_t nameSize, void *extra, uint64_t extraSize, char *comment, uint64_t commentSize) {
    uint8_t rec[ZIP_DIR_RECORD_SIZE];
    uint64_t dirEnd = zh->dirOffset + zh->dirSize;
    // currentPos counts from the archive's start, as dirOffset does; bytesBefore is added only for
    // the seek. The test is needed here because Zip_SetDirPosition takes its position from the
    // caller.
    if (zh->currentPos < zh->dirOffset || zh->currentPos + ZIP_DIR_RECORD_SIZE > dirEnd)
        return ZIP_BAD_ZIPFILE;
    if (!Zip_SeekHandle(zh, zh->bytesBefore + zh->currentPos))
        return ZIP_ERRNO;
    if (!Zip_ReadHandle(zh, rec, sizeof(rec)))
        return ZIP_ERRNO;
    if (Zip_Le32(rec) != 0x02014B50)
        return ZIP_BAD_ZIPFILE;
    zipFileInfo_t info{};
    info.versionMadeBy = Zip_Le16(rec + 4);
    info.versionNeeded = Zip_Le16(rec + 6);
    info.flag = Zip_Le16(rec + 8);
    info.compressionMethod = Zip_Le16(rec + 10);
    info.dosDate = Zip_Le32(rec + 12);
    info.crc = Zip_Le32(rec + 16);
    info.compressedSize = Zip_Le32(rec + 20);
    info.uncompressedSize = Zip_Le32(rec + 24);
    info.nameLength = Zip_Le16(rec + 28);
    info.extraLength = Zip_Le16(rec + 30);
    info.commentLength = Zip_Le16(rec + 32);
    info.diskNumStart = Zip_Le16(rec + 34);
    info.internalAttr = Zip_Le16(rec + 36);
    info.externalAttr = Zip_Le32(rec + 38);
    uint64_t local = Zip_Le32(rec + 42);
    Zip_DecodeDate(&info);
    // Three 16-bit lengths, so at most 196605, which fits the int cast below.
    uint64_t varLen = info.nameLength + info.extraLength + info.commentLength;
    if (zh->currentPos + ZIP_DIR_RECORD_SIZE + varLen > dirEnd)
        return ZIP_BAD_ZIPFILE;
    // The entry's header and data must lie before the central directory.
    uint64_t dataEnd = zh->bytesBefore + zh->dirOffset;
    // The local header's own name and extra lengths aren't known yet, so this tests only the least
    // space an entry needs. Zip_OpenCurrentFile tests again with the real data position.
    if (info.compressedSize > ZIP_MAX_ENTRY || info.uncompressedSize > ZIP_MAX_ENTRY ||
        zh->bytesBefore + local + ZIP_LOCAL_HEADER_SIZE + info.compressedSize > dataEnd)
        return ZIP_BAD_ZIPFILE;
    // The variable parts in one read, which leaves the stream at the next record.
    uint8_t small[1024];
    uint8_t *var = varLen <= sizeof(small) ? small : (uint8_t *)Z_Malloc((int)varLen);
    bool ok = Zip_ReadHandle(zh, var, (size_t)varLen);
    if (ok) {
        // Longer names are cut in the handle's copy; Zip_GetCurrentFileInfo notices this by the
        // length and reads the record again.
        uint64_t keep = info.nameLength < ZIP_MAX_NAME - 1 ? info.nameLength : ZIP_MAX_NAME - 1;
        memcpy(zh->currentName, var, (size_t)keep);
        zh->currentName[keep] = 0;
        // Name, extra field and comment follow each other in this order in the file.
        struct {
            void *buf;
            uint64_t size, len;
            bool text;
        } parts[3] = {{name, nameSize, info.nameLength, true}, {extra, extraSize, info.extraLength, false},
                      {comment, commentSize, info.commentLength, true}};
        uint64_t at = 0;
        for (auto &p : parts) {
            if (p.buf && p.size > 0) {
                uint64_t n = p.len < p.size ? p.len : p.size;
                memcpy(p.buf, var + at, (size_t)n);
                // Text is terminated only if there is room: an 8-byte name in an 8-byte buffer
                // gets no zero, so callers wanting a string must pass a larger buffer.
                if (p.text && n < p.size)
                    ((char *)p.buf)[n] = 0;
            }
            // Moves by the stored length even when the part was cut or not asked for, or the next
            // part would start in the wrong place.
            at += p.len;
        }
    }
    if (var != small)
        Z_Free(var);
    if (!ok)
        return ZIP_ERRNO;
    if (infoOut)
        *infoOut = info;
    if (localOut)
        *localOut = local;
    return ZIP_OK;
}

// A failed read may leave the previous record's values in zh->info, so currentValid decides
// whether they may be used.
static int Zip_LoadCurrent(zipHandle_t *zh) {
    int r = Zip_ReadDirRecord(zh, &zh->info, &zh->localHeaderOffset, nullptr, 0, nullptr, 0, nullptr, 0);
    zh->currentValid = r == ZIP_OK;
    return r;
}

int Zip_GoToFirstFile(zipHandle_t *zh) {
    if (!zh)
        return ZIP_PARAM_ERROR;
    zh->currentPos = zh->dirOffset;
    zh->currentRecord = 0;
    if (zh->recordCount == 0) {
        zh->currentValid = 0;
        return ZIP_END_OF_LIST;
    }
    return Zip_LoadCurrent(zh);
}

int Zip_GoToNextFile(zipHandle_t *zh) {
    if (!zh)
        return ZIP_PARAM_ERROR;
    // The end comes from the record count, not the directory's size. After a failed load the walk
    // also stops here, because the lengths needed to step on aren't valid.
    if (!zh->currentValid || zh->currentRecord + 1 >= zh->recordCount)
        return ZIP_END_OF_LIST;
    zh->currentRecord++;
    // Uses the lengths of the record being left, so it must come before the load. A 10-byte name
    // with no extra field or comment moves 56 bytes.
    zh->currentPos += ZIP_DIR_RECORD_SIZE + zh->info.nameLength + zh->info.extraLength + zh->info.commentLength;
    return Zip_LoadCurrent(zh);
}

int Zip_GetCurrentFileInfo(zipHandle_t *zh, zipFileInfo_t *info, char *name, uint64_t nameSize, void *extra,
                           uint64_t extraSize, char *comment, uint64_t commentSize) {
    if (!zh)
        return ZIP_PARAM_ERROR;
    if (!zh->currentValid)
        return ZIP_END_OF_LIST;
    if (!extra && !comment) { // what the walk already read
        if (info)
            *info = zh->info;
        if (name && nameSize > 0) {
            uint64_t n = zh->info.nameLength < nameSize ? zh->info.nameLength : nameSize;
            // More is wanted than the handle's cut copy holds, so the full name comes from the
            // directory.
            if (n > ZIP_MAX_NAME - 1)
                return Zip_ReadDirRecord(zh, info, nullptr, name, nameSize, nullptr, 0, nullptr, 0);
            memcpy(name, zh->currentName, (size_t)n);
            if (n < nameSize)
                name[n] = 0;
        }
        return ZIP_OK;
    }
    return Zip_ReadDirRecord(zh, info, nullptr, name, nameSize, extra, extraSize, comment, commentSize);
}

int Zip_GetDirPosition(zipHandle_t *zh, uint64_t *pos) {
    if (!zh || !pos)
        return ZIP_PARAM_ERROR;
    *pos = zh->currentPos;
    return ZIP_OK;
}

// Meant for a position from Zip_GetDirPosition. currentRecord is not changed, so Zip_GoToNextFile
// goes on counting from where the walk stood.
int Zip_SetDirPosition(zipHandle_t *zh, uint64_t pos) {
    if (!zh)
        return ZIP_PARAM_ERROR;
    zh->currentPos = pos;
    return Zip_LoadCurrent(zh);
}

// -- entries -----------------------------------------------------------------------------

static voidpf Zip_Alloc(voidpf, uInt items, uInt size) {
    // Multiplied in 64 bits so a large request can't wrap to a small one, then limited to what the
    // int parameter can carry. Z_NULL makes zlib report a memory error.
    uint64_t bytes = (uint64_t)items * size;
    if (bytes == 0 || bytes > 0x7FFFFFFF)
        return Z_NULL;
    return Z_SmallAlloc((int)bytes);
}
static void Zip_FreeMem(voidpf, voidpf p) { Z_Free(p); }

int Zip_OpenCurrentFile(zipHandle_t *zh) {
    if (!zh || !zh->currentValid)
        return ZIP_PARAM_ERROR;
    // A handle has one open entry at a time; opening another ends the first.
    if (zh->entry)
        Zip_CloseCurrentFile(zh);
    const zipFileInfo_t &info = zh->info;
    uint8_t h[ZIP_LOCAL_HEADER_SIZE];
    uint64_t at = zh->bytesBefore + zh->localHeaderOffset;
    if (!Zip_SeekHandle(zh, at) || !Zip_ReadHandle(zh, h, sizeof(h)))
        return ZIP_BAD_ZIPFILE;
    if (Zip_Le32(h) != 0x04034B50)
        return ZIP_BAD_ZIPFILE;
    uint32_t method = Zip_Le16(h + 8);
    // 0 is stored and 8 is deflate; the local header must agree with the directory.
    if (method != info.compressionMethod || (method != 0 && method != 8))
        return ZIP_BAD_ZIPFILE;
    // Flag bit 3 says the checksum and sizes follow the data, so the local fields need not hold
    // them and the directory's values are used alone.
    if (!(Zip_Le16(h + 6) & 8) &&
        (Zip_Le32(h + 14) != info.crc || Zip_Le32(h + 18) != info.compressedSize ||
         Zip_Le32(h + 22) != info.uncompressedSize))
        return ZIP_BAD_ZIPFILE;
    if (Zip_Le16(h + 26) != info.nameLength)
        return ZIP_BAD_ZIPFILE;
    // The local extra field may differ in length from the directory's, so the data start must use
    // this one. With the header at 100, an 8-byte name and 4 extra bytes, data starts at 142.
    uint64_t extraLen = Zip_Le16(h + 28);
    uint64_t dataPos = at + ZIP_LOCAL_HEADER_SIZE + info.nameLength + extraLen;
    if (dataPos + info.compressedSize > zh->fileSize)
        return ZIP_BAD_ZIPFILE;

    zipEntryReader_t *e = (zipEntryReader_t *)Z_Malloc(sizeof(zipEntryReader_t));
    if (!e)
        return ZIP_INTERNAL_ERROR;
    memset(e, 0, sizeof(*e));
    e->buffer = (uint8_t *)Z_Malloc(ZIP_READ_BUFFER_SIZE);
    if (!e->buffer) {
        Z_Free(e);
        return ZIP_INTERNAL_ERROR;
    }
    e->method = method;
    e->crcWanted = info.crc;
    e->extraPos = at + ZIP_LOCAL_HEADER_SIZE + info.nameLength;
    e->extraLength = extraLen;
    e->file = zh->stream;
    e->bytesBefore = zh->bytesBefore;
    e->posInFile = dataPos;
    e->remainingCompressed = info.compressedSize;
    e->remainingUncompressed = info.uncompressedSize;
    if (method == 8) {
        e->stream.zalloc = Zip_Alloc;
        e->stream.zfree = Zip_FreeMem;
        e->stream.opaque = nullptr;
        // Negative window bits select raw deflate: zip entries carry no zlib header or trailer.
        if (inflateInit2(&e->stream, -MAX_WBITS) != Z_OK) {
            Z_Free(e->buffer);
            Z_Free(e);
            return ZIP_INTERNAL_ERROR;
        }
        e->inflateReady = 1;
    }
    // Attached only when complete, so a failure above leaves the handle with no entry.
    zh->entry = e;
    return ZIP_OK;
}

// Returns the number of bytes written to buffer, 0 at the end, or an error code. The count can be
// below length, so callers needing an exact amount must compare.
int Zip_ReadCurrentFile(zipHandle_t *zh, void *buffer, unsigned length) {
    if (!zh || !zh->entry)
        return ZIP_PARAM_ERROR;
    zipEntryReader_t *e = zh->entry;
    if (!e->buffer)
        return ZIP_END_OF_LIST;
    if (length == 0)
        return 0;
    uint64_t want = length;
    // The directory's size is the limit: with 100 bytes left, a request for 4096 yields at most
    // 100.
    if (want > e->remainingUncompressed)
        want = e->remainingUncompressed;
    // The count is returned as an int.
    if (want > 0x7FFFFFFF)
        want = 0x7FFFFFFF;
    if (want == 0)
        return 0;
    uint8_t *out = (uint8_t *)buffer;
    uint64_t done = 0;
    zh->streamPosKnown = 0; // entry reads move the stream on their own
    while (done < want) {
        if (e->stream.avail_in == 0 && e->remainingCompressed > 0) {
            uint64_t chunk = e->remainingCompressed < ZIP_READ_BUFFER_SIZE ? e->remainingCompressed
                                                                             : ZIP_READ_BUFFER_SIZE;
            // Seek every block: other readers of a shared handle may have moved the stream.
            if (!Zip_Seek(e->file, e->posInFile) || !Zip_ReadExact(e->file, e->buffer, (size_t)chunk))
                return ZIP_ERRNO;
            e->posInFile += chunk;
            e->remainingCompressed -= chunk;
            e->stream.next_in = e->buffer;
            e->stream.avail_in = (uInt)chunk;
        }
        if (e->method == 0) {
            // Compressed data ran out before the declared size was reached; the call returns what
            // it has.
            if (e->stream.avail_in == 0)
                break;
            uint64_t n = want - done;
            if (n > e->stream.avail_in)
                n = e->stream.avail_in;
            memcpy(out + done, e->stream.next_in, (size_t)n);
            e->stream.next_in += n;
            e->stream.avail_in -= (uInt)n;
            // zlib doesn't run for stored entries, so its counter is advanced by hand for
            // Zip_Tell.
            e->stream.total_out += (uLong)n;
            e->remainingUncompressed -= n;
            done += n;
            continue;
        }
        if (e->stream.avail_in == 0)
            break; // input exhausted before the stream's end
        e->stream.next_out = out + done;
        e->stream.avail_out = (uInt)(want - done);
        uLong before = e->stream.total_out;
        int err = inflate(&e->stream, Z_SYNC_FLUSH);
        // inflate may fill less than was offered, so progress is taken from the change in its
        // counter.
        uint64_t produced = e->stream.total_out - before;
        e->remainingUncompressed -= produced;
        done += produced;
        if (err == Z_STREAM_END)
            break;
        // Positive results such as Z_NEED_DICT become a negative error; returned as they are, they
        // would look like a byte count.
        if (err != Z_OK)
            return err < 0 ? err : Z_DATA_ERROR;
    }
    return (int)done;
}

// Position in uncompressed bytes since the entry was opened.
int64_t Zip_Tell(zipHandle_t *zh) {
    if (!zh || !zh->entry)
        return ZIP_PARAM_ERROR;
    return (int64_t)zh->entry->stream.total_out;
}

int Zip_CloseCurrentFile(zipHandle_t *zh) {
    if (!zh || !zh->entry)
        return ZIP_PARAM_ERROR;
    zipEntryReader_t *e = zh->entry;
    Z_Free(e->buffer);
    // Stored entries never set up inflate. For the others this must run before the reader is
    // freed, because the zlib state hangs off it.
    if (e->inflateReady)
        inflateEnd(&e->stream);
    Z_Free(e);
    // Lets Zip_Close and the next open see that nothing is left to close.
    zh->entry = nullptr;
    return ZIP_OK;
}
