// The WAV (RIFF PCM) codec: chunk walk, header, whole-file load and stream.
#include "sound/snd_local.h"

#include <cstring>

// Reads PCM sound from WAV files, whole or as a stream. Both ways share one header parser, which
// walks the chunks forward, fills in the format and leaves the file at the first byte of sound, so
// the reads that follow need no seek. The samples are passed on as they are stored, with no
// decoding step.
soundCodec_t wavCodec = {"wav", S_WavLoadWhole, S_WavStreamOpen, S_WavStreamRead, S_WavStreamClose, nullptr};

// Sign-extends, so bytes FF FF give -1; callers that want an unsigned field mask it with 0xffff
// and get 65535.
static int S_WavLittleShort(const uint8_t *p) { return (int16_t)(p[0] | p[1] << 8); }
static int S_WavLittleLong(const uint8_t *p) {
    // The casts keep a top byte of 128 or more from overflowing a signed shift. Such a value comes
    // out negative, which S_WavSeekChunk rejects as a length.
    return (int)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

// The chunk's length with the file at its data, or -1.
static int S_WavSeekChunk(fsHandle_t file, const char *name) {
    // Searches only forward from the current place, so "fmt " must come before "data". Every pass
    // consumes a header of 8 bytes, and a short read at the end of the file ends the search.
    for (;;) {
        uint8_t header[8];
        if (FS_Read(header, 8, file) < 8)
            return -1;
        int length = S_WavLittleLong(header + 4);
        if (length < 0) {
            Com_Print("^3WARNING: Negative chunk length\n");
            return -1;
        }
        if (!memcmp(header, name, 4))
            return length;
        // Chunk data is padded to an even length.
        if (FS_Seek(file, (long)length + (length & 1), FS_SEEK_CURRENT) != 0)
            return -1;
    }
}

// fileLength bounds the data chunk to what the file really holds.
static bool S_WavParseHeader(const char *name, fsHandle_t file, int fileLength, soundFileInfo_t *info) {
    uint8_t riff[12];
    if (FS_Read(riff, 12, file) < 12) {
        Com_Print("^1ERROR: Couldn't find \"fmt\" chunk\n");
        return false;
    }
    int fmtLength = S_WavSeekChunk(file, "fmt ");
    if (fmtLength < 0) {
        Com_Print("^1ERROR: Couldn't find \"fmt\" chunk\n");
        return false;
    }
    // format tag, channels, rate, byte rate, block align, bits
    uint8_t fmt[16];
    if (FS_Read(fmt, 16, file) < 16) {
        Com_Print("^1ERROR: Couldn't find \"fmt\" chunk\n");
        return false;
    }
    int channels = S_WavLittleShort(fmt + 2) & 0xffff;
    int rate = S_WavLittleLong(fmt + 4);
    int bits = S_WavLittleShort(fmt + 14) & 0xffff;
    // Fewer than 8 bits would make the width 0, and the sample count below divides by it.
    if (bits < 8) {
        Com_Print("^1ERROR: Less than 8 bit sound is not supported\n");
        return false;
    }
    memset(info, 0, sizeof(*info));
    info->rate = rate;
    info->width = bits / 8;
    info->channels = channels;
    if (!S_CodecCheckFormat(name, info))
        return false;
    // Skips what a longer format chunk holds past the 16 bytes read, plus its pad byte: length 18
    // skips 2, length 17 skips 1 + 1. Otherwise the next chunk header would be read from the wrong
    // place.
    if (fmtLength > 16 && FS_Seek(file, (long)(fmtLength - 16) + (fmtLength & 1), FS_SEEK_CURRENT) != 0) {
        Com_Print("^1ERROR: Couldn't find \"data\" chunk\n");
        return false;
    }
    int size = S_WavSeekChunk(file, "data");
    if (size < 0) {
        Com_Print("^1ERROR: Couldn't find \"data\" chunk\n");
        return false;
    }
    // The file now stands at the sound data, so this is what can still be read. A chunk claiming
    // 100000 bytes with 60000 left is cut to 60000, or 15000 frames of 16-bit stereo.
    int left = fileLength - FS_GetPosition(file);
    if (left < 0)
        left = 0;
    if (size > left)
        size = left;
    info->size = size;
    info->samples = size / info->width / info->channels;
    return true;
}

void *S_WavLoadWhole(const char *name, soundFileInfo_t *info) {
    fsHandle_t file = 0;
    int length = FS_FOpenFileRead(name, &file, true);
    if (!file)
        return nullptr;
    if (!S_WavParseHeader(name, file, length, info)) {
        Com_Print("^1ERROR: Incorrect/unsupported format in \"%s\"\n", name);
        FS_CloseHandle(file);
        return nullptr;
    }
    if (!S_TempMemoryFits(info->size)) {
        Com_Print("^1ERROR: Out of memory reading \"%s\"\n", name);
        FS_CloseHandle(file);
        return nullptr;
    }
    uint8_t *data = (uint8_t *)Hunk_AllocateTempMemory(info->size);
    int got = FS_Read(data, info->size, file);
    // info->size is not lowered after a short read, so the part that did not arrive is zeroed
    // instead of left as stale memory. A negative result counts as no bytes.
    if (got < info->size)
        memset(data + (got > 0 ? got : 0), 0, (size_t)(info->size - (got > 0 ? got : 0)));
    FS_CloseHandle(file);
    return data;
}

soundStream_t *S_WavStreamOpen(const char *name) {
    soundStream_t *stream = S_CodecOpenFileStream(name, &wavCodec);
    if (!stream)
        return nullptr;
    // Parsing straight into stream->info sets the size that S_WavStreamRead uses as its limit.
    if (!S_WavParseHeader(name, stream->file, stream->length, &stream->info)) {
        S_CodecCloseFileStream(stream);
        return nullptr;
    }
    return stream;
}

int S_WavStreamRead(soundStream_t *stream, int bytes, void *buffer) {
    // Position counts bytes of sound handed out, not the place in the file, so reading stops at
    // the end of the data chunk and later chunks are not played as sound.
    int remaining = stream->info.size - stream->position;
    if (remaining <= 0 || bytes <= 0)
        return 0;
    if (bytes > remaining)
        bytes = remaining;
    int got = FS_Read(buffer, bytes, stream->file);
    if (got <= 0)
        return 0;
    // Moves by what arrived, so after a short read the next call goes on from the right byte.
    stream->position += got;
    return got;
}

// There is no decoder to free here, unlike the Ogg codec.
void S_WavStreamClose(soundStream_t *stream) { S_CodecCloseFileStream(stream); }
