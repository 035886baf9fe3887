// Routing: travel times to a goal area by floods backwards over the reversed
// reachabilities inside clusters and over the portals between them, cached per
// goal and travel flags in zone blocks (routing runs during frames, after the
// server's hunk mark).
#include "botlib/bl_aas.h"

#include <algorithm>
#include <climits>
#include <type_traits>
#include <cmath>
#include <vector>

namespace {
struct reverseLink_t {
    int linkNum; // reachability number
    int areaNum; // its source area
    reverseLink_t *next;
};
struct reverseReach_t {
    int numLinks;
    reverseLink_t *first;
};
struct routeUpdate_t {
    int cluster;
    int areaNum;
    uint16_t travelTime;
    int inList;
    const uint16_t *row; // incoming-link travel times inside the area
    routeUpdate_t *next;
};
// What the area flood reads of one cluster area number it takes, built at set-up per cluster: its
// reversed links kept (those whose source has a number in the cluster) and its weight rows.
struct floodArea_t {
    int32_t firstLink;   // into floodLinks
    int32_t firstWeight; // into floodWeights: numLinks weights per row, the goal's row first
    int32_t travelFlags; // of its contents, FLOOD_DISABLED added while AF_DISABLED
    int32_t numLinks;
};
// A kept reversed link: the source's cluster area number with the reachability's index among the
// source's own above it. Its travel flags lie beside, in floodLinkFlags: only floods that may refuse
// a link read them.
struct floodLink_t {
    uint32_t source; // cluster area number | index << FLOOD_REACH_SHIFT
};
static_assert(sizeof(floodLink_t) == 4);
// A bucket's entry, pushed each time an area is lowered into it and never taken out: the area's time
// tells at the bucket's turn whether it still holds (lowered since, it has a smaller time).
struct floodEntry_t {
    int32_t area;
    int32_t next; // the entry pushed before it into the bucket, FLOOD_NO_ENTRY at the end
};
// What the area flood reads of one cluster: the times it takes at once (its least weight, 1 to
// FLOOD_MAX_SPAN), its largest weight, the travel flags of all its kept links and whether one
// takes no time.
struct floodCluster_t {
    uint32_t span;
    uint32_t maxWeight;
    int32_t linkFlags;
    bool zeroWeights; // a link takes no time: areas join the window being taken
};
struct routeCache_t {
    int kind; // 0 portal, 1 area
    float time;
    int size;
    int cluster;
    int goalArea;
    int travelFlags;
    int numEntries;
    routeCache_t *prev, *next;         // in its list
    routeCache_t *timePrev, *timeNext; // oldest to newest
    routeCache_t **head;               // the list it is in
    int inTimeOrder;                   // read from a file: joins the time order (and the total) when used
    uint16_t *travelTimes;
    uint8_t *reachBytes;
};

struct aasRouting_t {
    int ready;
    int travelFlagOfType[32];
    int *areaContentsTravelFlags;
    reverseReach_t *reverse;
    reverseLink_t *links;
    uint16_t **areaTravelTimes; // per reachability: row over the source area's incoming links
    uint16_t *rowBlock;         // every row, by source area and reachability, side by side
    int *portalMaxTravelTime;
    routeCache_t ***clusterAreaCache; // per cluster, per cluster area
    routeCache_t **portalCache;       // per area
    // -- area flood tables and queue --
    int *clusterFloodFirst;  // per cluster: its first entry in floodAreas, by cluster area number
    floodArea_t *floodAreas; // per cluster, per cluster area number below its reachability area count
    floodLink_t *floodLinks;
    int32_t *floodLinkFlags; // per kept link: its reachability's travel flags
    uint16_t *floodWeights; // rows: the time inside the taken area, with each link's travel time added
    int floodBuckets;       // power of two above the largest weight and a window
    floodCluster_t *floodClusters; // per cluster
    uint32_t *floodOrders;      // per cluster area number: when it was first queued
    floodEntry_t *floodEntries; // as many as a cluster's kept links, and two more
    int32_t *bucketHeads;       // per bucket: its latest entry
    uint64_t *bucketBits;       // buckets with entries
    int floodTakingTop;         // floodTaking holds up to this many below it and as many above
    uint32_t floodOrder;        // the next flood's first first-queued order
    uint64_t *floodTaking;      // the window being taken: (time in it, order, area)
    routeUpdate_t *portalUpdate;
    routeCache_t *oldest, *newest;
    int cacheBytes;
    int numClusterHeads, numPortalHeads; // what the tables were built for
    int *numAreaHeads;                             // per cluster
    int *passAreaFirst;                            // per reachability and one more: its first pass area
    int *passAreas;                                // areas the reachabilities' paths cross, in order
    int areaCacheBuilds, portalCacheBuilds;
    int64_t floodPops; // areas taken from the area floods' queues, for the statistics of tests and benchmarks
    // -- flood work per frame --
    float budgetTime;   // aasWorld.time of the frame the count is for
    int framePops;      // areas the frame's area floods took so far
    bool mayFlood;      // the running query may build caches
    bool floodRefused;  // it needed one it could not build
} routing;
int routeCacheLimit = ROUTE_CACHE_LIMIT;
// A cache's size as the statistics and the eviction limit count it: the fixed record of the route
// cache file and three bytes per entry, whatever this build's record takes in memory.
constexpr int ROUTE_CACHE_FIXED_BYTES = 88;
int AAS_RouteCacheSize(int numEntries) { return ROUTE_CACHE_FIXED_BYTES + 3 * numEntries; }

uint16_t AAS_SaturatingAdd(uint32_t a, uint32_t b) { return (uint16_t)std::min<uint32_t>(a + b, 0xFFFF); }

// The area's number inside a cluster; portal areas by the side facing it. -1 when not in it.
int AAS_ClusterAreaNum(int cluster, int areaNum) {
    const aasAreaSettings_t &s = aasWorld.areaSettings[areaNum];
    if (s.cluster > 0)
        return s.cluster == cluster ? s.clusterAreaNum : -1;
    if (s.cluster < 0) {
        const aasPortal_t &p = aasWorld.portals[-s.cluster];
        if (p.frontCluster == cluster)
            return p.clusterAreaNum[0];
        if (p.backCluster == cluster)
            return p.clusterAreaNum[1];
    }
    return -1;
}

void AAS_UnlinkCache(routeCache_t *c) {
    if (c->prev)
        c->prev->next = c->next;
    else if (c->head)
        *c->head = c->next;
    if (c->next)
        c->next->prev = c->prev;
    if (c->inTimeOrder) {
        if (c->timePrev)
            c->timePrev->timeNext = c->timeNext;
        else
            routing.oldest = c->timeNext;
        if (c->timeNext)
            c->timeNext->timePrev = c->timePrev;
        else
            routing.newest = c->timePrev;
        routing.cacheBytes -= c->size;
    }
    BotMem_Free(c);
}

void AAS_TouchCache(routeCache_t *c) {
    if (!c->inTimeOrder) {
        c->inTimeOrder = 1;
        routing.cacheBytes += c->size;
    } else if (routing.newest == c) {
        return;
    }
    if (c->timePrev)
        c->timePrev->timeNext = c->timeNext;
    else if (routing.oldest == c)
        routing.oldest = c->timeNext;
    if (c->timeNext)
        c->timeNext->timePrev = c->timePrev;
    c->timePrev = routing.newest;
    c->timeNext = nullptr;
    if (routing.newest)
        routing.newest->timeNext = c;
    routing.newest = c;
    if (!routing.oldest)
        routing.oldest = c;
}

// Puts an update at the end of a flood's work list, once.
static void AAS_QueueUpdate(routeUpdate_t *update, routeUpdate_t **first, routeUpdate_t **last) {
    if (update->inList)
        return;
    update->inList = 1;
    update->next = nullptr;
    if (*last)
        (*last)->next = update;
    else
        *first = update;
    *last = update;
}

routeCache_t *AAS_NewCache(routeCache_t **head, int kind, int cluster, int goal, int flags, int n) {
    auto *c = (routeCache_t *)BotMem_AllocCleared((int)sizeof(routeCache_t) + 3 * n);
    if (!c)
        return nullptr;
    c->kind = kind;
    c->size = AAS_RouteCacheSize(n);
    c->cluster = cluster;
    c->goalArea = goal;
    c->travelFlags = flags;
    c->numEntries = n;
    c->travelTimes = (uint16_t *)(c + 1);
    c->reachBytes = (uint8_t *)(c->travelTimes + n);
    c->head = head;
    c->next = *head;
    if (c->next)
        c->next->prev = c;
    *head = c;
    c->time = aasWorld.time;
    AAS_TouchCache(c);
    return c;
}

// A cache of the list made for these travel flags, marked as just used.
routeCache_t *AAS_UsedCache(routeCache_t *list, int flags) {
    for (routeCache_t *r = list; r; r = r->next)
        if (r->travelFlags == flags) {
            r->time = aasWorld.time;
            AAS_TouchCache(r);
            return r;
        }
    return nullptr;
}

// The area flood's queue: buckets by travel time on a ring of floodBuckets, more than any weight and
// a window, so the times queued at once fall in distinct buckets. Lowering an area's time pushes an entry onto
// the new time's bucket and leaves the old one in place: at a bucket's turn only the entries whose
// area still has the bucket's time hold (a time is lowered to a given value at most once, so none
// twice). They are taken in the order their areas were first queued; areas joining the bucket being
// taken go in behind those first queued before them.
constexpr int FLOOD_REACH_SHIFT = 24;
constexpr uint32_t FLOOD_AREA_MASK = (1u << FLOOD_REACH_SHIFT) - 1;
constexpr int32_t FLOOD_DISABLED = INT32_MIN; // in an area's travel flags: never allowed
constexpr int FLOOD_MIN_BUCKETS = 64, FLOOD_MAX_BUCKETS = 65536;
constexpr int32_t FLOOD_NO_ENTRY = -1;
constexpr uint32_t FLOOD_MAX_SPAN = 64; // times a flood takes at once: one word of bucket bits

// Flood work of a frame: a query may start floods while the frame's areas taken stay below this.
// One query's floods always run to their end, so a frame does at most this and one query more.
constexpr int ROUTE_FRAME_FLOOD_AREAS = 8192;
int frameFloodAreas = ROUTE_FRAME_FLOOD_AREAS;

// A new cache may be built: false (and the running query refused) when the frame's work is spent.
bool AAS_MayBuildCache() {
    if (routing.mayFlood)
        return true;
    routing.floodRefused = true;
    return false;
}

// Empties the buckets a flood left holding entries of areas lowered since.
void AAS_FloodEmptyBuckets() {
    for (int w = 0; w < routing.floodBuckets / 64; w++) {
        for (uint64_t bits = routing.bucketBits[w]; bits; bits &= bits - 1)
            routing.bucketHeads[w * 64 + __builtin_ctzll(bits)] = FLOOD_NO_ENTRY;
        routing.bucketBits[w] = 0;
    }
}

// -- the area flood ---------------------------------------------------------------
// Soonest first: an area leaves the queue with its final time, so each leaves it once, and an area with a
// time is either queued or taken. Equal times leave in the order they were first queued. The steps below
// run inside one flood and keep its state in one local record, which the compiler holds in registers.
struct areaFlood_t {
    // -- the cluster's tables, and the queue's (copied here: stores through the caches' bytes could
    // otherwise alias the routing record) --
    const floodArea_t *areas; // by cluster area number
    const floodLink_t *links;
    const int32_t *linkFlags;
    const uint16_t *weights;
    uint32_t *orders;
    floodEntry_t *entries;
    int32_t *heads;
    uint64_t *bits;
    uint64_t *takingTop;
    uint32_t mask;            // of the bucket ring
    uint32_t lastWord;        // of the bucket bits
    floodCluster_t cluster;
    // -- the cache being filled --
    int goal; // cluster area number
    int32_t refused; // travel flags a link or an area may not have
    uint16_t *times;
    uint8_t *reachBytes;
    // -- the queue --
    uint32_t firstOrder, order; // first-queued orders: this flood's first and the next
    uint32_t now, taken;        // the soonest time not taken yet; areas taken
    int32_t numEntries, freeEntries;
    // -- the window of times being taken --
    uint32_t end;   // its first time past
    uint32_t b0;    // its first bucket
    bool plain;     // no link refused, no time may reach the largest: less work per link
    bool joins;     // areas may join it while it is taken
    uint64_t *taking; // its areas by (time in it, first queued, area)
    int count;
};

// An area's row of weights for the link it was last lowered over, whose index among its own the cache
// holds already; the goal's row has no time inside.
[[gnu::always_inline]] inline const uint16_t *AAS_FloodRow(const areaFlood_t &f, int a) {
    const floodArea_t &fa = f.areas[a];
    return f.weights + fa.firstWeight + (a == f.goal ? 0 : f.reachBytes[a] + 1) * fa.numLinks;
}

// The flood's state, the buckets left empty by the last one, and the goal queued with time 1.
[[gnu::always_inline]] inline void AAS_FloodBegin(areaFlood_t &f, routeCache_t *cache, int cluster, int goal,
                                                  int flags) {
    f.areas = routing.floodAreas + routing.clusterFloodFirst[cluster];
    f.links = routing.floodLinks;
    f.linkFlags = routing.floodLinkFlags;
    f.weights = routing.floodWeights;
    f.orders = routing.floodOrders;
    f.entries = routing.floodEntries;
    f.heads = routing.bucketHeads;
    f.bits = routing.bucketBits;
    f.takingTop = routing.floodTaking + routing.floodTakingTop;
    f.mask = (uint32_t)routing.floodBuckets - 1;
    f.lastWord = f.mask >> 6;
    f.cluster = routing.floodClusters[cluster];
    f.goal = goal;
    f.refused = ~flags | FLOOD_DISABLED;
    f.times = cache->travelTimes;
    f.reachBytes = cache->reachBytes;
    AAS_FloodEmptyBuckets();
    // First-queued orders count on from flood to flood, so that an order below this flood's first tells
    // an area it has no time yet.
    if (routing.floodOrder > UINT32_MAX - (uint32_t)cache->numEntries - 2) {
        for (int p = 0; p < routing.floodTakingTop - 1; p++)
            routing.floodOrders[p] = 0;
        routing.floodOrder = 1;
    }
    f.firstOrder = f.order = routing.floodOrder;
    f.now = 1;
    f.taken = 0;
    f.numEntries = 1;
    f.freeEntries = FLOOD_NO_ENTRY;
    f.times[goal] = 1;
    f.orders[goal] = f.order++;
    f.entries[0] = {goal, FLOOD_NO_ENTRY};
    f.heads[1] = 0;
    f.bits[0] |= 1ull << 1;
}

// Moves now to the soonest bucket with entries.
[[gnu::always_inline]] inline void AAS_FloodSoonestTime(areaFlood_t &f) {
    const uint64_t *const bits = f.bits;
    for (;;) {
        const uint32_t b = f.now & f.mask;
        if (const uint64_t w = bits[b >> 6] >> (b & 63)) {
            f.now += (uint32_t)__builtin_ctzll(w);
            return;
        }
        f.now += 64 - (b & 63);
    }
}

// Areas are taken a window of times at once: no link takes less than the cluster's least weight, so no
// area taken in the window lowers the time of one the window holds (nor of one taken). Lays out the
// entries of the window's buckets that still hold, empties the buckets and gives their entries back.
[[gnu::always_inline]] inline void AAS_FloodGatherWindow(areaFlood_t &f) {
    uint64_t *const bits = f.bits;
    int32_t *const heads = f.heads;
    floodEntry_t *const entries = f.entries;
    const uint32_t *const orders = f.orders;
    const uint32_t now = f.now;
    // A time saturated at the largest may fall inside a window that ends above it.
    f.end = std::max(now + 1, std::min(now + f.cluster.span, 0xFFFFu));
    f.b0 = now & f.mask;
    uint64_t window = bits[f.b0 >> 6] >> (f.b0 & 63);
    if (f.b0 & 63)
        window |= bits[((f.b0 >> 6) + 1) & f.lastWord] << (64 - (f.b0 & 63));
    if (f.end - now < 64)
        window &= (1ull << (f.end - now)) - 1;
    // The entries that hold, latest time and latest pushed first: laid out downwards, they end by time and
    // in the order pushed, as (time in the window, when first queued, area).
    uint64_t *const takingTop = f.takingTop;
    uint64_t *taking = takingTop;
    while (window) {
        const uint32_t j = 63 - (uint32_t)__builtin_clzll(window);
        window &= ~(1ull << j);
        const uint32_t b = (now + j) & f.mask;
        bits[b >> 6] &= ~(1ull << (b & 63));
        int32_t last = FLOOD_NO_ENTRY;
        for (int32_t e = heads[b]; e != FLOOD_NO_ENTRY;) {
            const floodEntry_t entry = entries[e];
            last = e;
            taking[-1] = (uint64_t)j << 48 | (uint64_t)(orders[entry.area] - f.firstOrder) << FLOOD_REACH_SHIFT |
                         (uint32_t)entry.area;
            taking -= f.times[entry.area] == now + j;
            e = entry.next;
        }
        // The bucket's entries are pushed again first, while they are still near.
        if (last != FLOOD_NO_ENTRY) {
            entries[last].next = f.freeEntries;
            f.freeEntries = heads[b];
        }
        heads[b] = FLOOD_NO_ENTRY;
    }
    f.taking = taking;
    f.count = (int)(takingTop - taking);
    // The last area's fetch ahead reads itself again (with no area kept, the last entry laid out).
    taking[f.count] = taking[f.count - 1];
    f.plain = !(f.cluster.linkFlags & f.refused) && f.end + f.cluster.maxWeight < 0xFFFF;
    // Areas join the window over links that take no time, or with their time saturated at the largest
    // while the window holds it.
    f.joins = f.cluster.zeroWeights || now >= 0xFFFF;
}

// Sorts the window's areas. They are out of order only where an area lowered again was pushed behind one
// first queued later, mostly by one or two places: the three before it are held and moved without
// branching.
[[gnu::always_inline]] inline void AAS_FloodSortWindow(uint64_t *taking, int count) {
    uint64_t before1 = taking[0], before2 = 0, before3 = 0; // no key is below the 0s before the first
    for (int k = 1; k < count; k++) {
        const uint64_t v = taking[k];
        const bool above1 = before1 > v, above2 = before2 > v, above3 = before3 > v;
        const uint64_t at0 = above1 ? before1 : v, at1 = above2 ? before2 : above1 ? v : before1,
                       at2 = above3 ? before3 : above2 ? v : before2;
        taking[k] = at0;
        taking[k - 1] = at1;
        taking[k - 2] = at2; // below the first, where entries are laid out before they hold
        if (above3) [[unlikely]] {
            int at = k - 3;
            for (; at > 0 && taking[at - 1] > v; at--)
                taking[at] = taking[at - 1];
            taking[at] = v;
        }
        before1 = at0;
        before2 = at1;
        before3 = at2;
    }
}

// Lowers the times of the taken area's sources where its time and the link's weight beat them, without
// branching on whether a link lowers one (as likely as not); writes the links that did, in link order,
// and returns their count. The destination of every reversed link is the taken area.
[[gnu::always_inline]] inline int AAS_FloodLowerTimes(const areaFlood_t &f, const floodArea_t &area,
                                                      const uint16_t *row, uint32_t time, uint8_t *lowered) {
    const floodLink_t *const links = f.links + area.firstLink;
    uint16_t *const times = f.times;
    if (f.plain) {
        uint8_t *out = lowered;
        // Unrolled, the loop runs out of registers.
#pragma GCC unroll 1
        for (uint32_t i = 0; i < (uint32_t)area.numLinks; i++) {
            const uint32_t p = links[i].source & FLOOD_AREA_MASK;
            const uint32_t t = time + row[i], before = times[p];
#if defined(__clang__)
            const bool lower = before - 1 >= t; // no time yet wraps to the largest
            times[p] = (uint16_t)(lower ? t : before);
            *out = (uint8_t)i;
            out += lower;
#else
            // GCC branches on the choice, which goes either way as often, or takes three instructions
            // more for it: one compare takes the lower time and counts the link.
            uint32_t least = before;
            *out = (uint8_t)i;
            asm("cmpl %[t], %[beforeLess]\n\t"
                "cmovael %[t], %[least]\n\t"
                "sbbq $-1, %[out]"
                : [least] "+r"(least), [out] "+r"(out)
                : [t] "r"(t), [beforeLess] "r"(before - 1)
                : "cc");
            times[p] = (uint16_t)least;
#endif
        }
        return (int)(out - lowered);
    }
    const int32_t *const linkFlags = f.linkFlags + area.firstLink;
    int numLowered = 0;
    for (int i = 0; i < area.numLinks; i++) {
        const uint32_t p = links[i].source & FLOOD_AREA_MASK;
        const uint32_t t = std::min<uint32_t>(time + row[i], 0xFFFF);
        const uint32_t before = times[p];
        // No time yet wraps to the largest.
        const uint32_t lower = (uint32_t)!(linkFlags[i] & f.refused) & (uint32_t)(before - 1 >= t);
        times[p] = (uint16_t)(before ^ ((before ^ t) & (0u - lower)));
        lowered[numLowered] = (uint8_t)i;
        numLowered += (int)lower;
    }
    return numLowered;
}

// Queues the lowered sources, in link order: each keeps its first-queued order, takes the link's index
// among its own and gets an entry in its new time's bucket. Only a flood that may saturate a time needs
// the bound.
template <bool mayPassLargest>
[[gnu::always_inline]] inline void AAS_FloodPushLowered(areaFlood_t &f, const floodArea_t &area, const uint16_t *row,
                                                        uint32_t time, const uint8_t *lowered, int numLowered) {
    const floodLink_t *const links = f.links + area.firstLink;
    uint32_t *const orders = f.orders;
    floodEntry_t *const entries = f.entries;
    int32_t *const heads = f.heads;
    uint64_t *const bits = f.bits;
    for (int j = 0; j < numLowered; j++) {
        const int i = lowered[j];
        const floodLink_t &l = links[i];
        const uint32_t p = l.source & FLOOD_AREA_MASK;
        const uint32_t was = orders[p], first = was < f.firstOrder;
        orders[p] = first ? f.order : was;
        f.order += first;
        f.reachBytes[p] = (uint8_t)(l.source >> FLOOD_REACH_SHIFT);
        const uint32_t t = time + row[i];
        const uint32_t tb = (mayPassLargest ? std::min<uint32_t>(t, 0xFFFF) : t) & f.mask;
        int32_t e = f.numEntries;
        if (f.freeEntries != FLOOD_NO_ENTRY) {
            e = f.freeEntries;
            f.freeEntries = entries[e].next;
        } else {
            f.numEntries++;
        }
        entries[e] = {(int32_t)p, heads[tb]};
        heads[tb] = e;
        bits[tb >> 6] |= 1ull << (tb & 63);
    }
}

// Areas pushed into the window's own bucket while it is taken (it is one time wide then) join it behind
// the areas first queued before them, after the area taken at k; their entries all hold.
[[gnu::always_inline]] inline void AAS_FloodJoinWindow(areaFlood_t &f, int k) {
    int32_t *const heads = f.heads;
    const floodEntry_t *const entries = f.entries;
    uint64_t *const taking = f.taking;
    for (int32_t e = heads[f.b0]; e != FLOOD_NO_ENTRY; e = entries[e].next) {
        const uint32_t p = (uint32_t)entries[e].area;
        const uint64_t v = (uint64_t)(f.orders[p] - f.firstOrder) << FLOOD_REACH_SHIFT | p;
        int at = f.count++;
        for (; at > k + 1 && taking[at - 1] > v; at--)
            taking[at] = taking[at - 1];
        taking[at] = v;
    }
    heads[f.b0] = FLOOD_NO_ENTRY;
    f.bits[f.b0 >> 6] &= ~(1ull << (f.b0 & 63));
    taking[f.count] = taking[f.count - 1];
}

// Takes the window's areas in order, each lowering and queueing the areas its reversed links come from.
[[gnu::always_inline]] inline void AAS_FloodTakeWindow(areaFlood_t &f) {
    for (int k = 0; k < f.count; k++) {
        const uint64_t *const taking = f.taking;
        const int u = (int)(taking[k] & FLOOD_AREA_MASK);
        const uint32_t time = f.now + (uint32_t)(taking[k] >> 48);
        // The next area's links and row, fetched while this one is taken.
        const int next = (int)(taking[k + 1] & FLOOD_AREA_MASK);
        __builtin_prefetch(f.links + f.areas[next].firstLink);
        __builtin_prefetch(f.links + f.areas[next].firstLink + 8);
        __builtin_prefetch(AAS_FloodRow(f, next));
        const floodArea_t area = f.areas[u];
        if (area.travelFlags & f.refused)
            continue;
        const uint16_t *row = AAS_FloodRow(f, u);
        uint8_t lowered[AAS_MAX_REVERSE_LINKS];
        const int numLowered = AAS_FloodLowerTimes(f, area, row, time, lowered);
        if (f.plain)
            AAS_FloodPushLowered<false>(f, area, row, time, lowered, numLowered);
        else
            AAS_FloodPushLowered<true>(f, area, row, time, lowered, numLowered);
        if (f.joins && f.heads[f.b0] != FLOOD_NO_ENTRY) [[unlikely]]
            AAS_FloodJoinWindow(f, k);
    }
}

// Fills the new cache's times and first links towards the goal (its cluster area number).
void AAS_FloodAreaCache(routeCache_t *cache, int cluster, int goal, int flags) {
    areaFlood_t f;
    AAS_FloodBegin(f, cache, cluster, goal, flags);
    while (f.taken < f.order - f.firstOrder) {
        AAS_FloodSoonestTime(f);
        AAS_FloodGatherWindow(f);
        AAS_FloodSortWindow(f.taking, f.count);
        AAS_FloodTakeWindow(f);
        f.taken += (uint32_t)f.count;
        f.now = f.end;
    }
    // Every area queued was taken once.
    routing.floodPops += f.order - f.firstOrder;
    routing.framePops += (int)(f.order - f.firstOrder);
    routing.floodOrder = f.order;
}

// The cache of the routes inside the cluster to the goal under the travel flags: the one made before, or a
// new one flooded now (none when the frame's flood work is spent).
routeCache_t *AAS_AreaRouteCache(int cluster, int goal, int flags) {
    const aasCluster_t &cl = aasWorld.clusters[cluster];
    const int c = AAS_ClusterAreaNum(cluster, goal);
    if (c < 0 || c >= cl.numAreas)
        return nullptr;
    routeCache_t **head = &routing.clusterAreaCache[cluster][c];
    if (routeCache_t *found = AAS_UsedCache(*head, flags))
        return found;
    if (!AAS_MayBuildCache())
        return nullptr;
    routeCache_t *cache = AAS_NewCache(head, 1, cluster, goal, flags, cl.numReachabilityAreas);
    if (!cache)
        return nullptr;
    routing.areaCacheBuilds++;
    if (c < cl.numReachabilityAreas)
        AAS_FloodAreaCache(cache, cluster, c, flags);
    return cache;
}

routeCache_t *AAS_PortalRouteCache(int goalCluster, int goal, int flags) {
    routeCache_t **head = &routing.portalCache[goal];
    if (routeCache_t *found = AAS_UsedCache(*head, flags))
        return found;
    if (!AAS_MayBuildCache())
        return nullptr;
    const int n = aasWorld.numPortals;
    routeCache_t *cache = AAS_NewCache(head, 0, goalCluster, goal, flags, n);
    if (!cache)
        return nullptr;
    routing.portalCacheBuilds++;
    const int goalCl = aasWorld.areaSettings[goal].cluster;
    if (goalCl < 0)
        cache->travelTimes[-goalCl] = 1;
    routeUpdate_t *first = &routing.portalUpdate[n], *last = first;
    *first = {goalCluster, goal, 1, 1, nullptr, nullptr};
    if (goalCl < 0) {
        // A portal goal is entered from both its clusters: flooding from one side
        // only would leave every cluster beyond the other side without a route.
        // The goal's own record is free: its entry of 1 is never improved.
        const aasPortal_t &gp = aasWorld.portals[-goalCl];
        const int other = gp.frontCluster == goalCluster ? gp.backCluster : gp.frontCluster;
        if (other && other != goalCluster) {
            routeUpdate_t *u = &routing.portalUpdate[-goalCl];
            *u = {other, goal, 1, 1, nullptr, nullptr};
            first->next = u;
            last = u;
        }
    }
    while (first) {
        routeUpdate_t *u = first;
        first = u->next;
        if (!first)
            last = nullptr;
        u->inList = 0;
        routeCache_t *areaCache = AAS_AreaRouteCache(u->cluster, u->areaNum, flags);
        if (!areaCache)
            continue;
        const aasCluster_t &cl = aasWorld.clusters[u->cluster];
        for (int i = 0; i < cl.numPortals; i++) {
            const int pn = aasWorld.portalIndex[cl.firstPortal + i];
            const aasPortal_t &portal = aasWorld.portals[pn];
            if (portal.areaNum == u->areaNum)
                continue;
            const int c = AAS_ClusterAreaNum(u->cluster, portal.areaNum);
            if (c < 0 || c >= cl.numReachabilityAreas || c >= areaCache->numEntries || !areaCache->travelTimes[c])
                continue;
            const uint16_t t = AAS_SaturatingAdd(areaCache->travelTimes[c], u->travelTime);
            if (cache->travelTimes[pn] && cache->travelTimes[pn] <= t)
                continue;
            cache->travelTimes[pn] = t;
            routeUpdate_t *nu = &routing.portalUpdate[pn];
            nu->cluster = portal.frontCluster == u->cluster ? portal.backCluster : portal.frontCluster;
            nu->areaNum = portal.areaNum;
            nu->travelTime = AAS_SaturatingAdd(t, (uint32_t)routing.portalMaxTravelTime[pn]);
            AAS_QueueUpdate(nu, &first, &last);
        }
    }
    return cache;
}

void AAS_FreeAllCaches() {
    // Every list, not just the time order: caches read from a file may never have been used.
    if (routing.portalCache)
        for (int a = 0; a < routing.numPortalHeads; a++)
            while (routing.portalCache[a])
                AAS_UnlinkCache(routing.portalCache[a]);
    if (routing.clusterAreaCache)
        for (int c = 0; c < routing.numClusterHeads; c++)
            for (int i = 0; routing.clusterAreaCache[c] && i < routing.numAreaHeads[c]; i++)
                while (routing.clusterAreaCache[c][i])
                    AAS_UnlinkCache(routing.clusterAreaCache[c][i]);
    while (routing.oldest)
        AAS_UnlinkCache(routing.oldest);
}

void AAS_FreeClusterAreaCaches(int cluster) {
    if (cluster <= 0 || cluster >= aasWorld.numClusters)
        return;
    for (int i = 0; i < aasWorld.clusters[cluster].numAreas; i++)
        while (routing.clusterAreaCache[cluster][i])
            AAS_UnlinkCache(routing.clusterAreaCache[cluster][i]);
}

// -- the route cache file ----------------------------------------------------------
constexpr int32_t RCD_IDENT = ('C' << 24) + ('R' << 16) + ('E' << 8) + 'M'; // "MERC"
constexpr int RCD_VERSION = 2;
constexpr int RCD_FIXED = 80; // record bytes before the travel times

struct rcdHeader_t {
    int32_t ident, version, numAreas, numClusters, areaCrc, clusterCrc, numPortalCache, numAreaCache;
};
static_assert(sizeof(rcdHeader_t) == 32);

void AAS_RouteCachePath(char *path, int size) { snprintf(path, (size_t)size, "maps/%s.rcd", aasWorld.mapName); }

int AAS_WorldCrc(const void *data, int count, int elementSize) {
    return (int)BotLib_Crc16(data, count * elementSize);
}

bool AAS_WriteCacheRecord(int fp, const routeCache_t *c) {
    uint8_t fixed[RCD_FIXED] = {};
    fixed[0] = (uint8_t)c->kind;
    const int32_t size = AAS_RouteCacheSize(c->numEntries);
    const float one = 1.0f;
    memcpy(fixed + 4, &c->time, 4);
    memcpy(fixed + 8, &size, 4);
    memcpy(fixed + 12, &c->cluster, 4);
    memcpy(fixed + 16, &c->goalArea, 4);
    memcpy(fixed + 20, aasWorld.areas[c->goalArea].center, 12);
    memcpy(fixed + 32, &one, 4);
    memcpy(fixed + 36, &c->travelFlags, 4);
    const uint8_t unused[8] = {};
    const int n = c->numEntries;
    return botImport.FileWrite(fixed, RCD_FIXED, fp) == RCD_FIXED &&
           (n == 0 || botImport.FileWrite(c->travelTimes, 2 * n, fp) == 2 * n) &&
           botImport.FileWrite(unused, 8, fp) == 8 && (n == 0 || botImport.FileWrite(c->reachBytes, n, fp) == n);
}

// One record; false (with what was wrong) when it does not fit this world.
bool AAS_ReadCacheRecord(int fp, int kind, const char **fault) {
    uint8_t fixed[RCD_FIXED];
    if (botImport.FileRead(fixed, RCD_FIXED, fp) != RCD_FIXED) {
        *fault = "cut short";
        return false;
    }
    int32_t size, cluster, goal, flags;
    memcpy(&size, fixed + 8, 4);
    memcpy(&cluster, fixed + 12, 4);
    memcpy(&goal, fixed + 16, 4);
    memcpy(&flags, fixed + 36, 4);
    if (fixed[0] != kind || goal < 1 || goal >= aasWorld.numAreas || cluster < 0 || cluster >= aasWorld.numClusters) {
        *fault = "record of another kind or out of range";
        return false;
    }
    const int n = kind == 1 ? aasWorld.clusters[cluster].numReachabilityAreas : aasWorld.numPortals;
    if (size != AAS_RouteCacheSize(n)) {
        *fault = "record size does not match the world";
        return false;
    }
    routeCache_t **head;
    if (kind == 1) {
        const int c = AAS_ClusterAreaNum(cluster, goal);
        if (c < 0 || c >= aasWorld.clusters[cluster].numAreas) {
            *fault = "goal area outside its cluster";
            return false;
        }
        head = &routing.clusterAreaCache[cluster][c];
    } else {
        head = &routing.portalCache[goal];
    }
    auto *c = (routeCache_t *)BotMem_AllocCleared((int)sizeof(routeCache_t) + 3 * n);
    if (!c) {
        *fault = "no memory";
        return false;
    }
    c->kind = kind;
    c->size = AAS_RouteCacheSize(n);
    memcpy(&c->time, fixed + 4, 4);
    c->cluster = cluster;
    c->goalArea = goal;
    c->travelFlags = flags;
    c->numEntries = n;
    c->travelTimes = (uint16_t *)(c + 1);
    c->reachBytes = (uint8_t *)(c->travelTimes + n);
    uint8_t unused[8];
    if ((n && botImport.FileRead(c->travelTimes, 2 * n, fp) != 2 * n) || botImport.FileRead(unused, 8, fp) != 8 ||
        (n && botImport.FileRead(c->reachBytes, n, fp) != n)) {
        BotMem_Free(c);
        *fault = "cut short";
        return false;
    }
    c->head = head;
    c->next = *head;
    if (c->next)
        c->next->prev = c;
    *head = c;
    return true;
}

void AAS_ReadRouteCache() {
    char path[96];
    AAS_RouteCachePath(path, sizeof(path));
    int fp = 0;
    if (!botImport.FileOpen || botImport.FileOpen(path, &fp, 0) < 0 || !fp)
        return;
    rcdHeader_t h = {};
    const bool whole = botImport.FileRead(&h, (int)sizeof(h), fp) == (int)sizeof(h);
    if (!whole || h.ident != RCD_IDENT) {
        AAS_FatalPrint("%s is not a route cache dump\n", path);
    } else if (h.version != RCD_VERSION) {
        AAS_FatalPrint("route cache dump has wrong version %d, should be %d\n", h.version, RCD_VERSION);
    } else if (h.numAreas == aasWorld.numAreas && h.numClusters == aasWorld.numClusters &&
               h.areaCrc == AAS_WorldCrc(aasWorld.areas, aasWorld.numAreas, (int)sizeof(aasArea_t)) &&
               h.clusterCrc == AAS_WorldCrc(aasWorld.clusters, aasWorld.numClusters, (int)sizeof(aasCluster_t))) {
        const char *fault = nullptr;
        for (int i = 0; i < h.numPortalCache && !fault; i++)
            AAS_ReadCacheRecord(fp, 0, &fault);
        for (int i = 0; i < h.numAreaCache && !fault; i++)
            AAS_ReadCacheRecord(fp, 1, &fault);
        if (h.numPortalCache < 0 || h.numAreaCache < 0)
            fault = "negative record count";
        if (fault) {
            // What was read before the damage is kept out too: the file as a whole is suspect.
            BotLib_Print(BLPRINT_ERROR, "%s: damaged route cache record list (%s), ignored\n", path, fault);
            AAS_FreeAllCaches();
        }
    }
    botImport.FileClose(fp);
}

// Areas a reachability's path crosses on its way, by travel type.
int AAS_ReachPassAreas(const aasReach_t &r, int *areas, int maxAreas) {
    float from[3], to[3];
    switch (r.travelType & TT_TYPE_MASK) {
    case TT_BARRIER_JUMP:
    case TT_WATER_JUMP:
        memcpy(from, r.start, sizeof(from));
        to[0] = r.start[0], to[1] = r.start[1], to[2] = r.end[2];
        break;
    case TT_WALK_OFF_LEDGE:
        from[0] = r.end[0], from[1] = r.end[1], from[2] = r.start[2];
        memcpy(to, r.end, sizeof(to));
        break;
    case TT_GRAPPLE:
        memcpy(from, r.start, sizeof(from));
        memcpy(to, r.end, sizeof(to));
        break;
    default:
        return 0;
    }
    return AAS_TraceAreas(from, to, areas, nullptr, maxAreas);
}

// Every index the floods use must hold before routing runs: the load checks
// only what the geometry needs.
bool AAS_RoutingDataOk() {
    for (int c = 0; c < aasWorld.numClusters; c++) {
        const aasCluster_t &cl = aasWorld.clusters[c];
        if (cl.numReachabilityAreas > cl.numAreas || cl.numAreas > aasWorld.numAreas + aasWorld.numPortals ||
            cl.numReachabilityAreas > (int)FLOOD_AREA_MASK) // the flood's queue entries hold area numbers
            return false;
    }
    // Each reachability belongs to one area: the reversed links and rows are per reachability.
    std::vector<uint8_t> owned((size_t)aasWorld.reachabilitySize);
    for (int a = 1; a < aasWorld.numAreas; a++) {
        const aasAreaSettings_t &s = aasWorld.areaSettings[a];
        if (s.cluster > 0 && (s.clusterAreaNum < 0 || s.clusterAreaNum >= aasWorld.clusters[s.cluster].numAreas))
            return false;
        for (int k = 0; k < s.numReachableAreas; k++)
            if (owned[(size_t)(s.firstReachableArea + k)]++)
                return false;
    }
    for (int p = 1; p < aasWorld.numPortals; p++) {
        const aasPortal_t &portal = aasWorld.portals[p];
        const int clusters[2] = {portal.frontCluster, portal.backCluster};
        for (int side = 0; side < 2; side++)
            if (portal.clusterAreaNum[side] < 0 ||
                portal.clusterAreaNum[side] >= aasWorld.clusters[clusters[side]].numAreas)
                return false;
    }
    return true;
}
// Calls fn(cluster, cluster area number) for each cluster in which area a has a number below the
// cluster's reachability area count: its own, or both sides of its portal.
template <typename F> void AAS_ForEachFloodSlot(int a, F fn) {
    const aasAreaSettings_t &s = aasWorld.areaSettings[a];
    int clusters[2] = {s.cluster, 0};
    if (s.cluster < 0) {
        const aasPortal_t &portal = aasWorld.portals[-s.cluster];
        clusters[0] = portal.frontCluster;
        clusters[1] = portal.backCluster != portal.frontCluster ? portal.backCluster : 0;
    }
    for (const int cluster : clusters) {
        if (cluster <= 0 || cluster >= aasWorld.numClusters)
            continue;
        const int p = AAS_ClusterAreaNum(cluster, a);
        if (p >= 0 && p < aasWorld.clusters[cluster].numReachabilityAreas)
            fn(cluster, p);
    }
}

void AAS_MarkFloodAreaDisabled(int a, bool disabled) {
    AAS_ForEachFloodSlot(a, [disabled](int cluster, int p) {
        int32_t &f = routing.floodAreas[routing.clusterFloodFirst[cluster] + p].travelFlags;
        f = disabled ? f | FLOOD_DISABLED : f & ~FLOOD_DISABLED;
    });
}

// The area floods' tables from the reversed links and the area travel times: per cluster and cluster
// area number, the reversed links whose source has a number in the cluster (in list order) and the
// rows of weights, each link's travel time added to the time inside the area. False when two areas
// have one number in a cluster or the tables would not fit.
bool AAS_BuildFloodTables(int maxReachAreas) {
    const int numClusters = aasWorld.numClusters;
    routing.clusterFloodFirst = (int *)BotMem_AllocCleared((numClusters + 1) * (int)sizeof(int));
    if (!routing.clusterFloodFirst)
        return false;
    int64_t slots = 0;
    for (int c = 0; c < numClusters; c++) {
        routing.clusterFloodFirst[c] = (int)slots;
        slots += c > 0 ? aasWorld.clusters[c].numReachabilityAreas : 0;
        if (slots * (int64_t)sizeof(floodArea_t) >= INT_MAX)
            return false;
    }
    routing.clusterFloodFirst[numClusters] = (int)slots;
    std::vector<int> owner((size_t)slots);
    bool unique = true;
    for (int a = 1; a < aasWorld.numAreas; a++)
        AAS_ForEachFloodSlot(a, [&](int cluster, int p) {
            int &o = owner[(size_t)(routing.clusterFloodFirst[cluster] + p)];
            unique = unique && (!o || o == a);
            o = a;
        });
    if (!unique)
        return false;
    // The kept links of each numbered area and their columns in its rows of area travel times.
    auto forEachKept = [](int cluster, int a, auto fn) {
        int column = 0;
        for (const reverseLink_t *l = routing.reverse[a].first; l; l = l->next, column++) {
            const int p = AAS_ClusterAreaNum(cluster, l->areaNum);
            if (p >= 0 && p < aasWorld.clusters[cluster].numReachabilityAreas)
                fn(*l, p, column);
        }
    };
    auto numRows = [](int a) { return std::min(aasWorld.areaSettings[a].numReachableAreas, AAS_MAX_REVERSE_LINKS) + 1; };
    int64_t numLinks = 0, numWeights = 0;
    for (int c = 1; c < numClusters; c++)
        for (int p = 0; p < aasWorld.clusters[c].numReachabilityAreas; p++)
            if (const int a = owner[(size_t)(routing.clusterFloodFirst[c] + p)]) {
                int kept = 0;
                forEachKept(c, a, [&kept](const reverseLink_t &, int, int) { kept++; });
                numLinks += kept;
                numWeights += (int64_t)kept * numRows(a);
            }
    if (numLinks * (int64_t)sizeof(floodLink_t) >= INT_MAX || numWeights * 2 >= INT_MAX)
        return false;
    routing.floodAreas = (floodArea_t *)BotMem_AllocCleared(std::max<int>(1, (int)slots) * (int)sizeof(floodArea_t));
    routing.floodLinks = (floodLink_t *)BotMem_AllocCleared(std::max<int>(1, (int)numLinks) * (int)sizeof(floodLink_t));
    routing.floodLinkFlags = (int32_t *)BotMem_AllocCleared(std::max<int>(1, (int)numLinks) * (int)sizeof(int32_t));
    routing.floodWeights = (uint16_t *)BotMem_AllocCleared(std::max<int>(1, (int)numWeights) * 2);
    routing.floodClusters = (floodCluster_t *)BotMem_AllocCleared((numClusters + 1) * (int)sizeof(floodCluster_t));
    if (!routing.floodAreas || !routing.floodLinks || !routing.floodLinkFlags || !routing.floodWeights || !routing.floodClusters)
        return false;
    int nextLink = 0, nextWeight = 0;
    uint32_t maxWeight = 0;
    for (int c = 1; c < numClusters; c++) {
        const int clusterFirstWeight = nextWeight, clusterFirstLink = nextLink;
        for (int p = 0; p < aasWorld.clusters[c].numReachabilityAreas; p++) {
            const int a = owner[(size_t)(routing.clusterFloodFirst[c] + p)];
            if (!a)
                continue;
            const aasAreaSettings_t &s = aasWorld.areaSettings[a];
            floodArea_t &fa = routing.floodAreas[routing.clusterFloodFirst[c] + p];
            fa.firstLink = nextLink;
            fa.firstWeight = nextWeight;
            fa.travelFlags = routing.areaContentsTravelFlags[a] | ((s.areaFlags & AF_DISABLED) ? FLOOD_DISABLED : 0);
            int columns[AAS_MAX_REVERSE_LINKS];
            uint16_t travelTimes[AAS_MAX_REVERSE_LINKS];
            forEachKept(c, a, [&](const reverseLink_t &l, int source, int column) {
                const int index = l.linkNum - aasWorld.areaSettings[l.areaNum].firstReachableArea;
                const aasReach_t &r = aasWorld.reachability[l.linkNum];
                routing.floodLinkFlags[nextLink] = AAS_TravelFlagOfType(r.travelType);
                routing.floodLinks[nextLink++] = {(uint32_t)source | (uint32_t)index << FLOOD_REACH_SHIFT};
                columns[fa.numLinks] = column;
                travelTimes[fa.numLinks++] = r.travelTime;
            });
            for (int row = 0; row < numRows(a); row++) {
                // Row 0 is the goal's, which has no time inside; row k + 1 leaves by reachability k.
                const uint16_t *inside = row ? routing.areaTravelTimes[s.firstReachableArea + row - 1] : nullptr;
                for (int j = 0; j < fa.numLinks; j++) {
                    const uint32_t w = std::min<uint32_t>((inside ? inside[columns[j]] : 0u) + travelTimes[j], 0xFFFF);
                    routing.floodWeights[nextWeight++] = (uint16_t)w;
                    maxWeight = std::max(maxWeight, w);
                }
            }
        }
        // A cluster without weights takes its one area at a time.
        const uint16_t *first = routing.floodWeights + clusterFirstWeight, *last = routing.floodWeights + nextWeight;
        const uint32_t least = first < last ? *std::min_element(first, last) : 1u;
        floodCluster_t &fc = routing.floodClusters[c];
        fc.span = std::clamp<uint32_t>(least, 1, FLOOD_MAX_SPAN);
        fc.maxWeight = first < last ? *std::max_element(first, last) : 0u;
        fc.zeroWeights = first < last && least == 0;
        for (int l = clusterFirstLink; l < nextLink; l++)
            fc.linkFlags |= routing.floodLinkFlags[l];
    }
    int maxClusterLinks = 0;
    for (int c = 1; c < numClusters; c++) {
        const floodArea_t *areas = routing.floodAreas + routing.clusterFloodFirst[c];
        int clusterLinks = 0;
        for (int p = 0; p < aasWorld.clusters[c].numReachabilityAreas; p++)
            clusterLinks += areas[p].numLinks;
        maxClusterLinks = std::max(maxClusterLinks, clusterLinks);
    }
    int buckets = FLOOD_MIN_BUCKETS;
    // Queued times lie within a window and the largest weight past its start.
    while ((uint32_t)buckets <= maxWeight + FLOOD_MAX_SPAN && buckets < FLOOD_MAX_BUCKETS)
        buckets *= 2;
    routing.floodBuckets = buckets;
    // Each link is tried once a flood, so a flood pushes at most one entry per link and the goal's; a
    // link that lowers nothing writes one entry further.
    routing.floodEntries = (floodEntry_t *)BotMem_Alloc((maxClusterLinks + 2) * (int)sizeof(floodEntry_t));
    routing.floodOrders = (uint32_t *)BotMem_AllocCleared(std::max(maxReachAreas, 1) * (int)sizeof(uint32_t));
    routing.floodTakingTop = maxReachAreas + 1; // a bucket's entries are laid out one below the last kept
    routing.floodOrder = 1; // above every area's, all cleared
    routing.floodTaking = (uint64_t *)BotMem_Alloc(2 * routing.floodTakingTop * (int)sizeof(uint64_t));
    routing.bucketHeads = (int32_t *)BotMem_Alloc(buckets * (int)sizeof(int32_t));
    routing.bucketBits = (uint64_t *)BotMem_AllocCleared(buckets / 64 * (int)sizeof(uint64_t));
    if (!routing.floodEntries || !routing.floodOrders || !routing.floodTaking || !routing.bucketHeads ||
        !routing.bucketBits)
        return false;
    std::fill(routing.bucketBits, routing.bucketBits + buckets / 64, ~0ull);
    AAS_FloodEmptyBuckets();
    return true;
}
} // namespace

int AAS_TravelFlagOfType(int travelType) {
    if (travelType & 0x00FFFFE0)
        return TF_INVALID;
    int flags = routing.travelFlagOfType[travelType & 0x1F];
    if (travelType & 0x01000000)
        flags |= TF_NOT_TEAM1;
    if (travelType & 0x02000000)
        flags |= TF_NOT_TEAM2;
    return flags;
}

int AAS_AreaContentsTravelFlagsOf(int areaNum) {
    if (!routing.areaContentsTravelFlags || areaNum < 1 || areaNum >= aasWorld.numAreas)
        return 0;
    return routing.areaContentsTravelFlags[areaNum];
}

uint16_t AAS_InAreaTravelTime(int areaNum, const float *start, const float *end) {
    const float d[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
    float dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (AAS_AreaCrouchOnly(areaNum))
        dist *= 1.3f;
    else if (!AAS_AreaIsLiquid(areaNum))
        dist *= 0.33f;
    if (!(dist < 65535))
        return 0xFFFF;
    return dist < 1 ? 1 : (uint16_t)dist;
}

void AAS_SetupRouting() {
    AAS_ReleaseRouting();
    if (!aasWorld.loaded)
        return;
    // The completion may have rebuilt reachabilities and clusters since the load's checks.
    if (AAS_CheckWorld() || !AAS_RoutingDataOk()) {
        AAS_FatalPrint("%s: cluster or reachability data out of range, no routing\n", aasWorld.fileName);
        return;
    }
    for (int &f : routing.travelFlagOfType)
        f = TF_INVALID;
#define AAS_TRAVEL_FLAG_OF_TYPE(type, number, flag, bit) routing.travelFlagOfType[type] = flag;
    AAS_TRAVEL_TYPES(AAS_TRAVEL_FLAG_OF_TYPE)
#undef AAS_TRAVEL_FLAG_OF_TYPE
    const int numAreas = aasWorld.numAreas;
    routing.areaContentsTravelFlags = (int *)BotMem_AllocCleared(numAreas * (int)sizeof(int));
    routing.reverse = (reverseReach_t *)BotMem_AllocCleared(numAreas * (int)sizeof(reverseReach_t));
    routing.links = (reverseLink_t *)BotMem_AllocCleared((aasWorld.reachabilitySize + 1) * (int)sizeof(reverseLink_t));
    routing.areaTravelTimes = (uint16_t **)BotMem_AllocCleared((aasWorld.reachabilitySize + 1) * (int)sizeof(void *));
    routing.portalMaxTravelTime = (int *)BotMem_AllocCleared((aasWorld.numPortals + 1) * (int)sizeof(int));
    routing.portalCache = (routeCache_t **)BotMem_AllocCleared(numAreas * (int)sizeof(void *));
    routing.clusterAreaCache =
        (routeCache_t ***)BotMem_AllocCleared((aasWorld.numClusters + 1) * (int)sizeof(void *));
    routing.numAreaHeads = (int *)BotMem_AllocCleared((aasWorld.numClusters + 1) * (int)sizeof(int));
    routing.numClusterHeads = aasWorld.numClusters + 1;
    routing.numPortalHeads = numAreas;
    int maxReachAreas = 1;
    for (int c = 0; c < aasWorld.numClusters; c++)
        maxReachAreas = std::max(maxReachAreas, aasWorld.clusters[c].numReachabilityAreas);
    routing.portalUpdate = (routeUpdate_t *)BotMem_AllocCleared((aasWorld.numPortals + 1) * (int)sizeof(routeUpdate_t));
    bool ok = routing.areaContentsTravelFlags && routing.reverse && routing.links && routing.areaTravelTimes &&
              routing.portalMaxTravelTime && routing.portalCache && routing.clusterAreaCache &&
              routing.portalUpdate && routing.numAreaHeads;
    for (int c = 0; ok && c < aasWorld.numClusters; c++) {
        routing.clusterAreaCache[c] =
            (routeCache_t **)BotMem_AllocCleared(std::max(1, aasWorld.clusters[c].numAreas) * (int)sizeof(void *));
        ok = routing.clusterAreaCache[c] != nullptr;
        if (ok)
            routing.numAreaHeads[c] = aasWorld.clusters[c].numAreas;
    }
    if (!ok) {
        AAS_ReleaseRouting();
        return;
    }
    for (int a = 1; a < numAreas; a++) {
        const aasAreaSettings_t &s = aasWorld.areaSettings[a];
        int f = (s.contents & AC_WATER) ? TF_WATER : (s.contents & AC_SLIME) ? TF_SLIME
                                                     : (s.contents & AC_LAVA) ? TF_LAVA : TF_AIR;
        if (s.contents & AC_DO_NOT_ENTER)
            f |= TF_DO_NOT_ENTER;
        if (s.contents & AC_NOT_TEAM1)
            f |= TF_NOT_TEAM1;
        if (s.contents & AC_NOT_TEAM2)
            f |= TF_NOT_TEAM2;
        if (s.areaFlags & AF_BRIDGE)
            f |= TF_BRIDGE;
        routing.areaContentsTravelFlags[a] = f;
    }
    // Reversed reachabilities: prepending while walking the sources upwards.
    for (int a = 1; a < numAreas; a++) {
        const aasAreaSettings_t &s = aasWorld.areaSettings[a];
        if (s.numReachableAreas > AAS_MAX_REVERSE_LINKS)
            BotLib_Print(BLPRINT_WARNING, "area %d has more than %d reachabilities\n", a, AAS_MAX_REVERSE_LINKS);
        for (int k = 0; k < std::min(s.numReachableAreas, AAS_MAX_REVERSE_LINKS); k++) {
            const int num = s.firstReachableArea + k;
            reverseReach_t &rev = routing.reverse[aasWorld.reachability[num].areaNum];
            if (rev.numLinks >= AAS_MAX_REVERSE_LINKS)
                continue; // the rows and the reachability byte hold no more
            reverseLink_t *l = &routing.links[num];
            l->linkNum = num;
            l->areaNum = a;
            l->next = rev.first;
            rev.first = l;
            rev.numLinks++;
        }
    }
    // Travel times inside the source area from each incoming link's end to the reachability's start,
    // in one block: a flood reads one row per area it takes.
    auto rowSizeOf = [](int a) { return std::max(8, (routing.reverse[a].numLinks + 7) & ~7); };
    int64_t rowEntries = 0;
    for (int a = 1; a < numAreas; a++)
        rowEntries += (int64_t)rowSizeOf(a) * aasWorld.areaSettings[a].numReachableAreas;
    routing.rowBlock = rowEntries * 2 < INT_MAX ? (uint16_t *)BotMem_AllocCleared((int)rowEntries * 2 + 2) : nullptr;
    ok = routing.rowBlock != nullptr;
    uint16_t *nextRow = routing.rowBlock;
    for (int a = 1; a < numAreas && ok; a++) {
        const aasAreaSettings_t &s = aasWorld.areaSettings[a];
        const reverseReach_t &rev = routing.reverse[a];
        const int rowSize = rowSizeOf(a);
        for (int k = 0; k < s.numReachableAreas; k++) {
            const int num = s.firstReachableArea + k;
            uint16_t *row = nextRow;
            nextRow += rowSize;
            routing.areaTravelTimes[num] = row;
            int n = 0;
            for (const reverseLink_t *l = rev.first; l; l = l->next, n++)
                row[n] = AAS_InAreaTravelTime(a, aasWorld.reachability[l->linkNum].end,
                                              aasWorld.reachability[num].start);
        }
    }
    if (!ok) {
        AAS_ReleaseRouting();
        return;
    }
    if (!AAS_BuildFloodTables(maxReachAreas)) {
        AAS_FatalPrint("%s: cluster area numbers used twice or flood tables too large, no routing\n", aasWorld.fileName);
        AAS_ReleaseRouting();
        return;
    }
    for (int p = 1; p < aasWorld.numPortals; p++) {
        const int a = aasWorld.portals[p].areaNum;
        const aasAreaSettings_t &s = aasWorld.areaSettings[a];
        int best = 0;
        for (int k = 0; k < s.numReachableAreas; k++)
            for (int n = 0; n < routing.reverse[a].numLinks; n++)
                best = std::max(best, (int)routing.areaTravelTimes[s.firstReachableArea + k][n]);
        routing.portalMaxTravelTime[p] = best;
    }
    // The areas each reachability's path crosses, for the forecasts.
    std::vector<int> passAreas;
    routing.passAreaFirst = (int *)BotMem_AllocCleared((aasWorld.reachabilitySize + 1) * (int)sizeof(int));
    if (!routing.passAreaFirst) {
        AAS_ReleaseRouting();
        return;
    }
    for (int i = 0; i < aasWorld.reachabilitySize; i++) {
        int crossed[AAS_MAX_PASS_AREAS];
        routing.passAreaFirst[i] = (int)passAreas.size();
        const int n = AAS_ReachPassAreas(aasWorld.reachability[i], crossed, AAS_MAX_PASS_AREAS);
        passAreas.insert(passAreas.end(), crossed, crossed + n);
    }
    routing.passAreaFirst[aasWorld.reachabilitySize] = (int)passAreas.size();
    routing.passAreas = (int *)BotMem_Alloc(std::max<int>(1, (int)passAreas.size()) * (int)sizeof(int));
    if (!routing.passAreas) {
        AAS_ReleaseRouting();
        return;
    }
    std::copy(passAreas.begin(), passAreas.end(), routing.passAreas);
    routing.areaCacheBuilds = routing.portalCacheBuilds = 0;
    routing.ready = 1;
    AAS_ReadRouteCache();
}

void AAS_ReleaseRouting() {
    AAS_FreeAllCaches();
    if (routing.clusterAreaCache)
        for (int c = 0; c < routing.numClusterHeads; c++)
            BotMem_Free(routing.clusterAreaCache[c]);
    for (void *p : {(void *)routing.areaContentsTravelFlags, (void *)routing.reverse, (void *)routing.links,
                    (void *)routing.areaTravelTimes, (void *)routing.rowBlock, (void *)routing.portalMaxTravelTime, (void *)routing.portalCache,
                    (void *)routing.clusterAreaCache, (void *)routing.portalUpdate, (void *)routing.clusterFloodFirst, (void *)routing.floodClusters,
                    (void *)routing.floodAreas, (void *)routing.floodLinks, (void *)routing.floodLinkFlags, (void *)routing.floodWeights,
                    (void *)routing.floodOrders, (void *)routing.floodEntries, (void *)routing.bucketHeads,
                    (void *)routing.bucketBits, (void *)routing.floodTaking,
                    (void *)routing.numAreaHeads, (void *)routing.passAreaFirst,
                    (void *)routing.passAreas})
        BotMem_Free(p);
    routing = aasRouting_t{};
}

int AAS_RouteCacheBytes() { return routing.cacheBytes; }
void AAS_SetRouteCacheLimitForTests(int bytes) { routeCacheLimit = bytes > 0 ? bytes : ROUTE_CACHE_LIMIT; }
void AAS_SetRouteFrameFloodAreasForTests(int areas) { frameFloodAreas = areas > 0 ? areas : ROUTE_FRAME_FLOOD_AREAS; }
int64_t AAS_RouteFloodPops() { return routing.floodPops; }
void AAS_SetRouteFloodOrderForTests(uint32_t order) { routing.floodOrder = std::max(order, routing.floodOrder); }

namespace {
int AAS_RouteQuery(int areaNum, const float *origin, int goalAreaNum, int travelFlags, int *travelTime,
                   int *reachNum) {
    if (areaNum < 1 || areaNum >= aasWorld.numAreas) {
        if (botLib.developer)
            BotLib_Print(BLPRINT_ERROR, "AAS_AreaTravelTimeToGoalArea: areanum %d out of range\n", areaNum);
        return 0;
    }
    if (goalAreaNum < 1 || goalAreaNum >= aasWorld.numAreas) {
        if (botLib.developer)
            BotLib_Print(BLPRINT_ERROR, "AAS_AreaTravelTimeToGoalArea: goalareanum %d out of range\n", goalAreaNum);
        return 0;
    }
    const aasAreaSettings_t &start = aasWorld.areaSettings[areaNum], &goal = aasWorld.areaSettings[goalAreaNum];
    if (!start.numReachableAreas || !goal.numReachableAreas)
        return 0;
    // Evict oldest first, but keep the area caches towards portals: the portal floods reuse them.
    for (routeCache_t *c = routing.oldest; c && routing.cacheBytes > routeCacheLimit;) {
        routeCache_t *next = c->timeNext;
        if (!(c->kind == 1 && aasWorld.areaSettings[c->goalArea].cluster < 0))
            AAS_UnlinkCache(c);
        c = next;
    }
    if (AAS_AreaIsDoNotEnter(areaNum) || AAS_AreaIsDoNotEnter(goalAreaNum))
        travelFlags |= TF_DO_NOT_ENTER;
    const int startCl = start.cluster, goalCl = goal.cluster;
    auto touches = [](int portalCl, int cluster) {
        const aasPortal_t &p = aasWorld.portals[-portalCl];
        return p.frontCluster == cluster || p.backCluster == cluster;
    };
    int cluster = 0;
    if (startCl < 0 && goalCl > 0 && touches(startCl, goalCl))
        cluster = goalCl;
    else if (goalCl < 0 && startCl > 0 && touches(goalCl, startCl))
        cluster = startCl;
    else if (startCl > 0 && startCl == goalCl)
        cluster = startCl;
    int goalCluster = goalCl < 0 ? aasWorld.portals[-goalCl].frontCluster : goalCl;
    if (cluster) {
        routeCache_t *cache = AAS_AreaRouteCache(cluster, goalAreaNum, travelFlags);
        const int c = AAS_ClusterAreaNum(cluster, areaNum);
        if (!cache || c < 0 || c >= aasWorld.clusters[cluster].numReachabilityAreas)
            return 0;
        if (const uint16_t t = cache->travelTimes[c]; t && cache->reachBytes[c] < start.numReachableAreas) {
            *reachNum = start.firstReachableArea + cache->reachBytes[c];
            uint32_t total = t;
            if (origin)
                total += AAS_InAreaTravelTime(areaNum, origin, aasWorld.reachability[*reachNum].start);
            *travelTime = std::min<uint32_t>(total, 0xFFFF);
            return 1;
        }
    }
    routeCache_t *portalCache = AAS_PortalRouteCache(goalCluster, goalAreaNum, travelFlags);
    if (!portalCache)
        return 0;
    if (startCl < 0) {
        if (portalCache->reachBytes[-startCl] >= start.numReachableAreas)
            return 0;
        *travelTime = portalCache->travelTimes[-startCl];
        *reachNum = start.firstReachableArea + portalCache->reachBytes[-startCl];
        return 1;
    }
    if (startCl == 0)
        return 0;
    const aasCluster_t &cl = aasWorld.clusters[startCl];
    const int c = AAS_ClusterAreaNum(startCl, areaNum);
    uint32_t best = 0;
    int bestReach = *reachNum;
    for (int i = 0; i < cl.numPortals; i++) {
        const int pn = aasWorld.portalIndex[cl.firstPortal + i];
        if (!portalCache->travelTimes[pn])
            continue;
        routeCache_t *areaCache = AAS_AreaRouteCache(startCl, aasWorld.portals[pn].areaNum, travelFlags);
        if (!areaCache || c < 0 || c >= cl.numReachabilityAreas || !areaCache->travelTimes[c] ||
            areaCache->reachBytes[c] >= start.numReachableAreas)
            continue;
        uint32_t t = (uint32_t)areaCache->travelTimes[c] + (uint32_t)routing.portalMaxTravelTime[pn] +
                     portalCache->travelTimes[pn];
        int reach = bestReach;
        if (origin) {
            reach = start.firstReachableArea + areaCache->reachBytes[c];
            t += AAS_InAreaTravelTime(areaNum, origin, aasWorld.reachability[reach].start);
        }
        if (!best || t < best) {
            best = t;
            bestReach = reach;
        }
    }
    if (!best)
        return 0;
    *travelTime = std::min<uint32_t>(best, 0xFFFF);
    *reachNum = bestReach;
    return 1;
}

} // namespace

int AAS_GoalAreaRoute(int areaNum, const float *origin, int goalAreaNum, int travelFlags, int *travelTime,
                      int *reachNum) {
    if (!aasWorld.initialised || !routing.ready)
        return 0;
    if (areaNum == goalAreaNum) {
        *travelTime = 1;
        *reachNum = 0;
        return 1;
    }
    if (routing.budgetTime != aasWorld.time) {
        routing.budgetTime = aasWorld.time;
        routing.framePops = 0;
    }
    // A frame whose floods took their share answers from the caches only; a route that needs a new
    // one is no route until a later frame.
    routing.mayFlood = routing.framePops < frameFloodAreas;
    routing.floodRefused = false;
    const int timeIn = *travelTime, reachIn = *reachNum;
    const int found = AAS_RouteQuery(areaNum, origin, goalAreaNum, travelFlags, travelTime, reachNum);
    if (!routing.floodRefused)
        return found;
    *travelTime = timeIn;
    *reachNum = reachIn;
    return 0;
}

int AAS_AreaTravelTimeToGoalArea(int areaNum, const float *origin, int goalAreaNum, int travelFlags) {
    int time = 0, reach = 0;
    return AAS_GoalAreaRoute(areaNum, origin, goalAreaNum, travelFlags, &time, &reach) ? time : 0;
}

int AAS_EnableRoutingArea(int areaNum, int enable) {
    if (areaNum < 1 || areaNum >= aasWorld.numAreas) {
        if (botLib.developer)
            BotLib_Print(BLPRINT_ERROR, "AAS_EnableRoutingArea: areanum %d out of range\n", areaNum);
        return 0;
    }
    aasAreaSettings_t &s = aasWorld.areaSettings[areaNum];
    const int flags = s.areaFlags, wasEnabled = !(flags & AF_DISABLED);
    if (enable > 0)
        s.areaFlags &= ~AF_DISABLED;
    else if (enable == 0)
        s.areaFlags |= AF_DISABLED;
    if (s.areaFlags != flags && routing.ready) {
        AAS_MarkFloodAreaDisabled(areaNum, (s.areaFlags & AF_DISABLED) != 0);
        if (s.cluster < 0) {
            AAS_FreeClusterAreaCaches(aasWorld.portals[-s.cluster].frontCluster);
            AAS_FreeClusterAreaCaches(aasWorld.portals[-s.cluster].backCluster);
        } else {
            AAS_FreeClusterAreaCaches(s.cluster);
        }
        for (int a = 0; a < aasWorld.numAreas; a++)
            while (routing.portalCache[a])
                AAS_UnlinkCache(routing.portalCache[a]);
    }
    return wasEnabled;
}

int AAS_AreaReachability(int areaNum) {
    if (areaNum < 0 || areaNum >= aasWorld.numAreas) {
        AAS_FatalPrint("AAS_AreaReachability: areanum %d out of range\n", areaNum);
        return 0;
    }
    return aasWorld.areaSettings[areaNum].numReachableAreas;
}

int AAS_NextAreaReachability(int areaNum, int reachNum) {
    if (!aasWorld.initialised)
        return 0;
    if (areaNum < 1 || areaNum >= aasWorld.numAreas) {
        BotLib_Print(BLPRINT_ERROR, "AAS_NextAreaReachability: areanum %d out of range\n", areaNum);
        return 0;
    }
    const aasAreaSettings_t &s = aasWorld.areaSettings[areaNum];
    if (!reachNum)
        return s.firstReachableArea;
    if (reachNum < s.firstReachableArea) {
        BotLib_Print(BLPRINT_FATAL, "AAS_NextAreaReachability: reachnum < settings->firstreachableara");
        return 0;
    }
    reachNum++;
    return reachNum < s.firstReachableArea + s.numReachableAreas ? reachNum : 0;
}

void AAS_ReachabilityByNumber(int reachNum, aasReach_t *reach) {
    if (!aasWorld.initialised || reachNum < 0 || reachNum >= aasWorld.reachabilitySize) {
        memset(reach, 0, sizeof(*reach));
        return;
    }
    *reach = aasWorld.reachability[reachNum];
}

void AAS_StoreRouteCache() {
    if (!routing.ready)
        return;
    rcdHeader_t h = {RCD_IDENT, RCD_VERSION, aasWorld.numAreas, aasWorld.numClusters,
                     AAS_WorldCrc(aasWorld.areas, aasWorld.numAreas, (int)sizeof(aasArea_t)),
                     AAS_WorldCrc(aasWorld.clusters, aasWorld.numClusters, (int)sizeof(aasCluster_t)), 0, 0};
    for (int a = 0; a < routing.numPortalHeads; a++)
        for (routeCache_t *c = routing.portalCache[a]; c; c = c->next)
            h.numPortalCache++;
    for (int cl = 0; cl < routing.numClusterHeads - 1; cl++)
        for (int i = 0; i < routing.numAreaHeads[cl]; i++)
            for (routeCache_t *c = routing.clusterAreaCache[cl][i]; c; c = c->next)
                h.numAreaCache++;
    char path[96];
    AAS_RouteCachePath(path, sizeof(path));
    int fp = 0;
    if (!botImport.FileOpen || (botImport.FileOpen(path, &fp, 1), !fp)) {
        AAS_FatalPrint("Unable to open file: %s\n", path);
        return;
    }
    bool ok = botImport.FileWrite(&h, (int)sizeof(h), fp) == (int)sizeof(h);
    int bytes = 0;
    for (int a = 0; ok && a < routing.numPortalHeads; a++)
        for (routeCache_t *c = routing.portalCache[a]; ok && c; c = c->next) {
            ok = AAS_WriteCacheRecord(fp, c);
            bytes += AAS_RouteCacheSize(c->numEntries);
        }
    for (int cl = 0; ok && cl < routing.numClusterHeads - 1; cl++)
        for (int i = 0; ok && i < routing.numAreaHeads[cl]; i++)
            for (routeCache_t *c = routing.clusterAreaCache[cl][i]; ok && c; c = c->next) {
                ok = AAS_WriteCacheRecord(fp, c);
                bytes += AAS_RouteCacheSize(c->numEntries);
            }
    botImport.FileClose(fp);
    if (!ok) {
        BotLib_Print(BLPRINT_ERROR, "error writing %s\n", path);
        return;
    }
    BotLib_Print(BLPRINT_MESSAGE, "\nroute cache written to %s\n", path);
    BotLib_Print(BLPRINT_MESSAGE, "written %d bytes of routing cache\n", bytes);
}

void AAS_RouteStats() {
    BotLib_Print(BLPRINT_MESSAGE, "%d area cache updates\n", routing.areaCacheBuilds);
    BotLib_Print(BLPRINT_MESSAGE, "%d portal cache updates\n", routing.portalCacheBuilds);
    BotLib_Print(BLPRINT_MESSAGE, "%d bytes routing cache\n", routing.cacheBytes);
}


int AAS_ForecastRoute(aasRouteForecast_t *f, int areaNum, const float *origin, int goalAreaNum, int travelFlags,
                      int maxAreas, int maxTime, int stopEvent, int stopContents, int stopTravelFlags,
                      int stopAreaNum) {
    memcpy(f->endPos, origin, sizeof(f->endPos));
    f->endArea = goalAreaNum;
    f->stopEvent = f->endContents = f->endTravelFlags = f->time = 0;
    if (areaNum == goalAreaNum)
        return 1;
    if (maxAreas < 0)
        return 0;
    int cur = areaNum;
    float pos[3];
    memcpy(pos, origin, sizeof(pos));
    for (int steps = 0; steps < aasWorld.numAreas;) {
        int t = 0, reachNum = 0;
        if (!AAS_GoalAreaRoute(cur, pos, goalAreaNum, travelFlags, &t, &reachNum) || !reachNum) {
            f->stopEvent = ROUTESTOP_NO_ROUTE;
            return 0;
        }
        const aasReach_t &r = aasWorld.reachability[reachNum];
        const int reachFlag = AAS_TravelFlagOfType(r.travelType);
        const int destFlags = AAS_AreaContentsTravelFlagsOf(r.areaNum);
        const int stepTime = AAS_InAreaTravelTime(cur, pos, r.start) + r.travelTime;
        if (stopEvent & ROUTESTOP_TRAVEL_FLAG) {
            if (reachFlag & stopTravelFlags) {
                f->stopEvent = ROUTESTOP_TRAVEL_FLAG;
                f->endArea = cur;
                f->endContents = aasWorld.areaSettings[cur].contents;
                f->endTravelFlags = reachFlag;
                memcpy(f->endPos, r.start, sizeof(f->endPos));
                return 1;
            }
            if (destFlags & stopTravelFlags) {
                f->stopEvent = ROUTESTOP_TRAVEL_FLAG;
                f->endArea = r.areaNum;
                f->endContents = aasWorld.areaSettings[r.areaNum].contents;
                f->endTravelFlags = destFlags;
                memcpy(f->endPos, r.end, sizeof(f->endPos));
                f->time += stepTime;
                return 1;
            }
        }
        const int firstPass = routing.passAreaFirst[reachNum];
        const int numPass = routing.passAreaFirst[reachNum + 1] - firstPass;
        for (int i = 0; i <= numPass; i++) {
            const int p = i < numPass ? routing.passAreas[firstPass + i] : r.areaNum;
            if ((stopEvent & ROUTESTOP_ENTER_CONTENTS) && (aasWorld.areaSettings[p].contents & stopContents)) {
                f->stopEvent = ROUTESTOP_ENTER_CONTENTS;
                f->endArea = p;
                f->endContents = aasWorld.areaSettings[p].contents;
                memcpy(f->endPos, r.end, sizeof(f->endPos));
                f->time += stepTime;
                return 1;
            }
            if ((stopEvent & ROUTESTOP_ENTER_AREA) && p == stopAreaNum) {
                f->stopEvent = ROUTESTOP_ENTER_AREA;
                f->endArea = p;
                f->endContents = aasWorld.areaSettings[p].contents;
                memcpy(f->endPos, r.start, sizeof(f->endPos));
                return 1;
            }
        }
        f->time += stepTime;
        f->endArea = r.areaNum;
        f->endContents = aasWorld.areaSettings[r.areaNum].contents;
        f->endTravelFlags = reachFlag;
        memcpy(f->endPos, r.end, sizeof(f->endPos));
        cur = r.areaNum;
        memcpy(pos, r.end, sizeof(pos));
        if (maxTime > 0 && f->time > maxTime)
            return cur == goalAreaNum;
        steps++;
        if (cur == goalAreaNum)
            return 1;
        if (maxAreas && steps >= maxAreas)
            return 0;
    }
    return cur == goalAreaNum;
}

int AAS_NextReachabilityOfModel(int reachNum, int model) {
    for (int i = reachNum <= 0 ? 1 : reachNum + 1; i < aasWorld.reachabilitySize; i++) {
        const aasReach_t &r = aasWorld.reachability[i];
        const int type = r.travelType & TT_TYPE_MASK;
        if ((type == TT_ELEVATOR && r.faceNum == model) || (type == TT_FUNC_BOB && (r.faceNum & 0xFFFF) == model))
            return i;
    }
    return 0;
}
