// Sound memory: one pool of fixed chunks, eviction of the least recently
// used sound, and the loader that resamples a decoded file into chunks.
#include "sound/snd_local.h"

#include <cstdlib>
#include <cstring>

// Keeps decoded sounds as linked lists of equal chunks cut from one block. S_LoadSoundData decodes
// a file, works out its length at the device rate and has S_ResampleInto copy it into chunks from
// SndMem_TakeChunk, which evicts other sounds through S_FreeOldestSound when the free list is
// empty. SndMem_Startup must run first, once dma.speed is known, since the speed sets the pool's
// size. A chunk belongs either to the free list or to one sound, and the byte counters move with
// it.
soundMemory_t sndMem = {nullptr, -1, nullptr, 0, 0};

// -- the pool -----------------------------------------------------------------------------

void SndMem_Startup() {
    cvarEntry_t *megs = Cvar_Get("com_soundMegs", "8", CVAR_ARCHIVE | CVAR_ON_RESTART);
    Cvar_SetRange(megs, "1", "512", CVAR_CHECK_INTEGER);
    Cvar_SetHelp(megs, "Amount of memory (RAM) assigned to the sound buffer (in MB).");

    // The division comes before the factor 128, so the count is a multiple of 128. For 8 MB at
    // 22050 it is 128 * 96 = 12288 chunks, and at 44100 twice that. A speed of 0 gives no chunks
    // at all.
    int count = (int)(128 * (((int64_t)megs->integer * dma.speed * 12) / 22050));
    if (count < 0)
        count = 0;
    // A pool of the right size is kept over a restart. chunkCount stays -1 while there is no pool
    // and takes the new count only after the allocation has succeeded.
    if (count != sndMem.chunkCount || !sndMem.pool) {
        free(sndMem.pool);
        sndMem.pool = nullptr;
        sndMem.chunkCount = -1;
        if (count > 0) {
            sndMem.pool = (soundChunk_t *)malloc((size_t)count * sizeof(soundChunk_t));
            if (!sndMem.pool)
                Com_RaiseError(ERROR_FATAL, "Error allocating %lld bytes for sound buffer",
                               (long long)count * SND_CHUNK_BYTES);
        }
        sndMem.chunkCount = count;
    }
    if (sndMem.pool)
        memset(sndMem.pool, 0, (size_t)count * sizeof(soundChunk_t));

    sndMem.freeBytes = (int64_t)count * SND_CHUNK_BYTES;
    sndMem.usedBytes = 0;
    sndMem.freeList = nullptr;
    // The whole free list is rebuilt, so no sound may still hold chunks at this point, or they
    // would be handed out a second time. Each chunk is pushed in front, so the last one of the
    // block is taken first.
    for (int i = 0; i < count; i++) {
        sndMem.pool[i].next = sndMem.freeList;
        sndMem.freeList = &sndMem.pool[i];
    }
    Com_Print("Sound memory manager started\n");
}

void SndMem_Shutdown() {
    free(sndMem.pool);
    sndMem.pool = nullptr;
    sndMem.chunkCount = -1;
    sndMem.freeList = nullptr;
    sndMem.freeBytes = sndMem.usedBytes = 0;
}

soundChunk_t *SndMem_TakeChunk() {
    // Repeats because an evicted sound may have had no chunks, such as one of zero length. Each
    // eviction clears a loaded flag, so the loop ends at the latest when nothing is left to evict,
    // and the caller gets null.
    while (!sndMem.freeList)
        if (!S_FreeOldestSound())
            return nullptr;
    soundChunk_t *c = sndMem.freeList;
    sndMem.freeList = c->next;
    sndMem.freeBytes -= SND_CHUNK_BYTES;
    sndMem.usedBytes += SND_CHUNK_BYTES;
    // Cutting the link makes this chunk the end of the list it joins. Its old sample data stays in
    // place.
    c->next = nullptr;
    return c;
}

void SndMem_ReleaseChunk(soundChunk_t *chunk) {
    chunk->next = sndMem.freeList;
    sndMem.freeList = chunk;
    sndMem.freeBytes += SND_CHUNK_BYTES;
    sndMem.usedBytes -= SND_CHUNK_BYTES;
}

void S_ReleaseChunkList(soundChunk_t *c) {
    while (c) {
        // SndMem_ReleaseChunk overwrites the link, so it has to be read first.
        soundChunk_t *next = c->next;
        SndMem_ReleaseChunk(c);
        c = next;
    }
}

bool S_FreeOldestSound() {
    sfx_t *oldest = nullptr;
    for (int i = 1; i < snd.sfxCount; i++) {
        sfx_t *s = &snd.sfx[i];
        // With soundTime at 1000, a sound stamped 1001 can go and one stamped 1002 is kept. Among
        // equal stamps the lowest index goes.
        if (!s->loaded || s->lastUse >= snd.soundTime + 2)
            continue;
        if (!oldest || s->lastUse < oldest->lastUse)
            oldest = s;
    }
    if (!oldest) {
        // The default sound is the last resort; nothing at all when it is
        // not in memory either (say, a sound larger than the pool).
        if (snd.sfxCount < 1 || !snd.sfx[0].loaded)
            return false;
        oldest = &snd.sfx[0];
    }
    Com_DevPrint("S_FreeOldestSound: freeing sound %s\n", oldest->name);
    S_ReleaseChunkList(oldest->chunkList);
    // Playing channels are not consulted. One that still points at this sound falls silent,
    // because S_Paintable rejects a null chunkList.
    oldest->chunkList = nullptr;
    oldest->loaded = 0;
    return true;
}

void SndMem_PrintUsage() {
    Com_Print("%lld bytes free sound buffer memory, %lld total used\n", (long long)sndMem.freeBytes,
              (long long)sndMem.usedBytes);
}

// -- loading ------------------------------------------------------------------------------

int S_ResampledFrames(int samples, int rate, int speed) {
    // 22050 frames at 22050 Hz give a step of 0.5 on a 44100 Hz device and so 44100 frames. The
    // result is capped because converting a double beyond the int range is undefined.
    float step = (float)rate / (float)speed;
    double frames = (double)samples / step;
    return frames > (double)INT32_MAX ? INT32_MAX : (int)frames;
}

// Writes outFrames resampled frames into chunks taken from the pool, the
// first into *first; false when the pool ran dry (the chunks taken so far
// stay in the list for the caller to release).
// 24.8 fixed point, stepping by frames: a step in interleaved values could
// land on a right sample and swap the sides.
template <int width, int channels>
static bool S_ResampleInto(const uint8_t *pcm, int samples, int outFrames, float step, soundChunk_t **first) {
    static_assert(SND_CHUNK_VALUES % channels == 0, "frames never straddle chunks");
    // From 44100 to 22050 Hz this is 512 and picks frames 0, 2, 4; from 11025 Hz it is 128 and
    // takes each frame twice. Nothing is interpolated.
    const int64_t fracStep = (int64_t)(step * 256.0f);
    soundChunk_t *chunk = nullptr;
    // Starting with a full slot makes the first frame take a chunk, while zero frames take none
    // and leave *first as it was.
    int slot = SND_CHUNK_VALUES;
    int64_t position = 0;
    for (int i = 0; i < outFrames; i++) {
        int64_t source = position >> 8;
        position += fracStep;
        if (source >= samples)
            source = samples - 1;
        const uint8_t *frame = pcm + source * channels * width;
        if (slot == SND_CHUNK_VALUES) {
            soundChunk_t *next = SndMem_TakeChunk();
            if (!next)
                return false;
            if (chunk)
                chunk->next = next;
            else
                *first = next;
            chunk = next;
            slot = 0;
        }
        for (int j = 0; j < channels; j++) {
            // 16-bit bytes are joined low first, which needs no alignment of the source. 8-bit
            // input is unsigned around 128, so 0 becomes -32768, 128 becomes 0 and 255 becomes
            // 32512.
            if constexpr (width == 2)
                chunk->data[slot++] = (short)(int16_t)(frame[j * 2] | frame[j * 2 + 1] << 8);
            else
                chunk->data[slot++] = (short)((frame[j] - 128) * 256);
        }
    }
    return true;
}

int S_LoadSoundData(sfx_t *sfx) {
    if (dma.speed < 1)
        return 0;
    soundFileInfo_t info;
    uint8_t *data = (uint8_t *)S_CodecLoadWhole(sfx->name, &info);
    if (!data)
        return 0;
    if (info.width == 1)
        Com_DevPrint("^3WARNING: %s is a 8 bit audio file\n", sfx->name);
    if (info.rate != 22050)
        Com_DevPrint("^3WARNING: %s is not a 22kHz audio file\n", sfx->name);
    sfx->lastUse = snd.soundTime + 1;

    const int channels = info.channels;
    const uint8_t *pcm = data + info.dataOffset;
    const float step = (float)info.rate / (float)dma.speed;
    const int outFrames = S_ResampledFrames(info.samples, info.rate, dma.speed);
    const int64_t values = (int64_t)outFrames * channels;
    // Rounds up to whole chunks and refuses a sound bigger than the entire pool before taking any.
    // Otherwise the copy would evict the other sounds one by one and still fail.
    if ((values + SND_CHUNK_VALUES - 1) / SND_CHUNK_VALUES > sndMem.chunkCount) {
        Com_Print("^3WARNING: %s needs more sound memory than the pool holds (%lld bytes)\n", sfx->name,
                  (long long)((values + SND_CHUNK_VALUES - 1) / SND_CHUNK_VALUES) * SND_CHUNK_BYTES);
        Hunk_FreeTempMemory(data);
        return 0;
    }

    // The new chunks hang from this local until the copy is complete, so an eviction triggered by
    // the copy cannot release them.
    soundChunk_t *first = nullptr;
    bool stored = info.width == 2 ? channels == 2 ? S_ResampleInto<2, 2>(pcm, info.samples, outFrames, step, &first)
                                                  : S_ResampleInto<2, 1>(pcm, info.samples, outFrames, step, &first)
                  : channels == 2 ? S_ResampleInto<1, 2>(pcm, info.samples, outFrames, step, &first)
                                  : S_ResampleInto<1, 1>(pcm, info.samples, outFrames, step, &first);
    if (!stored) {
        Com_Print("^3WARNING: no sound memory left for %s\n", sfx->name);
        S_ReleaseChunkList(first);
        Hunk_FreeTempMemory(data);
        return 0;
    }
    // An earlier list would be overwritten without being released, so the sound must hold no
    // chunks on entry.
    sfx->chunkList = first;
    sfx->lengthFrames = outFrames;
    sfx->channelCount = channels;
    Hunk_FreeTempMemory(data);
    return 1;
}
