// Video capture: the renderer's frames and the mixer's sound into an AVI
// file with its index, split before the 32-bit sizes run out, or streamed
// into the encoder's standard input.
#include "client/cl_frame.h"
#include "client/cl_public.h"
#include "client/cl_renderer.h"
#include "client/cl_screen.h"
#include "client/cl_video.h"
#include "common/common.h"
#include "platform/sys_public.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

// Keeps one capture at a time in the global avi. AVI_Open writes a provisional header and starts
// an index file, CL_CaptureVideoFrame and CL_CaptureAudio add chunks, and AVI_Close flushes the
// held sound, appends the index and rewrites the header with the final counts. Before a frame or a
// piece of sound is taken, the size of the finished file is worked out, and a split moves on to a
// numbered file. A pipe gets the same header and chunks, but no index and no second header. A
// failed AVI_Write ends in AVI_Fail, which does not return.
aviCapture_t avi;

// The name the capture started with, for the numbered parts of a split.
static char aviBaseName[64];
// Zero for the first file, whose name has no number. A split counts it up before making the name,
// so the second file of "demo" is "demo-01.avi".
static int aviPartNumber;

// At 80 frames a second a frame lasts 12.5 ms, so from a carry of 0 the results go 12, 13, 12, 13
// and no time is lost. A timescale of 2 halves the rate to 40 and gives 25 ms. frameRate must be
// above zero, or the division below has no finite result.
int CL_VideoFrameMsec(float timescale, int frameRate, float *carry) {
    float t = 1.0f;
    // A timescale at or near zero leaves t at 1 ms, as does a rate of 1000 or more, so with a
    // carry of zero or above the result is at least 1.
    if (timescale > 0.0001f) {
        float rate = (float)frameRate / timescale;
        if (rate < 1000.0f) {
            t = 1000.0f / rate;
            if (t < 1.0f)
                t = 1.0f;
        }
    }
    t += *carry;
    int msec = (int)t;
    *carry = t - (float)msec;
    return msec;
}

bool CL_IsCapturingVideo() { return avi.capturing != 0; }

// Zero means that no capture is open, so test it before dividing by it or passing it to
// CL_VideoFrameMsec.
int CL_VideoFrameRate() { return avi.capturing ? avi.frameRate : 0; }

// -- writing -------------------------------------------------------------------------

static void AVI_FreeBuffer(uint8_t **buffer) {
    if (*buffer)
        Z_Free(*buffer);
    *buffer = nullptr;
}

static uint32_t AVI_Salvage();

// A failed write leaves nothing open behind the drop, and a file that plays what was captured.
[[noreturn]] static void AVI_Fail() {
    // Read first, because AVI_Salvage closes both handles and may clear the recorded error. The
    // index file is asked only when the file itself shows no error; with neither, the message uses
    // EIO.
    int error = avi.file ? FS_WriteErrorOf(avi.file) : 0;
    if (!error && avi.indexFile)
        error = FS_WriteErrorOf(avi.indexFile);
    // A pipe cannot be read back or cut, so only a real file is salvaged. AVI_Salvage zeroes both
    // handles, which leaves the closes below to the pipe.
    if (avi.file && !avi.pipe) {
        const uint32_t frames = AVI_Salvage();
        if (frames)
            Com_Print("^3Video capture stopped: writing %s failed (%s); the %u frames before are kept\n",
                      avi.fileName, strerror(error ? error : EIO), (unsigned)frames);
        else
            Com_Print("^3Video capture stopped: writing %s failed (%s); no frame was kept\n", avi.fileName,
                      strerror(error ? error : EIO));
    }
    if (avi.file)
        FS_CloseHandle(avi.file);
    if (avi.indexFile)
        FS_CloseHandle(avi.indexFile);
    avi.file = avi.indexFile = 0;
    // Cleared before the error is raised, so a later AVI_Close returns at once and does not touch
    // the closed handles.
    avi.capturing = 0;
    AVI_FreeBuffer(&avi.captureBuffer);
    AVI_FreeBuffer(&avi.encodeBuffer);
    Com_RaiseError(ERROR_DROP, "Failed to write avi file");
}

static void AVI_Write(fsHandle_t f, const void *data, int length) {
    // A length of zero writes nothing and passes, so an empty frame becomes a bare chunk header. A
    // short write counts as a failure.
    if (length > 0 && FS_Write(data, length, f) != length)
        AVI_Fail();
}

static void AVI_Put32(uint8_t *at, uint32_t v) {
    // Low byte first whatever the host's own order: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; i++)
        at[i] = (uint8_t)(v >> (8 * i));
}

// One chunk header: four-character name and 32-bit length.
static void AVI_WriteChunkHeader(fsHandle_t f, const char *name, uint32_t length) {
    uint8_t head[8];
    memcpy(head, name, 4);
    AVI_Put32(head + 4, length);
    AVI_Write(f, head, 8);
}

// The offset counts from the "movi" name at headerLength + 8, so the first chunk, at headerLength
// + 12, gets 4. It is taken from avi.fileSize, so the entry must be written before fileSize moves
// past the chunk. The length leaves out chunk header and pad.
static void AVI_WriteIndexEntry(const char *name, uint32_t flags, uint32_t length) {
    uint8_t entry[16];
    memcpy(entry, name, 4);
    AVI_Put32(entry + 4, flags);
    AVI_Put32(entry + 8, avi.fileSize - (uint32_t)(avi.headerLength + 8));
    AVI_Put32(entry + 12, length);
    AVI_Write(avi.indexFile, entry, 16);
    avi.indexCount++;
}

// -- the header ----------------------------------------------------------------------

struct aviHeader_t {
    // Exactly full when there is sound: 314 bytes of header and 12 for the start of the "movi"
    // list make 326. The H_ functions do not check for room, so an added field needs a larger
    // AVI_HEADER_BYTES.
    uint8_t bytes[AVI_HEADER_BYTES];
    int at;
};

static void H_Put8(aviHeader_t &h, int v) { h.bytes[h.at++] = (uint8_t)v; }
static void H_Put16(aviHeader_t &h, int v) {
    H_Put8(h, v & 0xff);
    H_Put8(h, (v >> 8) & 0xff);
}
static void H_Put32(aviHeader_t &h, uint32_t v) {
    AVI_Put32(h.bytes + h.at, v);
    h.at += 4;
}
static void H_PutName(aviHeader_t &h, const char *name) {
    memcpy(h.bytes + h.at, name, 4);
    h.at += 4;
}
// Remembers where the chunk begins and leaves its size at zero for H_EndChunk. Starts and ends
// must pair up, innermost first, since the stack holds positions and no names.
static void H_StartChunk(aviHeader_t &h, const char *name) {
    if (avi.chunkDepth >= AVI_CHUNK_STACK)
        Com_RaiseError(ERROR_DROP, "ERROR: Top of chunkstack breached");
    avi.chunkStack[avi.chunkDepth++] = h.at;
    H_PutName(h, name);
    H_Put32(h, 0);
}
static void H_EndChunk(aviHeader_t &h) {
    if (avi.chunkDepth <= 0)
        Com_RaiseError(ERROR_DROP, "ERROR: Bottom of chunkstack breached");
    const int start = avi.chunkStack[--avi.chunkDepth];
    // The 8 bytes of name and size are not counted: "avih" starts at 24 and ends at 88, so its
    // size is 56.
    AVI_Put32(h.bytes + start + 4, (uint32_t)(h.at - start - 8));
}

// The bytes a second the stream may need, as far as the field can tell.
static uint32_t AVI_MaxBytesPerSecond() {
    // Multiplied in 64 bits: 1000 frames a second of 5,000,000 bytes make 5,000,000,000, which is
    // more than the field holds and becomes UINT32_MAX.
    const uint64_t rate = (uint64_t)avi.frameRate * (uint64_t)avi.maxRecordSize;
    return (uint32_t)std::min<uint64_t>(rate, UINT32_MAX);
}

// Everything before the "movi" list, with the counts so far.
static void AVI_BuildHeader(aviHeader_t &h) {
    // Built at the open with zero counts, and again for a file when it is finished or salvaged.
    // Its length depends only on avi.audio, so the second header covers the first exactly and the
    // chunks behind it stay where they are.
    memset(&h, 0, sizeof(h));
    avi.chunkDepth = 0;
    const uint32_t handler = avi.motionJpeg ? 0x47504a4d : 0; // "MJPG"
    H_PutName(h, "RIFF");
    H_Put32(h, 0);
    H_PutName(h, "AVI ");
    H_StartChunk(h, "LIST");
    H_PutName(h, "hdrl");
    H_StartChunk(h, "avih");
    H_Put32(h, (uint32_t)avi.usecPerFrame);
    H_Put32(h, AVI_MaxBytesPerSecond());
    H_Put32(h, 0);
    H_Put32(h, avi.pipe || avi.unindexed ? 0x100 : 0x110); // interleaved, and indexed unless piped
    H_Put32(h, avi.videoFrames);
    H_Put32(h, 0);
    H_Put32(h, avi.audio ? 2 : 1);
    H_Put32(h, (uint32_t)avi.maxRecordSize);
    H_Put32(h, (uint32_t)avi.width);
    H_Put32(h, (uint32_t)avi.height);
    for (int i = 0; i < 4; i++)
        H_Put32(h, 0);
    H_EndChunk(h);

    H_StartChunk(h, "LIST");
    H_PutName(h, "strl");
    H_StartChunk(h, "strh");
    H_PutName(h, "vids");
    H_Put32(h, handler);
    H_Put32(h, 0);
    H_Put32(h, 0);
    H_Put32(h, 0);
    H_Put32(h, 1);
    H_Put32(h, (uint32_t)avi.frameRate);
    H_Put32(h, 0);
    H_Put32(h, avi.videoFrames);
    H_Put32(h, (uint32_t)avi.maxRecordSize);
    H_Put32(h, UINT32_MAX);
    H_Put32(h, 0);
    H_Put16(h, 0);
    H_Put16(h, 0);
    H_Put16(h, avi.width);
    H_Put16(h, avi.height);
    H_EndChunk(h);
    H_StartChunk(h, "strf");
    H_Put32(h, 40);
    H_Put32(h, (uint32_t)avi.width);
    H_Put32(h, (uint32_t)avi.height);
    H_Put16(h, 1);
    H_Put16(h, 24);
    H_Put32(h, handler);
    // AVI_SizeUsable has kept width * height * 4 within an int, so three bytes a pixel cannot
    // overflow.
    H_Put32(h, (uint32_t)avi.width * (uint32_t)avi.height * (avi.motionJpeg ? 1u : 3u));
    for (int i = 0; i < 4; i++)
        H_Put32(h, 0);
    H_EndChunk(h);
    H_EndChunk(h);

    if (avi.audio) {
        H_StartChunk(h, "LIST");
        H_PutName(h, "strl");
        H_StartChunk(h, "strh");
        H_PutName(h, "auds");
        H_Put32(h, 0);
        H_Put32(h, 0);
        H_Put32(h, 0);
        H_Put32(h, 0);
        H_Put32(h, (uint32_t)avi.audioBlockAlign);
        H_Put32(h, (uint32_t)(avi.audioRate * avi.audioBlockAlign));
        H_Put32(h, 0);
        // Counted in sample frames, not bytes: 176400 bytes at 4 bytes each give 44100.
        H_Put32(h, avi.audioBytes / (uint32_t)avi.audioBlockAlign);
        H_Put32(h, 0);
        H_Put32(h, UINT32_MAX);
        H_Put32(h, (uint32_t)avi.audioBlockAlign);
        H_Put32(h, 0);
        H_Put32(h, 0);
        H_EndChunk(h);
        H_StartChunk(h, "strf");
        H_Put16(h, avi.audioFormat);
        H_Put16(h, avi.audioChannels);
        H_Put32(h, (uint32_t)avi.audioRate);
        H_Put32(h, (uint32_t)(avi.audioRate * avi.audioBlockAlign));
        H_Put16(h, avi.audioBlockAlign);
        H_Put16(h, avi.audioBits);
        H_Put16(h, 0);
        H_EndChunk(h);
        H_EndChunk(h);
    }
    H_EndChunk(h); // "hdrl"
    // Measured before the "movi" list, whose size field is then at headerLength + 4, its name at +
    // 8 and the first chunk at + 12. The size rewrites and the index offsets depend on this.
    avi.headerLength = h.at;
    H_PutName(h, "LIST");
    H_Put32(h, 0);
    H_PutName(h, "movi");
}

// After a failed write the file keeps the whole chunks that reached the disk, with an index where
// the disk has room for it and the header's counts, so it plays. The chunks are read back from the
// file itself: the index file's last entries may have been held in memory when the disk filled. The
// index file goes, and a file with no frame too. Returns the frames kept.
static uint32_t AVI_Salvage() {
    // Writes in here use FS_Write and not AVI_Write, whose failure would call AVI_Fail and lead
    // back here. Sound still held in avi.soundBuffer is not kept.
    char indexName[MAX_OSPATH];
    Com_sprintf(indexName, sizeof(indexName), "%s.index.dat", avi.fileName);
    if (avi.indexFile) {
        FS_AbandonHandle(avi.indexFile);
        avi.indexFile = 0;
    }
    FS_HomeRemove(indexName);

    // `end` counts from the "movi" name, as index offsets do, and starts at 4, just behind that
    // name.
    const uint32_t moviAt = (uint32_t)avi.headerLength + 8;
    uint32_t end = 4, frames = 0, soundBytes = 0;
    int largest = 0;
    std::vector<uint8_t> index;
    fsHandle_t in = 0;
    const int onDisk = FS_Home_FOpenFileRead(avi.fileName, &in);
    if (in) {
        uint8_t head[8];
        while (FS_Seek(in, (long)(moviAt + end), FS_SEEK_START) == 0 && FS_Read(head, 8, in) == 8) {
            const uint32_t size = (uint32_t)head[4] | (uint32_t)head[5] << 8 | (uint32_t)head[6] << 16 |
                                  (uint32_t)head[7] << 24;
            const bool video = !memcmp(head, "00dc", 4);
            // A chunk of 1001 bytes moves `end` from 4 to 1014: 8 for its header and 1 for the
            // pad. The sum is 64-bit so that a huge size cannot wrap and pass the test below.
            const uint64_t next = (uint64_t)end + 8 + size + (size & 1);
            // Stops at a name that is neither frame nor sound, such as "idx1", and at a chunk that
            // is not wholly on disk. avi.fileSize moves on only after a chunk and its index entry
            // are written, so a chunk whose entry failed is dropped too.
            if ((!video && memcmp(head, "01wb", 4)) || moviAt + next > (uint64_t)onDisk ||
                moviAt + next > avi.fileSize)
                break;
            uint8_t entry[16];
            memcpy(entry, head, 4);
            AVI_Put32(entry + 4, video ? 16 : 0);
            AVI_Put32(entry + 8, end);
            AVI_Put32(entry + 12, size);
            index.insert(index.end(), entry, entry + 16);
            if (video) {
                frames++;
                largest = std::max(largest, (int)size);
            } else {
                soundBytes += size;
            }
            end = (uint32_t)next;
        }
        FS_CloseHandle(in);
    }
    // The recount replaces the running counts, because AVI_BuildHeader and the size fields take
    // their values from avi.
    avi.fileSize = moviAt + end;
    avi.moviSize = end;
    avi.indexCount = (uint32_t)index.size() / 16;
    avi.videoFrames = frames;
    avi.audioBytes = soundBytes;
    avi.maxRecordSize = largest;
    bool ok = FS_CutBack(avi.file, avi.fileSize);
    uint8_t head[8] = {'i', 'd', 'x', '1'};
    const int indexBytes = (int)index.size();
    AVI_Put32(head + 4, (uint32_t)indexBytes);
    // The flush belongs to the test, since buffered bytes may meet the full disk only then. This
    // must be settled before AVI_BuildHeader, which picks the index flag by it.
    avi.unindexed = !(ok && FS_Write(head, 8, avi.file) == 8 &&
                      (!indexBytes || FS_Write(index.data(), indexBytes, avi.file) == indexBytes) &&
                      FS_FlushHandle(avi.file));
    // Cuts off a partly written index, so the file ends with its last whole chunk.
    if (avi.unindexed)
        ok = ok && FS_CutBack(avi.file, avi.fileSize);
    else
        avi.fileSize += 8 + (uint32_t)indexBytes;
    aviHeader_t h;
    AVI_BuildHeader(h);
    AVI_Put32(h.bytes + 4, avi.fileSize - 8);
    AVI_Put32(h.bytes + avi.headerLength + 4, avi.moviSize);
    ok = ok && FS_Seek(avi.file, 0, FS_SEEK_START) == 0 &&
         FS_Write(h.bytes, avi.headerLength + 8, avi.file) == avi.headerLength + 8 && FS_FlushHandle(avi.file);
    if (ok)
        FS_ForgetWriteError(avi.file); // said by the caller; the file as it is now is whole
    FS_CloseHandle(avi.file);
    avi.file = 0;
    if (!frames)
        FS_HomeRemove(avi.fileName);
    return frames;
}

// -- open and close --------------------------------------------------------------------

// Words that could send the encoder's output elsewhere or start another command.
static bool AVI_PipeFormatValid(const char *format) {
    for (const char *p = format; (p = strstr(p, "..")) != nullptr; p += 2)
        if (p[2] == '/' || p[2] == '\\')
            return false;
    return !strstr(format, "::") && !strpbrk(format, ">|&");
}

static const char *const aviEncoderWords[] = {"ffmpeg", "-f", "avi", "-i", "-", "-threads", "0", "-y"};

static fsHandle_t AVI_StartEncoder(const char *fileName) {
    const char *format = Cvar_StringValue("cl_aviPipeFormat");
    if (!AVI_PipeFormatValid(format)) {
        Com_Print("^3Invalid pipe format: %s\n", format);
        return 0;
    }
    static char words[MAX_STRING_CHARS];
    V_strncpyz(words, format, sizeof(words));
    // One slot more than the limit, for the null pointer that ends the list.
    const char *args[FS_PIPE_MAX_ARGS + 1];
    int count = 0;
    for (const char *w : aviEncoderWords)
        args[count++] = w;
    // Splits in place: blanks become zeros that end the word before them, and args points into
    // words. Quotes have no special meaning, so an option cannot contain a blank.
    for (char *p = words; *p;) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
            *p++ = 0;
        if (!*p)
            break;
        if (count >= FS_PIPE_MAX_ARGS) {
            Com_Print("^3Invalid pipe format: %s\n", format);
            return 0;
        }
        args[count++] = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r')
            p++;
    }
    args[count] = nullptr;
    char logName[MAX_OSPATH];
    Com_sprintf(logName, sizeof(logName), "%s-log.txt", fileName);
    return FS_PipeOpenWrite(args, fileName, logName);
}

// The capture size must fit the header's fields and the renderer's buffers.
static bool AVI_SizeUsable(int width, int height) {
    // The header has 16-bit fields for width and height, and the capture buffer's size must fit an
    // int: 23170x23170 passes, 23171x23171 does not.
    if (width <= 0 || height <= 0 || width > 0xffff || height > 0xffff ||
        (int64_t)width * height * 4 + 15 > INT_MAX) {
        Com_Print("^3WARNING: cannot capture video at %dx%d\n", width, height);
        return false;
    }
    return true;
}

int AVI_Open(const char *fileName, int pipe, int reopen) {
    if (avi.capturing)
        return 0;
    // Taken out before the memset, which would wipe the pointers. From here on each path must free
    // the buffers or store them back.
    uint8_t *captureBuffer = avi.captureBuffer, *encodeBuffer = avi.encodeBuffer;
    const int keptCaptureBytes = avi.captureBytes, keptEncodeBytes = avi.encodeBytes;
    memset(&avi, 0, sizeof(avi));
    const int width = clr.captureWidth, height = clr.captureHeight;
    if (!AVI_SizeUsable(width, height)) {
        AVI_FreeBuffer(&captureBuffer);
        AVI_FreeBuffer(&encodeBuffer);
        return 0;
    }
    if (pipe) {
        avi.file = AVI_StartEncoder(fileName);
    } else {
        avi.file = FS_FOpenFileWrite(fileName);
        if (avi.file) {
            char indexName[MAX_OSPATH];
            Com_sprintf(indexName, sizeof(indexName), "%s.index.dat", fileName);
            avi.indexFile = FS_FOpenFileWrite(indexName);
            if (!avi.indexFile) {
                FS_CloseHandle(avi.file);
                avi.file = 0;
            }
        }
    }
    if (!avi.file) {
        AVI_FreeBuffer(&captureBuffer);
        AVI_FreeBuffer(&encodeBuffer);
        return 0;
    }
    V_strncpyz(avi.fileName, fileName, sizeof(avi.fileName));
    avi.width = width;
    avi.height = height;
    // At least 1, because the frame time and the sound per frame are divided by it.
    avi.frameRate = std::clamp(Cvar_IntValue("cl_aviFrameRate"), 1, 1000);
    avi.usecPerFrame = 1000000 / avi.frameRate;
    avi.pipe = pipe;
    avi.motionJpeg = !pipe && Cvar_IntValue("cl_aviMotionJpeg") != 0;
    avi.captureBytes = width * height * 4 + 15;
    // Three bytes a pixel, each row rounded up to a multiple of 4: a width of 642 gives 1926
    // bytes, padded to 1928.
    avi.encodeBytes = height * (4 * ((3 * width + 3) / 4));
    // A reopen comes from a split and keeps the buffers while they fit; a first open makes them.
    if (reopen && captureBuffer && encodeBuffer && keptCaptureBytes == avi.captureBytes &&
        keptEncodeBytes == avi.encodeBytes) {
        avi.captureBuffer = captureBuffer;
        avi.encodeBuffer = encodeBuffer;
    } else {
        AVI_FreeBuffer(&captureBuffer);
        AVI_FreeBuffer(&encodeBuffer);
        avi.captureBuffer = (uint8_t *)Z_Malloc(avi.captureBytes);
        avi.encodeBuffer = (uint8_t *)Z_Malloc(avi.encodeBytes);
    }

    // Sound only from an output that is open: its format is what the mixer hands us.
    avi.audio = Cvar_IntValue("s_initsound") != 0 && dma.buffer && dma.speed > 0 && dma.channels > 0 &&
                dma.samplebits > 0;
    if (avi.audio) {
        avi.audioRate = dma.speed;
        // The wave format tag: 3 for float samples, 1 for integer PCM.
        avi.audioFormat = dma.floatSamples ? 3 : 1;
        avi.audioChannels = dma.channels;
        avi.audioBits = dma.samplebits;
        avi.audioBlockAlign = dma.channels * dma.samplebits / 8;
        const int64_t perSecond = (int64_t)avi.audioRate * avi.audioBlockAlign;
        // Rounded up: 192000 bytes a second at 90 frames a second give 2134, not 2133.
        avi.audioBytesPerFrame = (int)((perSecond + avi.frameRate - 1) / avi.frameRate);
    }

    aviHeader_t h;
    AVI_BuildHeader(h);
    avi.capturing = 1;
    AVI_Write(avi.file, h.bytes, avi.headerLength + 12);
    if (!pipe) {
        avi.fileSize = (uint32_t)avi.headerLength + 12;
        // The index file starts with the chunk header it needs in the finished file, so
        // AVI_FinishFile can copy it whole after filling in the length.
        AVI_WriteChunkHeader(avi.indexFile, "idx1", 0);
        // The list's size includes its own "movi" name, hence 4 before the first chunk.
        avi.moviSize = 4;
    }
    return 1;
}

// Writes the held sound as one chunk. The pad is not part of the stated length: 735 bytes are
// announced as 735 but take up 744 with header and pad.
static void AVI_FlushAudio() {
    if (!avi.soundFill)
        return;
    static const uint8_t pad = 0;
    const int fill = avi.soundFill;
    const int padded = fill + (fill & 1);
    AVI_WriteChunkHeader(avi.file, "01wb", (uint32_t)fill);
    AVI_Write(avi.file, avi.soundBuffer, fill);
    if (fill & 1)
        AVI_Write(avi.file, &pad, 1);
    avi.audioChunks++;
    if (!avi.pipe) {
        avi.audioBytes += (uint32_t)fill;
        AVI_WriteIndexEntry("01wb", 0, (uint32_t)fill);
        avi.fileSize += (uint32_t)padded + 8;
        avi.moviSize += (uint32_t)padded + 8;
    }
    avi.soundFill = 0;
}

// Copies the index after the chunks and rewrites the header with the final counts.
static int AVI_FinishFile() {
    uint8_t size[4];
    AVI_Put32(size, 16 * avi.indexCount);
    if (FS_Seek(avi.indexFile, 4, FS_SEEK_START) != 0)
        AVI_Fail();
    AVI_Write(avi.indexFile, size, 4);
    // Closed before it is opened for reading, so that entries still buffered reach the file.
    FS_CloseHandle(avi.indexFile);
    avi.indexFile = 0;
    char indexName[MAX_OSPATH];
    Com_sprintf(indexName, sizeof(indexName), "%s.index.dat", avi.fileName);
    fsHandle_t index = 0;
    FS_Home_FOpenFileRead(indexName, &index);
    if (!index) {
        FS_CloseHandle(avi.file);
        avi.file = 0;
        return 0;
    }
    uint8_t block[2048];
    int n;
    while ((n = FS_Read(block, sizeof(block), index)) > 0) {
        if (FS_Write(block, n, avi.file) != n) {
            // Closed here because AVI_Fail does not return, and AVI_Salvage removes this index
            // file.
            FS_CloseHandle(index);
            AVI_Fail();
        }
        avi.fileSize += (uint32_t)n;
    }
    FS_CloseHandle(index);
    FS_HomeRemove(indexName);
    if (FS_Seek(avi.file, 0, FS_SEEK_START) != 0)
        AVI_Fail();
    aviHeader_t h;
    AVI_BuildHeader(h);
    AVI_Put32(h.bytes + 4, avi.fileSize - 8);
    AVI_Put32(h.bytes + avi.headerLength + 4, avi.moviSize);
    AVI_Write(avi.file, h.bytes, avi.headerLength + 8);
    FS_CloseHandle(avi.file);
    avi.file = 0;
    Com_DevPrint("Wrote %d:%d frames to %s\n", (int)avi.videoFrames, (int)avi.audioChunks, avi.fileName);
    return 1;
}

int AVI_Close(int reopen) {
    if (!avi.capturing)
        return 0;
    // Comes first, while the file is open, so that the index and the final counts include this
    // last chunk.
    AVI_FlushAudio();
    if (!reopen) {
        AVI_FreeBuffer(&avi.captureBuffer);
        AVI_FreeBuffer(&avi.encodeBuffer);
    }
    if (avi.pipe) {
        Com_Print("Wrote %d:%d frames to pipe:%s\n", (int)avi.videoFrames, (int)avi.audioChunks, avi.fileName);
        FS_CloseHandle(avi.file);
        avi.file = 0;
        avi.capturing = 0;
        avi.pipe = 0;
        return 1;
    }
    avi.capturing = 0;
    return AVI_FinishFile();
}

// Bytes the finished file will hold: the chunks so far, the index with its
// header, and what the sound buffer will add when it is written.
static uint64_t AVI_FinalSize(uint64_t soundBytes) {
    // One frame of 1000 bytes without sound makes fileSize 224 + 1008 = 1232; the "idx1" header
    // and one entry bring it to 1256.
    uint64_t size = (uint64_t)avi.fileSize + 8 + 16 * (uint64_t)avi.indexCount;
    if (soundBytes)
        size += soundBytes + (soundBytes & 1) + 8 + 16;
    return size;
}

// Before a chunk of `chunkBytes` (header and pad included) and the sound
// buffer grown by `moreSound`: when the file would pass what its 32-bit
// sizes can hold, it is finished and the capture goes on in the next part.
static void AVI_SplitIfFull(uint64_t chunkBytes, uint64_t moreSound) {
    if (avi.pipe)
        return;
    // Reads avi at each call, so the second call measures the new part. The 16 bytes are the
    // chunk's index entry: a frame of 1001 bytes arrives as 1010 and counts as 1026.
    auto fits = [&] {
        const uint64_t chunk = chunkBytes ? chunkBytes + 16 : 0;
        return AVI_FinalSize((uint64_t)avi.soundFill + moreSound) + chunk <= UINT32_MAX;
    };
    if (fits())
        return;
    // Writes the held sound into the old part. AVI_Open then clears avi, which is why the base
    // name and part number are kept outside it.
    AVI_Close(1);
    aviPartNumber++;
    char name[MAX_OSPATH];
    Com_sprintf(name, sizeof(name), "%s-%02d.avi", aviBaseName, aviPartNumber);
    if (!AVI_Open(name, 0, 1)) {
        Com_Print("^3WARNING: video capture stopped: could not open %s\n", name);
        return;
    }
    // If even an empty part cannot take the data, another split would not help, so the capture
    // ends.
    if (!fits()) {
        Com_Print("^3WARNING: video capture stopped: a frame does not fit an AVI file\n");
        AVI_Close(0);
    }
}

// -- frames and sound ------------------------------------------------------------------

void CL_RequestVideoFrame() {
    // The buffers stay owned here. A split at the same size keeps them, so the renderer's pointers
    // remain valid across it.
    if (avi.capturing && re.grabVideoFrame)
        re.grabVideoFrame(avi.width, avi.height, avi.captureBuffer, avi.encodeBuffer, avi.motionJpeg);
}

void CL_CaptureVideoFrame(const uint8_t *data, int length) {
    // A length of 0 is accepted and counted as a frame. The upper limit keeps the pad from
    // overflowing an int.
    if (!avi.capturing || !data || length < 0 || length > INT_MAX - 16)
        return;
    const int padded = length + (length & 1);
    // Must precede the chunk header: it may put another file into avi.file or end the capture,
    // hence the second test of capturing.
    AVI_SplitIfFull((uint64_t)padded + 8, 0);
    if (!avi.capturing)
        return;
    static const uint8_t pad = 0;
    AVI_WriteChunkHeader(avi.file, "00dc", (uint32_t)length);
    AVI_Write(avi.file, data, length);
    if (length & 1)
        AVI_Write(avi.file, &pad, 1);
    if (!avi.pipe) {
        AVI_WriteIndexEntry("00dc", 16, (uint32_t)length);
        avi.fileSize += (uint32_t)padded + 8;
        avi.moviSize += (uint32_t)padded + 8;
    }
    avi.videoFrames++;
    avi.maxRecordSize = std::max(avi.maxRecordSize, length);
}

void CL_CaptureAudio(const uint8_t *data, int length) {
    if (!avi.capturing || !avi.audio || !data || length <= 0)
        return;
    // Room is reckoned when the sound is taken in, not when it is written, so that the flush at a
    // close is already allowed for.
    AVI_SplitIfFull(0, (uint64_t)length);
    if (!avi.capturing)
        return;
    // A frame's sound may pass the buffer's size at low frame rates: write
    // what is held before it would overflow.
    if (avi.soundFill >= avi.audioBytesPerFrame || avi.soundFill + length > AVI_SOUND_BUFFER)
        AVI_FlushAudio();
    // True only for a single piece above 44100 bytes, as the buffer has just been emptied. With
    // 8-byte sample frames it is cut to 44096, since a broken sample frame would shift the
    // channels of what follows.
    if (avi.soundFill + length > AVI_SOUND_BUFFER) {
        Com_Print("^3WARNING: Audio capture buffer overflow -- truncating\n");
        length = AVI_SOUND_BUFFER - avi.soundFill;
        length -= length % std::max(avi.audioBlockAlign, 1); // whole sample frames only
    }
    memcpy(avi.soundBuffer + avi.soundFill, data, (size_t)length);
    avi.soundFill += length;
}

// -- the commands' side ------------------------------------------------------------------

void CL_OpenVideoCapture(const char *baseName, const char *extension, bool pipe) {
    // A name over 63 characters is cut, and the first file and the numbered parts share the cut
    // name.
    V_strncpyz(aviBaseName, baseName, sizeof(aviBaseName));
    aviPartNumber = 0;
    char fileName[MAX_OSPATH];
    Com_sprintf(fileName, sizeof(fileName), "%s.%s", aviBaseName, extension);
    AVI_Open(fileName, pipe ? 1 : 0, 0);
}

void CL_CloseVideoCapture() { AVI_Close(0); }

// The screen drawn once more, then the file is closed.
void CL_FinishVideoCapture() {
    // Without a capture there is no reason to draw the screen again.
    if (!avi.capturing)
        return;
    CL_CountFrame();
    SCR_UpdateScreen();
    AVI_Close(0);
}
