// The Ogg Vorbis codec: vorbisfile decodes, reading through the engine's
// file system by the callbacks below.
#include "sound/snd_local.h"

#include <vorbis/vorbisfile.h>

#include <type_traits>

#include <cerrno>
#include <climits>
#include <cstring>

// Decodes Ogg Vorbis into signed 16-bit samples, either as a stream or as one block of temporary
// memory. Opening a stream allocates the decoder, hands the stream to vorbisfile as its data
// source and fills in the format; reads then pull compressed bytes back through the callbacks. The
// whole-file load is built on the same open, read and close steps. The decoder belongs to the
// stream and is cleared before the file is closed.
soundCodec_t oggVorbisCodec = {"ogg", S_OggLoad, S_OggOpenStream, S_OggReadStream, S_OggCloseStream, nullptr};

// -- callbacks over the file system ---------------------------------------------------------

size_t S_OggFileRead(void *buffer, size_t size, size_t count, void *datasource) {
    // vorbisfile takes a return of 0 with errno set as a read error and 0 with errno clear as the
    // end of the data, so these early exits set it explicitly.
    if (!buffer) {
        errno = EFAULT;
        return 0;
    }
    if (!size || !count) {
        errno = 0;
        return 0;
    }
    soundStream_t *stream = (soundStream_t *)datasource;
    if (!stream) {
        errno = EBADF;
        return 0;
    }
    // vorbisfile asks for small pieces; cap what one call may ask of FS_Read.
    size_t want = size * count;
    // Testing by division catches a product too large for int, even one that wrapped. The cap
    // stays a whole number of items: size 4 gives 2147483644.
    if (count > (size_t)INT_MAX / size)
        want = (size_t)INT_MAX / size * size;
    int got = FS_Read(buffer, (int)want, stream->file);
    if (got <= 0)
        return 0;
    stream->position += got;
    // A partial last item counts as one: 10 bytes of size 4 give 3. With size 1 this is the byte
    // count.
    return (size_t)got / size + ((size_t)got % size ? 1 : 0);
}

int S_OggFileSeek(void *datasource, int64_t offset, int whence) {
    soundStream_t *stream = (soundStream_t *)datasource;
    if (!stream) {
        errno = EBADF;
        return -1;
    }
    int origin;
    switch (whence) {
    case SEEK_SET: origin = FS_SEEK_START; break;
    case SEEK_CUR: origin = FS_SEEK_CURRENT; break;
    case SEEK_END: origin = FS_SEEK_END; break;
    default: errno = EINVAL; return -1;
    }
    int result = FS_Seek(stream->file, (long)offset, origin);
    // A failed seek leaves stream->position as it was.
    if (result != 0)
        return result;
    // Works out the new place from the same origin, so -100 from the end of a 1000-byte file gives
    // 900. The limits below keep it between 0 and the length, which fits the int field.
    int64_t position = whence == SEEK_SET ? offset : whence == SEEK_CUR ? stream->position + offset : stream->length + offset;
    if (position < 0)
        position = 0;
    if (position > stream->length)
        position = stream->length;
    stream->position = (int)position;
    return 0;
}

// The stream owns the file.
int S_OggFileClose(void *) { return 0; }

long S_OggFileTell(void *datasource) {
    soundStream_t *stream = (soundStream_t *)datasource;
    if (!stream) {
        errno = EBADF;
        return -1;
    }
    // Asks the file itself, since S_OggOpenStream sets stream->position back to 0 after the open.
    return FS_GetPosition(stream->file);
}

// S_OggFileSeek takes int64_t where ov_callbacks expects ogg_int64_t; were they different types,
// the function pointer would not match.
static_assert(std::is_same_v<ogg_int64_t, int64_t>);
static const ov_callbacks oggFileCallbacks = {S_OggFileRead, S_OggFileSeek, S_OggFileClose, S_OggFileTell};

// -- codec --------------------------------------------------------------------------------

soundStream_t *S_OggOpenStream(const char *name) {
    soundStream_t *stream = S_CodecOpenFileStream(name, &oggVorbisCodec);
    if (!stream)
        return nullptr;
    OggVorbis_File *vf = (OggVorbis_File *)Z_Malloc(sizeof(OggVorbis_File));
    if (ov_open_callbacks(stream, vf, nullptr, 0, oggFileCallbacks) != 0) {
        // A failed open has cleared the decoder already.
        Z_Free(vf);
        S_CodecCloseFileStream(stream);
        return nullptr;
    }
    // Set only once the open succeeded, so from here on S_OggCloseStream can clean up any failure.
    stream->decoder = vf;

    // A chained file (more than one logical bitstream) may change format midway.
    vorbis_info *vi = nullptr;
    // Stays -1 if the file can't be measured, which fails the check below; the total length needs
    // a seekable file.
    ogg_int64_t frames = -1;
    if (ov_seekable(vf) && ov_streams(vf) == 1)
        vi = ov_info(vf, 0);
    if (vi)
        frames = ov_pcm_total(vf, 0);
    bool ok = vi && frames >= 0;
    if (ok) {
        // A rate beyond int becomes 0 rather than a truncated number that could pass for a real
        // one.
        stream->info.rate = (int)(vi->rate > INT_MAX ? 0 : vi->rate);
        stream->info.width = 2;
        stream->info.channels = vi->channels;
        ok = S_CodecCheckFormat(name, &stream->info);
    }
    // The whole-file load sizes temporary memory from this: keep it in int range.
    if (ok && frames > (ogg_int64_t)MEM_MAX_REQUEST / (stream->info.channels * 2)) {
        Com_Print("^1ERROR: \"%s\" is too long to decode\n", name);
        ok = false;
    }
    if (!ok) {
        S_OggCloseStream(stream);
        return nullptr;
    }
    stream->info.samples = (int)frames;
    // Decoded bytes, not file bytes: 22050 stereo frames give 88200. The length limit above keeps
    // the product in range.
    stream->info.size = stream->info.channels * stream->info.samples * 2;
    stream->info.dataOffset = 0;
    stream->position = 0;
    return stream;
}

int S_OggReadStream(soundStream_t *stream, int bytes, void *buffer) {
    if (!buffer || !stream || !stream->decoder || bytes <= 0)
        return 0;
    OggVorbis_File *vf = (OggVorbis_File *)stream->decoder;
    char *out = (char *)buffer;
    int total = 0;
    while (total < bytes) {
        int bitstream = 0;
        // Asks for little-endian, 2-byte, signed samples. One ov_read may return far less than
        // asked, hence the loop. The end of the file and a decoding error both stop it, and what
        // was decoded before is still returned.
        long got = ov_read(vf, out + total, bytes - total, 0, 2, 1, &bitstream);
        if (got <= 0)
            break;
        total += (int)got;
    }
    return total;
}

void S_OggCloseStream(soundStream_t *stream) {
    if (stream->decoder) {
        // Must come before the file stream is closed, as the decoder hangs from it. The close
        // callback does nothing, so the file is closed once, below.
        ov_clear((OggVorbis_File *)stream->decoder);
        Z_Free(stream->decoder);
        stream->decoder = nullptr;
    }
    S_CodecCloseFileStream(stream);
}

void *S_OggLoad(const char *name, soundFileInfo_t *info) {
    soundStream_t *stream = S_OggOpenStream(name);
    if (!stream)
        return nullptr;
    *info = stream->info;
    // An empty file fails without a message; one too big for temporary memory prints an error.
    if (info->size < 1 || !S_TempMemoryFits(info->size)) {
        if (info->size > 0)
            Com_Print("^1ERROR: Out of memory reading \"%s\"\n", name);
        S_OggCloseStream(stream);
        return nullptr;
    }
    // On success the block passes to the caller, who must free it; if nothing decodes it is freed
    // here.
    void *data = Hunk_AllocateTempMemory(info->size);
    int got = S_OggReadStream(stream, info->size, data);
    S_OggCloseStream(stream);
    if (got <= 0) {
        Hunk_FreeTempMemory(data);
        return nullptr;
    }
    // A damaged file may decode to less than its header claims: only what
    // arrived is sound.
    if (got < info->size) {
        info->size = got;
        // 1000 bytes of stereo make 250 frames.
        info->samples = got / (info->channels * 2);
    }
    return data;
}
