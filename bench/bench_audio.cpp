// The audio callback's copy out of the ring beside a plain memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include "platform/sys_sdl_local.h"

#include <cstring>
#include <vector>

namespace {

struct benchRing_t {
    std::vector<unsigned char> ring, out;
    benchRing_t(int ringBytes, int request) : ring((size_t)ringBytes, 1), out((size_t)request) {
        dma = {};
        dma.samplebits = 16;
        dma.buffer = ring.data();
        audioState.ringBytes = ringBytes;
        audioState.readPosition.store(0);
        audioState.open.store(1);
    }
    ~benchRing_t() {
        dma.buffer = nullptr;
        audioState.ringBytes = 0;
        audioState.open.store(0);
    }
};

// 1024 stereo 16-bit frames per call (23 ms at 44.1 kHz) from the default 64 KB ring.
void BM_AudioCallback(benchmark::State &state) {
    benchRing_t r((int)state.range(0), 4096);
    for (auto _ : state) {
        Sys_AudioCallback(nullptr, r.out.data(), 4096);
        benchmark::DoNotOptimize(r.out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * 4096);
}
BENCHMARK(BM_AudioCallback)->Arg(65536)->Arg(6144)->Arg(128);

void BM_MemcpyBaseline(benchmark::State &state) {
    std::vector<unsigned char> ring(65536, 1), out(4096);
    size_t pos = 0;
    for (auto _ : state) {
        memcpy(out.data(), ring.data() + pos, 4096);
        pos = (pos + 4096) % ring.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * 4096);
}
BENCHMARK(BM_MemcpyBaseline);

} // namespace
