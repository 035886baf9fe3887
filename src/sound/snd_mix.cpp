// The mixer: the sound clock from the device position, paint passes ahead
// of it into a 32-bit paint buffer, and the transfer into the output ring
// (or the mirror buffer while the window mutes us).
#include "sound/snd_local.h"
#include "client/cl_public.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <emmintrin.h>

// Turns the playing channels, loops and raw stream into device samples, once per call of
// S_MixFrame. That function sets snd.soundTime and snd.paintedTime, retires finished channels and
// picks an end time, then calls S_PaintAndTransfer between the audio lock and unlock. Each pass
// sums into sndMix.paint with 8 extra fraction bits, and S_Transfer clips the sums into the ring
// at the place given by paintedTime. S_MixerOpen must have run after the device was opened,
// because the mirror buffer is sized from dma.
soundMixer_t sndMix;

// Serves as the mirror while the ring fits in it, which spares an allocation. The alignment also
// meets the 16-byte need of the streaming stores in S_ClipSamples16MMX.
alignas(64) static unsigned char mirrorStatic[SND_MIRROR_STATIC_BYTES];

static int S_RingBytes() { return dma.samples * (dma.samplebits / 8); }

void S_MixerOpen() {
    sndMix.ringPasses = 0;
    sndMix.lastPosition = 0;
    // No sound time equals -1, so the first mix is not mistaken for one already done at clock 0.
    sndMix.lastMixedClock = -1;
    sndMix.lastMixTime = 0;
    sndMix.outputMuted = 0;
    sndMix.captureCarry = 0.0f;
    sndMix.captureEnd = 0;
    sndMix.captureClocked = 0;
    const int bytes = S_RingBytes();
    if (bytes > SND_MIRROR_STATIC_BYTES) {
        sndMix.mirror = (unsigned char *)Z_Malloc(bytes);
        sndMix.mirrorIsStatic = 0;
    } else {
        sndMix.mirror = mirrorStatic;
        sndMix.mirrorIsStatic = 1;
    }
    memset(sndMix.mirror, 0, (size_t)std::max(bytes, 0));
}

void S_MixerClose() {
    // The static buffer must not reach Z_Free. Clearing the pointer below makes a second close
    // release nothing.
    if (sndMix.mirror && !sndMix.mirrorIsStatic)
        Z_Free(sndMix.mirror);
    sndMix.mirror = nullptr;
    sndMix.mirrorIsStatic = 0;
}

// -- clipping -----------------------------------------------------------------------------

static inline short S_Clip16(int v) {
    // Drops the 8 fraction bits and then saturates: 25600 becomes 100, while 10000000 becomes
    // 39062 and is held at 32767.
    v >>= 8;
    return (short)std::clamp(v, -32768, 32767);
}

void S_ClipSamples16(const int *in, short *out, int count) {
    for (int i = 0; i < count; i++) {
        int v;
        // Copying through memcpy allows source and target pointers of any alignment, which the
        // vector version relies on for its odd cases.
        memcpy(&v, in + i, sizeof(v));
        short s = S_Clip16(v);
        memcpy(out + i, &s, sizeof(s));
    }
}

void S_ClipSamples16MMX(const int *in, short *out, int count) {
    // Values one at a time up to a 64-byte aligned source; a source off
    // 4-byte alignment never gets there and is done entirely so.
    int i = 0;
    if (((uintptr_t)in & 3) == 0) {
        // Single values are done until the aligned loads below are allowed. A source 8 bytes past
        // a 64-byte boundary needs 14 of them.
        while (i < count && ((uintptr_t)(in + i) & 63))
            i++;
        S_ClipSamples16(in, out, i);
        // The target has its own alignment, tested after the head is done. Streaming stores need
        // 16 bytes; otherwise the unaligned stores are used with the same result.
        const bool streamable = ((uintptr_t)(out + i) & 15) == 0;
        for (; i + 16 <= count; i += 16) {
            const __m128i *src = (const __m128i *)(in + i);
            __m128i a = _mm_srai_epi32(_mm_load_si128(src + 0), 8);
            __m128i b = _mm_srai_epi32(_mm_load_si128(src + 1), 8);
            __m128i c = _mm_srai_epi32(_mm_load_si128(src + 2), 8);
            __m128i d = _mm_srai_epi32(_mm_load_si128(src + 3), 8);
            // The pack saturates to 16 bits, so together with the shift it gives the same values
            // as S_Clip16.
            __m128i lo = _mm_packs_epi32(a, b);
            __m128i hi = _mm_packs_epi32(c, d);
            __m128i *dst = (__m128i *)(out + i);
            if (streamable) {
                _mm_stream_si128(dst, lo);
                _mm_stream_si128(dst + 1, hi);
            } else {
                _mm_storeu_si128(dst, lo);
                _mm_storeu_si128(dst + 1, hi);
            }
        }
    }
    S_ClipSamples16(in + i, out + i, count - i);
    // Streaming stores are weakly ordered, so the fence makes them visible before any later store.
    _mm_sfence();
}

// -- transfer -----------------------------------------------------------------------------

void S_TransferStereo16(unsigned char *target, const mixPair_t *paint, int endTime) {
    short *ring = (short *)target;
    int time = snd.paintedTime;
    while (time < endTime) {
        // The mask needs sampleFrames to be a power of two. With 8192 frames, painting from 8000
        // to 8300 writes 192 frames at position 8000 and then 108 at position 0. The paint pairs
        // are read as one run of ints, left then right.
        const int pos = time & (dma.sampleFrames - 1);
        const int run = std::min(dma.sampleFrames - pos, endTime - time);
        S_ClipSamples16MMX(&paint[time - snd.paintedTime].left, ring + (size_t)pos * 2, run * 2);
        time += run;
    }
}

static void S_Transfer(unsigned char *target, int endTime) {
    const int frames = endTime - snd.paintedTime;
    if (dma.samplebits == 16 && dma.channels == 2) {
        S_TransferStereo16(target, sndMix.paint, endTime);
        return;
    }
    if (dma.samplebits == 32 && !dma.floatSamples)
        return;
    const int mask = dma.samples - 1;
    // Here the ring is indexed by single values, not frames, so the time is multiplied by the
    // channel count and dma.samples must be a power of two. A mono device receives only the left
    // sum.
    int out = (snd.paintedTime * dma.channels) & mask;
    for (int f = 0; f < frames; f++) {
        const int sums[2] = {sndMix.paint[f].left, sndMix.paint[f].right};
        for (int c = 0; c < dma.channels && c < 2; c++) {
            const int v = sums[c];
            if (dma.samplebits == 16) {
                ((short *)target)[out] = S_Clip16(v);
            } else if (dma.samplebits == 8) {
                // The clipped value keeps its high byte and moves to unsigned with 128 as silence,
                // so 16384 becomes 192.
                target[out] = (unsigned char)((S_Clip16(v) >> 8) + 128);
            } else {
                constexpr uint32_t scaleBits = 0x34000080;
                float scale;
                // Copies the bit pattern into the float without a type-punning cast. The uneven
                // clamp bounds plus 128 give a range symmetric about zero, from -8388480 to
                // 8388480.
                memcpy(&scale, &scaleBits, sizeof(scale));
                ((float *)target)[out] = (float)(std::clamp(v, -8388608, 8388352) + 128) * scale;
            }
            out = (out + 1) & mask;
        }
    }
}

// -- painting -------------------------------------------------------------------------------

static const soundChunk_t *S_NextChunk(const sfx_t *sfx, const soundChunk_t *c) {
    // Wraps from the last chunk to the first, so running off the list reads the sound's start and
    // not a null pointer.
    return c->next ? c->next : sfx->chunkList;
}

void S_Paint16(const soundChannel_t *ch, const sfx_t *sfx, int frameOffset, int count, int bufferOffset) {
    const int channels = sfx->channelCount;
    if (channels <= 0 || !sfx->chunkList)
        return;
    const soundChunk_t *chunk = sfx->chunkList;
    // The offset is given in frames but chunks hold interleaved values, so it is scaled first and
    // whole chunks are then walked off.
    int index = frameOffset * channels;
    while (index > SND_CHUNK_VALUES - 1) {
        chunk = S_NextChunk(sfx, chunk);
        index -= SND_CHUNK_VALUES;
    }
    // With a mixVolume of 204 and a leftVolume of 127 the gain is 25908. A sample of 1000 then
    // adds 101203 to the sum, which S_Clip16 later turns into 395.
    const int leftGain = sndMix.mixVolume * ch->leftVolume;
    const int rightGain = sndMix.mixVolume * ch->rightVolume;
    mixPair_t *out = sndMix.paint + bufferOffset;

    if (!ch->doppler || ch->dopplerFactor == 1.0f) {
        for (int i = 0; i < count; i++) {
            const int left = chunk->data[index];
            const int right = channels == 2 ? chunk->data[index + 1] : left;
            out[i].left += (left * leftGain) >> 8;
            out[i].right += (right * rightGain) >> 8;
            index += channels;
            // A chunk holds whole frames, so the index lands exactly on its end and can restart at
            // 0.
            if (index >= SND_CHUNK_VALUES) {
                chunk = S_NextChunk(sfx, chunk);
                index = 0;
            }
        }
        return;
    }
    float position = (float)index;
    // Each output frame averages the values its step passes over. For mono at a factor of 1.5 the
    // first step covers value 0 and the second covers values 1 and 2.
    const float step = (float)channels * ch->dopplerFactor;
    for (int i = 0; i < count; i++) {
        float next = position + step;
        const int span = (int)next - (int)position;
        int leftSum = 0, rightSum = 0;
        for (int j = (int)position, to = (int)next; j < to; j += channels) {
            // A fractional step can land past the chunk's end rather than on it.
            if (j >= SND_CHUNK_VALUES) {
                // All the positions move back by one chunk together. If one were left out, the
                // rest of the span would be read from the wrong place.
                chunk = S_NextChunk(sfx, chunk);
                position -= (float)SND_CHUNK_VALUES;
                next -= (float)SND_CHUNK_VALUES;
                j -= SND_CHUNK_VALUES;
                to -= SND_CHUNK_VALUES;
            }
            leftSum += chunk->data[j];
            // An odd start leaves a stereo frame's right value in the next chunk: take its left.
            rightSum += channels == 2 && j + 1 < SND_CHUNK_VALUES ? chunk->data[j + 1] : chunk->data[j];
        }
        const int divisor = (span * 256) / channels;
        // A step that crosses no whole value has a span of 0 and would divide by zero, so such a
        // frame adds nothing. Otherwise the divisor joins the averaging with the usual shift by 8:
        // 256 for one mono value, 512 for two.
        if (divisor > 0) {
            out[i].left += (int)((float)leftSum * (float)leftGain / (float)divisor);
            out[i].right += (int)((float)rightSum * (float)rightGain / (float)divisor);
        }
        position = next;
    }
}

static bool S_Paintable(const soundChannel_t &ch) {
    // Also guards the painting loops: an evicted sound has no chunkList, and a length of 0 would
    // break the modulo used for looping sounds.
    return ch.sfx && ch.sfx->chunkList && ch.sfx->lengthFrames > 0 && (ch.leftVolume || ch.rightVolume);
}

static bool S_OutputMuted() {
    // A hidden window is judged by muteWhenMinimized alone, so with that cvar off the sound goes
    // on even if muteWhenUnfocused is set.
    if (appWindowHidden)
        return sndCvars.muteWhenMinimized && sndCvars.muteWhenMinimized->integer;
    return !appWindowActive && sndCvars.muteWhenUnfocused && sndCvars.muteWhenUnfocused->integer;
}

// The bytes just transferred from the painted time up to `end`, to the video
// capture; in two pieces where they cross the ring's end.
static void S_CaptureTransferred(const unsigned char *target, int end) {
    if (end <= snd.paintedTime || dma.samples <= 0)
        return;
    const int bytesPerSample = dma.samplebits / 8;
    // The start comes from snd.paintedTime, so this has to run before the pass advances it.
    int sample = (int)(((int64_t)snd.paintedTime * dma.channels) & (dma.samples - 1));
    int left = (end - snd.paintedTime) * dma.channels;
    while (left > 0) {
        const int run = std::min(left, dma.samples - sample);
        CL_CaptureAudio(target + (size_t)sample * bytesPerSample, run * bytesPerSample);
        left -= run;
        sample = (sample + run) & (dma.samples - 1);
    }
}

void S_PaintAndTransfer(int end) {
    sndMix.mixVolume = (int)((sndCvars.volume ? sndCvars.volume->value : 0.8f) * 255.0f);
    const int ringBytes = S_RingBytes();
    unsigned char *target;
    // Unsigned 8-bit samples rest at 0x80, the other formats at 0.
    const int silence = dma.samplebits == 8 ? 0x80 : 0;
    if (!S_OutputMuted()) {
        target = dma.buffer;
        if (sndMix.outputMuted) {
            memset(dma.buffer, silence, (size_t)ringBytes);
            memset(sndMix.mirror, silence, (size_t)ringBytes);
        }
        sndMix.outputMuted = 0;
    } else {
        target = sndMix.mirror;
        // On the change to muted the device ring is cleared once, or it would keep repeating its
        // last contents. Painting goes on into the mirror, so the clocks and a capture continue.
        if (!sndMix.outputMuted)
            memset(dma.buffer, silence, (size_t)ringBytes);
        sndMix.outputMuted = 1;
    }
    if (!target)
        return;

    // A capture may mix more than the ring holds in one frame: no pass wraps onto itself.
    const int passFrames = std::min(SND_PAINT_FRAMES, std::max(dma.sampleFrames, 1));
    while (end - snd.paintedTime >= 1) {
        const int passEnd = std::min(end, snd.paintedTime + passFrames);
        const int frames = passEnd - snd.paintedTime;
        memset(sndMix.paint, 0, (size_t)frames * sizeof(mixPair_t));
        // The raw frames are assigned, not added, so they have to go in before the channels.
        // Frames past s_rawEnd keep the zeros from the memset.
        if (s_rawEnd >= snd.paintedTime) {
            const int stop = std::min(passEnd, s_rawEnd);
            for (int t = snd.paintedTime; t < stop; t++)
                sndMix.paint[t - snd.paintedTime] = sndMix.raw[t & (SND_RAW_FRAMES - 1)];
        }
        for (const soundChannel_t &ch : snd.channels) {
            if (!S_Paintable(ch))
                continue;
            // A sound of 600 frames begun at 1000 has an offset of 500 when painting from 1500, so
            // at most 100 more frames are mixed. A negative offset means that it starts later, and
            // it is left out of this pass.
            const int offset = snd.paintedTime - ch.firstFrameTime;
            int count = frames;
            if (offset + count > ch.sfx->lengthFrames)
                count = ch.sfx->lengthFrames - offset;
            if (count > 0 && offset >= 0)
                S_Paint16(&ch, ch.sfx, offset, count, 0);
        }
        for (int i = 0; i < snd.loopChannelCount; i++) {
            const soundChannel_t &ch = snd.loopChannels[i];
            if (!S_Paintable(ch))
                continue;
            const int length = ch.sfx->lengthFrames;
            for (int t = snd.paintedTime; t < passEnd;) {
                // The place in a loop follows from the clock alone, so no start time is kept. With
                // a length of 1000, painting from 2900 to 3200 takes 100 frames from offset 900
                // and then 200 from offset 0.
                const int offset = t % length;
                const int count = std::min(passEnd - t, length - offset);
                S_Paint16(&ch, ch.sfx, offset, count, t - snd.paintedTime);
                t += count;
            }
        }
        if (sndCvars.testSound && sndCvars.testSound->integer) {
            for (int i = 0; i < frames; i++) {
                // The tone replaces the whole mix, and the factor 256 brings it to the scale of
                // the paint buffer.
                const int v = (int)(sin((double)(snd.paintedTime + i) * 0.1) * 20000.0 * 256.0);
                sndMix.paint[i] = {v, v};
            }
        }
        S_Transfer(target, passEnd);
        // Mixing runs ahead of the video, so the capture is cut at captureEnd. Without that limit
        // the frames painted ahead would be handed over again with the next video frame.
        if (CL_IsCapturingVideo())
            S_CaptureTransferred(target, std::min(passEnd, sndMix.captureEnd));
        snd.paintedTime = passEnd;
    }
}

// -- the frame ------------------------------------------------------------------------------

void S_MixFrame(int msec) {
    if (!snd.started || snd.muted)
        return;
    if (sndCvars.show && sndCvars.show->integer == 2) {
        int shown = 0;
        for (const soundChannel_t &ch : snd.channels) {
            if (ch.sfx && (ch.leftVolume || ch.rightVolume)) {
                Com_Print("%d %d %s\n", ch.leftVolume, ch.rightVolume, ch.sfx->name);
                shown++;
            }
        }
        Com_Print("----(%i)---- painted: %i\n", shown, snd.paintedTime);
        if (!snd.started || snd.muted)
            return;
    }
    const int thisTime = Com_EventTime();
    const float mixOffset = sndCvars.mixOffset ? sndCvars.mixOffset->value : 0.0f;

    const int captureRate = CL_IsCapturingVideo() ? CL_VideoFrameRate() : 0;
    if (captureRate > 0) {
        // The clock follows the capture: one video frame's worth of sound per mix.
        const float perFrame = std::max((float)dma.speed / (float)captureRate, 1.0f);
        // The fraction is carried so that none is lost. At 22050 Hz and 60 video frames a second,
        // 367.5 frames are due: the first mix advances 367 and the next 368. captureEnd is then
        // 735, just where the next mix starts if the offset is 0.
        sndMix.captureCarry += perFrame;
        const int whole = (int)sndMix.captureCarry;
        sndMix.captureCarry -= (float)whole;
        snd.soundTime += whole;
        snd.paintedTime = snd.soundTime + (int)((float)dma.speed * mixOffset);
        sndMix.captureEnd = snd.paintedTime + (int)(perFrame + sndMix.captureCarry);
        sndMix.captureClocked = 1;
    } else {
        const int position = Sys_AudioPosition();
        if (sndMix.captureClocked) {
            // Back on the device: the clock goes on from where the capture left it, never back,
            // or sounds started during the capture would wait for the device to catch up.
            sndMix.captureClocked = 0;
            const int ringFrames = std::max(dma.sampleFrames, 1);
            // Raises the pass count until the clock is not behind. With soundTime at 50000, a ring
            // of 16384 frames and a stereo position of 2000, 49000 frames are missing, which
            // rounds up to 3 passes and puts the clock at 50152.
            const int64_t behind = (int64_t)snd.soundTime - position / std::max(dma.channels, 1);
            sndMix.ringPasses = (int)std::max<int64_t>(sndMix.ringPasses, (behind + ringFrames - 1) / ringFrames);
            sndMix.lastPosition = position;
        }
        // A smaller position means that the device has wrapped. One call can count only one wrap,
        // so mixing has to happen at least once per trip round the ring.
        if (position < sndMix.lastPosition) {
            sndMix.ringPasses++;
            if (snd.paintedTime > 0x40000000) {
                // Far from overflow: start the clock again with all sound stopped.
                sndMix.ringPasses = 0;
                snd.paintedTime = 0;
                S_CloseMusicStream();
                S_ResetChannels();
            }
        }
        sndMix.lastPosition = position;
        snd.soundTime = sndMix.ringPasses * dma.sampleFrames + position / std::max(dma.channels, 1);
        // paintedTime is set from the clock again on each mix and does not continue from the last
        // end. Frames mixed ahead are painted over with the current channels, so a new sound need
        // not wait for the old mix to play out.
        if (dma.submission_chunk > 255)
            snd.paintedTime = snd.soundTime + dma.submission_chunk;
        else
            snd.paintedTime = snd.soundTime + (int)((float)dma.speed * mixOffset);
    }

    // Returning here leaves lastMixTime alone, so the next mix sees the full elapsed time.
    if (snd.soundTime == sndMix.lastMixedClock)
        return;
    sndMix.lastMixedClock = snd.soundTime;

    for (soundChannel_t &ch : snd.channels) {
        if (!ch.sfx)
            continue;
        // The marker becomes a real time before the end test below uses it. That test goes by
        // soundTime, since a tail already painted may not have been played yet, and adds in 64
        // bits so the sum cannot overflow.
        if (ch.firstFrameTime == SND_START_AT_NEXT_MIX)
            ch.firstFrameTime = snd.paintedTime;
        if ((int64_t)ch.firstFrameTime + ch.sfx->lengthFrames <= snd.soundTime)
            S_ReleaseChannel(&ch);
    }

    const float mixAheadSecs = sndCvars.mixAhead ? sndCvars.mixAhead->value : 0.2f;
    const int elapsed = std::max(thisTime - sndMix.lastMixTime, msec);
    // The first frame's gap reaches back to time 0: bound it before it becomes an int.
    const double frameAhead = std::min((double)elapsed * 0.0015 * dma.speed, (double)dma.sampleFrames);
    // Mixes one and a half times the elapsed time or s_mixAhead, whichever is longer. At 22050 Hz
    // a 20 ms frame gives 661 frames, so the default 0.2 seconds wins with 4410.
    const int ahead = std::max((int)frameAhead, (int)((float)dma.speed * mixAheadSecs));
    const int chunk = std::max(dma.submission_chunk, 1);
    // Rounds up to a multiple of the chunk, which must be a power of two: from 1000 with 4410
    // ahead and a chunk of 512, the end is 5632. The limit after it keeps the mix from lapping the
    // ring.
    int end = (snd.paintedTime + ahead + chunk - 1) & ~(chunk - 1);
    if (end - snd.paintedTime > dma.sampleFrames)
        end = snd.paintedTime + dma.sampleFrames;
    if (captureRate > 0)
        end = std::max(end, sndMix.captureEnd); // all of the video frame's sound, even past the ring

    // Runs before the lock and ahead of painting, which reads the raw frames.
    S_RefillMusic();
    Sys_AudioLock();
    S_PaintAndTransfer(end);
    Sys_AudioUnlock();
    sndMix.lastMixTime = thisTime;
}
