// Digest throughput beside OpenSSL's MD4 and MD5 over the same bytes, and
// the keyed address digest (one per challenge request) beside one plain MD5.
#include <benchmark/benchmark.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md4.h>
#include <openssl/md5.h>

#include "common/com_digest.h"

#include <vector>

// Gives the same bytes for the same n, so both libraries hash identical input. The uint8_t cast
// wraps the pattern: 7, 138, then 269 becomes 13; as 131 is odd, it runs through 256 values before
// repeating.
static std::vector<uint8_t> BenchBytes(size_t n) {
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; i++)
        data[i] = (uint8_t)(i * 131 + 7);
    return data;
}

static void BM_EngineMD4(benchmark::State &state) {
    std::vector<uint8_t> data = BenchBytes((size_t)state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(Com_MD4Checksum(data.data(), (int)data.size()));
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
// Padding adds a block to each of these sizes, all multiples of 64: 64 bytes cost two block steps,
// 4096 cost 65. The small size therefore shows fixed cost, the large one bulk speed.
BENCHMARK(BM_EngineMD4)->Arg(64)->Arg(4096)->Arg(1 << 20);

static void BM_OpenSslMD4(benchmark::State &state) {
    std::vector<uint8_t> data = BenchBytes((size_t)state.range(0));
    uint8_t digest[16];
    for (auto _ : state) {
        MD4(data.data(), data.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenSslMD4)->Arg(64)->Arg(4096)->Arg(1 << 20);

static void BM_EngineMD5(benchmark::State &state) {
    std::vector<uint8_t> data = BenchBytes((size_t)state.range(0));
    uint8_t digest[16];
    for (auto _ : state) {
        // Set up afresh inside the timed loop, since the one-shot MD5() it is compared with also
        // pays for its setup on every call.
        md5Context_t ctx;
        MD5_Init(&ctx);
        MD5_Update(&ctx, data.data(), data.size());
        MD5_Final(&ctx, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_EngineMD5)->Arg(64)->Arg(4096)->Arg(1 << 20);

static void BM_OpenSslMD5(benchmark::State &state) {
    std::vector<uint8_t> data = BenchBytes((size_t)state.range(0));
    uint8_t digest[16];
    for (auto _ : state) {
        MD5(data.data(), data.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenSslMD5)->Arg(64)->Arg(4096)->Arg(1 << 20);

// Two MD5 finals over copies of the keyed contexts.
static void BM_KeyedAddressDigest(benchmark::State &state) {
    uint8_t key[128] = {1, 2, 3};
    // Must come before the loop: the digests depend on this key, and its setup stays out of the
    // timing.
    Com_SetKeyedDigestKey(key);
    // Port 27960, high byte first. With the 4-byte value the input is 4 + 2 + 4 = 10 bytes.
    const uint8_t address[4] = {10, 0, 0, 1}, port[2] = {0x6d, 0x38};
    uint32_t value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(Com_KeyedDigest(address, 4, port, value++));
}
BENCHMARK(BM_KeyedAddressDigest);

// Baseline: one OpenSSL MD5 of the 64-byte key block plus the 10 input bytes.
static void BM_OpenSslMD5OfOneBlock(benchmark::State &state) {
    // 64 + 10 bytes; padding takes them to 128, so each call runs two block steps.
    uint8_t block[74] = {1, 2, 3};
    uint8_t digest[16];
    for (auto _ : state) {
        MD5(block, sizeof(block), digest);
        benchmark::DoNotOptimize(digest);
        // Changes the input on each pass, as value++ does above; the byte wraps after 256 passes.
        block[70]++;
    }
}
BENCHMARK(BM_OpenSslMD5OfOneBlock);
