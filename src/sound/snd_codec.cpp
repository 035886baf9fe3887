// The codec list: which codec decodes a sound file, the fall-back across
// extensions, and the file streams both codecs read from.
#include "sound/snd_local.h"

#include <cstring>

// Finds a codec for a sound name and hands back either the whole decoded sound or an open stream.
// Both requests go through S_CodecResolve, which tries the codec matching the extension first and
// then the others. A stream carries its codec, so later reads and closes go straight to it without
// the list. The list must be built before any lookup; while it is empty, each lookup fails with a
// warning.
static soundCodec_t *codecList;

// The order decides which codec is tried first for a name without a known extension. Every link is
// set anew, so building twice does no harm.
void S_CodecListBuild() {
    oggVorbisCodec.next = nullptr;
    wavCodec.next = &oggVorbisCodec;
    codecList = &wavCodec;
}

void S_CodecListClear() { codecList = nullptr; }

// The mixer and the loader hold every file to these; a rate of 0 would
// divide by zero and a huge one overflow the resampling step.
bool S_CodecCheckFormat(const char *name, const soundFileInfo_t *info) {
    if (info->channels != 1 && info->channels != 2) {
        Com_Print("^1ERROR: %d channels are not supported in \"%s\"\n", info->channels, name);
        return false;
    }
    if (info->width != 1 && info->width != 2) {
        Com_Print("^1ERROR: %d-byte samples are not supported in \"%s\"\n", info->width, name);
        return false;
    }
    if (info->rate < 1 || info->rate > SND_MAX_RATE) {
        Com_Print("^1ERROR: rate %d is out of range in \"%s\"\n", info->rate, name);
        return false;
    }
    return true;
}

bool S_TempMemoryFits(int size) {
    // The first test bounds the request and the 64-bit sum cannot overflow. Before the hunk is
    // ready only the first test applies.
    if (size < 0 || size > MEM_MAX_REQUEST)
        return false;
    // The temporary block adds its header and rounds up to 8 bytes.
    return !Hunk_Ready() || (int64_t)size + (int64_t)sizeof(hunkTempHeader_t) + 8 <= Hunk_Remaining();
}

// A load when info is given, an open otherwise.
static void *S_CodecTry(soundCodec_t *codec, const char *name, soundFileInfo_t *info) {
    if (info)
        return codec->loadWhole(name, info);
    return codec->openStream(name);
}

static void *S_CodecResolve(const char *name, soundFileInfo_t *info) {
    const char *verb = info ? "load" : "open";
    char localName[SND_NAME_MAX];
    V_strncpyz(localName, name, sizeof(localName));
    const char *ext = Com_ExtensionOf(localName);

    soundCodec_t *tried = nullptr;
    if (*ext) {
        if (!codecList) {
            Com_Print("^3WARNING: Failed to %s sound %s!\n", verb, name);
            return nullptr;
        }
        for (soundCodec_t *c = codecList; c; c = c->next) {
            if (V_strcmpi(ext, c->extension))
                continue;
            if (void *r = S_CodecTry(c, localName, info))
                return r;
            tried = c;
            // Dropped only when a codec knew the extension. With codecs for x and y, a missing
            // "s.x" leads to "s.y", but "s.z" leads to "s.z.x" and "s.z.y".
            Com_DropExtension(localName, localName, sizeof(localName));
            break;
        }
    }

    for (soundCodec_t *c = codecList; c; c = c->next) {
        if (c == tried)
            continue;
        // Holds 63 characters of name, the dot, an extension of up to 7 and the terminator.
        char altName[SND_NAME_MAX + 8];
        Com_sprintf(altName, sizeof(altName), "%s.%s", localName, c->extension);
        if (void *r = S_CodecTry(c, altName, info)) {
            if (tried)
                Com_DevPrint("^3WARNING: %s not present, using %s instead\n", name, altName);
            return r;
        }
    }
    Com_Print("^3WARNING: Failed to %s sound %s!\n", verb, name);
    return nullptr;
}

void *S_CodecLoadWhole(const char *name, soundFileInfo_t *info) { return S_CodecResolve(name, info); }

soundStream_t *S_CodecOpenByName(const char *name) { return (soundStream_t *)S_CodecResolve(name, nullptr); }

// A missing stream reads as 0 bytes, so callers need no test of their own.
int S_StreamRead(soundStream_t *stream, int bytes, void *buffer) {
    if (!stream || !stream->codec)
        return 0;
    return stream->codec->readStream(stream, bytes, buffer);
}

void S_StreamClose(soundStream_t *stream) {
    if (stream && stream->codec)
        stream->codec->closeStream(stream);
}

soundStream_t *S_CodecOpenFileStream(const char *name, soundCodec_t *codec) {
    fsHandle_t file = 0;
    int length = FS_FOpenFileRead(name, &file, true);
    if (!file) {
        Com_DevPrint("Can't read sound file %s\n", name);
        return nullptr;
    }
    // Allocated only after the file has opened, so a failure leaves nothing to free. The block
    // comes zeroed, which starts position at 0 and decoder at null.
    soundStream_t *stream = (soundStream_t *)Z_Malloc(sizeof(soundStream_t));
    stream->codec = codec;
    stream->file = file;
    stream->length = length;
    return stream;
}

// Frees the handle and the record; a decoder held by the stream is not released here, so the codec
// must do that first.
void S_CodecCloseFileStream(soundStream_t *stream) {
    FS_CloseHandle(stream->file);
    Z_Free(stream);
}
