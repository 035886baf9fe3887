// The kernels of bench_vm.cpp's bytecode module, written as a C++ programmer would.
#include "vm_kernels.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstring>

namespace {
uint8_t nFlags[8192];
int32_t nSrc[1024] = {1, 2, 3, 4}, nDst[1024];

int Sieve(int n) {
    for (int i = 0; i < n; i++)
        nFlags[i] = 0;
    int count = 0;
    for (int i = 2; i < n; i++) {
        if (nFlags[i])
            continue;
        count++;
        for (int j = i + i; j < n; j += i)
            nFlags[j] = 1;
    }
    return count;
}
int Fib(int n) { return n < 2 ? n : Fib(n - 1) + Fib(n - 2); }
int CopyWords(int n) {
    for (int i = 0; i < n; i++)
        nDst[i] = nSrc[i];
    benchmark::ClobberMemory();
    return nDst[1];
}
int CopyBlocks(int n) {
    for (int i = 0; i < n; i++) {
        memmove(nDst, nSrc, 4096);
        benchmark::ClobberMemory();
    }
    return nDst[2];
}
int Floats(int n) {
    volatile float k = 1.0001f;
    float x = 1, y = 0;
    for (int i = 0; i < n; i++) {
        x = x * k + 0.5f;
        y = (y + x) / 3.0f;
    }
    return (int)y;
}
// Reached through a call the compiler cannot see into, as the bytecode reaches
// its handler; the argument array is filled once, and each call sets the
// words it uses.
__attribute__((noinline)) int64_t Trap(int64_t *args) { return BenchSyscall(args); }
int Syscalls(int n) {
    int64_t args[16] = {};
    int sum = 0;
    for (int i = 0; i < n; i++) {
        args[0] = 1;
        args[1] = i;
        sum += (int)Trap(args);
    }
    return sum;
}
int Roots(int n) {
    int64_t args[16] = {};
    int sum = 0;
    for (int i = 0; i < n; i++) {
        args[0] = 106;
        args[1] = std::bit_cast<int32_t>((float)i);
        sum += (int)std::bit_cast<float>((int32_t)Trap(args));
    }
    return sum;
}
int Switch(int n) {
    uint32_t acc = 0;
    for (int i = 0; i < n; i++) {
        switch (i & 3) {
        case 0: acc += 1; break;
        case 1: acc *= 3; break;
        case 2: acc ^= 7; break;
        default: acc >>= 1; break;
        }
        benchmark::DoNotOptimize(acc);
    }
    return (int)acc;
}

int32_t nMatA[8][8], nMatB[8][8], nMatC[8][8];
// n products of two 8 x 8 matrices, each feeding one element of the next.
int MatMul(int n) {
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++) {
            nMatA[i][j] = i + j;
            nMatB[i][j] = i - j;
        }
    for (int r = 0; r < n; r++) {
        for (int i = 0; i < 8; i++)
            for (int j = 0; j < 8; j++) {
                int s = 0;
                for (int k = 0; k < 8; k++)
                    s += nMatA[i][k] * nMatB[k][j];
                nMatC[i][j] = s;
            }
        nMatA[r & 7][0] = nMatC[7][r & 7] & 255;
    }
    return nMatC[3][5];
}
int Tak(int x, int y, int z) {
    if (y >= x)
        return z;
    return Tak(Tak(x - 1, y, z), Tak(y - 1, z, x), Tak(z - 1, x, y));
}
int TakOf(int n) { return Tak(n, n * 2 / 3, n / 3); }
// The steps of the halving and tripling sequences from 1 to n.
int Collatz(int n) {
    unsigned total = 0;
    for (unsigned i = 1; i <= (unsigned)n; i++) {
        unsigned x = i;
        while (x != 1) {
            if (x % 2 == 0)
                x = x / 2;
            else
                x = 3 * x + 1;
            total++;
        }
    }
    return (int)total;
}
int32_t nSorted[1024];
// n pseudo-random numbers sorted in place.
int InsertionSort(int n) {
    unsigned seed = 12345;
    for (int i = 0; i < n; i++) {
        seed = seed * 1103515245 + 12345;
        nSorted[i] = (int)((seed >> 16) & 1023);
    }
    for (int i = 1; i < n; i++) {
        int v = nSorted[i];
        int j = i - 1;
        while (j >= 0 && nSorted[j] > v) {
            nSorted[j + 1] = nSorted[j];
            j--;
        }
        nSorted[j + 1] = v;
    }
    return nSorted[0] + nSorted[n / 2] * 3 + nSorted[n - 1] * 7;
}
uint8_t nHash[256];
// An FNV-1a hash of n bytes of a table filled from a linear congruential sequence.
int Fnv(int n) {
    unsigned s = 7;
    for (int i = 0; i < 256; i++) {
        s = s * 1103515245u + 12345u;
        nHash[i] = (uint8_t)(s >> 16);
    }
    unsigned h = 2166136261u;
    for (int i = 0; i < n; i++)
        h = (h ^ nHash[i & 255]) * 16777619u;
    return (int)h;
}
// The bits of n multiplied words reversed one at a time.
int BitReverse(int n) {
    unsigned t = 0;
    for (int i = 0; i < n; i++) {
        unsigned x = (unsigned)i * 2654435761u, r = 0;
        for (int b = 0; b < 32; b++) {
            r = (r << 1) | (x & 1);
            x >>= 1;
        }
        t += r ^ (unsigned)i;
    }
    return (int)t;
}
int32_t nTable[1024];
// n binary searches in a sorted table, for keys scattered by a multiplicative hash.
int BinarySearch(int n) {
    for (int i = 0; i < 1024; i++)
        nTable[i] = i * 3;
    int found = 0;
    for (int k = 0; k < n; k++) {
        int key = (int)((unsigned)k * 2654435761u >> 20), lo = 0, hi = 1023;
        while (lo <= hi) {
            int mid = (lo + hi) / 2, v = nTable[mid];
            if (v == key) {
                found += mid;
                break;
            }
            if (v < key)
                lo = mid + 1;
            else
                hi = mid - 1;
        }
    }
    return found;
}
struct nRecord_t {
    int32_t x, y;
    int16_t w;
    int8_t c;
};
static_assert(sizeof(nRecord_t) == 12);
nRecord_t nRecords[64];
// Fields of records through a pointer.
int Records(int n) {
    for (int i = 0; i < 64; i++) {
        nRecords[i].x = i;
        nRecords[i].y = i * 5;
        nRecords[i].w = (int16_t)(i * 300);
        nRecords[i].c = (int8_t)(i * 9);
    }
    int s = 0;
    for (int r = 0; r < n; r++) {
        nRecord_t *p = &nRecords[r & 63];
        p->x += p->y + p->c;
        p->y ^= p->x >> 3;
        p->w = (int16_t)(p->w + p->c);
        s += p->x + p->w;
    }
    return s;
}
float nVectors[64][3];
// Three-float vectors through a pointer: each mixed with its neighbours, its squared length summed.
int Vectors(int n) {
    for (int i = 0; i < 64; i++) {
        nVectors[i][0] = (float)i;
        nVectors[i][1] = (float)(i * 2);
        nVectors[i][2] = -(float)i;
    }
    float sum = 0;
    for (int r = 0; r < n; r++) {
        float *v = nVectors[r & 63];
        v[0] = v[0] * 0.5f + v[1] * 0.25f;
        v[1] = v[1] * 0.5f - v[2] * 0.25f;
        v[2] = v[2] * 0.5f + v[0] * 0.25f;
        sum = sum + (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    }
    return (int)sum;
}
uint8_t nDigits[16];
// The decimal digits of n numbers around zero, written as characters from the lowest.
int Digits(int n) {
    int sum = 0;
    for (int i = 0; i < n; i++) {
        int x = i * 7919 - 400000, len = 0;
        do {
            int d = x % 10;
            nDigits[len++] = (uint8_t)('0' + (d < 0 ? -d : d));
            x /= 10;
        } while (x != 0);
        sum += len * 31 + nDigits[0] + nDigits[len - 1];
    }
    return sum;
}
const char *const nNames[16] = {"weapon_rocketlauncher", "item_health_mega", "item_armor_combat", "weapon_plasmagun",
                                "item_armor_body", "trigger_teleport", "func_door", "trigger_multiple",
                                "target_teleporter", "func_bobbing", "misc_teleporter_dest", "item_quad",
                                "weapon_railgun", "trigger_push", "func_plat", "info_camp"};
const char *const nKeys[16] = {"Func_Bobbing", "FUNC_PLAT", "Item_Quad", "weapon_RailGun", "info_camp",
                               "Item_Armor_Combat", "ITEM_HEALTH_MEGA", "Target_Teleporter", "func_Door",
                               "Weapon_PlasmaGun", "misc_TELEPORTER_dest", "Trigger_Push", "item_armor_Body",
                               "trigger_Multiple", "Trigger_Teleport", "weapon_grenadelauncher"};
// Compared without regard to case, as modules compare class names.
int StrIcmp(const char *a, const char *b) {
    for (;;) {
        int c1 = (uint8_t)*a++, c2 = (uint8_t)*b++;
        if (c1 >= 'A' && c1 <= 'Z')
            c1 += 'a' - 'A';
        if (c2 >= 'A' && c2 <= 'Z')
            c2 += 'a' - 'A';
        if (c1 != c2)
            return c1 < c2 ? -1 : 1;
        if (!c1)
            return 0;
    }
}
// n lookups of a name among 16. The table reaches the search through a pointer the optimiser cannot
// see through: given the names themselves, clang unrolled the search into compares against their
// letters, which no module's compiler does with a module's data.
int Strings(int n) {
    const char *const *names = nNames;
    benchmark::DoNotOptimize(names);
    int found = 0;
    for (int i = 0; i < n; i++) {
        const char *key = nKeys[i & 15];
        for (int j = 0; j < 16; j++)
            if (!StrIcmp(names[j], key)) {
                found += j;
                break;
            }
    }
    return found;
}
const uint8_t nText[] = "seta r_mode 3; bind w +forward\nbind MOUSE1 +attack\n  map arena7\tname Player\nvid_restart   set g_gametype 4 ; kick all\n";
uint8_t nToken[64];
// The words of a short console text, split at white space and copied out n times, as a parser of
// commands does.
int Tokens(int n) {
    int count = 0, sum = 0;
    for (int r = 0; r < n; r++) {
        const uint8_t *p = nText;
        for (;;) {
            while (*p && *p <= ' ')
                p++;
            if (!*p)
                break;
            int len = 0;
            while (*p > ' ') {
                nToken[len & 63] = *p;
                len++;
                p++;
            }
            count++;
            sum += len * nToken[0];
        }
    }
    return count + sum;
}
} // namespace

const benchKernels_t VT_BENCH_KERNELS = {
    {Sieve, Fib, CopyWords, CopyBlocks, Floats, Syscalls, Switch, Roots, MatMul, TakOf, Collatz, InsertionSort, Fnv,
     BitReverse, BinarySearch, Records, Vectors, Collatz, Digits, Strings, Tokens}};
