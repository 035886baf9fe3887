// The SDL audio output: the device, the ring shared with the mixer and the callback on SDL's audio thread.
#include "platform/sys_sdl_local.h"

#include "common/common.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Opens an SDL playback device and feeds it from a ring buffer that the mixer fills elsewhere.
// Opening asks for a format, takes whatever the device grants, sizes and allocates the ring from
// that, publishes it in dma and audioState under the device lock, and only then unpauses playback.
// From there SDL's audio thread copies ring bytes out and advances the read position, which the
// mixer side can poll. Closing stops the device before the ring is freed.
dmaState_t dma;
// The units differ: readPosition counts samples and ringBytes counts bytes. A device of 0 means
// none is open, which turns lock and unlock into no-ops.
audioState_t audioState;

// Unlisted values, 0 and 22 among them, give 22050.
int Sys_AudioRateForKhz(int khz) {
    switch (khz) {
    case 8: return 8000;
    case 11: return 11025;
    case 44: return 44100;
    case 48: return 48000;
    default: return 22050;
    }
}

// The result counts samples over all channels, rounded up to a power of two. Without a configured
// size it covers ten device buffers: 1024 frames in stereo give 20480, which becomes 32768.
int Sys_AudioRingSamples(int mixSamples, int deviceSamples, int channels) {
    int64_t m = mixSamples > 0 ? mixSamples : (int64_t)deviceSamples * channels * 10;
    if (channels > 0)
        m -= m % channels;
    // Far above any device: keeps the ring's byte size inside an int.
    constexpr int64_t RING_MAX = 1 << 24;
    m = std::min(m, RING_MAX);
    int samples = 1;
    while (samples < m)
        samples <<= 1;
    return samples;
}

// Null covers formats outside this list, such as 32-bit integers; the caller then prints UNKNOWN
// and carries on opening.
static const char *Sys_AudioFormatName(SDL_AudioFormat format) {
    switch (format) {
    case AUDIO_U8: return "AUDIO_U8";
    case AUDIO_S8: return "AUDIO_S8";
    case AUDIO_U16LSB: return "AUDIO_U16LSB";
    case AUDIO_S16LSB: return "AUDIO_S16LSB";
    case AUDIO_U16MSB: return "AUDIO_U16MSB";
    case AUDIO_S16MSB: return "AUDIO_S16MSB";
    case AUDIO_F32LSB: return "AUDIO_F32LSB";
    case AUDIO_F32MSB: return "AUDIO_F32MSB";
    default: return nullptr;
    }
}

// Carries SDL's calling convention, so the public callback can be declared without SDL types.
static void SDLCALL Sys_AudioSdlCallback(void *userData, Uint8 *output, int length) {
    Sys_AudioCallback(userData, output, length);
}

// Copies length bytes from the ring at the read position, wrapping as often
// as the request needs: never past the ring, whatever the two sizes.
void Sys_AudioCallback(void *, unsigned char *output, int length) {
    if (length <= 0)
        return;
    const int ringBytes = audioState.ringBytes;
    const int bytesPerSample = dma.samplebits / 8;
    // The device is unpaused before open is set, so early callbacks land here and write zero bytes
    // without moving the position.
    if (!audioState.open.load(std::memory_order_relaxed) || !dma.buffer || ringBytes <= 0 || bytesPerSample <= 0) {
        memset(output, 0, (size_t)length);
        return;
    }
    // The stored position is in samples, the copy works in bytes: sample 32000 at 16 bits is byte
    // 64000.
    uint32_t pos = audioState.readPosition.load(std::memory_order_relaxed) * (uint32_t)bytesPerSample;
    if (pos >= (uint32_t)ringBytes)
        pos = 0;
    int done = 0;
    while (done < length) {
        // pos stays below ringBytes, so each chunk is at least one byte and the loop ends. With a
        // ring of 65536 bytes, a request for 4096 at byte 64000 copies 1536, wraps, then copies
        // 2560.
        int chunk = std::min(length - done, ringBytes - (int)pos);
        memcpy(output + done, dma.buffer + pos, (size_t)chunk);
        done += chunk;
        pos += (uint32_t)chunk;
        if (pos >= (uint32_t)ringBytes)
            pos = 0;
    }
    // Stored once per callback, so readers see the position jump by whole requests. The example
    // above ends at byte 2560, sample 1280.
    audioState.readPosition.store(pos / (uint32_t)bytesPerSample, std::memory_order_relaxed);
}

int Sys_AudioOpen() {
    // A second call keeps the running device and its ring and still reports success.
    if (audioState.open.load())
        return 1;
    constexpr uint32_t flags = CVAR_ARCHIVE | CVAR_ON_RESTART | CVAR_SAVE_IF_CHANGED;
    cvarEntry_t *bits = Cvar_Get("s_sdlBits", "16", flags);
    Cvar_SetRange(bits, "8", "16", CVAR_CHECK_INTEGER);
    Cvar_SetHelp(bits, "Bits per-sample to request for SDL audio output (possible options: 8 or 16). When set to 0 "
                       "it uses 16.");
    cvarEntry_t *channels = Cvar_Get("s_sdlChannels", "2", flags);
    Cvar_SetRange(channels, "1", "2", CVAR_CHECK_INTEGER);
    Cvar_SetHelp(channels, "Number of audio channels to request for SDL audio output. The Vantor audio mixer only "
                           "supports mono and stereo. Additional channels are silent.");
    cvarEntry_t *devSamples = Cvar_Get("s_sdlDevSamps", "0", flags);
    Cvar_SetHelp(devSamples, "Number of audio samples to provide to the SDL audio output device. When set to 0 it "
                             "picks a value based on s_sdlSpeed.");
    cvarEntry_t *mixSamples = Cvar_Get("s_sdlMixSamps", "0", flags);
    Cvar_SetHelp(mixSamples, "Number of audio samples for Vantor's audio mixer when using SDL audio output.");

    Com_Print("SDL_Init( SDL_INIT_AUDIO )... ");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        Com_Print("FAILED (%s)\n", SDL_GetError());
        return 0;
    }
    Com_Print("OK\n");
    Com_Print("SDL audio driver is \"%s\".\n", SDL_GetCurrentAudioDriver());

    SDL_AudioSpec desired = {}, obtained = {};
    desired.freq = Sys_AudioRateForKhz(Cvar_IntValue("s_khz"));
    desired.format = bits->integer == 16 ? AUDIO_S16SYS : AUDIO_U8;
    desired.channels = (Uint8)std::clamp(channels->integer, 1, 2);
    int deviceSamples = devSamples->integer;
    // The default grows with the requested rate: 256, 512 and 1024 frames at 11025, 22050 and
    // 44100 Hz are each about 23 ms, and 2048 at 48000 Hz is about 43 ms.
    if (deviceSamples <= 0)
        deviceSamples = desired.freq <= 11025 ? 256 : desired.freq <= 22050 ? 512 : desired.freq <= 44100 ? 1024 : 2048;
    desired.samples = (Uint16)std::clamp(deviceSamples, 1, 32768);
    desired.callback = Sys_AudioSdlCallback;
    // SDL may change the rate, format, channels and buffer size, so everything below must use
    // obtained, not desired. The device starts paused.
    audioState.device = SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, SDL_AUDIO_ALLOW_ANY_CHANGE);
    if (!audioState.device) {
        Com_Print("SDL_OpenAudioDevice() failed: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return 0;
    }

    Com_Print("%s:\n", "SDL_AudioSpec");
    if (const char *name = Sys_AudioFormatName(obtained.format))
        Com_Print("  Format:   %s\n", name);
    else
        Com_Print("  Format:   ^1UNKNOWN\n");
    Com_Print("  Freq:     %d\n", obtained.freq);
    Com_Print("  Samples:  %d\n", obtained.samples);
    Com_Print("  Channels: %d\n", obtained.channels);

    const int sampleBits = SDL_AUDIO_BITSIZE(obtained.format);
    // At least 1, because the count divides the ring size below.
    const int obtainedChannels = std::max<int>(obtained.channels, 1);
    const int samples = Sys_AudioRingSamples(mixSamples->integer, obtained.samples, obtainedChannels);
    const int ringBytes = samples * (sampleBits / 8);
    unsigned char *ring = (unsigned char *)calloc((size_t)ringBytes, 1);
    if (!ring) {
        Com_Print("SDL_OpenAudioDevice() failed: %s\n", "out of memory for the ring");
        // Undoes the steps so far; the zeroed device keeps later lock calls from using a closed
        // one.
        SDL_CloseAudioDevice(audioState.device);
        audioState.device = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return 0;
    }
    // Filled under the device lock: the audio thread sees a whole record.
    SDL_LockAudioDevice(audioState.device);
    dma.channels = obtainedChannels;
    dma.samples = samples;
    dma.sampleFrames = samples / obtainedChannels;
    dma.submission_chunk = 1;
    dma.samplebits = sampleBits;
    dma.floatSamples = SDL_AUDIO_ISFLOAT(obtained.format) ? 0x100 : 0;
    dma.speed = obtained.freq;
    dma.buffer = ring;
    audioState.ringBytes = ringBytes;
    audioState.readPosition.store(0);
    SDL_UnlockAudioDevice(audioState.device);

    Com_Print("Starting SDL audio callback...\n");
    SDL_PauseAudioDevice(audioState.device, 0);
    Com_Print("SDL audio initialized.\n");
    audioState.open.store(1);
    return 1;
}

void Sys_AudioClose() {
    if (audioState.device) {
        Com_Print("Closing SDL audio playback device...\n");
        // Must come before the free below: SDL lets a running callback finish before this returns,
        // so nothing reads the ring afterwards.
        SDL_CloseAudioDevice(audioState.device);
        Com_Print("SDL audio playback device closed.\n");
        audioState.device = 0;
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    free(dma.buffer);
    dma.buffer = nullptr;
    audioState.ringBytes = 0;
    audioState.readPosition.store(0);
    audioState.open.store(0);
    Com_Print("SDL audio shut down.\n");
}

// Counts samples over all channels, so in stereo 2048 means frame 1024. It takes no lock.
int Sys_AudioPosition() { return (int)audioState.readPosition.load(std::memory_order_relaxed); }

// Holds off the callback until Sys_AudioUnlock, so keep the locked stretch short or the device
// runs dry.
void Sys_AudioLock() {
    if (audioState.device)
        SDL_LockAudioDevice(audioState.device);
}

void Sys_AudioUnlock() {
    if (audioState.device)
        SDL_UnlockAudioDevice(audioState.device);
}
