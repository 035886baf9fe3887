// Sound loading beside its baseline in the same run: loading a 10-second
// 22050 Hz stereo sound into sound memory (decode, resample, chunks) at three
// output rates, against decoding the same file alone, for WAV and Ogg Vorbis.
#include "snd_fixture.h"
#include "sound/snd_local.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include "../tests/vt_tempdir.h"

using namespace snd_test;

namespace {

constexpr int kFrames = 22050 * 10;

struct World {
    std::string root;
    World() {
        Z_StartupSmall();
        Cvar_Startup();
        Cbuf_Reset();
        Cmd_Startup();
        root = VT_TempRoot() + "/vt_bench_sound_" + std::to_string(getpid());
        std::filesystem::create_directories(root + "/base/vtmod/sound");
        std::filesystem::create_directories(root + "/home");
        std::ofstream(root + "/base/vtmod/default.cfg") << "// defaults\n";
        Cvar_Store("fs_basepath", (root + "/base").c_str(), true);
        Cvar_Store("fs_homepath", (root + "/home").c_str(), true);
        static char quiet[1 << 16];
        Com_RedirectStart(quiet, sizeof(quiet), [](const char *) {});
        FS_Startup(0);
        Hunk_Startup(64);
        dma.channels = 2;
        dma.speed = 22050;
        S_CodecListBuild();
        snd.started = 1;

        wavLayout_t w;
        w.channels = 2;
        for (int i = 0; i < kFrames; i++)
            for (int c = 0; c < 2; c++)
                w.values.push_back((int)(ToneSample(i, c, 22050) * 32767));
        WriteBytes(root + "/base/vtmod/sound/ten.wav", BuildWav(w));
        WriteBytes(root + "/base/vtmod/sound/ten.ogg", EncodeOgg(22050, 2, kFrames));
    }
    ~World() { std::filesystem::remove_all(root); }
};

World &TheWorld() {
    static World w;
    return w;
}

const char *NameFor(int ogg) { return ogg ? "sound/ten.ogg" : "sound/ten.wav"; }

// Baseline: the codec's whole-file decode and nothing more.
void BM_DecodeOnly(benchmark::State &state) {
    TheWorld();
    for (auto _ : state) {
        soundFileInfo_t info;
        void *data = S_CodecLoadWhole(NameFor((int)state.range(0)), &info);
        if (!data || info.samples != kFrames) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(data);
        Hunk_FreeTempMemory(data);
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kFrames);
}
BENCHMARK(BM_DecodeOnly)->ArgName("ogg")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Decode, resample to the output rate and store in chunks; the chunks go
// back to the pool outside the timing.
void BM_LoadAndResample(benchmark::State &state) {
    TheWorld();
    dma.speed = (int)state.range(1);
    SndMem_Startup();
    snd.sfxCount = 1;
    sfx_t *sfx = &snd.sfx[0];
    for (auto _ : state) {
        memset(sfx, 0, sizeof(*sfx));
        V_strncpyz(sfx->name, NameFor((int)state.range(0)), sizeof(sfx->name));
        if (!S_LoadSoundData(sfx)) {
            state.SkipWithError("load failed");
            break;
        }
        state.PauseTiming();
        sfx->loaded = 1;
        S_FreeOldestSound();
        state.ResumeTiming();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kFrames);
    dma.speed = 22050;
}
BENCHMARK(BM_LoadAndResample)
    ->ArgNames({"ogg", "speed"})
    ->Args({0, 22050})
    ->Args({0, 44100})
    ->Args({0, 48000})
    ->Args({1, 22050})
    ->Args({1, 44100})
    ->Args({1, 48000})
    ->Unit(benchmark::kMillisecond);

} // namespace
