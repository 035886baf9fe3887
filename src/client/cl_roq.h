// RoQ cinematic decoder: a little-endian chunk stream to 32-bit RGBA frames and
// 22050 Hz stereo 16-bit samples. The player owns files, timing and drawing.
#pragma once

#include <cstdint>

//  File:   +0 signature 0x1084 | +2 (4 bytes, unused) | +6 frame rate | chunks...
//  Chunk:  +0 type (16) | +2 size bits 0-15 | +4 size bits 16-23 | +5 unused | +6 argument (16) | data
//          argument byte +6 and byte +7 are also read as signed 8-bit values (low and high)
constexpr int ROQ_FILE_SIGNATURE = 0x1084;
constexpr int ROQ_HEADER_BYTES = 16; // file header and the first chunk header, read at open
constexpr int ROQ_CHUNK_HEADER_BYTES = 8;
constexpr int ROQ_MAX_CHUNK = 65536;
constexpr int ROQ_MAX_SIDE = 512; // the frame buffers hold pictures up to 512 x 512
constexpr int ROQ_DRAW_LIMIT = 256;
constexpr int ROQ_SAMPLE_RATE = 22050;
constexpr int ROQ_SOUND_PRIME_MSEC = 333;

enum roqChunkType_t : int {
    ROQ_CHUNK_INFO = 0x1001,
    ROQ_CHUNK_CODEBOOK = 0x1002,
    ROQ_CHUNK_VQ = 0x1011,
    ROQ_CHUNK_IGNORED = 0x1012,
    ROQ_CHUNK_EMPTY = 0x1013,
    ROQ_CHUNK_AUDIO_MONO = 0x1020,
    ROQ_CHUNK_AUDIO_STEREO = 0x1021,
    ROQ_CHUNK_PACKET = 0x1030,
};

// What decoding reached; the player turns the end of the file into idle, a
// restart or finished by its own flags.
enum roqStatus_t : int {
    ROQ_STATUS_PLAYING = 0,
    ROQ_STATUS_END_OF_FILE = 1, // every chunk was handled
    ROQ_STATUS_FINISHED = 2,    // a damaged or unknown chunk ended the video
};

// Reads up to length bytes of the open file into dest; returns the count read.
typedef int (*roqRead_t)(void *context, void *dest, int length);
// Hands frames of 22050 Hz interleaved left/right samples to the raw sample ring.
typedef void (*roqSamples_t)(void *context, int frames, const int16_t *stereo);
// Stereo sound before the info chunk: run the mixer for ROQ_SOUND_PRIME_MSEC
// and move the raw ring's end to the sound clock.
typedef void (*roqSoundPrime_t)(void *context);

// One cinematic's decoder fields. The buffers behind them are shared by all
// cinematics (one decodes at a time); RoQ_ResetDecoder clears them.
struct roqState_t {
    // -- set by the player before RoQ_ReadHeader --
    roqRead_t read;            // the open file
    void *readContext;
    roqSamples_t samples;      // null: silent
    roqSoundPrime_t soundPrime; // may be null
    void *soundContext;
    bool limitDraw256;         // the renderer takes no texture above 256 x 256

    // -- position in the file --
    int64_t bytesConsumed; // bytes read from the file so far
    int frameRate;         // as stored; playback runs at 30 frames a second
    bool atEnd;            // the file ended where the next chunk header should be

    // -- current chunk --
    int chunkType;
    unsigned chunkSize;
    int chunkArg;
    int8_t argLow, argHigh; // the argument's bytes, signed
    int packetChunksLeft;

    // -- picture (from the info chunk) --
    int64_t frameCount; // decoded frames; -1 before the info chunk
    int bytesPerPixel;  // always 4
    int lineBytes, pictureBytes;
    int width, height;
    int areaWidth, areaHeight;
    int infoExtra[2]; // the info chunk's last two 16-bit values
    int halfSize, doubleSmooth; // both always 0
    int motionBase;     // bytes from this frame's buffer to the other one's picture
    const uint8_t *frame; // the last decoded picture (width x height RGBA), or null
    int drawWidth, drawHeight;

    // -- for the player, set here and cleared there --
    int status;      // roqStatus_t
    bool dirty;      // a new frame was decoded
    bool clockReset; // the playback clock restarts now (header taken, info chunk)
};

// Clears the shared buffers (frames, codebooks, cell layout); once per
// cinematic opened.
void RoQ_ResetDecoder();
// Takes the ROQ_HEADER_BYTES read at open or restart. False when the
// signature is wrong; a first chunk that cannot be read ends the video.
bool RoQ_ReadHeader(roqState_t &st, const uint8_t *header);
// Reads and handles the current chunk (a packet with every chunk inside it)
// and takes the next header.
void RoQ_ProcessChunks(roqState_t &st);

// Shrinks a width x height RGBA frame to ROQ_DRAW_LIMIT x ROQ_DRAW_LIMIT for
// renderers that take no larger texture: 512 x 512 averages 2 x 2 blocks,
// 512 x 256 horizontal pairs, any other size keeps every (side / 256)-th pixel.
void RoQ_ReduceTo256(const uint8_t *frame, int width, int height, uint8_t *out);

// R, G, B, 255 in memory order.
uint32_t RoQ_YuvToRgba(int y, int u, int v);

// The file of a cinematic name: the name itself when it has a path
// separator, else "video/<name>". Names that could leave the game's folders
// (a ".." component, a leading separator) and paths over size are refused.
bool RoQ_CinematicPath(const char *name, char *path, int size);
