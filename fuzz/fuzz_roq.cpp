// Feeds random and mutated cinematics to the RoQ decoder until it ends.
#include "client/cl_roq.h"
#include "common/common.h"

#include <cstdlib>
#include <cstring>

namespace {

struct fuzzFile_t {
    const uint8_t *data;
    size_t size, at;
};

int FuzzRead(void *context, void *dest, int length) {
    fuzzFile_t &f = *(fuzzFile_t *)context;
    size_t n = std::min((size_t)length, f.size - f.at);
    memcpy(dest, f.data + f.at, n);
    f.at += n;
    return (int)n;
}

int64_t fuzzFrames;
int16_t fuzzLast;

void FuzzSamples(void *, int frames, const int16_t *stereo) {
    if (frames < 0 || frames > ROQ_MAX_CHUNK)
        abort();
    fuzzFrames += frames;
    if (frames)
        fuzzLast = (int16_t)(stereo[0] ^ stereo[frames * 2 - 1]);
}

void FuzzPrime(void *) {}

char quiet[1 << 12];

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Com_RedirectStart(quiet, sizeof(quiet), [](const char *) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < (size_t)ROQ_HEADER_BYTES)
        return 0;
    fuzzFile_t file{data, size, (size_t)ROQ_HEADER_BYTES};
    RoQ_ResetDecoder();
    roqState_t st{};
    st.read = FuzzRead;
    st.readContext = &file;
    st.samples = size & 1 ? nullptr : FuzzSamples;
    st.soundPrime = FuzzPrime;
    st.limitDraw256 = size & 2;
    if (!RoQ_ReadHeader(st, data))
        return 0;
    // Every call reads at least one chunk header, so the loop is bounded by the input.
    for (size_t calls = 0; st.status == ROQ_STATUS_PLAYING; calls++) {
        if (calls > size)
            abort();
        RoQ_ProcessChunks(st);
        if (st.dirty) {
            st.dirty = false;
            if (!st.frame || st.width < 1 || st.width > ROQ_MAX_SIDE || st.height < 1 || st.height > ROQ_MAX_SIDE)
                abort();
            // Touch the whole picture: it must lie inside the decoder's buffers.
            uint32_t sum = 0;
            for (int i = 0; i < st.pictureBytes; i += 61)
                sum += st.frame[i];
            sum += st.frame[st.pictureBytes - 1];
            fuzzLast = (int16_t)(fuzzLast + (int16_t)sum);
        }
    }
    return 0;
}
