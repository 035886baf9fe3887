// Speed of the info-string reader, the bounded formatter and CRC-32, each
// beside a baseline measured in the same run: compare the pairs as ratios.
#include "common/common.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// An info string of just under 8 KB; the looked-up key is the last one.
std::string MakeBigInfo() {
    std::string info;
    for (int i = 0; info.size() < BIG_INFO_STRING - 64; i++)
        info += "\\key" + std::to_string(i) + "\\value" + std::to_string(i * 7919);
    info += "\\lastkey\\found";
    return info;
}

void BM_InfoValueForKey(benchmark::State &state) {
    std::string info = MakeBigInfo();
    for (auto _ : state)
        benchmark::DoNotOptimize(Info_ValueForKey(info.c_str(), "LastKey"));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)info.size());
}
BENCHMARK(BM_InfoValueForKey);

// Baseline: the C library finds the exact "\key\" text and copies the value
// (case-sensitive, no pair walking: a lower bound for any reader).
void BM_InfoBaselineStrstr(benchmark::State &state) {
    std::string info = MakeBigInfo();
    static char out[BIG_INFO_STRING];
    for (auto _ : state) {
        const char *at = strstr(info.c_str(), "\\lastkey\\");
        const char *v = at + 9;
        size_t n = strcspn(v, "\\");
        memcpy(out, v, n);
        out[n] = 0;
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)info.size());
}
BENCHMARK(BM_InfoBaselineStrstr);

// Baseline: the plain pair walk, byte by byte, with the same folding.
const char *WalkValue(const char *s, const char *key, char *out) {
    size_t keyLen = strlen(key);
    if (*s == '\\')
        s++;
    for (;;) {
        const char *k = s;
        while (*s && *s != '\\')
            s++;
        if (!*s)
            return "";
        const char *v = ++s;
        while (*s && *s != '\\')
            s++;
        if ((size_t)(v - 1 - k) == keyLen && V_strncmpi(k, key, (int)keyLen) == 0) {
            memcpy(out, v, (size_t)(s - v));
            out[s - v] = 0;
            return out;
        }
        if (!*s)
            return "";
        s++;
    }
}

void BM_InfoPairWalkBaseline(benchmark::State &state) {
    std::string info = MakeBigInfo();
    static char out[BIG_INFO_STRING];
    for (auto _ : state)
        benchmark::DoNotOptimize(WalkValue(info.c_str(), "LastKey", out));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)info.size());
}
BENCHMARK(BM_InfoPairWalkBaseline);

void BM_ComSprintfShort(benchmark::State &state) {
    char buf[64];
    int i = 0;
    for (auto _ : state) {
        Com_sprintf(buf, sizeof(buf), "%s %i: %s", "player", i++, "hello");
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_ComSprintfShort);

void BM_SnprintfShortBaseline(benchmark::State &state) {
    char buf[64];
    int i = 0;
    for (auto _ : state) {
        snprintf(buf, sizeof(buf), "%s %i: %s", "player", i++, "hello");
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_SnprintfShortBaseline);

std::vector<uint8_t> MakeData(size_t n) {
    std::vector<uint8_t> data(n);
    uint32_t seed = 1;
    for (auto &b : data)
        b = (uint8_t)(Math_NextRandom(&seed) >> 24);
    return data;
}

void BM_Crc32(benchmark::State &state) {
    std::vector<uint8_t> data = MakeData((size_t)state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(Com_CRC32Buffer(data.data(), data.size()));
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(64)->Arg(64 << 10);

// Baseline: the classic one-table, one-byte-at-a-time loop.
void BM_Crc32BytewiseBaseline(benchmark::State &state) {
    static uint32_t table[256];
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    std::vector<uint8_t> data = MakeData((size_t)state.range(0));
    for (auto _ : state) {
        uint32_t crc = 0xFFFFFFFFu;
        for (uint8_t b : data)
            crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
        benchmark::DoNotOptimize(crc ^ 0xFFFFFFFFu);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc32BytewiseBaseline)->Arg(64)->Arg(64 << 10);

} // namespace
