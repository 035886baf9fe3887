// The cinematic decoder against movies from the RoQ writer: pictures and
// samples as the writer's model works them out, damaged files ending the video.
#include <gtest/gtest.h>

#include "client/cl_roq.h"
#include "common/common.h"
#include "roqwriter.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Starts at values no finished run leaves: status -1 is overwritten from the decoder's state when
// Decode returns. The counters are filled by the callbacks while the movie runs, the frames by
// Decode's loop.
struct decoded_t {
    std::vector<std::vector<uint32_t>> frames;
    std::vector<int16_t> samples;
    int primes = 0;
    int reads = 0;
    int largestRead = 0;
    int status = -1;
    int width = 0, height = 0, drawWidth = 0, drawHeight = 0;
};

// Borrows both pointers, so the movie's bytes and the result must outlive the decoding. The offset
// starts after the header, which Decode passes to RoQ_ReadHeader directly.
struct memoryFile_t {
    const std::string *bytes;
    size_t at;
    decoded_t *out;
};

// Records the length asked for before cutting it to what is left, so largestRead shows the
// decoder's request even at the end of the data. The offset advances by the bytes copied, so it
// stops at the size; from there on a read returns 0.
int MemoryRead(void *context, void *dest, int length) {
    memoryFile_t &f = *(memoryFile_t *)context;
    f.out->reads++;
    f.out->largestRead = std::max(f.out->largestRead, length);
    size_t n = std::min((size_t)length, f.bytes->size() - f.at);
    memcpy(dest, f.bytes->data() + f.at, n);
    f.at += n;
    return (int)n;
}

// A sound frame is a left and right pair, so the buffer holds twice as many values as frames. They
// are copied out during the call.
void CollectSamples(void *context, int frames, const int16_t *stereo) {
    auto &out = *(decoded_t *)context;
    out.samples.insert(out.samples.end(), stereo, stereo + frames * 2);
}

void CountPrime(void *context) { ((decoded_t *)context)->primes++; }

struct decodeOptions_t {
    bool silent = false;
    bool limit256 = false;
};

// Runs a movie to its end, keeping every frame.
decoded_t Decode(const std::string &bytes, decodeOptions_t opt = {}) {
    // The callbacks write into this object through pointers while the decoder runs, and it is
    // returned at the end with the sizes and status added.
    decoded_t out;
    memoryFile_t file{&bytes, (size_t)ROQ_HEADER_BYTES, &out};
    RoQ_ResetDecoder();
    roqState_t st{};
    st.read = MemoryRead;
    st.readContext = &file;
    st.samples = opt.silent ? nullptr : CollectSamples;
    st.soundPrime = CountPrime;
    st.soundContext = &out;
    st.limitDraw256 = opt.limit256;
    EXPECT_GE(bytes.size(), (size_t)ROQ_HEADER_BYTES);
    EXPECT_TRUE(RoQ_ReadHeader(st, (const uint8_t *)bytes.data()));
    // The cap on calls turns a decoder that makes no progress into a failed status check instead
    // of a test that hangs.
    for (int calls = 0; st.status == ROQ_STATUS_PLAYING && calls < 100000; calls++) {
        RoQ_ProcessChunks(st);
        // Checked after the call and inside the loop, so a picture made by the same call that ends
        // the movie is still kept. The pixels are copied because the decoder draws later frames
        // into the same two buffers. Clearing dirty keeps one picture from being counted twice.
        if (st.dirty) {
            st.dirty = false;
            const uint32_t *p = (const uint32_t *)st.frame;
            out.frames.emplace_back(p, p + (size_t)st.width * st.height);
        }
    }
    out.status = st.status;
    out.width = st.width;
    out.height = st.height;
    out.drawWidth = st.drawWidth;
    out.drawHeight = st.drawHeight;
    return out;
}

// Frames compared as pictures, so a failure names the first wrong pixel.
void ExpectFrames(const decoded_t &got, const roqw::Movie &m, const std::string &what) {
    // The sizes are asserted before any indexing. A failed ASSERT leaves this helper only; the
    // calling test goes on with its next check.
    ASSERT_EQ(got.frames.size(), m.frames.size()) << what;
    for (size_t f = 0; f < m.frames.size(); f++) {
        const auto &want = m.frames[f].pixels;
        ASSERT_EQ(got.frames[f].size(), want.size()) << what << " frame " << f;
        for (size_t i = 0; i < want.size(); i++)
            ASSERT_EQ(got.frames[f][i], want[i]) << what << " frame " << f << " pixel (" << i % m.frames[f].width
                                                 << ", " << i / m.frames[f].width << ")";
    }
}

// Makes 2 x 2 entries by formula, each sum cut to a byte. With salt 0, entry 1 is {13, 36, 252,
// 71}, 37, 64; with salt 99 it becomes {112, 36, 252, 170}, 136, 64, so a replaced entry can be
// told from the old one.
std::vector<roqw::Yuv> Entries2(int count, int salt) {
    std::vector<roqw::Yuv> e(count);
    for (int i = 0; i < count; i++)
        e[i] = {{(uint8_t)(i * 13 + salt), (uint8_t)(i * 29 + 7), (uint8_t)(255 - i * 3), (uint8_t)(i * 71 + salt)},
                (uint8_t)(i * 37 + salt), (uint8_t)(i * 53 + 11)};
    return e;
}

// Makes 4 x 4 entries as four indexes into the 2 x 2 entries. The remainder keeps them below of2,
// which must be from 1 to 256 for the indexes to fit a byte. For i = 5 and of2 = 16 they are 5, 0,
// 5 and 10.
std::vector<roqw::Quad> Entries4(int count, int of2) {
    std::vector<roqw::Quad> e(count);
    for (int i = 0; i < count; i++)
        e[i] = {(uint8_t)(i % of2), (uint8_t)((i * 3 + 1) % of2), (uint8_t)((i * 7 + 2) % of2),
                (uint8_t)((i * 11 + 3) % of2)};
    return e;
}

// Cells of every kind, varied by index.
std::vector<roqw::Cell> MixedCells(size_t count, int salt) {
    std::vector<roqw::Cell> cells(count);
    for (size_t i = 0; i < count; i++) {
        roqw::Cell &c = cells[i];
        // Neighbouring cells step through the four codes, and the salt chooses where the cycle
        // starts. The bytes are not kept below the codebook sizes, so a cell can name an entry the
        // movie has not written; writer and decoder must agree on those too.
        c.code = (int)((i + (size_t)salt) % 4);
        c.b = (uint8_t)(i * 37 + (size_t)salt);
        for (int q = 0; q < 4; q++) {
            // Steps of 3 modulo 4 give the four parts of a cell four different codes: 0, 3, 2, 1
            // for i = 0 and salt 0. They are filled in whatever the cell's own code is.
            c.sub[q].code = (int)((i + (size_t)q * 3 + (size_t)salt) % 4);
            for (int k = 0; k < 4; k++)
                c.sub[q].b[k] = (uint8_t)(i * 5 + (size_t)q * 17 + (size_t)k * 3 + (size_t)salt);
        }
    }
    return cells;
}

size_t Cells(int w, int h) { return roqw::CellPositions(w, h).size(); }

// The builder is a std::function because some of the damaged cases capture a helper, which a plain
// function pointer could not hold.
struct movieCase_t {
    const char *name;
    std::function<void(roqw::Movie &)> build;
};

// Valid movies: every frame and sample as the writer means them, then the end of the file.
const std::vector<movieCase_t> &ValidMovies() {
    static const std::vector<movieCase_t> cases = {
        {"every code kind, 32 x 32",
         [](roqw::Movie &m) {
             roqw::Begin(m);
             roqw::Info(m, 32, 32);
             roqw::Codebook(m, Entries2(40, 1), Entries4(30, 40));
             // The two motion means run in opposite directions, from -2 to 2 and from 2 to -2,
             // with both 0 at f = 2. Using f as the salt also moves each cell on to another code
             // from frame to frame.
             for (int f = 0; f < 5; f++)
                 roqw::Frame(m, (int8_t)(f - 2), (int8_t)(2 - f), MixedCells(Cells(32, 32), f));
         }},
        {"full codebooks (argument 0), packets with mono sound",
         [](roqw::Movie &m) { m = roqw::Demo(64, 48, 6); }},
        {"sides in 8s, not 16s",
         [](roqw::Movie &m) {
             roqw::Begin(m);
             // 40 is 2 * 16 + 8 and 24 is 16 + 8, so the picture ends in half a 16 x 16 block on
             // the right and at the bottom.
             roqw::Info(m, 40, 24);
             roqw::Codebook(m, Entries2(256, 3), Entries4(256, 256));
             for (int f = 0; f < 4; f++)
                 roqw::Frame(m, 0, 0, MixedCells(Cells(40, 24), f * 3));
         }},
        {"width four times the height doubles motion",
         [](roqw::Movie &m) {
             roqw::Begin(m);
             roqw::Info(m, 128, 32);
             roqw::Codebook(m, Entries2(16, 5), Entries4(16, 16));
             roqw::Frame(m, 0, 0, MixedCells(Cells(128, 32), 2));
             // The mixed frame before this gives the motion something to copy. A half of the
             // motion byte equal to 8 means no shift when the mean is 0. Here the upper half stays
             // at 6 and the lower runs from 6 to 10, so it passes through 8 to both sides.
             std::vector<roqw::Cell> move(Cells(128, 32));
             for (size_t i = 0; i < move.size(); i++)
                 move[i] = {roqw::CODE_MOTION, (uint8_t)(0x66 + i % 5), {}};
             roqw::Frame(m, 1, -1, move);
             roqw::Frame(m, 0, 0, MixedCells(Cells(128, 32), 1));
         }},
        {"motion far outside the picture is held at its edge",
         [](roqw::Movie &m) {
             roqw::Begin(m);
             roqw::Info(m, 32, 16);
             roqw::Codebook(m, Entries2(8, 9), Entries4(8, 8));
             roqw::Frame(m, 0, 0, MixedCells(Cells(32, 16), 2));
             // Half a motion byte shifts a block by at most 8 either way, so means of 127 and -128
             // leave shifts of at least 119, more than either side of this picture. The bytes
             // 0x00, 0xFF, 0x0F and 0xF0 reach the extremes of both halves, for parts of a cell
             // and for one whole cell.
             std::vector<roqw::Cell> move(Cells(32, 16));
             for (size_t i = 0; i < move.size(); i++) {
                 move[i] = {roqw::CODE_SPLIT, 0, {}};
                 move[i].sub[0] = {roqw::CODE_MOTION, {0x00}};
                 move[i].sub[1] = {roqw::CODE_MOTION, {0xFF}};
                 move[i].sub[3] = {roqw::CODE_MOTION, {0x0F}};
             }
             move[1] = {roqw::CODE_MOTION, 0xF0, {}};
             roqw::Frame(m, 127, -128, move);
             roqw::Frame(m, -128, 127, move);
         }},
        {"later codebooks replace only their entries",
         [](roqw::Movie &m) {
             roqw::Begin(m);
             roqw::Info(m, 16, 16);
             roqw::Codebook(m, Entries2(20, 0), Entries4(20, 20));
             roqw::Frame(m, 0, 0, MixedCells(4, 0));
             // Replaces entries 0 to 4 of the twenty 2 x 2 entries and sends no 4 x 4 entries. The
             // frame after each codebook shows whether the rest stayed as it was.
             roqw::Codebook(m, Entries2(5, 99), {});
             roqw::Frame(m, 0, 0, MixedCells(4, 2));
             roqw::Codebook(m, Entries2(3, 42), Entries4(2, 3));
             roqw::Frame(m, 0, 0, MixedCells(4, 3));
         }},
        {"stereo sound, ignored and empty chunks, a second info chunk",
         [](roqw::Movie &m) {
             roqw::Begin(m);
             // Sound comes before the picture size is known. The seven bytes leave the last one
             // without a partner, and 127 and 128 lie on either side of the sign bit.
             roqw::Stereo(m, 0x80FF, {1, 255, 127, 128, 0, 200, 9});
             roqw::Info(m, 16, 16, 7, 9);
             roqw::Ignored(m, std::string(300, 'i'));
             roqw::Empty(m);
             // The frames below still carry 4 cells, the number for 16 x 16, so the size in this
             // second info chunk must not take effect.
             roqw::Info(m, 64, 64);
             roqw::Codebook(m, Entries2(4, 0), Entries4(4, 4));
             roqw::Frame(m, 0, 0, MixedCells(4, 1));
             roqw::BeginPacket(m);
             roqw::Stereo(m, 0x0102, {3, 4, 130, 131});
             roqw::Empty(m);
             roqw::Ignored(m, "x");
             roqw::Frame(m, 0, 0, MixedCells(4, 2));
             // Three steps of 127 * 127 = 16129 add up to 48387, more than a signed 16-bit sample
             // holds, so the predictor wraps here.
             roqw::Mono(m, 0xFFFF, {127, 127, 127, 0, 255});
             roqw::EndPacket(m);
         }},
    };
    return cases;
}

} // namespace

// The writer works out its own pictures, samples and prime count while it builds the bytes, and
// the decoder's results are compared with those. The assertion on damaged checks the test data
// first: a movie the writer itself calls damaged does not belong in this list. The bound on reads
// is one largest chunk plus one chunk header.
TEST(RoqDecoder, MoviesDecodeToTheWritersPicturesAndSamples) {
    for (const movieCase_t &c : ValidMovies()) {
        roqw::Movie m;
        c.build(m);
        ASSERT_FALSE(m.damaged) << c.name;
        decoded_t got = Decode(m.bytes);
        EXPECT_EQ(got.status, ROQ_STATUS_END_OF_FILE) << c.name;
        ExpectFrames(got, m, c.name);
        EXPECT_EQ(got.samples, m.samples) << c.name;
        EXPECT_EQ(got.primes, m.soundPrimes) << c.name;
        EXPECT_LE(got.largestRead, ROQ_MAX_CHUNK + ROQ_CHUNK_HEADER_BYTES) << c.name;
    }
}

// A skipped cell keeps what the buffer being drawn held, not what was shown last. Frames 1 and 3
// are both skipped throughout, yet frame 3 follows B and must show A again. Frame 4 is drawn over
// the buffer holding B, so it shows A only if motion copies from the other buffer.
TEST(RoqDecoder, FramesAlternateBetweenTwoBuffers) {
    roqw::Movie m;
    roqw::Begin(m);
    roqw::Info(m, 16, 16);
    roqw::Codebook(m, Entries2(8, 0), Entries4(8, 8));
    std::vector<roqw::Cell> book(4, roqw::Cell{roqw::CODE_BOOK, 1, {}}), other(4, roqw::Cell{roqw::CODE_BOOK, 2, {}});
    std::vector<roqw::Cell> same(4, roqw::Cell{roqw::CODE_MOTION, 0x88, {}});
    roqw::Frame(m, 0, 0, book);  // 0: A, copied to both buffers
    roqw::Frame(m, 0, 0, {});    // 1: all skipped, still A
    roqw::Frame(m, 0, 0, other); // 2: B
    roqw::Frame(m, 0, 0, {});    // 3: what buffer 1 last held: A
    roqw::Frame(m, 0, 0, same);  // 4: motion 0x88, means 0: the other buffer's block in place: A
    decoded_t got = Decode(m.bytes);
    ASSERT_EQ(got.frames.size(), 5u);
    EXPECT_EQ(got.frames[1], got.frames[0]);
    // The equalities below prove something only if the two codebook entries give different
    // pictures.
    EXPECT_NE(got.frames[2], got.frames[0]);
    EXPECT_EQ(got.frames[3], got.frames[0]);
    EXPECT_EQ(got.frames[4], got.frames[3]);
    ExpectFrames(got, m, "alternation");
}

TEST(RoqDecoder, ColourConversion) {
    // Worked by hand from the colour rule.
    EXPECT_EQ(RoQ_YuvToRgba(0, 0, 0), 0xFF008B00u);         // 0, 139, 0
    // Together with the case above, this pushes red and blue past both ends of their range, where
    // they must be held at 0 and 255. Alpha is 0xFF in the top byte, and green is the second
    // lowest: 0x75 is 117.
    EXPECT_EQ(RoQ_YuvToRgba(255, 255, 255), 0xFFFF75FFu);   // 255, 117, 255
    EXPECT_EQ(RoQ_YuvToRgba(128, 128, 128), roqw::Rgba(128, 128, 128));
    // Steps of 3 in v keep the loop short and still reach both ends, since 255 is 3 * 85.
    for (int y = 0; y < 256; y++)
        for (int u = 0; u < 256; u++)
            for (int v = 0; v < 256; v += 3)
                ASSERT_EQ(RoQ_YuvToRgba(y, u, v), roqw::Rgba(y, u, v)) << y << " " << u << " " << v;
}

TEST(RoqDecoder, Sound) {
    roqw::Movie m;
    roqw::Begin(m);
    roqw::Info(m, 16, 16);
    // The top bit of a byte is the sign and the low seven bits are squared: 1 adds 1, and 129
    // takes 1 away again. Each mono sample goes to both channels, hence 1, 1, 0, 0.
    roqw::Mono(m, 0, {1, 129});
    decoded_t got = Decode(m.bytes);
    EXPECT_EQ(got.samples, (std::vector<int16_t>{1, 1, 0, 0}));
    EXPECT_EQ(got.primes, 0);

    // Predictors wrap in 16 bits; stereo before the info chunk primes the mixer once per chunk.
    roqw::Begin(m);
    // The argument's high byte starts the left channel at 0x7F00 and its low byte the right at
    // 0x8000. The third data byte has no partner and gives no sample. The empty chunk after this
    // one still counts as a prime, while the one after the info chunk does not, which makes two.
    roqw::Stereo(m, 0x7F80, {127, 0x80 | 1, 1});
    roqw::Stereo(m, 0, {});
    roqw::Info(m, 16, 16);
    roqw::Stereo(m, 0, {2, 130});
    got = Decode(m.bytes);
    // Left is 32512 + 16129 = 48641, which wraps to -16895; right is -32768 - 1, which wraps to
    // 32767.
    int16_t left = (int16_t)(0x7F00 + 127 * 127), right = (int16_t)(0x8000 - 1);
    EXPECT_EQ(got.samples, (std::vector<int16_t>{left, right, 4, -4}));
    EXPECT_EQ(got.primes, 2);
    EXPECT_EQ(m.samples, got.samples);

    // A silent cinematic hands over nothing and still shows its pictures.
    m = roqw::Demo(32, 32, 3);
    got = Decode(m.bytes, {.silent = true});
    EXPECT_TRUE(got.samples.empty());
    EXPECT_EQ(got.primes, 0);
    ExpectFrames(got, m, "silent");
}

TEST(RoqDecoder, DrawSizeOnSmallTextureRenderers) {
    // With the limit on, the drawn side is at most 256. The message depends on the side differing
    // from 256, not on a reduction: 128 keeps its drawn size and still prints it. The decoded
    // width stays the movie's own in each case.
    struct {
        int side;
        bool limit;
        int draw;
        bool warned;
    } cases[] = {
        {512, true, 256, true}, {256, true, 256, false}, {128, true, 128, true}, {512, false, 512, false},
    };
    for (auto &c : cases) {
        roqw::Movie m;
        roqw::Begin(m);
        roqw::Info(m, c.side, c.side);
        // Static, so that the lambda below can use it without a capture and still be passed as a
        // plain function. It outlives each round, so it is cleared first.
        static std::string printed;
        printed.clear();
        static char buffer[4096];
        Com_RedirectStart(buffer, sizeof(buffer), [](const char *text) { printed += text; });
        decoded_t got = Decode(m.bytes, {.limit256 = c.limit});
        Com_RedirectStop();
        EXPECT_EQ(got.width, c.side);
        EXPECT_EQ(got.drawWidth, c.draw) << c.side;
        EXPECT_EQ(got.drawHeight, c.draw) << c.side;
        // The text must match the printed line letter for letter, spelling included.
        EXPECT_EQ(printed.find("HACK: approxmimating cinematic for Rage Pro or Voodoo\n") != std::string::npos,
                  c.warned)
            << c.side << " " << printed;
    }
}

// Damaged movies end the video once the damage is reached; what came before
// decodes as meant, and nothing is read or written outside the data and the
// decoder's buffers (the sanitizers watch).
TEST(RoqDecoder, DamagedMoviesFinish) {
    // Gives a case one good frame before its damage, so ExpectFrames also checks that what came
    // earlier is kept.
    auto start = [](roqw::Movie &m, int w = 16, int h = 16) {
        roqw::Begin(m);
        roqw::Info(m, w, h);
        roqw::Codebook(m, Entries2(16, 0), Entries4(16, 16));
        roqw::Frame(m, 0, 0, MixedCells(Cells(w, h), 0));
    };
    const movieCase_t cases[] = {
        {"first chunk larger than the chunk buffer",
         [](roqw::Movie &m) {
             roqw::Begin(m);
             roqw::RawChunk(m, 0x1001, 0xFFFFFF, 0, "", true);
         }},
        {"later chunk larger than the chunk buffer",
         [&](roqw::Movie &m) {
             start(m);
             // 65537 is one byte over the limit. The 70000 bytes that follow are more than the
             // chunk claims, so it cannot be refused merely because the file runs short.
             roqw::RawChunk(m, 0x1012, 65537, 0, std::string(70000, 'z'), true);
         }},
        {"file signature inside", [&](roqw::Movie &m) { start(m); roqw::RawChunk(m, 0x1084, 0, 0, "", true); }},
        {"unknown chunk", [&](roqw::Movie &m) { start(m); roqw::RawChunk(m, 0x1040, 2, 0, "zz", true); }},
        {"picture wider than the buffers",
         [](roqw::Movie &m) {
             roqw::Begin(m);
             // 520 is 65 * 8, a whole number of cells, so only the width beyond 512 is wrong with
             // this size.
             roqw::Info(m, 520, 8);
             roqw::Frame(m, 0, 0, {});
         }},
        {"picture taller than the buffers", [](roqw::Movie &m) { roqw::Begin(m); roqw::Info(m, 16, 1024); }},
        {"picture side not in whole cells", [](roqw::Movie &m) { roqw::Begin(m); roqw::Info(m, 20, 16); }},
        {"empty picture", [](roqw::Movie &m) { roqw::Begin(m); roqw::Info(m, 0, 0); }},
        {"short info chunk",
         [](roqw::Movie &m) { roqw::Begin(m); roqw::RawChunk(m, 0x1001, 4, 0, std::string("\x10\0\x10\0", 4), true); }},
        {"frame before the info chunk", [](roqw::Movie &m) { roqw::Begin(m); roqw::Frame(m, 0, 0, {}); }},
        {"frame data runs out",
         [&](roqw::Movie &m) {
             start(m);
             roqw::Frame(m, 0, 0, MixedCells(4, 3), 1);
         }},
        {"largest frame code kind does not fit a chunk",
         [&](roqw::Movie &m) {
             start(m, 512, 512);
             // 512 x 512 has 4096 cells. Split twice, each takes 16 data bytes and five 2-bit
             // codes: 65536 bytes of data and 5120 of codes, 70656 in all. The last argument of
             // Frame below drops 5120 bytes, which leaves exactly 65536.
             std::vector<roqw::Cell> all(Cells(512, 512), roqw::Cell{roqw::CODE_SPLIT, 0, {}});
             for (auto &c : all)
                 for (auto &s : c.sub)
                     s = {roqw::CODE_SPLIT, {1, 2, 3, 4}};
             roqw::Frame(m, 0, 0, all, 70656 - 65536);
         }},
        {"codebook data runs out",
         [&](roqw::Movie &m) { start(m); roqw::RawChunk(m, 0x1002, 11, 0x0200, std::string(11, 'c'), true); }},
        {"packet claims more chunks than it holds",
         [&](roqw::Movie &m) {
             start(m);
             roqw::BeginPacket(m);
             roqw::Mono(m, 0, {1, 2});
             roqw::EndPacket(m, 1);
             roqw::Frame(m, 0, 0, MixedCells(4, 1));
         }},
        {"chunk runs past its packet",
         [&](roqw::Movie &m) {
             start(m);
             roqw::BeginPacket(m);
             roqw::RawChunk(m, 0x1011, 40, 0, std::string(10, '\xff'), true);
             roqw::EndPacket(m);
             // A whole frame follows the broken packet, so a decoder that carried on past the
             // damage would return more frames than the writer's model has.
             roqw::Frame(m, 0, 0, MixedCells(4, 1));
         }},
        {"header cut inside a packet",
         [&](roqw::Movie &m) {
             start(m);
             roqw::BeginPacket(m);
             roqw::Mono(m, 0, {1});
             roqw::RawChunk(m, 0x1020, 0, 0, "", true);
             // The chunk just written has no data, so these 3 bytes come off its 8-byte header.
             // The cut is made before EndPacket, so the packet is closed around the shortened
             // content.
             m.bytes.resize(m.bytes.size() - 3);
             roqw::EndPacket(m);
         }},
        {"inner chunk too large",
         [&](roqw::Movie &m) {
             start(m);
             roqw::BeginPacket(m);
             roqw::RawChunk(m, 0x1011, 0x20000, 0, "", true);
             roqw::EndPacket(m);
         }},
        {"file cut inside a chunk",
         [&](roqw::Movie &m) {
             start(m);
             roqw::Frame(m, 0, 0, MixedCells(4, 1));
             // The cut falls inside a chunk, which counts as damage. Stray bytes after a complete
             // chunk are an ordinary end of file, as the EndOfFile test shows.
             roqw::Truncate(m, 4);
         }},
    };
    for (const movieCase_t &c : cases) {
        roqw::Movie m;
        c.build(m);
        ASSERT_TRUE(m.damaged) << c.name;
        decoded_t got = Decode(m.bytes);
        EXPECT_EQ(got.status, ROQ_STATUS_FINISHED) << c.name;
        ExpectFrames(got, m, c.name);
        EXPECT_EQ(got.samples, m.samples) << c.name;
        EXPECT_LE(got.largestRead, ROQ_MAX_CHUNK + ROQ_CHUNK_HEADER_BYTES) << c.name;
    }
}

// The first chunk's header is part of the bytes given to RoQ_ReadHeader, so its size is known
// before any read. The claimed 65537 bytes really are in the file, so a decoder that tried to read
// them would succeed and be counted.
TEST(RoqDecoder, OversizedFirstChunkIsNeverRead) {
    roqw::Movie m;
    roqw::Begin(m);
    roqw::RawChunk(m, 0x1002, 0x10000 + 1, 0, std::string(0x10001, 'q'), true);
    decoded_t got = Decode(m.bytes);
    EXPECT_EQ(got.status, ROQ_STATUS_FINISHED);
    EXPECT_EQ(got.reads, 0);
}

TEST(RoqDecoder, EndOfFile) {
    roqw::Movie m;
    roqw::Begin(m);
    roqw::Info(m, 16, 16);
    roqw::Codebook(m, Entries2(4, 0), Entries4(4, 4));
    roqw::Frame(m, 0, 0, MixedCells(4, 0));
    roqw::Frame(m, 0, 0, MixedCells(4, 1));
    // The last chunk of the file is shown too, and bytes too few for another
    // header after it are the end of the file, not damage.
    for (size_t junk : {0, 1, 7}) {
        decoded_t got = Decode(m.bytes + std::string(junk, '\x11'));
        EXPECT_EQ(got.status, ROQ_STATUS_END_OF_FILE) << junk;
        ExpectFrames(got, m, "junk " + std::to_string(junk));
    }
    // A file of the header alone: the first chunk header is present but holds nothing.
    roqw::Begin(m);
    roqw::Empty(m);
    decoded_t got = Decode(m.bytes);
    EXPECT_EQ(got.status, ROQ_STATUS_END_OF_FILE);
    EXPECT_TRUE(got.frames.empty());
}

// The state starts zeroed, so a frame count of -1 and a set clockReset must come from
// RoQ_ReadHeader. One changed byte in the signature is enough for it to refuse the file.
TEST(RoqDecoder, SignatureIsChecked) {
    roqw::Movie m = roqw::Demo(16, 16, 1);
    RoQ_ResetDecoder();
    roqState_t st{};
    EXPECT_TRUE(RoQ_ReadHeader(st, (const uint8_t *)m.bytes.data()));
    EXPECT_EQ(st.frameCount, -1);
    EXPECT_TRUE(st.clockReset);
    m.bytes[1] = 0x11;
    EXPECT_FALSE(RoQ_ReadHeader(st, (const uint8_t *)m.bytes.data()));
}

// These movies come without expected pictures. The check is that the decoder leaves the playing
// state within the number of calls Decode allows.
TEST(RoqDecoder, WriterSeedsAllEnd) {
    for (auto &[name, bytes] : roqw::SeedMovies()) {
        decoded_t got = Decode(bytes);
        EXPECT_NE(got.status, ROQ_STATUS_PLAYING) << name;
    }
}

TEST(RoqDecoder, CinematicPaths) {
    // A bare name gets "video/" in front, while a name with either kind of slash is kept as it is.
    // Refused are a null or empty name, a leading slash, and ".." as a whole path part;
    // "..intro.roq" and "..b" merely begin with dots and pass.
    struct {
        const char *name;
        const char *path; // null: refused
    } cases[] = {
        {"intro.roq", "video/intro.roq"},
        {"video/intro.roq", "video/intro.roq"},
        {"films\\end.roq", "films\\end.roq"},
        {"..intro.roq", "video/..intro.roq"},
        {"a/..b/c.roq", "a/..b/c.roq"},
        {"../intro.roq", nullptr},
        {"..", nullptr},
        {"video/../../etc/passwd", nullptr},
        {"video\\..\\x.roq", nullptr},
        {"video/..", nullptr},
        {"/etc/passwd", nullptr},
        {"\\intro.roq", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (auto &c : cases) {
        char path[64] = "untouched";
        bool ok = RoQ_CinematicPath(c.name, path, sizeof(path));
        EXPECT_EQ(ok, c.path != nullptr) << (c.name ? c.name : "(null)");
        if (c.path && ok) {
            EXPECT_STREQ(path, c.path);
        }
    }
    // Twelve bytes would hold "abcde.roq" alone, so this fails only if the added "video/" is
    // counted in the length.
    char small[12];
    EXPECT_FALSE(RoQ_CinematicPath("abcde.roq", small, sizeof(small))); // "video/abcde.roq" needs 16
    std::string longName(5000, 'a');
    char path[4096];
    EXPECT_FALSE(RoQ_CinematicPath(longName.c_str(), path, sizeof(path)));
    // A refused name leaves an empty string behind, not a shortened path.
    EXPECT_STREQ(path, "");
}

TEST(RoqDecoder, ReductionTo256) {
    // The width is part of the pattern, and the multipliers make neighbouring pixels and channels
    // differ, so a wrong row, column or channel shows up as a wrong value.
    auto pixel = [](int w, int x, int y, int c) { return (uint8_t)((x * 3 + y * 5 + c * 7 + w) & 0xFF); };
    struct {
        int w, h;
        int mode; // 0: 2 x 2 average, 1: pair average, 2: pick
    } cases[] = {{512, 512, 0}, {512, 256, 1}, {256, 512, 2}, {384, 320, 2}, {512, 128, 2}};
    for (auto &c : cases) {
        // The output has exactly the size of a 256 x 256 picture and is filled with 0xEE
        // beforehand, so bytes left unwritten stand out where the expected value differs.
        std::vector<uint8_t> frame((size_t)c.w * c.h * 4), out(256 * 256 * 4, 0xEE);
        for (int y = 0; y < c.h; y++)
            for (int x = 0; x < c.w; x++)
                for (int k = 0; k < 4; k++)
                    frame[((size_t)y * c.w + x) * 4 + k] = pixel(c.w, x, y, k);
        RoQ_ReduceTo256(frame.data(), c.w, c.h, out.data());
        // Whole-number division: 384 x 320 gives steps of 1 and 1, so the top left 256 x 256 is
        // taken unscaled. 512 x 128 gives a row step of 0, so each output row repeats row 0.
        int fx = c.w / 256, fy = c.h / 256;
        for (int y = 0; y < 256; y++)
            for (int x = 0; x < 256; x++)
                for (int k = 0; k < 4; k++) {
                    // Averages are rounded down. In the 512 x 512 case, the first output byte
                    // comes from 0, 3, 5 and 8: 16 >> 2 = 4. For 512 x 256 it comes from 0 and 3:
                    // 3 >> 1 = 1.
                    int want;
                    if (c.mode == 0)
                        want = (pixel(c.w, 2 * x, 2 * y, k) + pixel(c.w, 2 * x + 1, 2 * y, k) +
                                pixel(c.w, 2 * x, 2 * y + 1, k) + pixel(c.w, 2 * x + 1, 2 * y + 1, k)) >> 2;
                    else if (c.mode == 1)
                        want = (pixel(c.w, 2 * x, y, k) + pixel(c.w, 2 * x + 1, y, k)) >> 1;
                    else
                        want = pixel(c.w, x * fx, y * fy, k);
                    ASSERT_EQ(out[((size_t)y * 256 + x) * 4 + k], want) << c.w << "x" << c.h << " at " << x << "," << y;
                }
    }
}
