// Records that cross the wire and the module boundary: the user command, the
// entity state and the player state. Their layouts are fixed by the modules
// and by the delta tables, so every offset is pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vt_types.h"

// Plain records without behaviour, built almost wholly from 4-byte words so that no padding
// appears between fields. Input travels as userCommand_t, while entityState and playerState carry
// the world and the viewing player. trajectory_t is a building block that entityState embeds
// twice. The entity limit sets the number range the records use, and its top two values are
// reserved. Any change to a field's size or place moves all that follows it, and the checks after
// each record then stop the build.
constexpr int MAX_GENTITIES = 1024;         // entity numbers 0..1023 (10 bits)
// 1023, the highest number that fits in 10 bits. It is also the value that marks a removed entity
// and ends a delta list, so no real entity may use it.
constexpr int ENTITYNUM_NONE = MAX_GENTITIES - 1;
// 1022, which leaves 0..1021 for ordinary entities.
constexpr int ENTITYNUM_WORLD = MAX_GENTITIES - 2;
// Sizes four arrays in playerState, so raising it by one would move generic1 by 16 bytes.
constexpr int MAX_PS_ARRAY = 16;            // stats, persistant, powerups, ammo

// One client input frame.
//   +0 time | +4 viewAngles[3] | +16 buttons | +20 weapon | +21 fwd | +22 right | +23 up
struct userCommand_t {
    int32_t time;
    // Values that differ by a multiple of 65536 are the same after sending: 65541 and 5 share the
    // low 16 bits.
    int32_t viewAngles[3]; // only the low 16 bits travel
    int32_t buttons;       // only the low 16 bits travel
    // This byte and the three moves fill one word at offset 20. The moves are signed and range
    // from -128 to 127, while weapon holds 0 to 255.
    uint8_t weapon;
    int8_t forwardMove, rightMove, upMove;
};
static_assert(sizeof(userCommand_t) == 24);
static_assert(offsetof(userCommand_t, viewAngles) == 4);
static_assert(offsetof(userCommand_t, buttons) == 16);
static_assert(offsetof(userCommand_t, weapon) == 20);
static_assert(offsetof(userCommand_t, forwardMove) == 21);
static_assert(offsetof(userCommand_t, rightMove) == 22);
static_assert(offsetof(userCommand_t, upMove) == 23);

// Three words and two vectors, nine words in all. Growing it would shift entityState twice, once
// for pos and once for apos.
struct trajectory_t {
    int32_t trType;
    int32_t trTime;
    int32_t trDuration;
    float3_t trBase;
    float3_t trDelta;
};
static_assert(sizeof(trajectory_t) == 36);

// The networked state of one entity (52 words).
struct entityState {
    int32_t number; // 0..1023; 1023 marks a removed entity
    int32_t eType;
    int32_t eFlags;
    trajectory_t pos;
    trajectory_t apos;
    int32_t time;
    int32_t time2;
    float3_t origin;
    float3_t origin2;
    float3_t angles;
    float3_t angles2;
    int32_t otherEntityNum;
    int32_t otherEntityNum2;
    int32_t groundEntityNum;
    int32_t constantLight;
    int32_t loopSound;
    int32_t modelindex;
    int32_t modelindex2;
    int32_t clientNum;
    int32_t frame;
    int32_t solid;
    int32_t event;
    int32_t eventParm;
    int32_t powerups;
    int32_t weapon;
    int32_t legsAnim;
    int32_t torsoAnim;
    int32_t generic1;
};
// 3 leading words, 18 in the two trajectories, 2 times, 12 in four vectors and 17 trailing words
// make 52. The game entity places its later blocks by this size.
static_assert(sizeof(entityState) == 208);
static_assert(offsetof(entityState, eType) == 4);
static_assert(offsetof(entityState, eFlags) == 8);
static_assert(offsetof(entityState, pos) == 12);
// The inner fields are checked through pos alone. apos has the same type, so its start is enough:
// its trBase lies at 48 + 12 = 60.
static_assert(offsetof(entityState, pos.trTime) == 16);
static_assert(offsetof(entityState, pos.trBase) == 24);
static_assert(offsetof(entityState, pos.trDelta) == 36);
static_assert(offsetof(entityState, apos) == 48);
static_assert(offsetof(entityState, time) == 84);
static_assert(offsetof(entityState, time2) == 88);
static_assert(offsetof(entityState, origin) == 92);
static_assert(offsetof(entityState, origin2) == 104);
static_assert(offsetof(entityState, angles) == 116);
static_assert(offsetof(entityState, angles2) == 128);
static_assert(offsetof(entityState, otherEntityNum) == 140);
static_assert(offsetof(entityState, otherEntityNum2) == 144);
static_assert(offsetof(entityState, groundEntityNum) == 148);
static_assert(offsetof(entityState, constantLight) == 152);
static_assert(offsetof(entityState, loopSound) == 156);
static_assert(offsetof(entityState, modelindex) == 160);
static_assert(offsetof(entityState, modelindex2) == 164);
static_assert(offsetof(entityState, clientNum) == 168);
static_assert(offsetof(entityState, frame) == 172);
static_assert(offsetof(entityState, solid) == 176);
static_assert(offsetof(entityState, event) == 180);
static_assert(offsetof(entityState, eventParm) == 184);
static_assert(offsetof(entityState, powerups) == 188);
static_assert(offsetof(entityState, weapon) == 192);
static_assert(offsetof(entityState, legsAnim) == 196);
static_assert(offsetof(entityState, torsoAnim) == 200);
static_assert(offsetof(entityState, generic1) == 204);

// The networked state of the viewing player. The words externalEventTime and
// the four after jumppad_ent are not carried by the delta: a receiver keeps
// its base's values there.
struct playerState {
    int32_t commandTime;
    int32_t pm_type;
    int32_t bobCycle;
    int32_t pm_flags;
    int32_t pm_time;
    float3_t origin;
    float3_t velocity;
    int32_t weaponTime;
    int32_t gravity;
    int32_t speed;
    int32_t delta_angles[3];
    int32_t groundEntityNum;
    int32_t legsTimer;
    int32_t legsAnim;
    int32_t torsoTimer;
    int32_t torsoAnim;
    int32_t movementDir;
    float3_t grapplePoint;
    // Names shared with entityState do not share offsets: eFlags is at 104 here and at 8 there.
    // Copy such fields one by one, not as a block.
    int32_t eFlags;
    int32_t eventSequence;
    int32_t events[2];
    int32_t eventParms[2];
    int32_t externalEvent;
    int32_t externalEventParm;
    // Lies between networked words, so the networked part of the record is not one unbroken run of
    // bytes.
    int32_t externalEventTime; // not networked
    int32_t clientNum;
    int32_t weapon;
    int32_t weaponstate;
    float3_t viewangles;
    int32_t viewheight;
    int32_t damageEvent;
    int32_t damageYaw;
    int32_t damagePitch;
    int32_t damageCount;
    // The four arrays take 64 bytes each and follow one another from 184, at 248, 312 and 376,
    // ending at 440 where generic1 starts.
    int32_t stats[MAX_PS_ARRAY];
    int32_t persistant[MAX_PS_ARRAY];
    int32_t powerups[MAX_PS_ARRAY];
    int32_t ammo[MAX_PS_ARRAY];
    int32_t generic1;
    int32_t loopSound;
    int32_t jumppad_ent;
    // -- local to each end, not networked --
    int32_t ping;
    int32_t pmove_framecount;
    int32_t jumppad_frame;
    int32_t entityEventSequence;
};
// 117 words in all; without externalEventTime and the four local words at the end, 112 are
// networked.
static_assert(sizeof(playerState) == 468);
// Not every field has its own check. Those between two checked ones follow by counting words:
// gravity and speed fill 48 and 52, between weaponTime at 44 and delta_angles at 56. Keep their
// order by hand, since swapping equal-sized fields changes no checked offset.
static_assert(offsetof(playerState, pm_time) == 16);
static_assert(offsetof(playerState, origin) == 20);
static_assert(offsetof(playerState, velocity) == 32);
static_assert(offsetof(playerState, weaponTime) == 44);
static_assert(offsetof(playerState, delta_angles) == 56);
static_assert(offsetof(playerState, groundEntityNum) == 68);
static_assert(offsetof(playerState, movementDir) == 88);
static_assert(offsetof(playerState, grapplePoint) == 92);
static_assert(offsetof(playerState, eFlags) == 104);
static_assert(offsetof(playerState, events) == 112);
static_assert(offsetof(playerState, eventParms) == 120);
static_assert(offsetof(playerState, externalEvent) == 128);
static_assert(offsetof(playerState, externalEventTime) == 136);
static_assert(offsetof(playerState, clientNum) == 140);
static_assert(offsetof(playerState, weaponstate) == 148);
static_assert(offsetof(playerState, viewangles) == 152);
static_assert(offsetof(playerState, viewheight) == 164);
static_assert(offsetof(playerState, damageCount) == 180);
static_assert(offsetof(playerState, stats) == 184);
static_assert(offsetof(playerState, persistant) == 248);
static_assert(offsetof(playerState, powerups) == 312);
static_assert(offsetof(playerState, ammo) == 376);
static_assert(offsetof(playerState, generic1) == 440);
static_assert(offsetof(playerState, loopSound) == 444);
static_assert(offsetof(playerState, jumppad_ent) == 448);
static_assert(offsetof(playerState, ping) == 452);
