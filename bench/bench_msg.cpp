// Message buffer and delta coding speed, beside plain memory baselines:
// bit-mode bytes against memcpy, deltas against copying the record; and the
// bit writer against the bit-by-bit writer it replaced, on the same writes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/common.h"
#include "network/net_public.h"
#include "../tests/network/msg_reference_writer.h"

namespace {

// Times the message coder on fixed pseudo-random input: byte writes and reads in bit mode, delta
// coding of entity and player records, and two bit writers on the same stream. RandomEntity fills
// a record through the delta table and Mutate flips bits in a copy, so that the delta coders have
// a known old and new state to work between. The buffers source and wire are shared, so a
// benchmark that needs their content fills them itself. The fixed seeds make runs that are
// compared work on the same data.
uint8_t source[MAX_MSGLEN];
uint8_t wire[MAX_MSGLEN + 64];

void FillSource() {
    std::mt19937 rng(1);
    // Snapshot-like bytes: mostly small values.
    for (auto &b : source)
        b = (uint8_t)((rng() % 4 == 0) ? rng() : rng() % 16);
}

void BM_MemcpyBaseline(benchmark::State &state) {
    FillSource();
    for (auto _ : state) {
        memcpy(wire, source, sizeof(source));
        benchmark::DoNotOptimize(wire);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)sizeof(source));
}
BENCHMARK(BM_MemcpyBaseline);

void BM_BitModeWrite(benchmark::State &state) {
    FillSource();
    msg_t m;
    static uint8_t big[MAX_MSGLEN * 2];
    for (auto _ : state) {
        // Setting up again on each pass starts an empty message; without it the writes would pile
        // up in the buffer.
        MSG_Setup(&m, big, sizeof(big));
        for (int i = 0; i < MAX_MSGLEN; i++)
            MSG_PutByte(&m, source[i]);
        benchmark::DoNotOptimize(m.size);
    }
    // Counts the bytes handed in, not the coded size, so the rate compares directly with the
    // memcpy baseline.
    state.SetBytesProcessed(state.iterations() * (int64_t)MAX_MSGLEN);
}
BENCHMARK(BM_BitModeWrite);

// Decoding a whole 16 KB message (the budget is well under 100 us).
void BM_BitModeRead(benchmark::State &state) {
    FillSource();
    static uint8_t big[MAX_MSGLEN * 2];
    msg_t m;
    MSG_Setup(&m, big, sizeof(big));
    for (int i = 0; i < MAX_MSGLEN; i++)
        MSG_PutByte(&m, source[i]);
    for (auto _ : state) {
        // Goes back to the start, so that each pass decodes the message written once above.
        MSG_StartReading(&m);
        int sum = 0;
        for (int i = 0; i < MAX_MSGLEN; i++)
            sum += MSG_GetByte(&m);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)MAX_MSGLEN);
}
BENCHMARK(BM_BitModeRead);

entityState RandomEntity(std::mt19937 &rng) {
    entityState e{};
    for (auto &f : entityDeltaTable) {
        // A width of 0 marks a float. Otherwise the mask keeps the low bits, so 8 gives 0 to 255;
        // the cap at 31 avoids an undefined shift by 32.
        int32_t w = f.bits == 0 ? 0 : (int32_t)(rng() & ((1u << (f.bits > 31 ? 31 : f.bits)) - 1));
        if (f.bits == 0) {
            // Gives -1000 to 999, with 0.25 added about half the time, so both whole and
            // fractional floats turn up.
            float v = (float)(rng() % 2000) - 1000.0f + ((rng() & 1) ? 0.25f : 0.0f);
            memcpy(&w, &v, 4);
        }
        memcpy((uint8_t *)&e + f.offset, &w, 4);
    }
    // Set after the loop, so the number is 17 whatever the table wrote.
    e.number = 17;
    return e;
}

// Each field changes with a chance of pct in 100: 0 changes none and 100 changes all, since the
// draw is 0 to 99. Fields are accessed as 4 raw bytes at their offset.
template <class T, int N> void Mutate(T *rec, const deltaField_t (&table)[N], int pct, std::mt19937 &rng) {
    for (auto &f : table)
        if ((int)(rng() % 100) < pct) {
            int32_t w;
            memcpy(&w, (uint8_t *)rec + f.offset, 4);
            // The flip makes a chosen field differ for certain: an integer 6 becomes 7, and a
            // float 1.0 becomes 1.5 through its top fraction bit.
            w ^= f.bits == 0 ? 0x00400000 : 1;
            memcpy((uint8_t *)rec + f.offset, &w, 4);
        }
}

void BM_EntityCopyBaseline(benchmark::State &state) {
    std::mt19937 rng(2);
    entityState a = RandomEntity(rng), b;
    for (auto _ : state) {
        memcpy(&b, &a, sizeof(a));
        // The records are equal, so the compare has to go through the whole of them.
        benchmark::DoNotOptimize(memcmp(&a, &b, sizeof(a)));
    }
}
BENCHMARK(BM_EntityCopyBaseline);

void BM_EntityDelta(benchmark::State &state) {
    std::mt19937 rng(2);
    entityState a = RandomEntity(rng), b = a, out;
    Mutate(&b, entityDeltaTable, (int)state.range(0), rng);
    msg_t m;
    for (auto _ : state) {
        MSG_Setup(&m, wire, MAX_MSGLEN);
        MSG_WriteDeltaEntity(&m, &a, &b, true);
        MSG_StartReading(&m);
        // The entity number comes first in the message and must be read before the fields; as an
        // argument it is read before the call starts.
        MSG_GetDeltaEntity(&m, &a, &out, MSG_GetEntityNumber(&m));
        benchmark::DoNotOptimize(out);
    }
    state.counters["wire_bits"] = m.bitPos;
}
BENCHMARK(BM_EntityDelta)->Arg(0)->Arg(10)->Arg(100);

void BM_PlayerDelta(benchmark::State &state) {
    std::mt19937 rng(3);
    playerState a{}, out;
    for (auto &f : playerDeltaTable) {
        int32_t w = (int32_t)(rng() & 0xFF);
        memcpy((uint8_t *)&a + f.offset, &w, 4);
    }
    playerState b = a;
    Mutate(&b, playerDeltaTable, (int)state.range(0), rng);
    // The full-change case also flips the low bit of 16 stats entries, on top of what the table
    // covers.
    if (state.range(0) == 100)
        for (int i = 0; i < 16; i++)
            b.stats[i] ^= 1;
    msg_t m;
    for (auto _ : state) {
        MSG_Setup(&m, wire, MAX_MSGLEN);
        MSG_PutDeltaPlayerState(&m, &a, &b);
        MSG_StartReading(&m);
        MSG_GetDeltaPlayerState(&m, &a, &out);
        benchmark::DoNotOptimize(out);
    }
    state.counters["wire_bits"] = m.bitPos;
}
BENCHMARK(BM_PlayerDelta)->Arg(0)->Arg(10)->Arg(100);

// -- the writer against the old one -------------------------------------------
// The counts and values of the delta coders' writes: mostly flags, then small fields, floats in
// 13 or 32 bits and the odd full word.
struct bitWrite_t {
    int32_t value;
    int bits;
};
std::vector<bitWrite_t> DeltaLikeWrites() {
    std::mt19937 rng(5);
    std::vector<bitWrite_t> w;
    int64_t bits = 0;
    while (bits < MAX_MSGLEN * 8 * 3 / 4) { // a full message's worth of coded bits
        // Half the entries are single bits. The 16 counts add up to 127, so a write averages just
        // under 8 bits.
        static const int counts[] = {1, 1, 1, 1, 1, 1, 1, 1, 8, 8, 10, 13, 13, 16, 19, 32};
        const int n = counts[rng() % 16];
        int32_t v = (int32_t)rng();
        // About half of the wider writes are cut down to 0 to 15.
        if (n > 1 && rng() % 2)
            v &= 15; // small values: short codes
        w.push_back({v, n});
        bits += n;
    }
    return w;
}
// The writer is a template argument, so its call target is fixed at compile time and both runs
// share the same loop.
template <void (*Write)(msg_t *, int32_t, int)> void BM_WriteBitsStream(benchmark::State &state) {
    const std::vector<bitWrite_t> writes = DeltaLikeWrites();
    static uint8_t big[MAX_MSGLEN * 2];
    msg_t m;
    for (auto _ : state) {
        MSG_Setup(&m, big, sizeof(big));
        for (const bitWrite_t &w : writes)
            Write(&m, w.value, w.bits);
        benchmark::DoNotOptimize(m.size);
        // Makes the compiler treat the buffer as read, so the stores into it can't be dropped.
        benchmark::ClobberMemory();
    }
    state.counters["wire_bits"] = m.bitPos;
    // Time per value bit handed to the writer (what the caller asks for, before coding).
    int64_t asked = 0;
    for (const bitWrite_t &w : writes)
        asked += w.bits;
    // A rate inverted is seconds per bit: 100000 bits over 1000 passes in 0.2 s gives 2e-9, which
    // is 2 ns.
    state.counters["ns_per_bit"] = benchmark::Counter((double)asked * (double)state.iterations(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WriteBitsStream<MSGRef_WriteBits>)->Name("BM_WriteBitsStream/old");
BENCHMARK(BM_WriteBitsStream<MSG_WriteBits>)->Name("BM_WriteBitsStream/new");

// One snapshot's deltas, a player state and 128 entities of which some changed, coded by the same
// delta coders over each writer.
template <class PutPlayer, class PutEntity>
void BENCH_SnapshotDeltas(benchmark::State &state, PutPlayer putPlayer, PutEntity putEntity) {
    std::mt19937 rng(9);
    std::vector<entityState> from, to;
    for (int i = 0; i < 128; i++) {
        entityState e = RandomEntity(rng);
        e.number = i;
        from.push_back(e);
        // The old state is stored before this call and the new one after it. 16 of the 128
        // entities change heavily, the other 112 only slightly.
        Mutate(&e, entityDeltaTable, i % 8 == 0 ? 60 : 6, rng);
        to.push_back(e);
    }
    playerState pa{}, pb{};
    for (auto &f : playerDeltaTable) {
        int32_t w = (int32_t)(rng() & 0xFF);
        memcpy((uint8_t *)&pa + f.offset, &w, 4);
    }
    pb = pa;
    Mutate(&pb, playerDeltaTable, 20, rng);
    msg_t m;
    for (auto _ : state) {
        MSG_Setup(&m, wire, MAX_MSGLEN);
        putPlayer(&m, &pa, &pb);
        for (size_t i = 0; i < from.size(); i++)
            putEntity(&m, &from[i], &to[i], false);
        benchmark::DoNotOptimize(m.size);
        benchmark::ClobberMemory();
    }
    state.counters["wire_bits"] = m.bitPos;
    // Divides by the coded bits in the message, unlike ns_per_bit, which divides by the bits asked
    // for.
    state.counters["ns_per_wire_bit"] = benchmark::Counter((double)m.bitPos * (double)state.iterations(),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_SnapshotDeltasOldWriter(benchmark::State &state) {
    BENCH_SnapshotDeltas(state, refdelta::MSG_PutDeltaPlayerState, refdelta::MSG_WriteDeltaEntity);
}
void BM_SnapshotDeltasNewWriter(benchmark::State &state) {
    BENCH_SnapshotDeltas(state, MSG_PutDeltaPlayerState, MSG_WriteDeltaEntity);
}
BENCHMARK(BM_SnapshotDeltasOldWriter);
BENCHMARK(BM_SnapshotDeltasNewWriter);

// The global object's constructor runs the engine start-up before main starts the benchmarks.
struct EngineInit {
    EngineInit() {
        Z_StartupSmall();
        Z_StartupMain(16);
        Cvar_Startup();
    }
} engineInit;

} // namespace
