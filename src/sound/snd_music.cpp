// Background music streamed into the raw ring, and the raw ring's writer for
// every other stream of ready samples (cinematic audio).
#include "sound/snd_local.h"

#include <algorithm>
#include <cstring>

// Keeps the raw ring filled from one open music stream. Starting a track stores the loop name and
// opens the intro; after that, repeated calls to S_RefillMusic read enough file data to fill the
// ring ahead of the sound clock, and at the end of the file open the loop track in its place.
// Music and other ready samples go through the same S_RawSamples, which converts to the output
// rate and appends at s_rawEnd, the shared write position counted in output frames.
static soundStream_t *musicStream;
static char musicLoopName[SND_NAME_MAX];

// The buffer keeps its old text after the music stops, so the open stream decides whether there is
// a name to give.
const char *S_MusicLoopName() { return musicStream ? musicLoopName : nullptr; }

void S_CloseMusicStream() {
    if (musicStream) {
        S_StreamClose(musicStream);
        musicStream = nullptr;
    }
    // This puts the end behind a running sound clock; the next writer moves it up to snd.soundTime
    // before adding frames.
    s_rawEnd = 0;
}

// Leaves s_rawEnd alone, unlike S_CloseMusicStream, so frames already written stay queued while a
// loop file takes over. After a failed open musicStream is null and S_RefillMusic returns at once.
void S_OpenMusicStream(const char *name) {
    if (musicStream) {
        S_StreamClose(musicStream);
        musicStream = nullptr;
    }
    musicStream = S_CodecOpenByName(name);
    if (!musicStream) {
        Com_Print("^3WARNING: couldn't open music file %s\n", name);
        return;
    }
    if (musicStream->info.channels != 2 || musicStream->info.rate != 22050)
        Com_Print("^3WARNING: music file %s is not 22k stereo\n", name);
}

void S_StartBackgroundTrack(const char *intro, const char *loop) {
    if (!intro)
        intro = "";
    // Without a loop name the intro itself repeats.
    if (!loop || !loop[0])
        loop = intro;
    Com_DevPrint("S_StartBackgroundTrack( %s, %s )\n", intro, loop);
    if (!intro[0]) {
        S_CloseMusicStream();
        return;
    }
    V_strncpyz(musicLoopName, loop, sizeof(musicLoopName));
    S_OpenMusicStream(intro);
}

void S_RefillMusic() {
    // Nothing is read at zero volume, so the track holds its place and goes on from there when the
    // volume returns.
    if (!musicStream || !sndCvars.musicVolume || sndCvars.musicVolume->value == 0.0f)
        return;
    int ahead = s_rawEnd - snd.soundTime;
    if (ahead < 0) {
        s_rawEnd = snd.soundTime;
        ahead = 0;
    }
    static unsigned char buffer[30000];
    bool reopened = false; // a loop file that gives nothing at once would reopen for ever
    while (ahead < SND_RAW_FRAMES && musicStream) {
        const soundFileInfo_t &info = musicStream->info;
        // Converts free output frames to file frames: 8192 free at 44100 Hz need 4096 from a 22050
        // Hz file. One free frame would round to 0, and asking for 0 bytes would look like the end
        // of the file.
        int wanted = (int)(((int64_t)(SND_RAW_FRAMES - ahead) * info.rate) / dma.speed);
        if (wanted <= 0)
            break;
        const int frameBytes = info.width * info.channels;
        int64_t ask = std::min<int64_t>((int64_t)wanted * frameBytes, (int64_t)sizeof(buffer));
        int got = S_StreamRead(musicStream, (int)ask, buffer);
        int frames = got / frameBytes;
        if (got <= 0) {
            if (musicLoopName[0] && !reopened) {
                reopened = true;
                S_OpenMusicStream(musicLoopName);
                if (!musicStream)
                    break;
                continue;
            }
            S_CloseMusicStream();
            break;
        }
        // Data arrived, so a short loop may be reopened again within this call.
        reopened = false;
        if (snd.started && !snd.muted)
            S_RawSamples(frames, info.rate, info.width, info.channels, buffer, sndCvars.musicVolume->value);
        ahead = s_rawEnd - snd.soundTime;
    }
}

void S_RawSamplesChecked(int frames, int rate, int width, int channels, const unsigned char *data, float volume) {
    if (snd.started && !snd.muted)
        S_RawSamples(frames, rate, width, channels, data, volume);
}

void S_RawSamples(int frames, int rate, int width, int channels, const unsigned char *data, float volume) {
    // The format comes from files: anything outside it would read past the
    // data or (a rate of 0) never end.
    if (frames < 0 || rate <= 0 || (width != 1 && width != 2) || (channels != 1 && channels != 2) || !data ||
        dma.speed <= 0) {
        Com_DevPrint("S_RawSamples: bad format (%i frames, %i Hz, width %i, %i channels)\n", frames, rate, width,
                     channels);
        return;
    }
    if (s_rawEnd < snd.soundTime) {
        Com_DevPrint("S_RawSamples: resetting minimum: %i < %i\n", s_rawEnd, snd.soundTime);
        s_rawEnd = snd.soundTime;
    }
    // Source frames per output frame. At 11025 Hz into 22050 the scale is 0.5, so src runs 0, 0,
    // 1, 1 and source frames are doubled; at 2.0 every second one is skipped.
    const float scale = (float)rate / (float)dma.speed;
    const int vol = (int)(volume * 256.0f);
    mixPair_t *raw = sndMix.raw;
    // Works as a wrap only while SND_RAW_FRAMES is a power of two; s_rawEnd itself keeps counting
    // up.
    constexpr int mask = SND_RAW_FRAMES - 1;
    if (width == 2) {
        short values[2];
        if (scale == 1.0f && channels == 2) {
            for (int i = 0; i < frames; i++, s_rawEnd++) {
                memcpy(values, data + (size_t)i * 4, 4);
                raw[s_rawEnd & mask] = {vol * values[0], vol * values[1]};
            }
        } else {
            for (int i = 0;; i++, s_rawEnd++) {
                int src = (int)((float)i * scale);
                if (src >= frames)
                    break;
                memcpy(values, data + (size_t)src * 2 * (size_t)channels, 2 * (size_t)channels);
                // For mono, channels - 1 is 0, so both sides get the same sample.
                raw[s_rawEnd & mask] = {vol * values[0], vol * values[channels - 1]};
            }
        }
    } else {
        for (int i = 0;; i++, s_rawEnd++) {
            int src = (int)((float)i * scale);
            if (src >= frames)
                break;
            const unsigned char *p = data + (size_t)src * (size_t)channels;
            // Centres unsigned bytes on 0 and scales them to the 16-bit range: at volume 0.5 (vol
            // 128) a byte of 192 gives 64 * 128 * 256, the same as a 16-bit sample of 16384.
            raw[s_rawEnd & mask] = {(p[0] - 128) * vol * 256, (p[channels - 1] - 128) * vol * 256};
        }
    }
    if (s_rawEnd > snd.soundTime + SND_RAW_FRAMES)
        Com_DevPrint("S_RawSamples: overflowed %i > %i\n", s_rawEnd, snd.soundTime);
}

void S_RawEndToClock() {
    // Can also move the end back, where S_RawSamples only moves it forward.
    if (snd.started)
        s_rawEnd = snd.soundTime;
}
