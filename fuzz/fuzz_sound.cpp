// Feeds damaged WAV and Ogg Vorbis files to the codecs: whole-file loads,
// streams read in pieces, and loads into sound memory with resampling.
//
// Input: byte 0 modulo 8 picks the case. Bit 0: WAV (0) or Ogg (1); bit 1:
// the rest of the input is the file itself (0) or damage to a valid file made
// at start-up (1); bit 2: which valid file (16-bit stereo or 8-bit mono WAV,
// stereo or mono Ogg). Damage: byte 1 cuts the file to byte/256 of its length
// (0 keeps it whole), then every 3 bytes put a value (third byte) at a
// position (first two, scaled to the file).
#include "snd_fixture.h"
#include "sound/snd_local.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include "../tests/vt_tempdir.h"

using namespace snd_test;

static std::string fuzzRoot;
static bytes_t validFiles[2][2]; // [wav, ogg][which]
static char quiet[1 << 16];

static void RemoveRoot() { std::filesystem::remove_all(fuzzRoot); }

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Z_StartupSmall();
    Cvar_Startup();
    Cbuf_Reset();
    Cmd_Startup();
    fuzzRoot = VT_TempRoot() + "/vt_fuzz_sound_" + std::to_string(getpid());
    std::filesystem::create_directories(fuzzRoot + "/base/vtmod/sound");
    std::filesystem::create_directories(fuzzRoot + "/home");
    std::ofstream(fuzzRoot + "/base/vtmod/default.cfg") << "// defaults\n";
    atexit(RemoveRoot);
    Cvar_Store("fs_basepath", (fuzzRoot + "/base").c_str(), true);
    Cvar_Store("fs_homepath", (fuzzRoot + "/home").c_str(), true);
    Cvar_Store("com_soundMegs", "1", true);
    // The codecs' warnings would flood the terminal.
    Com_RedirectStart(quiet, sizeof(quiet), [](const char *) {});
    FS_Startup(0);
    Hunk_Startup(64);
    dma.channels = 2;
    dma.speed = 22050;
    S_CodecListBuild();
    snd.started = 1;
    S_ResetChannels();

    wavLayout_t stereo;
    stereo.channels = 2;
    stereo.fmtExtra = 2;
    stereo.before = {"LIST"};
    for (int i = 0; i < 4000; i++)
        stereo.values.push_back((int16_t)(i * 331));
    validFiles[0][0] = BuildWav(stereo);
    wavLayout_t mono8;
    mono8.bits = 8;
    mono8.rate = 11025;
    for (int i = 0; i < 3000; i++)
        mono8.values.push_back(i & 0xff);
    validFiles[0][1] = BuildWav(mono8);
    validFiles[1][0] = EncodeOgg(22050, 2, 6000);
    validFiles[1][1] = EncodeOgg(11025, 1, 4000);
    return 0;
}

static bool HunkTempFree() {
    hunkReport_t r = Hunk_Inspect();
    return r.low.temp == r.low.permanent && r.high.temp == r.high.permanent;
}

static void CheckInfo(const soundFileInfo_t &info) {
    if (info.channels < 1 || info.channels > 2 || info.width < 1 || info.width > 2 || info.rate < 1 ||
        info.rate > SND_MAX_RATE || info.size < 0 || info.samples < 0 ||
        (int64_t)info.samples * info.width * info.channels > info.size)
        __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (fuzzRoot.empty())
        LLVMFuzzerInitialize(nullptr, nullptr);
    int mode = size ? data[0] % 8 : 2;
    bool ogg = mode & 1;
    bytes_t file;
    if (!(mode & 2)) {
        if (size)
            file.assign(data + 1, data + size);
    } else {
        file = validFiles[ogg][(mode >> 2) & 1];
        if (size > 1 && data[1])
            file.resize(file.size() * data[1] / 256);
        for (size_t i = 2; i + 2 < size && !file.empty(); i += 3) {
            size_t at = ((size_t)(data[i] | data[i + 1] << 8) * file.size()) >> 16;
            file[at] = data[i + 2];
        }
    }
    const char *name = ogg ? "sound/f.ogg" : "sound/f.wav";
    std::filesystem::remove(fuzzRoot + "/base/vtmod/sound/f.wav");
    std::filesystem::remove(fuzzRoot + "/base/vtmod/sound/f.ogg");
    WriteBytes(fuzzRoot + "/base/vtmod/" + name, file);

    soundFileInfo_t info;
    if (void *pcm = S_CodecLoadWhole(name, &info)) {
        CheckInfo(info);
        Hunk_FreeTempMemory(pcm);
    }
    if (soundStream_t *s = S_CodecOpenByName(name)) {
        CheckInfo(s->info);
        uint8_t buf[3001];
        int total = 0;
        for (int n; total < (1 << 22) && (n = S_StreamRead(s, (int)sizeof(buf) - total % 7, buf)) > 0;)
            total += n;
        S_StreamClose(s);
    }
    SndMem_Startup();
    snd.sfxCount = 1;
    sfx_t *sfx = &snd.sfx[0];
    memset(sfx, 0, sizeof(*sfx));
    V_strncpyz(sfx->name, name, sizeof(sfx->name));
    if (S_LoadSoundData(sfx) && (sfx->channelCount < 1 || sfx->channelCount > 2 || sfx->lengthFrames < 0))
        __builtin_trap();
    if (!HunkTempFree())
        __builtin_trap();
    return 0;
}
