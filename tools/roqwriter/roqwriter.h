// Builds RoQ cinematics in memory from a description (info, codebooks, each
// code kind, motion, sound, packets, damaged chunks) and works out on its own
// the pictures and samples a decoder should give for them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace roqw {

// One 2x2 codebook entry: four luma values (TL TR BL BR) and the chroma pair.
struct Yuv {
    std::array<uint8_t, 4> y{};
    uint8_t u = 128, v = 128;
};
// One 4x4 codebook entry: the 2x2 entries of its quarters (TL TR BL BR).
using Quad = std::array<uint8_t, 4>;

enum : int { CODE_SKIP = 0, CODE_MOTION = 1, CODE_BOOK = 2, CODE_SPLIT = 3 };

// A 4x4 cell: skip, motion (b[0]), a 4x4 entry (b[0]), or four 2x2 entries (b[0..3]).
struct Sub {
    int code = CODE_SKIP;
    std::array<uint8_t, 4> b{};
};
// An 8x8 cell: skip, motion (b), an 8x8 entry (b), or split into its four 4x4 cells.
struct Cell {
    int code = CODE_SKIP;
    uint8_t b = 0;
    std::array<Sub, 4> sub{};
};

struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels; // R, G, B, A bytes in each, rows from the top
};

struct Movie {
    std::string bytes;

    // -- what a decoder should give, in order --
    std::vector<Picture> frames;  // the picture after each frame chunk
    std::vector<int16_t> samples; // interleaved left/right
    int soundPrimes = 0;          // stereo chunks met before the info chunk
    bool damaged = false;         // a chunk was written that should end the video

    // -- the writer's own model of the decoder --
    int width = 0, height = 0;
    int64_t frameCount = -1;
    std::vector<uint32_t> buffers[2];
    uint32_t cb2[256][4] = {};
    uint32_t cb4[256][16] = {};
    size_t packetAt = std::string::npos;
    int packetChunks = 0;
    // where the chunk behind each frame and sample pair ends (a packet's end for its chunks)
    std::vector<size_t> frameEnds, sampleEnds;
};

void Begin(Movie &m, uint16_t frameRate = 30);
void Info(Movie &m, int width, int height, uint16_t extra0 = 0, uint16_t extra1 = 0);
// 1..256 2x2 entries and 0..255 4x4 entries, or 256 of each (what the
// argument can express); throws std::invalid_argument otherwise.
void Codebook(Movie &m, const std::vector<Yuv> &entries2, const std::vector<Quad> &entries4);
// Cells in the decoder's order (see CellPositions); missing ones are skipped.
// cutBytes drops bytes from the end of the chunk's data (a damaged frame).
void Frame(Movie &m, int8_t meanX, int8_t meanY, const std::vector<Cell> &cells, size_t cutBytes = 0);
void Mono(Movie &m, uint16_t predictor, const std::vector<uint8_t> &bytes);
void Stereo(Movie &m, uint16_t argument, const std::vector<uint8_t> &bytes);
void Ignored(Movie &m, const std::string &data);
void Empty(Movie &m);
// Chunks written in between go into the packet. extraCount is added to the
// count in its argument (a damaged packet claims chunks it does not hold).
void BeginPacket(Movie &m);
void EndPacket(Movie &m, int extraCount = 0);
// Any header with any data: unknown types, sizes that lie. The model does
// not follow it; damaged says whether it should end the video.
void RawChunk(Movie &m, uint16_t type, uint32_t size, uint16_t argument, const std::string &data, bool damaged);
// Cuts the file short.
void Truncate(Movie &m, size_t bytes);

// The picture's 8x8 cells in code order: 16 x 16 blocks row by row, in each
// the quarters TL TR BL BR; cells reaching past the picture are left out.
std::vector<std::pair<int, int>> CellPositions(int width, int height);
// The pixel the format means for Y, U, V, worked out from its formula.
uint32_t Rgba(int y, int u, int v);
// The sample a DPCM byte moves the predictor to.
int16_t Step(int16_t predictor, uint8_t byte);

// A width x height movie of frames with every code kind, a full codebook and
// a mono sound chunk per frame, each frame in a packet with its sound.
// heavy: most cells split into 2x2 entries (near the largest frame a chunk holds).
Movie Demo(int width, int height, int frames, bool heavy = false);

// Valid and damaged movies for fuzz seeds.
std::vector<std::pair<std::string, std::string>> SeedMovies();
bool WriteFile(const std::string &path, const std::string &bytes);

} // namespace roqw
