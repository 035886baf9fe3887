// The sound registry, the 96 channels and their stealing rules, looping
// sounds merged into loop channels, the listener and spatialisation.
#include "sound/snd_local.h"

#include <cctype>
#include <cstring>

// Turns sound names into records, starts them on a fixed set of channels and works out how loud
// each is for the listener. A name is found or loaded into snd.sfx, and the record's index is the
// handle that the start and loop calls take. One-shot sounds take a free channel or steal one,
// while loops sit in one record per entity number until S_MergeLoops folds them into loop
// channels. S_SetListener recomputes the volumes and ends with that merge, so a frame's loops and
// entity positions belong before it. All of this shares snd, whose free list S_ResetChannels
// builds.
soundState_t snd;
int s_rawEnd;

// The cast turns a negative number into a huge one, so one comparison refuses both -1 and 1024.
static bool S_EntityInRange(int entityNumber) { return (unsigned)entityNumber < (unsigned)SND_LOOP_SLOTS; }

// -- registry -----------------------------------------------------------------------------

int S_HashName(const char *name) {
    // Case, slash direction and all from the first dot on are ignored, so "a.wav" and "A.ogg"
    // share a bucket: 97 * 119 = 11543, and 11543 % 128 = 23. The lookup compares whole names, so
    // they stay separate records. The unsigned sum keeps the bucket from being negative.
    unsigned hash = 0;
    for (int i = 0; name[i] && name[i] != '.'; i++) {
        int c = tolower((unsigned char)name[i]);
        if (c == '\\')
            c = '/';
        hash += (unsigned)c * (unsigned)(i + 119);
    }
    return (int)(hash % SND_HASH_BUCKETS);
}

// A load tried on a record that is not in memory; it is in memory (possibly
// as a default sound) afterwards.
static void S_EnsureLoaded(sfx_t *sfx) {
    if (sfx->loaded)
        return;
    if (!S_LoadSoundData(sfx)) {
        Com_DevPrint("^3WARNING: couldn't load sound: %s\n", sfx->name);
        sfx->isDefault = 1;
    }
    // Set after a failed load too, so a missing file is not tried again at every start.
    sfx->loaded = 1;
}

// -- owners and their budgets --

// What a module may hold: a client game registers its own sounds and up to 32 for each of 64 players'
// models; the interface its menus'. Together they leave the engine room in the table.
constexpr int sndOwnerBudget[SND_OWNER_COUNT] = {SND_SFX_MAX, 3072, 512};
// The modules hold at most 3072 + 512 = 3584 records, which leaves 512 of the 4096; the assertion
// demands at least 256.
static_assert(sndOwnerBudget[SND_OWNER_CGAME] + sndOwnerBudget[SND_OWNER_UI] <= SND_SFX_MAX - 256);

int S_SoundBudget(int owner) { return owner >= 0 && owner < SND_OWNER_COUNT ? sndOwnerBudget[owner] : 0; }

static const char *S_OwnerName(int owner) {
    return owner == SND_OWNER_CGAME ? "the client game" : owner == SND_OWNER_UI ? "the user interface" : "the engine";
}

// No channel, loop channel or loop record may play a record once it names another sound.
static void S_StopPlaying(const sfx_t *sfx) {
    // Releasing puts the channel back on the free list; clearing its sfx alone would lose it for
    // later starts.
    for (soundChannel_t &ch : snd.channels)
        if (ch.sfx == sfx)
            S_ReleaseChannel(&ch);
    for (int i = 0; i < snd.loopChannelCount; i++)
        if (snd.loopChannels[i].sfx == sfx)
            snd.loopChannels[i].sfx = nullptr;
    // The active flag goes with the rest, because S_MergeLoops reads through the sfx of an active
    // loop without testing it.
    for (loopingSound_t &loop : snd.loops)
        if (loop.sfx == sfx)
            loop = {};
}

// A record for a new name: an emptied one, a new one at the end, or else the least recently used of the
// records no one holds (the sounds of modules that stopped); none when every record is held.
static sfx_t *S_FreeRecord() {
    for (int i = 0; i < snd.sfxCount; i++)
        if (!snd.sfx[i].name[0])
            return &snd.sfx[i];
    if (snd.sfxCount < SND_SFX_MAX)
        return &snd.sfx[snd.sfxCount++];
    sfx_t *oldest = nullptr;
    // Record 0 is never recycled: S_StartRegistration fills it first, and 0 is also the handle a
    // failed registration returns.
    for (int i = 1; i < snd.sfxCount; i++)
        if (!snd.sfx[i].owners && (!oldest || snd.sfx[i].lastUse < oldest->lastUse))
            oldest = &snd.sfx[i];
    if (!oldest)
        return nullptr;
    S_StopPlaying(oldest);
    // The old name picks the bucket, so the record is unlinked before the caller clears it.
    // Walking the links themselves lets the head of the bucket be removed like any other entry.
    for (sfx_t **link = &snd.hash[S_HashName(oldest->name)]; *link; link = &(*link)->nextInBucket) {
        if (*link == oldest) {
            *link = oldest->nextInBucket;
            break;
        }
    }
    // The caller's memset drops the pointer to these chunks, so they go back to the pool first.
    S_ReleaseChunkList(oldest->chunkList);
    return oldest;
}

// Said once per module life (the table's fullness once per output), never per name: a flood of names
// would fill the console.
static int S_RefuseName(int owner, const char *name, bool tableFull) {
    // The full-table flag lasts until S_ForgetSounds; an owner's bit is also cleared by
    // S_ReleaseModuleSounds.
    if (tableFull && !snd.fullSaid) {
        snd.fullSaid = 1;
        Com_Print("^3WARNING: %d sounds are registered, all there is room for: \"%s\" plays nothing\n", SND_SFX_MAX,
                  name);
    } else if (!tableFull && !(snd.ownerRefusalSaid & (1 << owner))) {
        snd.ownerRefusalSaid |= 1 << owner;
        Com_Print("^3WARNING: %s registered %d sounds, all it may: \"%s\" and the names after it play nothing\n",
                  S_OwnerName(owner), sndOwnerBudget[owner], name);
    }
    return 0;
}

int S_FindNameFor(const char *name, int owner) {
    if (!snd.started)
        return 0;
    if (!name)
        name = "";
    // 63 characters fit with their terminator. A longer name is refused, not cut, since two names
    // could become one when cut.
    if (strlen(name) >= (size_t)SND_NAME_MAX) {
        Com_Print("Sound name exceeds MAX_VPATH\n");
        return 0;
    }
    if (!name[0]) {
        Com_Print("^3WARNING: Sound name is empty\n");
        return 0;
    }
    if (name[0] == '*') {
        Com_Print("^3WARNING: Tried to load player sound directly: %s\n", name);
        return 0;
    }
    // An unknown owner counts as the engine, which keeps the shifts and array indices below in
    // range.
    if (owner < 0 || owner >= SND_OWNER_COUNT)
        owner = SND_OWNER_ENGINE;

    int bucket = S_HashName(name);
    sfx_t *sfx = snd.hash[bucket];
    while (sfx && V_strcmpi(sfx->name, name))
        sfx = sfx->nextInBucket;
    const bool held = sfx && (sfx->owners & (1 << owner));
    // Tested before a record is taken, so a refusal leaves the table as it was. A name the owner
    // already holds passes even at full budget; one held only by another owner counts as new.
    if (!held && owner != SND_OWNER_ENGINE && snd.ownedSounds[owner] >= sndOwnerBudget[owner])
        return S_RefuseName(owner, name, false);
    if (!sfx) {
        sfx = S_FreeRecord();
        if (!sfx)
            return S_RefuseName(owner, name, true);
        memset(sfx, 0, sizeof(*sfx));
        V_strncpyz(sfx->name, name, sizeof(sfx->name));
        sfx->nextInBucket = snd.hash[bucket];
        snd.hash[bucket] = sfx;
    }
    // An owner counts a record once however often it registers it, and two owners of the same
    // record each count it.
    if (!held) {
        sfx->owners |= 1 << owner;
        snd.ownedSounds[owner]++;
    }
    int handle = (int)(sfx - snd.sfx);

    // No chunks means the sound was never loaded or has been evicted, so registering it loads it
    // now instead of at its first start.
    if (!sfx->chunkList) {
        sfx->loaded = 0;
        if (S_LoadSoundData(sfx)) {
            sfx->loaded = 1;
            if (!sfx->isDefault)
                return handle;
        } else {
            Com_DevPrint("^3WARNING: couldn't load sound: %s\n", sfx->name);
            sfx->isDefault = 1;
            sfx->loaded = 1;
        }
    } else if (!sfx->isDefault) {
        return handle;
    }
    // The record keeps its name and its place in the owner's budget; only the caller gets handle
    // 0.
    Com_Print("^3WARNING: could not find %s - using default\n", sfx->name);
    return 0;
}

int S_FindName(const char *name) { return S_FindNameFor(name, SND_OWNER_ENGINE); }

int S_RegisterModuleSound(const char *name, int owner) {
    if (!name || !name[0]) {
        Com_Print("NULL sound\n");
        return 0;
    }
    return S_FindNameFor(name, owner);
}

// The records stay in the table with their data and become candidates for S_FreeRecord only when
// no other owner holds them. The engine's hold cannot be dropped here.
void S_ReleaseModuleSounds(int owner) {
    if (owner <= SND_OWNER_ENGINE || owner >= SND_OWNER_COUNT)
        return;
    for (int i = 0; i < snd.sfxCount; i++)
        snd.sfx[i].owners &= ~(1 << owner);
    snd.ownedSounds[owner] = 0;
    snd.ownerRefusalSaid &= ~(1 << owner);
}

// Every call lifts the mute, but memory and tables are set up only while no sound is registered,
// so a repeated call keeps existing handles valid.
void S_StartRegistration() {
    snd.muted = 0;
    if (snd.sfxCount)
        return;
    SndMem_Startup();
    memset(snd.sfx, 0, sizeof(snd.sfx));
    memset(snd.hash, 0, sizeof(snd.hash));
    // This has to be the first registration, so that it takes record 0, the one behind handle 0.
    S_FindName("sound/feedback/hit.wav");
}

// A count of 0 puts every handle out of range and makes the next S_StartRegistration set up again,
// which is where the records are wiped.
void S_ForgetSounds() {
    snd.sfxCount = 0;
    memset(snd.hash, 0, sizeof(snd.hash));
    memset(snd.ownedSounds, 0, sizeof(snd.ownedSounds));
    snd.ownerRefusalSaid = snd.fullSaid = 0;
}

// -- channels -----------------------------------------------------------------------------

void S_ResetChannels() {
    memset(snd.loops, 0, sizeof(snd.loops));
    memset(snd.loopChannels, 0, sizeof(snd.loopChannels));
    memset(snd.channels, 0, sizeof(snd.channels));
    snd.loopChannelCount = 0;
    // Last in, first out: channel 95 is handed out first.
    snd.freeChannels = nullptr;
    for (int i = 0; i < SND_CHANNELS; i++) {
        snd.channels[i].nextFree = snd.freeChannels;
        snd.freeChannels = &snd.channels[i];
    }
    Com_DevPrint("Channel memory manager started\n");
    s_rawEnd = 0;
    // The output buffer is filled with silence under the lock. Unsigned 8-bit samples rest at
    // 0x80, wider ones at 0; 16384 samples of 16 bits make 32768 bytes.
    Sys_AudioLock();
    if (dma.buffer)
        memset(dma.buffer, dma.samplebits == 8 ? 0x80 : 0, (size_t)dma.samples * (size_t)(dma.samplebits / 8));
    Sys_AudioUnlock();
}

// The channel must be in use: releasing one that is already on the free list could tie the list
// into a ring. A null sfx is what marks it free to code that walks all channels.
void S_ReleaseChannel(soundChannel_t *ch) {
    ch->sfx = nullptr;
    ch->nextFree = snd.freeChannels;
    snd.freeChannels = ch;
}

// The oldest channel (taken before now) that the filter accepts, first on ties.
template <typename filter_t> static soundChannel_t *S_OldestChannel(int time, filter_t accept) {
    soundChannel_t *best = nullptr;
    for (soundChannel_t &ch : snd.channels) {
        // With taken times 50, 30 and 30 at time 50, the first is passed over as just started and
        // the second is chosen.
        if (ch.takenTime >= time || !accept(ch))
            continue;
        if (!best || ch.takenTime < best->takenTime)
            best = &ch;
    }
    return best;
}

// Reached only with an empty free list. An entity first gives up its own oldest sound, then any
// entity but the listener's does; the listener's entity goes straight to the second step. The
// caller overwrites the channel returned.
static soundChannel_t *S_StealChannel(int entityNumber, int time, const sfx_t *sfx) {
    const int listener = snd.listener.entityNumber;
    soundChannel_t *ch = nullptr;
    if (entityNumber != listener)
        ch = S_OldestChannel(time, [&](const soundChannel_t &c) {
            return c.entityNumber == entityNumber && c.entityChannel != SND_UNSTEALABLE_CHANNEL;
        });
    if (!ch)
        ch = S_OldestChannel(time, [&](const soundChannel_t &c) {
            return c.entityNumber != listener && c.entityChannel != SND_UNSTEALABLE_CHANNEL;
        });
    // The last resort ignores both the owner and the unstealable channel number, but is open only
    // while channel 0 belongs to the listener's entity.
    if (!ch && snd.channels[0].entityNumber == listener)
        ch = S_OldestChannel(time, [](const soundChannel_t &) { return true; });
    if (!ch) {
        Com_DevPrint("^3S_StartSound: No more channels free for %s\n", sfx->name);
        return nullptr;
    }
    Com_DevPrint("^3S_StartSound: No more channels free for %s, dropping earliest sound: %s\n", sfx->name,
                 ch->sfx ? ch->sfx->name : "");
    return ch;
}

void S_StartSoundOnChannel(const float3_t origin, int entityNumber, int entityChannel, int handle) {
    if (handle < 0 || handle >= snd.sfxCount) {
        Com_Print("^3S_StartSound: handle %i out of range\n", handle);
        return;
    }
    sfx_t *sfx = &snd.sfx[handle];
    S_EnsureLoaded(sfx);
    if (Cvar_IntValue("s_show") == 1)
        Com_Print("%i : %s\n", snd.paintedTime, sfx->name);

    const int time = snd.soundTime;
    // A repeat within the same clock step is dropped without a message, yet still counts as a use
    // of the sound.
    if (entityNumber != SND_UNCHECKED_ENTITY) {
        for (const soundChannel_t &ch : snd.channels) {
            if (ch.sfx == sfx && ch.entityNumber == entityNumber && ch.takenTime == time) {
                sfx->lastUse = time;
                return;
            }
        }
    }
    int inPlay = 0;
    for (const soundChannel_t &ch : snd.channels) {
        if (ch.sfx != sfx || ch.entityNumber != entityNumber)
            continue;
        // With an instance taken at clock 1000, a start at 1019 is refused and one at 1020 goes
        // on.
        if (time - ch.takenTime < 20) {
            Com_DevPrint("^3S_StartSound: Double start (%d ms < 20 ms) for %s\n", time - ch.takenTime, sfx->name);
            return;
        }
        inPlay++;
    }
    // The listener's entity is allowed more instances, 16 against 8; the count covers those
    // already playing, not the new one.
    const int limit = entityNumber == snd.listener.entityNumber ? SND_LISTENER_ENTITY_LIMIT : SND_ENTITY_LIMIT;
    if (inPlay > limit) {
        Com_DevPrint("^3S_StartSound: %s hit the concurrent channels limit (%d)\n", sfx->name, limit);
        return;
    }

    sfx->lastUse = time;
    soundChannel_t *ch = snd.freeChannels;
    if (ch)
        snd.freeChannels = ch->nextFree;
    else if (!(ch = S_StealChannel(entityNumber, time, sfx)))
        return;

    // A stolen channel still carries its old sound and a free one its list link, so everything is
    // cleared before filling.
    memset(ch, 0, sizeof(*ch));
    ch->takenTime = time;
    // Without an origin fixedOrigin stays 0, and S_SetListener follows the position in the
    // entity's loop record.
    if (origin) {
        Vec3_Copy(origin, ch->origin);
        ch->fixedOrigin = 1;
    }
    ch->masterVolume = ch->leftVolume = ch->rightVolume = 127;
    ch->entityNumber = entityNumber;
    ch->entityChannel = entityChannel;
    ch->sfx = sfx;
    ch->firstFrameTime = SND_START_AT_NEXT_MIX;
    ch->dopplerFactor = 1.0f;
}

void S_StartSound(const float3_t origin, int entityNumber, int entityChannel, int handle) {
    if (!snd.started || snd.muted)
        return;
    // Without an origin the entity number later indexes snd.loops, so it must be in range; with
    // one, any number will do.
    if (!origin && !S_EntityInRange(entityNumber))
        Com_RaiseError(ERROR_DROP, "S_StartSound: bad entitynum %i", entityNumber);
    S_StartSoundOnChannel(origin, entityNumber, entityChannel, handle);
}

void S_StartLocalSound(int handle, int entityChannel) {
    if (!snd.started || snd.muted)
        return;
    if (handle < 0 || handle >= snd.sfxCount) {
        Com_Print("^3S_StartLocalSound: handle %i out of range\n", handle);
        return;
    }
    if (!S_EntityInRange(snd.listener.entityNumber))
        Com_RaiseError(ERROR_DROP, "S_StartSound: bad entitynum %i", snd.listener.entityNumber);
    // Started on the listener's own entity, the sound gets its master volume on both sides from
    // S_SetListener, with no distance or panning.
    S_StartSoundOnChannel(nullptr, snd.listener.entityNumber, entityChannel, handle);
}

// -- looping sounds -----------------------------------------------------------------------

// The checks both loop calls make; the record to fill, or null.
static loopingSound_t *S_LoopRecord(const char *caller, int entityNumber, int handle, sfx_t **sfxOut) {
    if (!snd.started || snd.muted)
        return nullptr;
    if (!S_EntityInRange(entityNumber)) {
        Com_Print("^3%s: bad entitynum %i\n", caller, entityNumber);
        return nullptr;
    }
    if (handle < 0 || handle >= snd.sfxCount) {
        Com_Print("^3%s: handle %i out of range\n", caller, handle);
        return nullptr;
    }
    sfx_t *sfx = &snd.sfx[handle];
    S_EnsureLoaded(sfx);
    // A loop without frames has nothing to repeat; S_ClearLoops likewise ends loops whose sound
    // has length 0.
    if (!sfx->lengthFrames)
        Com_RaiseError(ERROR_DROP, "%s has length 0", sfx->name);
    *sfxOut = sfx;
    return &snd.loops[entityNumber];
}

static float S_DistanceSquared(const float3_t a, const float3_t b) {
    float3_t d;
    Vec3_Sub(a, b, d);
    return Vec3_Dot(d, d);
}

void S_AddLoopingSound(int entityNumber, const float3_t origin, const float3_t velocity, int handle) {
    sfx_t *sfx;
    // sfx is set only when a record comes back, so the null test must precede its use.
    loopingSound_t *loop = S_LoopRecord("S_AddLoopingSound", entityNumber, handle, &sfx);
    if (!loop)
        return;
    Vec3_Copy(origin, loop->origin);
    Vec3_Copy(velocity, loop->velocity);
    loop->sfx = sfx;
    loop->active = 1;
    // Such a loop lasts until the next S_ClearLoops and has to be added again each frame to go on.
    loop->kill = 1;
    loop->doppler = 0;
    loop->dopplerFactor = 1.0f;

    bool moving = velocity[0] != 0 || velocity[1] != 0 || velocity[2] != 0;
    if (!Cvar_IntValue("s_doppler") || !moving || !S_EntityInRange(snd.listener.entityNumber))
        return;
    // The listener's place comes from its entity's loop record, as S_UpdateEntityPosition left it,
    // not from snd.listener.
    const float *listener = snd.loops[snd.listener.entityNumber].origin;
    float3_t ahead;
    Vec3_Add(origin, velocity, ahead);
    // Compares the squared distance one velocity step ahead with 100 times the present one. At
    // distance 100, moving straight away at 1000, that is 1210000 / 1000000 = 1.21 and doppler
    // applies; moving towards the listener it is 810000 / 1000000 = 0.81 and it does not.
    float num = S_DistanceSquared(ahead, listener);
    float den = S_DistanceSquared(origin, listener) * 100.0f;
    // At the listener's own origin the ratio has no value: no doppler unless
    // the sound moves away, which is the largest scale.
    float scale = den > 0 ? num / den : num > 0 ? 50.0f : 1.0f;
    loop->doppler = 1;
    loop->dopplerFactor = scale;
    if (!(scale > 1.0f)) // not a number counts as no doppler
        loop->doppler = 0;
    else if (scale > 50.0f)
        loop->dopplerFactor = 50.0f;
}

void S_AddRealLoopingSound(int entityNumber, const float3_t origin, const float3_t velocity, int handle) {
    sfx_t *sfx;
    loopingSound_t *loop = S_LoopRecord("S_AddRealLoopingSound", entityNumber, handle, &sfx);
    if (!loop)
        return;
    Vec3_Copy(origin, loop->origin);
    Vec3_Copy(velocity, loop->velocity);
    loop->sfx = sfx;
    loop->active = 1;
    // With kill 0 the loop outlives an ordinary S_ClearLoops; it also plays at the lower master
    // volume of S_LoopMaster.
    loop->kill = 0;
    loop->doppler = 0;
    loop->dopplerFactor = 1.0f;
}

void S_StopEntityLoop(int entityNumber) {
    if (!S_EntityInRange(entityNumber)) {
        Com_Print("^3S_StopEntityLoop: bad entitynum %i\n", entityNumber);
        return;
    }
    // The origin is left alone, since sounds started on the entity without their own origin still
    // use it.
    snd.loops[entityNumber].active = 0;
    snd.loops[entityNumber].kill = 0;
}

void S_ClearLoops(int killAll) {
    for (loopingSound_t &loop : snd.loops) {
        if (killAll || loop.kill == 1 || (loop.sfx && loop.sfx->lengthFrames == 0)) {
            loop.active = 0;
            loop.kill = 0;
        }
    }
    snd.loopChannelCount = 0;
}

void S_UpdateEntityPosition(int entityNumber, const float3_t origin) {
    if (!S_EntityInRange(entityNumber))
        Com_RaiseError(ERROR_DROP, "S_UpdateEntityPosition: bad entitynum %i", entityNumber);
    Vec3_Copy(origin, snd.loops[entityNumber].origin);
}

// -- listener, spatialisation and the loop merge -------------------------------------------

void S_SpatialVolumes(const float3_t origin, int master, int *left, int *right) {
    float3_t delta;
    Vec3_Sub(origin, snd.listener.origin, delta);
    // Up to 80 units away a sound is at full strength, then it fades evenly to silence at 80 + 1 /
    // 0.0008 = 1330. At 705 units straight ahead in stereo, master 127 gives 0.5 * 0.5 * 127 =
    // 31.75, so 31 on each side.
    float dist = Vec3_Normalize(delta) - 80.0f;
    if (dist < 0)
        dist = 0;
    dist *= 0.0008f;

    float leftScale = 1.0f, rightScale = 1.0f;
    if (dma.channels != 1) {
        float3_t v;
        Vec3_TransformByRows(delta, snd.listener.axis, v);
        // Row 1 of the axis points left, so the sign is turned: 1 is fully right, 0 is centred
        // with half on each side.
        float p = -v[1];
        rightScale = (1.0f + p) * 0.5f;
        leftScale = (1.0f - p) * 0.5f;
        if (rightScale < 0)
            rightScale = 0;
        if (leftScale < 0)
            leftScale = 0;
    }
    // Tested before the conversion: an origin at an absurd distance (or not
    // a number, from a module) would overflow it.
    float rightValue = (1.0f - dist) * rightScale * (float)master;
    float leftValue = (1.0f - dist) * leftScale * (float)master;
    *right = rightValue > 0 ? (int)rightValue : 0;
    *left = leftValue > 0 ? (int)leftValue : 0;
}

static int S_LoopMaster(const loopingSound_t &loop) { return loop.kill ? 127 : 90; }

void S_MergeLoops() {
    // A new pass number makes all earlier stamps stale, so no loop record needs resetting.
    snd.mergeFrame++;
    snd.loopChannelCount = 0;
    for (int i = 0; i < SND_LOOP_SLOTS; i++) {
        loopingSound_t *loop = &snd.loops[i];
        if (!loop->active || loop->mergeFrame == snd.mergeFrame)
            continue;
        int left, right;
        S_SpatialVolumes(loop->origin, S_LoopMaster(*loop), &left, &right);
        // Refreshed even when the loop is too far away to hear, so a looping sound does not look
        // long unused.
        loop->sfx->lastUse = snd.soundTime;
        for (int j = i + 1; j < SND_LOOP_SLOTS; j++) {
            loopingSound_t *other = &snd.loops[j];
            // Loops of one sound share a channel by adding their volumes. One with doppler is left
            // out, as it needs its own resampling factor.
            if (!other->active || other->doppler || other->sfx != loop->sfx)
                continue;
            other->mergeFrame = snd.mergeFrame;
            int l, r;
            S_SpatialVolumes(other->origin, S_LoopMaster(*other), &l, &r);
            other->sfx->lastUse = snd.soundTime;
            left += l;
            right += r;
        }
        if (!left && !right)
            continue;
        soundChannel_t *ch = &snd.loopChannels[snd.loopChannelCount++];
        memset(ch, 0, sizeof(*ch));
        // Three loops at 127 on one side add up to 381 and are held at 255.
        ch->leftVolume = left > 255 ? 255 : left;
        ch->rightVolume = right > 255 ? 255 : right;
        ch->masterVolume = 127;
        ch->sfx = loop->sfx;
        ch->doppler = loop->doppler;
        ch->dopplerFactor = loop->dopplerFactor;
        // The array is full, so loops of higher entity numbers stay unheard in this pass.
        if (snd.loopChannelCount == SND_CHANNELS)
            break;
    }
}

void S_SetListener(int entityNumber, const float3_t origin, const axis3_t axis) {
    if (!snd.started || snd.muted)
        return;
    // Stored before anything is computed, because S_SpatialVolumes reads the listener from snd.
    snd.listener.entityNumber = entityNumber;
    Vec3_Copy(origin, snd.listener.origin);
    for (int i = 0; i < 3; i++)
        Vec3_Copy(axis[i], snd.listener.axis[i]);

    for (soundChannel_t &ch : snd.channels) {
        if (!ch.sfx)
            continue;
        if (ch.entityNumber == entityNumber) {
            ch.leftVolume = ch.rightVolume = ch.masterVolume;
            continue;
        }
        // A channel without its own origin was started on an entity in range.
        const float *where = ch.fixedOrigin || !S_EntityInRange(ch.entityNumber) ? ch.origin
                                                                                 : snd.loops[ch.entityNumber].origin;
        S_SpatialVolumes(where, ch.masterVolume, &ch.leftVolume, &ch.rightVolume);
    }
    // Last, so that loops are weighed against the new listener too.
    S_MergeLoops();
}
