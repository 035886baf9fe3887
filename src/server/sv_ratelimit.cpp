// Request budgets per sending address: a record per address with a budget for each kind of request,
// the records of addresses that proved themselves, which no flood of forged sources can take over, the
// remote console's locks, and what a departing client's budgets leave behind at its address.
//
// Sections: leaky buckets; address records (hash, pools, lookup, promotion); request budgets; the
// remote console; what clients leave behind.
#include "server/sv_services.h"

#include "platform/sys_public.h"

#include <cstring>

// -- leaky buckets ------------------------------------------------------------------

static bool SV_LeakyBucket(int *lastTime, int *count, int burst, int period) {
    int now = Sys_ClockMsec();
    int elapsed = now - *lastTime;
    int drained = period > 0 ? elapsed / period : 0;
    if (elapsed < 0 || drained > *count) {
        *count = 0;
        *lastTime = now;
    } else {
        *count -= drained;
        *lastTime = now - (period > 0 ? elapsed % period : 0);
    }
    if (*count < burst) {
        (*count)++;
        return false;
    }
    return true;
}

bool SV_RateLimitPass(rateBucket_t *bucket, int burst, int period) {
    return SV_LeakyBucket(&bucket->lastTime, &bucket->count, burst, period);
}

// Tokens in use now, without spending one.
static int SV_BucketLevel(const rateBucket_t *b, int period, int now) {
    int elapsed = now - b->lastTime;
    if (elapsed < 0 || period <= 0)
        return 0;
    int drained = elapsed / period;
    return drained >= b->count ? 0 : b->count - drained;
}

int SV_BucketWaitMsec(const rateBucket_t *b, int burst, int period) {
    int now = Sys_ClockMsec();
    if (SV_BucketLevel(b, period, now) < burst)
        return 0;
    // One token drains every period from the last refill: count - burst + 1 of them must go.
    int wait = b->lastTime + (b->count - burst + 1) * period - now;
    return wait > 0 ? wait : 1;
}

// -- address records ----------------------------------------------------------------

// What a record holds, apart from it: lookups walk only the small records.
struct rateState_t {
    rateBucket_t requests[REQUEST_KINDS];
    int secondCounter;    // connects never followed by a packet, less the connects accepted since (0..10000)
    rconBudget_t rcon[2]; // remote commands without and with the sender's challenge
    // left behind by the address's clients that went (known records)
    rateBucket_t userinfo, command, gamestate, refusal;
    int departures;    // clients gone that no join has made up for yet
    int departureTime; // Sys_ClockMsec of the last
    rateBucket_t rejoins;
};

struct rateAddress_t {
    int type; // 0 free
    uint8_t ip[16];
    int hash;
    int keepUntil;  // Sys_ClockMsec until which it holds state worth keeping; a plain record is taken after
    int provenTime; // known records: Sys_ClockMsec of the last proof, the oldest is taken first
    rateAddress_t *prev, *next;
    rateState_t *state; // the pool's state of the same index
};

struct ratePool_t {
    rateAddress_t *records;
    rateState_t *states;
    int size;
    rateAddress_t *chains[1024];
    int cursor;
};

constexpr int RATE_RECORDS = 16384;
// Addresses that answered a challenge or gave the remote-console password: only real ones can, so a flood
// of forged sources never takes these.
constexpr int KNOWN_RECORDS = 2048;
constexpr int RATE_CHAINS = 1024;
// Records a lookup that finds none tries from the cursor. Under a flood of forged sources every record is
// in use, and sweeping the whole pool per request would cost more than the request itself.
constexpr int RATE_RECORD_TRIES = 32;

static rateAddress_t sv_addressRecords[RATE_RECORDS], sv_knownRecords[KNOWN_RECORDS];
static rateState_t sv_addressStates[RATE_RECORDS], sv_knownStates[KNOWN_RECORDS];
static ratePool_t sv_addressPool = {sv_addressRecords, sv_addressStates, RATE_RECORDS, {}, 0};
static ratePool_t sv_knownPool = {sv_knownRecords, sv_knownStates, KNOWN_RECORDS, {}, 0};
static rateAddress_t sv_rateShared;
static rateState_t sv_rateSharedState;
sharedBudgets_t svSharedBudgets;
// What a sender without a record spends, per kind of request (see "request budgets").
static rateBucket_t sv_requestFallback[REQUEST_KINDS];
static rconBudget_t sv_rconFallback;

// The chain index is keyed with a secret, so that senders cannot choose addresses that all fall into one
// chain and make every lookup walk it.
static struct {
    uint64_t k0, k1;
    bool seeded;
} sv_rateKey;

static uint64_t SV_Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

static void SV_SipRound(uint64_t v[4]) {
    v[0] += v[1];
    v[1] = SV_Rotl(v[1], 13);
    v[1] ^= v[0];
    v[0] = SV_Rotl(v[0], 32);
    v[2] += v[3];
    v[3] = SV_Rotl(v[3], 16);
    v[3] ^= v[2];
    v[0] += v[3];
    v[3] = SV_Rotl(v[3], 21);
    v[3] ^= v[0];
    v[2] += v[1];
    v[1] = SV_Rotl(v[1], 17);
    v[1] ^= v[2];
    v[2] = SV_Rotl(v[2], 32);
}

// SipHash-2-4 of up to 16 bytes.
uint64_t SV_SipHash(uint64_t k0, uint64_t k1, const uint8_t *data, int length) {
    uint64_t v[4] = {k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
                     k1 ^ 0x7465646279746573ull};
    uint8_t block[24] = {};
    length = length < 0 ? 0 : length > 16 ? 16 : length;
    memcpy(block, data, (size_t)length);
    int words = length / 8;
    block[words * 8 + 7] = (uint8_t)length;
    for (int i = 0; i <= words; i++) {
        uint64_t m = 0;
        for (int j = 7; j >= 0; j--)
            m = (m << 8) | block[i * 8 + j];
        v[3] ^= m;
        SV_SipRound(v);
        SV_SipRound(v);
        v[0] ^= m;
    }
    v[2] ^= 0xff;
    for (int i = 0; i < 4; i++)
        SV_SipRound(v);
    return v[0] ^ v[1] ^ v[2] ^ v[3];
}

static int SV_AddressBytes(int type) { return type == ADDR_IP4 ? 4 : type == ADDR_IP6 ? 16 : 0; }

static int SV_AddressHash(const netAddress_t *a) {
    int n = SV_AddressBytes(a->type);
    if (!n)
        return 0;
    if (!sv_rateKey.seeded) {
        uint64_t key[2];
        if (!Sys_FillRandom(key, sizeof(key)))
            Com_RaiseError(ERROR_FATAL, "SV_AddressHash: the system random source failed");
        sv_rateKey.k0 = key[0];
        sv_rateKey.k1 = key[1];
        sv_rateKey.seeded = true;
    }
    return (int)(SV_SipHash(sv_rateKey.k0, sv_rateKey.k1, a->ip, n) & (RATE_CHAINS - 1));
}

static void SV_RateUnlink(ratePool_t *pool, rateAddress_t *r) {
    if (r->prev)
        r->prev->next = r->next;
    else if (pool->chains[r->hash] == r)
        pool->chains[r->hash] = r->next;
    if (r->next)
        r->next->prev = r->prev;
    r->prev = r->next = nullptr;
}

static void SV_RateLinkHead(ratePool_t *pool, rateAddress_t *r) {
    r->prev = nullptr;
    r->next = pool->chains[r->hash];
    if (r->next)
        r->next->prev = r;
    pool->chains[r->hash] = r;
}

static bool SV_IsSender(const rateAddress_t *r, const netAddress_t *from) {
    return r->type == from->type && !memcmp(r->ip, from->ip, SV_AddressBytes(r->type));
}

static rateAddress_t *SV_PoolFind(ratePool_t *pool, const netAddress_t *from, int hash) {
    int position = 0;
    for (rateAddress_t *r = pool->chains[hash]; r; r = r->next, position++) {
        if (!SV_IsSender(r, from))
            continue;
        if (position > 8 && r->prev) {
            SV_RateUnlink(pool, r);
            SV_RateLinkHead(pool, r);
        }
        return r;
    }
    return nullptr;
}

static void SV_RecordStart(ratePool_t *pool, rateAddress_t *r, const netAddress_t *from, int hash, int now) {
    if (r->type)
        SV_RateUnlink(pool, r);
    memset(r, 0, sizeof(*r));
    r->state = &pool->states[r - pool->records];
    memset(r->state, 0, sizeof(*r->state));
    r->type = from->type;
    memcpy(r->ip, from->ip, SV_AddressBytes(from->type));
    r->keepUntil = r->provenTime = now;
    r->hash = hash;
    SV_RateLinkHead(pool, r);
}

// A plain record is taken once everything it holds has run out; none within the tries: none at all.
static rateAddress_t *SV_PoolTake(const netAddress_t *from, int hash) {
    ratePool_t *pool = &sv_addressPool;
    int now = Sys_ClockMsec();
    for (int tries = 0; tries < RATE_RECORD_TRIES; tries++) {
        rateAddress_t *r = &pool->records[pool->cursor];
        pool->cursor = pool->cursor + 1 == pool->size ? 0 : pool->cursor + 1;
        if (r->type && Com_TimeDiff(now, r->keepUntil) < 0)
            continue;
        SV_RecordStart(pool, r, from, hash, now);
        return r;
    }
    return nullptr;
}

// The sender's record, known or plain; null when the plain pool has none to give. Senders without address
// bytes (the loopback) share one record, kept out of the chains: there it would stand in the way of the
// outside addresses of its chain.
static rateAddress_t *SV_AddressRecord(const netAddress_t *from) {
    if (!SV_AddressBytes(from->type)) {
        sv_rateShared.state = &sv_rateSharedState;
        return &sv_rateShared;
    }
    int hash = SV_AddressHash(from);
    if (rateAddress_t *r = SV_PoolFind(&sv_knownPool, from, hash))
        return r;
    if (rateAddress_t *r = SV_PoolFind(&sv_addressPool, from, hash))
        return r;
    return SV_PoolTake(from, hash);
}

// The known record of a sender that proved itself, made from its plain one when it has one. Among the
// records tried, a free one or else the one proved longest ago makes room.
static rateAddress_t *SV_KnownRecord(const netAddress_t *from) {
    if (!SV_AddressBytes(from->type))
        return nullptr;
    int hash = SV_AddressHash(from);
    int now = Sys_ClockMsec();
    rateAddress_t *r = SV_PoolFind(&sv_knownPool, from, hash);
    if (!r) {
        ratePool_t *pool = &sv_knownPool;
        for (int tries = 0; tries < RATE_RECORD_TRIES; tries++) {
            rateAddress_t *c = &pool->records[pool->cursor];
            pool->cursor = pool->cursor + 1 == pool->size ? 0 : pool->cursor + 1;
            if (!r || !c->type || Com_TimeDiff(c->provenTime, r->provenTime) < 0)
                r = c;
            if (!c->type)
                break;
        }
        rateAddress_t *plain = SV_PoolFind(&sv_addressPool, from, hash);
        SV_RecordStart(pool, r, from, hash, now);
        if (plain) {
            *r->state = *plain->state;
            r->keepUntil = plain->keepUntil;
            SV_RateUnlink(&sv_addressPool, plain);
            memset(plain, 0, sizeof(*plain));
        }
    }
    r->provenTime = now;
    return r;
}

void SV_RateProven(const netAddress_t *from) { SV_KnownRecord(from); }

// A record is kept this long after its last use at least, however fast its buckets drain: senders that
// are new to the server take records no faster than this lets them go, and each new one costs work (a
// connect's decode).
constexpr int RECORD_KEEP_MSEC = 1000;

// Every change of a record's buckets goes through here, so that it is kept as long as they hold anything.
// The bucket's last refill is at most a period old. Without a record (a fallback bucket) nothing is kept.
static void SV_RecordKeep(rateAddress_t *r, const rateBucket_t *b, int period) {
    if (!r || r == &sv_rateShared)
        return;
    int until = b->lastTime + b->count * period;
    int least = b->lastTime + RECORD_KEEP_MSEC + period;
    if (Com_TimeDiff(least, until) > 0)
        until = least;
    if (Com_TimeDiff(until, r->keepUntil) > 0)
        r->keepUntil = until;
}

static bool SV_RecordPass(rateAddress_t *r, rateBucket_t *b, int burst, int period) {
    bool over = SV_RateLimitPass(b, burst, period);
    SV_RecordKeep(r, b, period);
    return over;
}

void SV_ResetRateLimits() {
    memset(sv_addressRecords, 0, sizeof(sv_addressRecords));
    memset(sv_knownRecords, 0, sizeof(sv_knownRecords));
    memset(sv_addressStates, 0, sizeof(sv_addressStates));
    memset(sv_knownStates, 0, sizeof(sv_knownStates));
    for (ratePool_t *pool : {&sv_addressPool, &sv_knownPool}) {
        memset(pool->chains, 0, sizeof(pool->chains));
        pool->cursor = 0;
    }
    memset(&sv_rateShared, 0, sizeof(sv_rateShared));
    memset(&sv_rateSharedState, 0, sizeof(sv_rateSharedState));
    svSharedBudgets = sharedBudgets_t{};
    for (rateBucket_t &b : sv_requestFallback)
        b = rateBucket_t{};
    sv_rconFallback = rconBudget_t{};
}

// -- request budgets ----------------------------------------------------------------
// A sender without a record (the plain pool is held by others, forged sources perhaps) is not refused
// outright, or a flood from random addresses would shut everyone out: it spends the fallback bucket of
// its kind, which has the same burst and period as a record.

static cvarRef_t sv_perIPRef = {"sv_maxclientsPerIP"};

int SV_HandshakeBurst() {
    int perIP = Cvar_RefInt(&sv_perIPRef);
    return perIP > 5 ? 2 * perIP : 10;
}

bool SV_RequestOverBudget(const netAddress_t *from, requestKind_t kind, int burst, int period) {
    rateAddress_t *r = SV_AddressRecord(from);
    if (!r)
        return SV_RateLimitPass(&sv_requestFallback[kind], burst, period);
    return SV_RecordPass(r, &r->state->requests[kind], burst, period);
}

bool SV_RateLimitAddress(const netAddress_t *from, int burst, int period) {
    return SV_RequestOverBudget(from, REQUEST_HANDSHAKE, burst, period);
}

void SV_RateRefund(const netAddress_t *from) {
    rateAddress_t *r = SV_AddressRecord(from);
    if (r && r->state->requests[REQUEST_HANDSHAKE].count > 0)
        r->state->requests[REQUEST_HANDSHAKE].count--;
}

// Ten seconds of waiting for each connect never followed by a packet, in the handshake's tokens past its
// burst.
void SV_RatePenalise(const netAddress_t *from) {
    rateAddress_t *r = SV_AddressRecord(from);
    if (!r)
        return;
    if (r->state->secondCounter < 10000)
        r->state->secondCounter++;
    rateBucket_t *b = &r->state->requests[REQUEST_HANDSHAKE];
    b->count = SV_HandshakeBurst() - 1 + 10 * r->state->secondCounter * (1000 / HANDSHAKE_PERIOD_MSEC);
    b->lastTime = Sys_ClockMsec();
    SV_RecordKeep(r, b, HANDSHAKE_PERIOD_MSEC);
}

void SV_RateForgive(const netAddress_t *from) {
    rateAddress_t *r = SV_AddressRecord(from);
    if (r && r->state->secondCounter > 0)
        r->state->secondCounter--;
}

// -- the remote console ---------------------------------------------------------------
// A request carrying its sender's challenge proves where it comes from: it spends the sender's known record,
// which requests forged in that address's name never reach. Plain requests share their address's plain
// budget with whoever claims that address; without a record, one budget for all of them.

static rconBudget_t *SV_RconBudget(const netAddress_t *from, bool proven, rateAddress_t **owner) {
    rateAddress_t *r = proven ? SV_KnownRecord(from) : SV_AddressRecord(from);
    *owner = r;
    if (!r)
        return &sv_rconFallback;
    return &r->state->rcon[proven ? 1 : 0];
}

int SV_RconLockedMsec(const netAddress_t *from, bool proven, bool *tell) {
    rateAddress_t *r;
    rconBudget_t *b = SV_RconBudget(from, proven, &r);
    int wait = SV_BucketWaitMsec(&b->guesses, RCON_GUESS_BURST, RCON_GUESS_PERIOD_MSEC);
    *tell = false;
    if (wait > 0)
        *tell = !SV_RecordPass(r, &b->told, 3, 1000);
    return wait;
}

void SV_RconWrongPassword(const netAddress_t *from, bool proven) {
    rateAddress_t *r;
    rconBudget_t *b = SV_RconBudget(from, proven, &r);
    SV_RecordPass(r, &b->guesses, RCON_GUESS_BURST, RCON_GUESS_PERIOD_MSEC);
}

bool SV_RconCommandOverBudget(const netAddress_t *from, bool proven) {
    // Only the password's holders come this far: their address is kept from now on.
    SV_RateProven(from);
    rateAddress_t *r;
    rconBudget_t *b = SV_RconBudget(from, proven, &r);
    return SV_RecordPass(r, &b->commands, RCON_COMMAND_BURST, RCON_COMMAND_PERIOD_MSEC);
}

// -- what clients leave behind ----------------------------------------------------------
// A client's flood budgets stay with its address when it goes, and the next client from there starts
// where they stood: leaving and joining again is no way round them. A join soon after a departure, or one
// that replaces a slot of the same address, spends the address's rejoin budget.

struct clientBucket_t {
    rateBucket_t clientSlot_t::*slot;
    rateBucket_t rateState_t::*kept;
    int period;
};
static const clientBucket_t sv_clientBuckets[] = {
    {&clientSlot_t::userinfoBucket, &rateState_t::userinfo, CLIENT_USERINFO_PERIOD_MSEC},
    {&clientSlot_t::commandBucket, &rateState_t::command, CLIENT_COMMAND_PERIOD_MSEC},
    {&clientSlot_t::gamestateBucket, &rateState_t::gamestate, CLIENT_GAMESTATE_PERIOD_MSEC},
    {&clientSlot_t::refusalBucket, &rateState_t::refusal, CLIENT_REFUSAL_PERIOD_MSEC},
};

constexpr int REJOIN_MEMORY_MSEC = 60000; // a departure older than this is no reason to wait
constexpr int REJOIN_BURST = 3;
constexpr int REJOIN_PERIOD_MSEC = 5000;

static rateAddress_t *SV_KnownRecordOf(const netAddress_t *from) {
    if (!SV_AddressBytes(from->type))
        return nullptr;
    return SV_PoolFind(&sv_knownPool, from, SV_AddressHash(from));
}

void SV_LeaveBudgets(const clientSlot_t *cl, bool departed) {
    rateAddress_t *r = SV_KnownRecord(&cl->netchan.remoteAddress);
    if (!r)
        return;
    int now = Sys_ClockMsec();
    for (const clientBucket_t &c : sv_clientBuckets) {
        const rateBucket_t &leaving = cl->*c.slot;
        rateBucket_t &kept = r->state->*c.kept;
        if (SV_BucketLevel(&leaving, c.period, now) > SV_BucketLevel(&kept, c.period, now))
            kept = leaving;
        SV_RecordKeep(r, &kept, c.period);
    }
    if (departed) {
        if (r->state->departures < 64)
            r->state->departures++;
        r->state->departureTime = now;
    }
}

void SV_TakeBudgets(clientSlot_t *cl) {
    rateAddress_t *r = SV_KnownRecordOf(&cl->netchan.remoteAddress);
    if (!r)
        return;
    for (const clientBucket_t &c : sv_clientBuckets) {
        cl->*c.slot = r->state->*c.kept;
        r->state->*c.kept = rateBucket_t{};
    }
}

// The record of an address whose join must wait for the rejoin budget: one replacing its slot, or one
// that left not long ago; else null.
static rateAddress_t *SV_RejoinRecord(const netAddress_t *from, bool replacing) {
    rateAddress_t *r = SV_KnownRecordOf(from);
    if (!r)
        return nullptr;
    if (r->state->departures && Com_TimeDiff(Sys_ClockMsec(), r->state->departureTime) > REJOIN_MEMORY_MSEC)
        r->state->departures = 0;
    return replacing || r->state->departures ? r : nullptr;
}

int SV_RejoinWaitMsec(const netAddress_t *from, bool replacing) {
    rateAddress_t *r = SV_RejoinRecord(from, replacing);
    return r ? SV_BucketWaitMsec(&r->state->rejoins, REJOIN_BURST, REJOIN_PERIOD_MSEC) : 0;
}

void SV_RejoinTaken(const netAddress_t *from, bool replacing) {
    rateAddress_t *r = SV_RejoinRecord(from, replacing);
    if (!r)
        return;
    SV_RecordPass(r, &r->state->rejoins, REJOIN_BURST, REJOIN_PERIOD_MSEC);
    if (!replacing)
        r->state->departures--;
}
