// The sound system's own records and internals: codecs, sound memory, the
// registry, channels and loops. Only src/sound/ (and its tests) include it.
#pragma once

#include "common/common.h"
#include "filesystem/fs_public.h"
#include "platform/sys_public.h"
#include "sound/snd_public.h"

#include <cstddef>

constexpr int SND_SFX_MAX = 4096;
constexpr int SND_CHANNELS = 96;
constexpr int SND_LOOP_SLOTS = 1024; // one loop record per entity number
constexpr int SND_HASH_BUCKETS = 128;
constexpr int SND_NAME_MAX = 64; // names of at most 63 characters
constexpr int SND_CHUNK_VALUES = 1024;
constexpr int SND_CHUNK_BYTES = 2064; // what one chunk counts for in the pool
constexpr int SND_MAX_RATE = 192000;  // file rates outside 1..this are refused
constexpr int SND_LISTENER_ENTITY_LIMIT = 16; // concurrent instances of one sound
constexpr int SND_ENTITY_LIMIT = 8;
constexpr int SND_UNCHECKED_ENTITY = 1022; // starts on it skip the once-per-step test
constexpr int SND_UNSTEALABLE_CHANNEL = 7;
constexpr int SND_START_AT_NEXT_MIX = 0x7FFFFFFF;

// -- codecs ---------------------------------------------------------------------
// A decoded sound's format. Both codecs give data offset 0.
struct soundFileInfo_t {
    int rate;       // frames per second, 1..SND_MAX_RATE
    int width;      // bytes per sample, 1 or 2
    int channels;   // 1 or 2
    int samples;    // frames
    int size;       // bytes of PCM data
    int dataOffset; // of the PCM data in the returned block
};
static_assert(sizeof(soundFileInfo_t) == 24 && offsetof(soundFileInfo_t, dataOffset) == 20);

struct soundCodec_t;

// One open stream, a zeroed zone block.
struct soundStream_t {
    soundCodec_t *codec;
    fsHandle_t file;
    soundFileInfo_t info;
    int length;    // file length in bytes
    int position;  // bytes consumed (WAV: of the sample data; Ogg: of the file)
    void *decoder; // OggVorbis_File, Ogg only
};

struct soundCodec_t {
    const char *extension; // without the dot
    void *(*loadWhole)(const char *name, soundFileInfo_t *info); // temporary hunk memory or null
    soundStream_t *(*openStream)(const char *name);
    int (*readStream)(soundStream_t *stream, int bytes, void *buffer);
    void (*closeStream)(soundStream_t *stream);
    soundCodec_t *next;
};

extern soundCodec_t wavCodec;
extern soundCodec_t oggVorbisCodec;

void S_CodecListBuild();
void S_CodecListClear();
// Whole-file decode; free the data with Hunk_FreeTempMemory.
void *S_CodecLoadWhole(const char *name, soundFileInfo_t *info);
soundStream_t *S_CodecOpenByName(const char *name);
int S_StreamRead(soundStream_t *stream, int bytes, void *buffer);
void S_StreamClose(soundStream_t *stream);
soundStream_t *S_CodecOpenFileStream(const char *name, soundCodec_t *codec);
void S_CodecCloseFileStream(soundStream_t *stream);
// The format limits both codecs hold a file to; false with the reason printed.
bool S_CodecCheckFormat(const char *name, const soundFileInfo_t *info);
// Whether temporary hunk memory of this size can be had (the allocator would
// raise an error instead of failing).
bool S_TempMemoryFits(int size);

void *S_WavLoadWhole(const char *name, soundFileInfo_t *info);
soundStream_t *S_WavStreamOpen(const char *name);
int S_WavStreamRead(soundStream_t *stream, int bytes, void *buffer);
void S_WavStreamClose(soundStream_t *stream);

// vorbisfile's read, seek, close and tell over a stream's file.
size_t S_OggFileRead(void *buffer, size_t size, size_t count, void *stream);
int S_OggFileSeek(void *stream, int64_t offset, int whence);
int S_OggFileClose(void *stream);
long S_OggFileTell(void *stream);
void *S_OggLoad(const char *name, soundFileInfo_t *info);
soundStream_t *S_OggOpenStream(const char *name);
int S_OggReadStream(soundStream_t *stream, int bytes, void *buffer);
void S_OggCloseStream(soundStream_t *stream);

// -- sound memory ---------------------------------------------------------------------
// One pool element: 1024 interleaved 16-bit values (left, right for stereo).
struct soundChunk_t {
    short data[SND_CHUNK_VALUES];
    soundChunk_t *next; // next chunk of the same sound; the free-list link while free
    char pad[SND_CHUNK_BYTES - SND_CHUNK_VALUES * 2 - sizeof(void *)];
};
static_assert(sizeof(soundChunk_t) == SND_CHUNK_BYTES);

struct soundMemory_t {
    soundChunk_t *pool;    // one heap block, kept across restarts of the same size
    int chunkCount;        // -1 before the first start
    soundChunk_t *freeList;
    int64_t freeBytes;     // moves in steps of SND_CHUNK_BYTES; a big pool at 48 kHz passes int
    int64_t usedBytes;
};
extern soundMemory_t sndMem;

struct sfx_t;
void SndMem_Startup();
void SndMem_Shutdown();
// Null only when eviction has nothing left to free (a sound larger than the pool).
soundChunk_t *SndMem_TakeChunk();
void SndMem_ReleaseChunk(soundChunk_t *chunk);
void S_ReleaseChunkList(soundChunk_t *c);
// False when no sound but the default one could be freed.
bool S_FreeOldestSound();
int S_LoadSoundData(sfx_t *sfx);
void SndMem_PrintUsage();
// Output frames of a sound of this many frames resampled from rate to speed.
int S_ResampledFrames(int samples, int rate, int speed);

// -- registry, channels, loops -------------------------------------------------------
struct sfx_t {
    soundChunk_t *chunkList; // null while not loaded
    int isDefault;           // loading failed: registered, silent, handle 0 on registration
    int loaded;              // a load was tried; 0 after eviction
    int lengthFrames;        // in output frames, after resampling
    int channelCount;
    char name[SND_NAME_MAX];
    int lastUse;             // sound clock of the last start or merge
    sfx_t *nextInBucket;
    int owners;              // 1 << soundOwner_t of each that registered it since its module started
};

struct soundChannel_t {
    int takenTime;       // sound clock when taken
    int firstFrameTime;  // painted time of the first frame; SND_START_AT_NEXT_MIX: at the next mix
    int entityNumber;
    int entityChannel;
    int leftVolume;      // 0..255
    int rightVolume;
    int masterVolume;    // 127 for every started sound
    float dopplerFactor; // resampling factor of a doppler loop channel
    float3_t origin;
    int fixedOrigin;     // started with an origin; else follows its entity
    sfx_t *sfx;          // null while free
    int doppler;
    soundChannel_t *nextFree; // the free list's link while free
};

struct loopingSound_t {
    float3_t origin; // also the entity's origin for sounds started without one
    float3_t velocity;
    sfx_t *sfx;
    int mergeFrame; // merge pass that consumed this loop
    int active;
    int kill;       // per-frame loop, cleared by the next clear
    int doppler;
    float dopplerFactor;
};

struct soundListener_t {
    int entityNumber;
    float3_t origin;
    axis3_t axis; // forward, left, up
};

// What the interface, the mixer and the bookkeeping share.
struct soundState_t {
    // -- set by the interface --
    int started; // output open, operations table filled
    int muted;   // until the next registration
    // -- the mixer's clocks, in output frames --
    int soundTime;
    int paintedTime;
    // -- registry --
    sfx_t sfx[SND_SFX_MAX];
    int sfxCount;
    sfx_t *hash[SND_HASH_BUCKETS];
    int ownedSounds[SND_OWNER_COUNT]; // records each owner holds, against its budget
    int ownerRefusalSaid;             // 1 << owner: its budget was hit and said so in its module life
    int fullSaid;                     // the table was full and said so
    // -- channels --
    soundChannel_t channels[SND_CHANNELS];
    soundChannel_t *freeChannels;
    soundChannel_t loopChannels[SND_CHANNELS];
    int loopChannelCount;
    loopingSound_t loops[SND_LOOP_SLOTS];
    int mergeFrame;
    soundListener_t listener;
};
extern soundState_t snd;

// Raw ring end, owned by the music and raw streams; the channel reset sets it to 0.
extern int s_rawEnd;

int S_HashName(const char *name);
int S_FindName(const char *name);
// S_FindName on behalf of an owner: a new record counts against the owner's budget.
int S_FindNameFor(const char *name, int owner);
// Registrations a module may hold at once (all of the table for the engine).
int S_SoundBudget(int owner);
void S_StartRegistration();
void S_StartSound(const float3_t origin, int entityNumber, int entityChannel, int handle);
void S_StartLocalSound(int handle, int entityChannel);
void S_StartSoundOnChannel(const float3_t origin, int entityNumber, int entityChannel, int handle);
void S_AddLoopingSound(int entityNumber, const float3_t origin, const float3_t velocity, int handle);
void S_AddRealLoopingSound(int entityNumber, const float3_t origin, const float3_t velocity, int handle);
void S_StopEntityLoop(int entityNumber);
void S_ClearLoops(int killAll);
void S_UpdateEntityPosition(int entityNumber, const float3_t origin);
void S_SetListener(int entityNumber, const float3_t origin, const axis3_t axis);
void S_MergeLoops();
void S_ResetChannels();
void S_SpatialVolumes(const float3_t origin, int master, int *left, int *right);
// The mixer frees a finished channel with this.
void S_ReleaseChannel(soundChannel_t *ch);
// Forgets every registered sound (output close).
void S_ForgetSounds();

// -- interface -----------------------------------------------------------------------
struct soundCvars_t {
    cvarEntry_t *volume, *musicVolume, *doppler, *muteWhenUnfocused, *muteWhenMinimized, *initSound;
    cvarEntry_t *khz, *mixAhead, *mixOffset, *show, *testSound, *device;
};
extern soundCvars_t sndCvars;

void S_StopAllChannels();
void S_StopAndMute();
void S_ClearOutput();
void S_PrintInfo();
void S_PrintList();

// -- mixer -------------------------------------------------------------------------------
constexpr int SND_PAINT_FRAMES = 4096;
constexpr int SND_RAW_FRAMES = 16384;
constexpr int SND_MIRROR_STATIC_BYTES = 65536;

struct mixPair_t {
    int left, right;
};
static_assert(sizeof(mixPair_t) == 8);

struct soundMixer_t {
    int ringPasses;
    int lastPosition;   // samples
    int lastMixedClock; // -1: nothing mixed yet
    int lastMixTime;    // msec of Com_EventTime
    int mixVolume;      // s_volume * 255, taken per paint
    int outputMuted;    // the last pass went to the mirror buffer
    unsigned char *mirror;
    int mirrorIsStatic;
    float captureCarry; // fraction of an output frame carried between video frames
    int captureEnd;     // painted-time frame up to which this mix goes to the capture
    int captureClocked; // the last mix ran on the capture's clock
    mixPair_t paint[SND_PAINT_FRAMES];
    mixPair_t raw[SND_RAW_FRAMES];
};
extern soundMixer_t sndMix;

// Resets the mixer's clocks and provides the mirror buffer for the opened ring.
void S_MixerOpen();
void S_MixerClose();
void S_MixFrame(int msec);
void S_PaintAndTransfer(int end);
void S_Paint16(const soundChannel_t *ch, const sfx_t *sfx, int frameOffset, int count, int bufferOffset);
void S_TransferStereo16(unsigned char *target, const mixPair_t *paint, int endTime);
// Values >> 8 saturated to 16 bits; the vector routine and its portable twin agree.
void S_ClipSamples16(const int *in, short *out, int count);
void S_ClipSamples16MMX(const int *in, short *out, int count);

// -- music and raw streams ------------------------------------------------------------------
void S_StartBackgroundTrack(const char *intro, const char *loop);
void S_CloseMusicStream();
void S_OpenMusicStream(const char *name);
void S_RefillMusic();
void S_RawSamples(int frames, int rate, int width, int channels, const unsigned char *data, float volume);
void S_RawSamplesChecked(int frames, int rate, int width, int channels, const unsigned char *data, float volume);
// The loop file of the open stream, for the sound info; null without music.
const char *S_MusicLoopName();
