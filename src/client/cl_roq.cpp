// RoQ cinematic decoder: chunks, codebooks, vector-quantised frames, DPCM sound.
#include "client/cl_roq.h"

#include "common/common.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "pixels are stored as R, G, B, A bytes in a uint32_t");

namespace {

constexpr int ROQ_FRAME_PIXELS = ROQ_MAX_SIDE * ROQ_MAX_SIDE;
// Every 16 x 16 block lists an 8 x 8 cell and its four 4 x 4 cells, four times.
constexpr int ROQ_CELLS_PER_GROUP = 5;
constexpr int ROQ_MAX_CELLS = (ROQ_MAX_SIDE / 8) * (ROQ_MAX_SIDE / 8) * ROQ_CELLS_PER_GROUP;

struct roqCell_t {
    uint16_t x, y;
};

// Shared by every cinematic; cleared when one opens.
struct roqDecoder_t {
    // -- pictures --
    uint32_t frames[2][ROQ_FRAME_PIXELS]; // frame N is decoded into frames[N % 2]
    uint8_t chunk[ROQ_MAX_CHUNK + ROQ_CHUNK_HEADER_BYTES]; // one chunk's data and the next header

    // -- cell list, in code order (the same cells serve both buffers) --
    roqCell_t cells[ROQ_MAX_CELLS];
    int cellCount;
    int cellAreaWidth, cellAreaHeight; // the layout the list was built for; 0 when none

    // -- codebooks: 2x2 (TL TR BL BR), 4x4 and 8x8 (the 4x4 one doubled), in rows --
    uint32_t cb2[256][4];
    uint32_t cb4[256][16];
    uint32_t cb8[256][64];

    // -- motion: source offset of each motion byte, in pixels and lines --
    int motionX[256], motionY[256];

    // -- sound --
    int16_t samples[ROQ_MAX_CHUNK * 2]; // a mono chunk's bytes become as many stereo frames
};

struct roqTables_t {
    int ub[256], vr[256], ug[256], vg[256], yy[256];
    int16_t audio[256];
};

// Built at compile time, so colours are right before any cinematic opens.
constexpr roqTables_t RoQ_BuildTables() {
    roqTables_t t{};
    for (int i = 0; i < 256; i++) {
        float x = (float)(2 * i - 255);
        t.ub[i] = (int)(57.204f * x + 32);
        t.vr[i] = (int)(45.364f * x + 32);
        t.ug[i] = (int)(-11.51248f * x);
        t.vg[i] = (int)(-23.35248f * x + 32);
        t.yy[i] = (i << 6) | (i >> 2);
    }
    for (int i = 0; i < 128; i++) {
        t.audio[i] = (int16_t)(i * i);
        t.audio[128 + i] = (int16_t)-(i * i);
    }
    return t;
}

roqDecoder_t roq;
constexpr roqTables_t roqTables = RoQ_BuildTables();
static_assert(roqTables.audio[129] == -1 && roqTables.yy[255] == 16383);

int RoQ_LE16(const uint8_t *p) { return p[0] | p[1] << 8; }

// -- Chunk headers ---------------------------------------------------------

// False (and the video ends) for a size the chunk buffer cannot hold or a
// second file signature.
bool RoQ_TakeHeader(roqState_t &st, const uint8_t *h) {
    st.chunkType = RoQ_LE16(h);
    st.chunkSize = (unsigned)RoQ_LE16(h + 2) | (unsigned)h[4] << 16;
    st.chunkArg = RoQ_LE16(h + 6);
    st.argLow = (int8_t)h[6];
    st.argHigh = (int8_t)h[7];
    if (st.chunkSize > (unsigned)ROQ_MAX_CHUNK || st.chunkType == ROQ_FILE_SIGNATURE) {
        Com_DevPrint("roq_size>65536||roq_id==0x1084\n");
        st.status = ROQ_STATUS_FINISHED;
        return false;
    }
    return true;
}

// Bytes of data that follow the header in the stream.
int RoQ_DataBytes(int type, unsigned size) {
    return type == ROQ_CHUNK_EMPTY ? 0 : (int)size;
}

// -- Info chunk ------------------------------------------------------------

// Appends the cells of a square that lies inside the picture, then its quarters.
void RoQ_AddQuadCells(const roqState_t &st, int x, int y, int size) {
    if (size <= 8 && x + size <= st.width && y + size <= st.height && x + size <= st.areaWidth &&
        y + size <= st.areaHeight && roq.cellCount < ROQ_MAX_CELLS) {
        int top = (st.height - std::min(st.height, st.areaHeight)) / 2;
        roq.cells[roq.cellCount++] = {(uint16_t)x, (uint16_t)(y + top)};
    }
    if (size > 4) {
        int half = size / 2;
        RoQ_AddQuadCells(st, x, y, half);
        RoQ_AddQuadCells(st, x + half, y, half);
        RoQ_AddQuadCells(st, x, y + half, half);
        RoQ_AddQuadCells(st, x + half, y + half, half);
    }
}

void RoQ_BuildCells(const roqState_t &st) {
    if (roq.cellAreaWidth == st.areaWidth && roq.cellAreaHeight == st.areaHeight)
        return;
    roq.cellCount = 0;
    for (int y = 0; y < st.areaHeight; y += 16)
        for (int x = 0; x < st.areaWidth; x += 16)
            RoQ_AddQuadCells(st, x, y, 16);
    roq.cellAreaWidth = st.areaWidth;
    roq.cellAreaHeight = st.areaHeight;
}

void RoQ_Info(roqState_t &st, const uint8_t *data, int length) {
    if (st.frameCount != -1)
        return;
    if (length < 8) {
        st.status = ROQ_STATUS_FINISHED;
        return;
    }
    int width = RoQ_LE16(data), height = RoQ_LE16(data + 2);
    // Sides in whole 8 x 8 cells keep every cell group complete, so each code
    // of a frame lands on the cell it was written for and inside the picture.
    if (width < 8 || height < 8 || width > ROQ_MAX_SIDE || height > ROQ_MAX_SIDE || width % 8 || height % 8) {
        Com_DevPrint("RoQ: refused a %i x %i picture\n", width, height);
        st.status = ROQ_STATUS_FINISHED;
        return;
    }
    st.width = st.drawWidth = st.areaWidth = width;
    st.height = st.drawHeight = st.areaHeight = height;
    st.infoExtra[0] = RoQ_LE16(data + 4);
    st.infoExtra[1] = RoQ_LE16(data + 6);
    st.halfSize = st.doubleSmooth = 0;
    st.bytesPerPixel = 4;
    st.lineBytes = width * 4;
    st.pictureBytes = st.lineBytes * height;
    st.motionBase = st.pictureBytes;
    if (st.limitDraw256) {
        st.drawWidth = std::min(st.drawWidth, ROQ_DRAW_LIMIT);
        st.drawHeight = std::min(st.drawHeight, ROQ_DRAW_LIMIT);
        if (width != ROQ_DRAW_LIMIT || height != ROQ_DRAW_LIMIT)
            Com_Print("HACK: approxmimating cinematic for Rage Pro or Voodoo\n");
    }
    RoQ_BuildCells(st);
    st.clockReset = true;
    st.frameCount = 0;
}

// -- Codebook chunk --------------------------------------------------------

void RoQ_Codebook(roqState_t &st, const uint8_t *data, int length) {
    int count2 = (st.chunkArg >> 8) & 0xFF, count4 = st.chunkArg & 0xFF;
    if (!count2)
        count2 = 256;
    if (!st.chunkArg)
        count4 = 256;
    if (count2 * 6 + count4 * 4 > length) {
        st.status = ROQ_STATUS_FINISHED;
        return;
    }
    for (int i = 0; i < count2; i++, data += 6)
        for (int k = 0; k < 4; k++)
            roq.cb2[i][k] = RoQ_YuvToRgba(data[k], data[4], data[5]);
    for (int i = 0; i < count4; i++, data += 4) {
        for (int q = 0; q < 4; q++) {
            const uint32_t *c = roq.cb2[data[q]];
            int qx = (q & 1) * 2, qy = (q >> 1) * 2;
            for (int k = 0; k < 4; k++)
                roq.cb4[i][(qy + (k >> 1)) * 4 + qx + (k & 1)] = c[k];
        }
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                roq.cb8[i][y * 8 + x] = roq.cb4[i][(y / 2) * 4 + x / 2];
    }
}

// -- VQ chunk --------------------------------------------------------------

// The bytes of one frame: 2-bit codes from 16-bit words, highest bits first,
// with the codes' argument bytes in between. Reading stops at the chunk's end.
struct roqCodeReader_t {
    const uint8_t *data;
    int length, at;
    unsigned word;
    int codesLeft;

    bool Byte(int &b) {
        if (at >= length)
            return false;
        b = data[at++];
        return true;
    }
    bool Code(int &c) {
        if (!codesLeft) {
            if (length - at < 2)
                return false;
            word = (unsigned)RoQ_LE16(data + at);
            at += 2;
            codesLeft = 8;
        }
        codesLeft--;
        c = (int)(word >> (codesLeft * 2)) & 3;
        return true;
    }
};

struct roqTarget_t {
    uint32_t *dst;       // the buffer being decoded
    const uint32_t *src; // the other buffer (the previous frame)
    int width, height;
};

void RoQ_CopyRows(uint32_t *dst, int dstStride, const uint32_t *src, int srcStride, int size) {
    for (int r = 0; r < size; r++)
        memcpy(dst + (size_t)r * dstStride, src + (size_t)r * srcStride, (size_t)size * 4);
}

// A block from the previous frame; sources reaching outside the picture are
// moved back to its edge.
void RoQ_MotionBlock(const roqTarget_t &t, roqCell_t c, int b, int size) {
    int sx = std::clamp((int)c.x - roq.motionX[b], 0, t.width - size);
    int sy = std::clamp((int)c.y - roq.motionY[b], 0, t.height - size);
    RoQ_CopyRows(t.dst + (size_t)c.y * t.width + c.x, t.width, t.src + (size_t)sy * t.width + sx, t.width, size);
}

void RoQ_Put2x2(const roqTarget_t &t, int x, int y, int index) {
    const uint32_t *e = roq.cb2[index];
    uint32_t *d = t.dst + (size_t)y * t.width + x;
    d[0] = e[0];
    d[1] = e[1];
    d[t.width] = e[2];
    d[t.width + 1] = e[3];
}

// A 4 x 4 cell by its code; false when the frame's bytes ran out.
bool RoQ_Cell4(const roqTarget_t &t, roqCodeReader_t &rd, roqCell_t c) {
    int code, b;
    if (!rd.Code(code))
        return false;
    switch (code) {
    case 0:
        return true;
    case 1:
        if (!rd.Byte(b))
            return false;
        RoQ_MotionBlock(t, c, b, 4);
        return true;
    case 2:
        if (!rd.Byte(b))
            return false;
        RoQ_CopyRows(t.dst + (size_t)c.y * t.width + c.x, t.width, roq.cb4[b], 4, 4);
        return true;
    default:
        for (int q = 0; q < 4; q++) {
            if (!rd.Byte(b))
                return false;
            RoQ_Put2x2(t, c.x + (q & 1) * 2, c.y + (q >> 1) * 2, b);
        }
        return true;
    }
}

// Builds the source offset of every motion byte for this frame's means.
void RoQ_PrepareMotion(const roqState_t &st, int meanX, int meanY) {
    int stride = (st.areaWidth == st.areaHeight * 4 && !st.halfSize) ? 2 : 1;
    for (int b = 0; b < 256; b++) {
        roq.motionX[b] = stride * ((b >> 4) + meanX - 8);
        roq.motionY[b] = stride * ((b & 15) + meanY - 8);
    }
}

// False when the frame's bytes ran out before its last cell.
bool RoQ_DecodeVQFrame(const roqTarget_t &t, const uint8_t *data, int length) {
    roqCodeReader_t rd{data, length, 0, 0, 0};
    for (int g = 0; g + ROQ_CELLS_PER_GROUP <= roq.cellCount; g += ROQ_CELLS_PER_GROUP) {
        roqCell_t c = roq.cells[g];
        int code, b;
        if (!rd.Code(code))
            return false;
        switch (code) {
        case 0:
            break;
        case 1:
            if (!rd.Byte(b))
                return false;
            RoQ_MotionBlock(t, c, b, 8);
            break;
        case 2:
            if (!rd.Byte(b))
                return false;
            RoQ_CopyRows(t.dst + (size_t)c.y * t.width + c.x, t.width, roq.cb8[b], 8, 8);
            break;
        default:
            for (int q = 1; q <= 4; q++)
                if (!RoQ_Cell4(t, rd, roq.cells[g + q]))
                    return false;
            break;
        }
    }
    return true;
}

void RoQ_VQ(roqState_t &st, const uint8_t *data, int length) {
    if (st.frameCount < 0) { // no picture size yet
        st.status = ROQ_STATUS_FINISHED;
        return;
    }
    int which = (int)(st.frameCount & 1);
    st.motionBase = which ? -st.pictureBytes : st.pictureBytes;
    RoQ_PrepareMotion(st, st.argHigh, st.argLow);
    roqTarget_t t{roq.frames[which], roq.frames[which ^ 1], st.width, st.height};
    if (!RoQ_DecodeVQFrame(t, data, length)) {
        Com_DevPrint("RoQ: frame data ran out\n");
        st.status = ROQ_STATUS_FINISHED;
        return;
    }
    st.frame = (const uint8_t *)roq.frames[which];
    if (st.frameCount == 0)
        memcpy(roq.frames[1], roq.frames[0], (size_t)st.pictureBytes);
    st.frameCount++;
    st.dirty = true;
}

// -- Sound chunks ----------------------------------------------------------

void RoQ_Mono(roqState_t &st, const uint8_t *data, int length) {
    uint16_t p = (uint16_t)st.chunkArg;
    for (int i = 0; i < length; i++) {
        p = (uint16_t)(p + (uint16_t)roqTables.audio[data[i]]);
        roq.samples[i * 2] = roq.samples[i * 2 + 1] = (int16_t)p;
    }
    st.samples(st.soundContext, length, roq.samples);
}

void RoQ_Stereo(roqState_t &st, const uint8_t *data, int length) {
    uint16_t left = (uint16_t)(st.chunkArg & 0xFF00), right = (uint16_t)((st.chunkArg & 0xFF) << 8);
    int frames = length / 2;
    for (int i = 0; i < frames; i++) {
        left = (uint16_t)(left + (uint16_t)roqTables.audio[data[i * 2]]);
        right = (uint16_t)(right + (uint16_t)roqTables.audio[data[i * 2 + 1]]);
        roq.samples[i * 2] = (int16_t)left;
        roq.samples[i * 2 + 1] = (int16_t)right;
    }
    if (st.frameCount == -1 && st.soundPrime)
        st.soundPrime(st.soundContext);
    st.samples(st.soundContext, frames, roq.samples);
}

// -- Chunk loop ------------------------------------------------------------

// Handles the current chunk, whose data (length bytes) lies at data.
void RoQ_HandleChunk(roqState_t &st, const uint8_t *data, int length) {
    switch (st.chunkType) {
    case ROQ_CHUNK_INFO:
        RoQ_Info(st, data, length);
        break;
    case ROQ_CHUNK_CODEBOOK:
        RoQ_Codebook(st, data, length);
        break;
    case ROQ_CHUNK_VQ:
        RoQ_VQ(st, data, length);
        break;
    case ROQ_CHUNK_IGNORED:
    case ROQ_CHUNK_EMPTY:
        break;
    case ROQ_CHUNK_AUDIO_MONO:
        if (st.samples)
            RoQ_Mono(st, data, length);
        break;
    case ROQ_CHUNK_AUDIO_STEREO:
        if (st.samples)
            RoQ_Stereo(st, data, length);
        break;
    case ROQ_CHUNK_PACKET:
        st.packetChunksLeft = st.chunkArg;
        break;
    default:
        st.status = ROQ_STATUS_FINISHED;
        break;
    }
}

// The chunks of a packet, from its data (length bytes); each one's header and
// data must lie inside the packet.
void RoQ_HandlePacket(roqState_t &st, const uint8_t *packet, int length) {
    int at = 0;
    while (st.packetChunksLeft > 0 && st.status == ROQ_STATUS_PLAYING) {
        if (length - at < ROQ_CHUNK_HEADER_BYTES || !RoQ_TakeHeader(st, packet + at)) {
            st.status = ROQ_STATUS_FINISHED;
            break;
        }
        st.packetChunksLeft--;
        at += ROQ_CHUNK_HEADER_BYTES;
        // An inner packet only restarts the count; its chunks follow its header.
        int bytes = st.chunkType == ROQ_CHUNK_PACKET ? 0 : RoQ_DataBytes(st.chunkType, st.chunkSize);
        if (bytes > length - at) {
            Com_DevPrint("RoQ: chunk runs past its packet\n");
            st.status = ROQ_STATUS_FINISHED;
            break;
        }
        RoQ_HandleChunk(st, packet + at, bytes);
        at += bytes;
    }
    st.packetChunksLeft = 0;
}

} // namespace

// -- Entry points ----------------------------------------------------------

uint32_t RoQ_YuvToRgba(int y, int u, int v) {
    const roqTables_t &t = roqTables;
    int r = std::clamp((t.yy[y] + t.vr[v]) >> 6, 0, 255);
    int g = std::clamp((t.yy[y] + t.ug[u] + t.vg[v]) >> 6, 0, 255);
    int b = std::clamp((t.yy[y] + t.ub[u]) >> 6, 0, 255);
    return (uint32_t)r | (uint32_t)g << 8 | (uint32_t)b << 16 | 0xFF000000u;
}

void RoQ_ResetDecoder() { memset(&roq, 0, sizeof(roq)); }

bool RoQ_ReadHeader(roqState_t &st, const uint8_t *header) {
    if (RoQ_LE16(header) != ROQ_FILE_SIGNATURE)
        return false;
    st.frameRate = RoQ_LE16(header + 6);
    st.bytesConsumed = ROQ_HEADER_BYTES;
    st.atEnd = false;
    st.frameCount = -1;
    st.frame = nullptr;
    st.packetChunksLeft = 0;
    st.status = ROQ_STATUS_PLAYING;
    st.dirty = false;
    st.clockReset = true;
    RoQ_TakeHeader(st, header + 8);
    return true;
}

// Each call reads the current chunk's data with the next chunk's header in
// one piece, handles the chunk (a packet: every chunk inside it) and keeps
// the next header for the next call.
void RoQ_ProcessChunks(roqState_t &st) {
    if (st.status != ROQ_STATUS_PLAYING)
        return;
    if (st.atEnd) {
        st.status = ROQ_STATUS_END_OF_FILE;
        return;
    }
    int data = RoQ_DataBytes(st.chunkType, st.chunkSize); // at most ROQ_MAX_CHUNK, checked with the header
    int want = data + ROQ_CHUNK_HEADER_BYTES;
    int got = st.read ? st.read(st.readContext, roq.chunk, want) : 0;
    got = std::clamp(got, 0, want);
    st.bytesConsumed += got;
    if (got < data) {
        Com_DevPrint("RoQ: the file ends inside a chunk\n");
        st.status = ROQ_STATUS_FINISHED;
        return;
    }
    if (st.chunkType == ROQ_CHUNK_PACKET) {
        RoQ_HandleChunk(st, roq.chunk, 0);
        RoQ_HandlePacket(st, roq.chunk, data);
    } else {
        RoQ_HandleChunk(st, roq.chunk, data);
    }
    if (st.status != ROQ_STATUS_PLAYING)
        return;
    if (got < want) { // no further chunk
        st.atEnd = true;
        return;
    }
    RoQ_TakeHeader(st, roq.chunk + data);
}

void RoQ_ReduceTo256(const uint8_t *frame, int width, int height, uint8_t *out) {
    constexpr int side = ROQ_DRAW_LIMIT;
    int fx = width / side, fy = height / side;
    size_t line = (size_t)width * 4;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            uint8_t *d = out + ((size_t)y * side + x) * 4;
            if (fx == 2 && fy == 2) {
                const uint8_t *s = frame + (size_t)y * 2 * line + (size_t)x * 8;
                for (int c = 0; c < 4; c++)
                    d[c] = (uint8_t)((s[c] + s[c + 4] + s[line + c] + s[line + c + 4]) >> 2);
            } else if (fx == 2 && fy == 1) {
                const uint8_t *s = frame + (size_t)y * line + (size_t)x * 8;
                for (int c = 0; c < 4; c++)
                    d[c] = (uint8_t)((s[c] + s[c + 4]) >> 1);
            } else {
                memcpy(d, frame + (size_t)y * fy * line + (size_t)x * fx * 4, 4);
            }
        }
}

bool RoQ_CinematicPath(const char *name, char *path, int size) {
    if (!name || !*name || name[0] == '/' || name[0] == '\\')
        return false;
    for (const char *p = name; *p;) {
        const char *end = p + strcspn(p, "/\\");
        if (end - p == 2 && p[0] == '.' && p[1] == '.')
            return false;
        p = *end ? end + 1 : end;
    }
    if (!path || size < 1)
        return false;
    bool hasSeparator = strpbrk(name, "/\\") != nullptr;
    int n = hasSeparator ? snprintf(path, (size_t)size, "%s", name) : snprintf(path, (size_t)size, "video/%s", name);
    if (n < 0 || n >= size) {
        path[0] = 0;
        return false;
    }
    return true;
}
