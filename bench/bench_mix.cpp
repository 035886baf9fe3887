// The mixer beside its baselines in the same run: 96 channels plus 96 loop
// channels painted and transferred to a 16-bit stereo ring, reported as a
// ratio to real time on one core (xRealtime: seconds of sound per second),
// against one channel alone; and the vector clip routine against the
// portable one.
#include "sound/snd_local.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kSounds = 24;
constexpr int kSoundFrames = 1 << 16;
constexpr int kRingFrames = 16384;

struct World {
    std::vector<std::unique_ptr<soundChunk_t[]>> chunks;
    std::vector<unsigned char> ring;
    World() {
        Z_StartupSmall();
        Cvar_Startup();
        sndCvars.volume = Cvar_Get("s_volume", "0.8", 0);
        for (int s = 0; s < kSounds; s++) {
            sfx_t &sfx = snd.sfx[s];
            sfx.channelCount = 1 + (s & 1);
            sfx.lengthFrames = kSoundFrames;
            const int count = kSoundFrames * sfx.channelCount / SND_CHUNK_VALUES;
            chunks.emplace_back(new soundChunk_t[(size_t)count]);
            soundChunk_t *c = chunks.back().get();
            for (int i = 0; i < count; i++) {
                for (int v = 0; v < SND_CHUNK_VALUES; v++)
                    c[i].data[v] = (short)(sin((i * SND_CHUNK_VALUES + v) * (0.01 + s * 0.001)) * 12000);
                c[i].next = i + 1 < count ? &c[i + 1] : nullptr;
            }
            sfx.chunkList = c;
        }
        snd.sfxCount = kSounds;
        ring.assign(kRingFrames * 4, 0);
        dma.channels = 2;
        dma.samplebits = 16;
        dma.samples = kRingFrames * 2;
        dma.sampleFrames = kRingFrames;
        dma.submission_chunk = 1;
        dma.speed = 22050;
        dma.buffer = ring.data();
        snd.started = 1;
    }
    // Channels playing from different points; loops with doppler on every
    // fourth, as moving projectiles would have.
    void Load(int channels, int loops) {
        memset(snd.channels, 0, sizeof(snd.channels));
        for (int i = 0; i < channels; i++) {
            soundChannel_t &ch = snd.channels[i];
            ch.sfx = &snd.sfx[i % kSounds];
            ch.leftVolume = 40 + i;
            ch.rightVolume = 200 - i;
            ch.firstFrameTime = -(i * 517) % (kSoundFrames / 2);
        }
        snd.loopChannelCount = loops;
        for (int i = 0; i < loops; i++) {
            soundChannel_t &ch = snd.loopChannels[i];
            memset(&ch, 0, sizeof(ch));
            ch.sfx = &snd.sfx[(i * 7) % kSounds];
            ch.leftVolume = ch.rightVolume = 90;
            ch.doppler = (i & 3) == 0;
            ch.dopplerFactor = 1.05f;
        }
    }
};

World &TheWorld() {
    static World w;
    return w;
}

// Baseline (channels 1, loops 0) and the full load (96, 96).
void BM_MixPass(benchmark::State &state) {
    World &w = TheWorld();
    w.Load((int)state.range(0), (int)state.range(1));
    int64_t frames = 0;
    for (auto _ : state) {
        snd.paintedTime = 0;
        S_PaintAndTransfer(SND_PAINT_FRAMES);
        frames += SND_PAINT_FRAMES;
        benchmark::DoNotOptimize(w.ring.data());
    }
    state.counters["xRealtime"] = benchmark::Counter((double)frames / dma.speed, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixPass)->ArgNames({"channels", "loops"})->Args({1, 0})->Args({96, 96});

void BM_Clip(benchmark::State &state) {
    constexpr int kValues = SND_PAINT_FRAMES * 2;
    alignas(64) static int in[kValues];
    alignas(64) static short out[kValues];
    for (int i = 0; i < kValues; i++)
        in[i] = (int)((i * 2654435761u) >> 6) - (1 << 25);
    const bool vector = state.range(0) != 0;
    for (auto _ : state) {
        if (vector)
            S_ClipSamples16MMX(in, out, kValues);
        else
            S_ClipSamples16(in, out, kValues);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_Clip)->ArgName("vector")->Arg(0)->Arg(1);

} // namespace
