// Video capture (CL_IsCapturingVideo and the mixer's side are in cl_public.h).
#pragma once

#include "filesystem/fs_public.h"
#include "vt_types.h"

#include <cstdint>

constexpr int AVI_SOUND_BUFFER = 44100;
constexpr int AVI_CHUNK_STACK = 16;
constexpr int AVI_HEADER_BYTES = 326;
constexpr int AVI_HEADER_VIDEO = 212; // header length without sound
constexpr int AVI_HEADER_SOUND = 314; // and with it
struct aviCapture_t {
    // -- the open capture --
    int capturing;
    int pipe;             // into the encoder: no index, the header is never rewritten
    int unindexed;        // kept after a failed write without room for its index
    fsHandle_t file;      // the AVI file or the pipe
    fsHandle_t indexFile; // "<name>.index.dat": index entries while capturing
    char fileName[MAX_OSPATH]; // whole: the index file's name is made from it
    // -- file layout so far (bytes) --
    uint32_t fileSize;
    int headerLength; // AVI_HEADER_VIDEO or AVI_HEADER_SOUND
    uint32_t moviSize;
    uint32_t indexCount;
    // -- video --
    int frameRate; // cl_aviFrameRate at the open
    int usecPerFrame;
    int width, height;
    uint32_t videoFrames;
    int maxRecordSize; // largest video chunk
    int motionJpeg;
    // -- sound, in the output ring's format --
    int audio;
    int audioRate, audioFormat, audioChannels, audioBits, audioBlockAlign;
    uint32_t audioBytes;
    uint32_t audioChunks;
    int audioBytesPerFrame;
    // -- header building --
    int chunkStack[AVI_CHUNK_STACK];
    int chunkDepth;
    // -- buffers handed to the renderer (zone) and the sound held for the next chunk --
    uint8_t *captureBuffer, *encodeBuffer;
    int captureBytes, encodeBytes;
    uint8_t soundBuffer[AVI_SOUND_BUFFER];
    int soundFill;
};
extern aviCapture_t avi;
int AVI_Open(const char *fileName, int pipe, int reopen);
int AVI_Close(int reopen);
void CL_RequestVideoFrame();
void CL_CaptureVideoFrame(const uint8_t *data, int length);
// The fixed frame time for a capture rate, with the fraction of a millisecond carried to the next frame.
int CL_VideoFrameMsec(float timescale, int frameRate, float *carry);
// Starts a capture into "<baseName>.<extension>", through the encoder when piped; a split goes on in
// "<baseName>-NN.avi".
void CL_OpenVideoCapture(const char *baseName, const char *extension, bool pipe);
void CL_CloseVideoCapture();
// What ending a connection does to a capture: the screen once more, then the close.
void CL_FinishVideoCapture();
