// RoQ writer and its reference model: every picture is worked out pixel by
// pixel from the description, apart from the decoder's code.
#include "roqwriter.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace roqw {

namespace {

// Writes RoQ chunks into Movie::bytes and, alongside, keeps a model of a decoder that yields the
// expected pictures and samples. Begin resets the movie, Info sets the size and clears both
// buffers, Codebook fills the tables, and Frame draws from them into the two buffers in turn. Once
// m.damaged is set, these functions still write their chunks but the model stands still.
// BeginPacket and EndPacket bracket other chunks, and the end offsets kept for frames and samples
// let Truncate drop what no longer fits.
constexpr uint16_t SIGNATURE = 0x1084;
constexpr uint16_t INFO = 0x1001, CODEBOOK = 0x1002, VQ = 0x1011, IGNORED = 0x1012, EMPTY = 0x1013,
                   MONO = 0x1020, STEREO = 0x1021, PACKET = 0x1030;

void Put16(std::string &s, uint16_t v) {
    s += (char)(v & 0xFF);
    s += (char)(v >> 8);
}

// The size goes out as 24 bits and a zero byte, so 0x20000 becomes 00 00 02 00. The header is
// always eight bytes, which EndPacket relies on.
void Header(std::string &s, uint16_t type, uint32_t size, uint16_t arg) {
    Put16(s, type);
    Put16(s, (uint16_t)(size & 0xFFFF));
    s += (char)((size >> 16) & 0xFF);
    s += '\0';
    Put16(s, arg);
}

void Chunk(Movie &m, uint16_t type, uint16_t arg, const std::string &data) {
    Header(m.bytes, type, (uint32_t)data.size(), arg);
    m.bytes += data;
    // packetAt differs from npos only while a packet is open; EndPacket writes this count into its
    // header.
    if (m.packetAt != std::string::npos)
        m.packetChunks++;
}

uint32_t &At(std::vector<uint32_t> &buf, int width, int x, int y) { return buf[(size_t)y * width + x]; }

// -- the model's cell operations, one pixel at a time --

void ModelMotion(Movie &m, int which, int x, int y, int size, uint8_t b, int dx, int dy) {
    // Motion reads the other buffer, which holds the previous frame, so cells already drawn in
    // this frame cannot leak into the copy.
    std::vector<uint32_t> &dst = m.buffers[which], &src = m.buffers[which ^ 1];
    // Pictures exactly four times as wide as high move in steps of two pixels.
    int stride = m.width == 4 * m.height ? 2 : 1;
    // The high nibble is x and the low one y, each biased by 8. With zero means and stride 1, 0x88
    // stays put and 0x79 gives (-1, 1), which copies from one pixel right and one up.
    int mx = stride * ((b >> 4) + dx - 8), my = stride * ((b & 15) + dy - 8);
    // The source cell is pushed back inside the picture. This needs a picture at least as large as
    // the cell, which Info ensures with its minimum of 8.
    int sx = std::clamp(x - mx, 0, m.width - size), sy = std::clamp(y - my, 0, m.height - size);
    for (int j = 0; j < size; j++)
        for (int i = 0; i < size; i++)
            At(dst, m.width, x + i, y + j) = At(src, m.width, sx + i, sy + j);
}

void ModelBook(Movie &m, int which, int x, int y, int size, uint8_t b) {
    int scale = size / 4; // an 8x8 cell shows the 4x4 entry doubled
    for (int j = 0; j < size; j++)
        for (int i = 0; i < size; i++)
            At(m.buffers[which], m.width, x + i, y + j) = m.cb4[b][(j / scale) * 4 + i / scale];
}

void Model2x2(Movie &m, int which, int x, int y, uint8_t b) {
    // Bit 0 of k is the column and bit 1 the row, so k = 2 is the bottom left pixel.
    for (int k = 0; k < 4; k++)
        At(m.buffers[which], m.width, x + (k & 1), y + (k >> 1)) = m.cb2[b][k];
}

// Codes are packed eight to a 16-bit word, highest bits first; each word sits
// before the argument bytes of its codes.
struct CodeWriter {
    std::string data;
    size_t wordAt = 0;
    // Starting at 8 makes the first code open a word, so a writer without codes holds no data.
    int used = 8;
    uint16_t word = 0;
    void Code(int c) {
        if (used == 8) {
            // The word's place is reserved before any argument bytes follow, then rewritten after
            // each code. A last word with fewer than eight codes is thus complete, its unused bits
            // zero.
            wordAt = data.size();
            data += std::string(2, '\0');
            used = 0;
            word = 0;
        }
        // Codes 2 and 3 in a fresh word give 0x8000 | 0x3000 = 0xB000.
        word = (uint16_t)(word | (c & 3) << (14 - 2 * used));
        used++;
        data[wordAt] = (char)(word & 0xFF);
        data[wordAt + 1] = (char)(word >> 8);
    }
    void Byte(uint8_t b) { data += (char)b; }
};

} // namespace

uint32_t Rgba(int y, int u, int v) {
    // The format's colour rule, with the chroma terms computed as floats and truncated.
    auto term = [](float k, int c, int add) { return (int)(k * (float)(2 * c - 255) + (float)add); };
    // Six fraction bits, with the top bits of y repeated below, so 255 becomes 16383 and still
    // shifts down to 255. Rgba(128, 128, 128) has luma 8224 and comes out as 129, 128, 129,
    // because chroma 128 counts as +1, not 0.
    int luma = (y << 6) | (y >> 2);
    int r = (luma + term(45.364f, v, 32)) >> 6;
    int g = (luma + term(-11.51248f, u, 0) + term(-23.35248f, v, 32)) >> 6;
    int b = (luma + term(57.204f, u, 32)) >> 6;
    auto limit = [](int c) { return (uint32_t)(c < 0 ? 0 : c > 255 ? 255 : c); };
    return limit(r) | limit(g) << 8 | limit(b) << 16 | 0xFF000000u;
}

// The low seven bits are squared and the top bit is the sign: 5 adds 25, 200 subtracts 72 * 72 =
// 5184. The sum wraps at 16 bits instead of saturating.
int16_t Step(int16_t predictor, uint8_t byte) {
    int magnitude = byte & 127;
    int delta = byte < 128 ? magnitude * magnitude : -(magnitude * magnitude);
    return (int16_t)(uint16_t)((uint16_t)predictor + (uint16_t)delta);
}

std::vector<std::pair<int, int>> CellPositions(int width, int height) {
    std::vector<std::pair<int, int>> cells;
    for (int by = 0; by < height; by += 16)
        for (int bx = 0; bx < width; bx += 16)
            for (int q = 0; q < 4; q++) {
                int x = bx + (q & 1) * 8, y = by + (q >> 1) * 8;
                // A width of 24 loses the right quarters of its second block, whose x would be 24.
                // Frame uses this one list for both writing and drawing, so the two orders cannot
                // drift apart.
                if (x + 8 <= width && y + 8 <= height)
                    cells.emplace_back(x, y);
            }
    return cells;
}

void Begin(Movie &m, uint16_t frameRate) {
    m = Movie();
    Put16(m.bytes, SIGNATURE);
    // The signature's size field is all ones, which Header cannot write because it forces the top
    // byte to zero.
    Put16(m.bytes, 0xFFFF);
    Put16(m.bytes, 0xFFFF);
    Put16(m.bytes, frameRate);
}

void Info(Movie &m, int width, int height, uint16_t extra0, uint16_t extra1) {
    std::string d;
    Put16(d, (uint16_t)width);
    Put16(d, (uint16_t)height);
    Put16(d, extra0);
    Put16(d, extra1);
    Chunk(m, INFO, 0, d);
    // A frameCount of -1 means no usable info chunk has come yet.
    if (m.damaged || m.frameCount != -1)
        return; // only the first one counts
    bool usable = width >= 8 && height >= 8 && width <= 512 && height <= 512 && width % 8 == 0 && height % 8 == 0;
    if (!usable) {
        m.damaged = true;
        return;
    }
    m.width = width;
    m.height = height;
    m.frameCount = 0;
    for (auto &b : m.buffers)
        b.assign((size_t)width * height, 0);
}

void Codebook(Movie &m, const std::vector<Yuv> &entries2, const std::vector<Quad> &entries4) {
    size_t n2 = entries2.size(), n4 = entries4.size();
    bool both256 = n2 == 256 && n4 == 256;
    // Each count is stored as its low byte, so 256 reads as 0. 256 with no 4x4 entries would look
    // the same as 256 of each, hence the refusal, made before anything is written.
    if (!both256 && (n2 < 1 || n2 > 256 || n4 > 255 || (n2 == 256 && n4 == 0)))
        throw std::invalid_argument("codebook sizes the argument cannot express");
    std::string d;
    for (const Yuv &e : entries2) {
        for (uint8_t y : e.y)
            d += (char)y;
        d += (char)e.u;
        d += (char)e.v;
    }
    for (const Quad &q : entries4)
        for (uint8_t i : q)
            d += (char)i;
    Chunk(m, CODEBOOK, (uint16_t)((n2 & 0xFF) << 8 | (n4 & 0xFF)), d);
    if (m.damaged)
        return;
    // Entries past n2 keep what an earlier codebook put there.
    for (size_t i = 0; i < n2; i++)
        for (int k = 0; k < 4; k++)
            m.cb2[i][k] = Rgba(entries2[i].y[k], entries2[i].u, entries2[i].v);
    for (size_t i = 0; i < n4; i++)
        for (int p = 0; p < 16; p++) {
            int x = p % 4, y = p / 4;
            // Pixel 6 is at x 2, y 1: quarter 1, pixel 2 of its 2x2 entry. The colours are copied
            // now, so a later change to cb2 alone does not alter this 4x4 entry.
            m.cb4[i][p] = m.cb2[entries4[i][(y / 2) * 2 + x / 2]][(y % 2) * 2 + x % 2];
        }
}

void Frame(Movie &m, int8_t meanX, int8_t meanY, const std::vector<Cell> &cells, size_t cutBytes) {
    std::vector<std::pair<int, int>> pos = CellPositions(m.width, m.height);
    CodeWriter w;
    for (size_t i = 0; i < pos.size(); i++) {
        // A missing cell is still written as a skip code, since the chunk needs a code for every
        // position; surplus cells are ignored.
        Cell c = i < cells.size() ? cells[i] : Cell();
        w.Code(c.code);
        if (c.code == CODE_MOTION || c.code == CODE_BOOK)
            w.Byte(c.b);
        if (c.code == CODE_SPLIT)
            for (const Sub &s : c.sub) {
                w.Code(s.code);
                if (s.code == CODE_MOTION || s.code == CODE_BOOK)
                    w.Byte(s.b[0]);
                if (s.code == CODE_SPLIT)
                    for (uint8_t b : s.b)
                        w.Byte(b);
            }
    }
    std::string data = w.data.substr(0, w.data.size() - std::min(cutBytes, w.data.size()));
    // The x mean takes the high byte: means 1 and -1 give 0x01FF.
    Chunk(m, VQ, (uint16_t)((uint8_t)meanX << 8 | (uint8_t)meanY), data);
    if (m.damaged)
        return;
    // A frame before the info chunk or with bytes cut off ends the model, and no picture is
    // recorded for it.
    if (m.frameCount < 0 || cutBytes) {
        m.damaged = true;
        return;
    }
    // Even frames draw into buffer 0 and odd ones into buffer 1. A skipped cell therefore shows
    // what its buffer held two frames ago.
    int which = (int)(m.frameCount & 1);
    for (size_t i = 0; i < pos.size() && i < cells.size(); i++) {
        auto [x, y] = pos[i];
        const Cell &c = cells[i];
        if (c.code == CODE_MOTION)
            ModelMotion(m, which, x, y, 8, c.b, meanX, meanY);
        else if (c.code == CODE_BOOK)
            ModelBook(m, which, x, y, 8, c.b);
        else if (c.code == CODE_SPLIT)
            for (int q = 0; q < 4; q++) {
                int sx = x + (q & 1) * 4, sy = y + (q >> 1) * 4;
                const Sub &s = c.sub[q];
                if (s.code == CODE_MOTION)
                    ModelMotion(m, which, sx, sy, 4, s.b[0], meanX, meanY);
                else if (s.code == CODE_BOOK)
                    ModelBook(m, which, sx, sy, 4, s.b[0]);
                else if (s.code == CODE_SPLIT)
                    for (int k = 0; k < 4; k++)
                        Model2x2(m, which, sx + (k & 1) * 2, sy + (k >> 1) * 2, s.b[k]);
            }
    }
    // Without this copy, cells skipped in the second frame would show the cleared buffer instead
    // of the first picture.
    if (m.frameCount == 0)
        m.buffers[1] = m.buffers[0];
    m.frames.push_back({m.width, m.height, m.buffers[which]});
    // One end offset per picture; Truncate pops the two lists together.
    m.frameEnds.push_back(m.bytes.size());
    m.frameCount++;
}

void Mono(Movie &m, uint16_t predictor, const std::vector<uint8_t> &bytes) {
    Chunk(m, MONO, predictor, std::string(bytes.begin(), bytes.end()));
    if (m.damaged)
        return;
    // The argument is the starting predictor, and each sample is pushed twice to fill both
    // channels.
    int16_t p = (int16_t)predictor;
    for (uint8_t b : bytes) {
        p = Step(p, b);
        m.samples.push_back(p);
        m.samples.push_back(p);
        m.sampleEnds.push_back(m.bytes.size());
    }
}

void Stereo(Movie &m, uint16_t argument, const std::vector<uint8_t> &bytes) {
    Chunk(m, STEREO, argument, std::string(bytes.begin(), bytes.end()));
    if (m.damaged)
        return;
    // Each channel starts from one byte of the argument, used as its high byte: 0x1234 gives
    // 0x1200 left and 0x3400 right.
    int16_t left = (int16_t)(argument & 0xFF00), right = (int16_t)((argument & 0xFF) << 8);
    if (m.frameCount == -1)
        m.soundPrimes++;
    // An odd last byte is written to the chunk but gives no sample.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        left = Step(left, bytes[i]);
        right = Step(right, bytes[i + 1]);
        m.samples.push_back(left);
        m.samples.push_back(right);
        m.sampleEnds.push_back(m.bytes.size());
    }
}

void Ignored(Movie &m, const std::string &data) { Chunk(m, IGNORED, 0, data); }

void Empty(Movie &m) { Chunk(m, EMPTY, 0, std::string()); }

void BeginPacket(Movie &m) {
    // The header written here is a placeholder of the final length. It bypasses Chunk so that the
    // packet does not count itself. Only one start is remembered, so packets must not nest.
    m.packetAt = m.bytes.size();
    m.packetChunks = 0;
    Header(m.bytes, PACKET, 0, 0);
}

void EndPacket(Movie &m, int extraCount) {
    size_t at = m.packetAt;
    std::string h;
    // The size leaves out the packet's own eight header bytes.
    Header(h, PACKET, (uint32_t)(m.bytes.size() - at - 8), (uint16_t)(m.packetChunks + extraCount));
    m.bytes.replace(at, 8, h);
    // A packet is read whole: its chunks count from its end.
    for (auto *ends : {&m.frameEnds, &m.sampleEnds})
        for (size_t &e : *ends)
            e = e > at ? m.bytes.size() : e;
    m.packetAt = std::string::npos;
    if (extraCount > 0)
        m.damaged = true;
}

// The size goes into the header as given and need not match the data. Damage set earlier is kept
// even when damaged is false.
void RawChunk(Movie &m, uint16_t type, uint32_t size, uint16_t argument, const std::string &data, bool damaged) {
    Header(m.bytes, type, size, argument);
    m.bytes += data;
    if (m.packetAt != std::string::npos)
        m.packetChunks++;
    m.damaged = m.damaged || damaged;
}

void Truncate(Movie &m, size_t bytes) {
    m.bytes.resize(m.bytes.size() - std::min(bytes, m.bytes.size()));
    m.damaged = true;
    size_t size = m.bytes.size();
    // Ends never decrease, so popping from the back is enough. One that equals the new size still
    // fits and stays.
    while (!m.frameEnds.empty() && m.frameEnds.back() > size) {
        m.frameEnds.pop_back();
        m.frames.pop_back();
    }
    while (!m.sampleEnds.empty() && m.sampleEnds.back() > size) {
        m.sampleEnds.pop_back();
        // Each entry in sampleEnds stands for a left and right pair.
        m.samples.resize(m.samples.size() - 2);
    }
}

Movie Demo(int width, int height, int frames, bool heavy) {
    Movie m;
    Begin(m);
    Info(m, width, height);
    std::vector<Yuv> e2(256);
    std::vector<Quad> e4(256);
    for (int i = 0; i < 256; i++) {
        e2[i].y = {(uint8_t)i, (uint8_t)(i ^ 0x55), (uint8_t)(255 - i), (uint8_t)(i * 7)};
        e2[i].u = (uint8_t)(i * 3);
        e2[i].v = (uint8_t)(255 - i * 5);
        e4[i] = {(uint8_t)i, (uint8_t)(i + 1), (uint8_t)(i * 3), (uint8_t)(i ^ 0xA5)};
    }
    Codebook(m, e2, e4);
    size_t count = CellPositions(width, height).size();
    uint32_t seed = 12345;
    // The seed is fixed, so the same arguments give the same movie byte for byte.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (uint8_t)(seed >> 16); };
    for (int f = 0; f < frames; f++) {
        std::vector<Cell> cells(count);
        for (size_t i = 0; i < count; i++) {
            Cell &c = cells[i];
            // Heavy movies split three cells of every four. Otherwise the kinds rotate with cell
            // and frame: cell 2 of frame 1 is kind 3, a split.
            int kind = heavy ? (i % 4 == 3 ? CODE_BOOK : CODE_SPLIT) : (int)((i + (size_t)f) % 4);
            // The first frame has no earlier picture, so whole-cell motion becomes a codebook
            // entry. Motion in the 4x4 cells stays and reads the cleared buffer.
            c.code = f == 0 && kind == CODE_MOTION ? CODE_BOOK : kind;
            c.b = next();
            for (int q = 0; q < 4; q++) {
                c.sub[q].code = heavy ? CODE_SPLIT : (q + f) % 4;
                for (auto &b : c.sub[q].b)
                    b = next();
            }
        }
        std::vector<uint8_t> sound(735);
        for (auto &b : sound)
            b = next();
        BeginPacket(m);
        Mono(m, (uint16_t)(f * 100), sound);
        Frame(m, (int8_t)(f % 3 - 1), (int8_t)(1 - f % 3), cells);
        EndPacket(m);
    }
    return m;
}

std::vector<std::pair<std::string, std::string>> SeedMovies() {
    std::vector<std::pair<std::string, std::string>> seeds;
    // Copies the bytes at once, so m can be reused after the next Begin.
    auto add = [&](const char *name, const Movie &m) { seeds.emplace_back(name, m.bytes); };
    std::vector<Yuv> e2(4);
    for (int i = 0; i < 4; i++)
        e2[i] = {{(uint8_t)(i * 60), (uint8_t)(i * 60 + 10), (uint8_t)(i * 60 + 20), (uint8_t)(i * 60 + 30)},
                 (uint8_t)(i * 50), (uint8_t)(200 - i * 40)};
    std::vector<Quad> e4 = {{0, 1, 2, 3}, {3, 2, 1, 0}};
    std::vector<Cell> every(4);
    every[0] = {CODE_BOOK, 1, {}};
    every[1] = {CODE_MOTION, 0x88, {}};
    every[2].code = CODE_SPLIT;
    every[2].sub = {Sub{CODE_SKIP, {}}, Sub{CODE_MOTION, {0x79}}, Sub{CODE_BOOK, {0}}, Sub{CODE_SPLIT, {0, 1, 2, 3}}};

    Movie m;
    Begin(m);
    Info(m, 16, 16);
    Codebook(m, e2, e4);
    Frame(m, 0, 0, every);
    Frame(m, 1, -1, every);
    Mono(m, 0, {1, 129, 5, 200});
    Stereo(m, 0x1234, {1, 2, 3, 4});
    Ignored(m, "skip me");
    Empty(m);
    add("every-kind", m);

    m = Demo(32, 16, 3);
    add("packets", m);

    Begin(m);
    Stereo(m, 0, {9, 9});
    // 64 is 4 * 16, so motion in this movie is doubled.
    Info(m, 64, 16);
    Codebook(m, e2, e4);
    Frame(m, 7, -7, every);
    // The picture has 16 cells, so 24 of these are ignored. Byte 0x88 with means -8 and 8 moves by
    // (-16, 16), far enough for the source to be clamped at the edges.
    Frame(m, -8, 8, std::vector<Cell>(40, every[1]));
    add("wide-motion", m);

    Begin(m);
    Info(m, 16, 16);
    RawChunk(m, 0x1002, 0x20000, 0, "", true);
    add("size-too-big", m);

    Begin(m);
    RawChunk(m, 0x1001, 0x100000, 0, "", true);
    add("first-size-too-big", m);

    Begin(m);
    Info(m, 16, 16);
    RawChunk(m, 0x2222, 4, 0, "abcd", true);
    add("unknown-chunk", m);

    Begin(m);
    Info(m, 1024, 1024);
    add("picture-too-big", m);

    Begin(m);
    Info(m, 16, 16);
    Codebook(m, e2, e4);
    Frame(m, 0, 0, every, 3);
    add("frame-runs-out", m);

    Begin(m);
    Info(m, 16, 16);
    // Argument 0 announces 256 entries of each kind, 256 * 6 + 256 * 4 = 2560 bytes, against the
    // ten given.
    RawChunk(m, 0x1002, 10, 0, std::string(10, 'x'), true);
    add("codebook-runs-out", m);

    Begin(m);
    Info(m, 16, 16);
    BeginPacket(m);
    Mono(m, 0, {1, 2, 3});
    // The packet holds one chunk and claims three.
    EndPacket(m, 2);
    add("packet-claims-more", m);

    Begin(m);
    Info(m, 16, 16);
    BeginPacket(m);
    RawChunk(m, 0x1020, 200, 0, "abc", true);
    EndPacket(m);
    add("packet-inner-too-long", m);

    Begin(m);
    Info(m, 16, 16);
    Codebook(m, e2, e4);
    Frame(m, 0, 0, every);
    // The frame is the last chunk, so cutting five bytes also takes its picture off the expected
    // list.
    Truncate(m, 5);
    add("truncated", m);

    Begin(m);
    Info(m, 16, 16);
    RawChunk(m, 0x1084, 0, 0, "", true);
    add("nested-signature", m);
    return seeds;
}

bool WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), (std::streamsize)bytes.size());
    // A path that cannot be opened leaves the stream failed, so the result is false.
    return (bool)out;
}

} // namespace roqw
