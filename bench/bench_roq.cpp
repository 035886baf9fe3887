// 512 x 512 cinematic frames decoded per second, as a multiple of the 30 a
// second playback needs (counter "x_playback"), beside copying a frame of the
// same size.
#include <benchmark/benchmark.h>

#include "client/cl_roq.h"
#include "roqwriter.h"

#include <cstring>
#include <vector>

namespace {

struct benchFile_t {
    const std::string *bytes;
    size_t at;
};

int BenchRead(void *context, void *dest, int length) {
    benchFile_t &f = *(benchFile_t *)context;
    size_t n = std::min((size_t)length, f.bytes->size() - f.at);
    memcpy(dest, f.bytes->data() + f.at, n);
    f.at += n;
    return (int)n;
}

void BenchSamples(void *, int frames, const int16_t *stereo) { benchmark::DoNotOptimize(stereo[frames - 1]); }

void Restart(roqState_t &st, benchFile_t &file) {
    file.at = ROQ_HEADER_BYTES;
    RoQ_ReadHeader(st, (const uint8_t *)file.bytes->data());
}

// Decodes the movie over and over (codebook, then per frame a packet of sound and picture).
void DecodeFrames(benchmark::State &state, bool heavy) {
    static const std::string light = roqw::Demo(512, 512, 16).bytes, full = roqw::Demo(512, 512, 16, true).bytes;
    benchFile_t file{heavy ? &full : &light, 0};
    RoQ_ResetDecoder();
    roqState_t st{};
    st.read = BenchRead;
    st.readContext = &file;
    st.samples = BenchSamples;
    Restart(st, file);
    int64_t frames = 0;
    for (auto _ : state) {
        st.dirty = false;
        while (!st.dirty) {
            RoQ_ProcessChunks(st);
            if (st.status != ROQ_STATUS_PLAYING) {
                if (st.status == ROQ_STATUS_FINISHED) {
                    state.SkipWithError("the movie did not decode");
                    return;
                }
                Restart(st, file);
            }
        }
        benchmark::DoNotOptimize(st.frame);
        frames++;
    }
    state.counters["x_playback"] = benchmark::Counter((double)frames / 30.0, benchmark::Counter::kIsRate);
}

void BM_RoqDecode512(benchmark::State &state) { DecodeFrames(state, false); }
BENCHMARK(BM_RoqDecode512);

void BM_RoqDecode512Heavy(benchmark::State &state) { DecodeFrames(state, true); }
BENCHMARK(BM_RoqDecode512Heavy);

// The floor: one 512 x 512 RGBA frame copied.
void BM_FrameCopyBaseline(benchmark::State &state) {
    std::vector<uint32_t> a(512 * 512, 1), b(512 * 512);
    for (auto _ : state) {
        memcpy(b.data(), a.data(), a.size() * 4);
        benchmark::DoNotOptimize(b.data());
    }
    state.counters["x_playback"] = benchmark::Counter((double)state.iterations() / 30.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameCopyBaseline);

} // namespace
