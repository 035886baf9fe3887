// Delta coding of the user command, the entity state and the player state.
#include "network/net_msg.h"

#include <cstring>

#include "common/common.h"

// -- Field tables ------------------------------------------------------------
// Rules for both tables:
//  1. Rows are written and read in table order; the order is the wire order.
//  2. Every field is one 32-bit word at the given byte offset.
//  3. Bits 0 is a float; a positive count an unsigned integer, a negative one
//     a signed integer, each valid for MSG_WriteBits.
// Reordering, inserting or resizing a row changes the wire format: old peers
// and recorded demos then decode garbage.

#define ES(name, bits) {#name, (int32_t)offsetof(entityState, name), bits}
// Writes and reads user commands, entities and players as differences from a state both peers
// hold. For entities and players, the writer compares 32-bit words in table order, sends the count
// up to the last changed row, then a flag per row and the new values; the reader starts from the
// same base and overwrites the changed words. User commands use a fixed field order and XOR their
// values with a key. Writer and reader have to agree on the base, the tables and the key, because
// the stream carries nothing to identify them.
const deltaField_t entityDeltaTable[ENTITY_DELTA_FIELDS] = {
    ES(pos.trTime, 32),       ES(pos.trBase[0], 0),     ES(pos.trBase[1], 0),     ES(pos.trDelta[0], 0),
    ES(pos.trDelta[1], 0),    ES(pos.trBase[2], 0),     ES(apos.trBase[1], 0),    ES(pos.trDelta[2], 0),
    ES(apos.trBase[0], 0),    ES(event, 10),            ES(angles2[1], 0),        ES(eType, 8),
    ES(torsoAnim, 8),         ES(eventParm, 8),         ES(legsAnim, 8),          ES(groundEntityNum, 10),
    ES(pos.trType, 8),        ES(eFlags, 19),           ES(otherEntityNum, 10),   ES(weapon, 8),
    ES(clientNum, 8),         ES(angles[1], 0),         ES(pos.trDuration, 32),   ES(apos.trType, 8),
    ES(origin[0], 0),         ES(origin[1], 0),         ES(origin[2], 0),         ES(solid, 24),
    ES(powerups, 16),         ES(modelindex, 8),        ES(otherEntityNum2, 10),  ES(loopSound, 8),
    ES(generic1, 8),          ES(origin2[2], 0),        ES(origin2[0], 0),        ES(origin2[1], 0),
    ES(modelindex2, 8),       ES(angles[0], 0),         ES(time, 32),             ES(apos.trTime, 32),
    ES(apos.trDuration, 32),  ES(apos.trBase[2], 0),    ES(apos.trDelta[0], 0),   ES(apos.trDelta[1], 0),
    ES(apos.trDelta[2], 0),   ES(time2, 32),            ES(angles[2], 0),         ES(angles2[0], 0),
    ES(angles2[2], 0),        ES(constantLight, 32),    ES(frame, 16),
};
#undef ES

#define PS(name, bits) {#name, (int32_t)offsetof(playerState, name), bits}
// The arrays stats, persistant, ammo and powerups have no rows here; they follow the fields under
// bit masks, see psArrays. The row count goes out in 8 bits, so neither table can grow past 255
// rows.
const deltaField_t playerDeltaTable[PLAYER_DELTA_FIELDS] = {
    PS(commandTime, 32),      PS(origin[0], 0),         PS(origin[1], 0),         PS(bobCycle, 8),
    PS(velocity[0], 0),       PS(velocity[1], 0),       PS(viewangles[1], 0),     PS(viewangles[0], 0),
    PS(weaponTime, -16),      PS(origin[2], 0),         PS(velocity[2], 0),       PS(legsTimer, 8),
    PS(pm_time, -16),         PS(eventSequence, 16),    PS(torsoAnim, 8),         PS(movementDir, 4),
    PS(events[0], 8),         PS(legsAnim, 8),          PS(events[1], 8),         PS(pm_flags, 16),
    PS(groundEntityNum, 10),  PS(weaponstate, 4),       PS(eFlags, 16),           PS(externalEvent, 10),
    PS(gravity, 16),          PS(speed, 16),            PS(delta_angles[1], 16),  PS(externalEventParm, 8),
    PS(viewheight, -8),       PS(damageEvent, 8),       PS(damageYaw, 8),         PS(damagePitch, 8),
    PS(damageCount, 8),       PS(generic1, 8),          PS(pm_type, 8),           PS(delta_angles[0], 16),
    PS(delta_angles[2], 16),  PS(torsoTimer, 12),       PS(eventParms[0], 8),     PS(eventParms[1], 8),
    PS(clientNum, 8),         PS(weapon, 5),            PS(viewangles[2], 0),     PS(grapplePoint[0], 0),
    PS(grapplePoint[1], 0),   PS(grapplePoint[2], 0),   PS(jumppad_ent, 10),      PS(loopSound, 16),
};
#undef PS

static constexpr int FLOAT_INT_BITS = 13;
// Shifts -4096..4095 to 0..8191, which fits 13 bits without a sign.
static constexpr int FLOAT_INT_BIAS = 1 << (FLOAT_INT_BITS - 1); // 4096

static inline int32_t Word(const void *record, int offset) {
    int32_t w;
    memcpy(&w, (const uint8_t *)record + offset, 4);
    return w;
}
static inline void SetWord(void *record, int offset, int32_t w) {
    memcpy((uint8_t *)record + offset, &w, 4);
}
// Reinterprets the bits and converts nothing: the word 0x3F800000 is 1.0f.
static inline float WordFloat(int32_t w) {
    float f;
    memcpy(&f, &w, 4);
    return f;
}
static inline int32_t FloatWord(float f) {
    int32_t w;
    memcpy(&w, &f, 4);
    return w;
}

// A float with an exact integer value in -4096..4095 goes in 13 bits.
static void PutDeltaFloat(msgBitRun_t *run, int32_t word) {
    float f = WordFloat(word);
    // The range tests come first, since casting an out-of-range float to int is undefined; a NaN
    // fails them and goes out whole. 3.0f is sent as 0 and 3099, 14 bits in total, while 0.5f
    // takes 1 and its 32 raw bits.
    if (f >= -FLOAT_INT_BIAS && f < FLOAT_INT_BIAS && (float)(int32_t)f == f) {
        MSG_RunBits(run, 0, 1);
        MSG_RunBits(run, (int32_t)f + FLOAT_INT_BIAS, FLOAT_INT_BITS);
    } else {
        MSG_RunBits(run, 1, 1);
        MSG_RunBits(run, word, 32);
    }
}

static int ShownetLevel() {
    // Static, so the same cvar reference serves every call.
    static cvarRef_t shownet = {"cl_shownet"};
    return Cvar_RefInt(&shownet);
}

// Floats that came as small integers are printed without decimals, which shows in the trace how
// each one was coded.
static void PrintField(const deltaField_t *f, int32_t word, bool fullFloat) {
    if (f->bits == 0 && fullFloat)
        Com_Print("%s:%f ", f->name, (double)WordFloat(word));
    else if (f->bits == 0)
        Com_Print("%s:%i ", f->name, (int)WordFloat(word));
    else
        Com_Print("%s:%i ", f->name, word);
}

// -- User command ------------------------------------------------------------

static void PutKeyed(msgBitRun_t *run, int32_t key, int32_t from, int32_t to, int bits) {
    // An unchanged value costs one bit; a changed one costs that bit plus its keyed value.
    if (from == to) {
        MSG_RunBits(run, 0, 1);
        return;
    }
    MSG_RunBits(run, 1, 1);
    MSG_RunBits(run, to ^ key, bits);
}

static int32_t GetKeyed(msg_t *msg, int32_t key, int32_t from, int bits) {
    if (!MSG_GetBits(msg, 1))
        return from;
    // The key is 32 bits wide, so the XOR brings in high bits that must be masked off. The result
    // is unsigned: a 16-bit field gives 0..65535. bits has to stay below 32 for the shift.
    uint32_t mask = (1u << bits) - 1;
    return (int32_t)(((uint32_t)MSG_GetBits(msg, bits) ^ (uint32_t)key) & mask);
}

// Leaves out time, which MSG_PutDeltaUserCommand sends separately.
static bool SameMoves(const userCommand_t *a, const userCommand_t *b) {
    return a->viewAngles[0] == b->viewAngles[0] && a->viewAngles[1] == b->viewAngles[1] &&
           a->viewAngles[2] == b->viewAngles[2] && a->buttons == b->buttons && a->weapon == b->weapon &&
           a->forwardMove == b->forwardMove && a->rightMove == b->rightMove && a->upMove == b->upMove;
}

void MSG_PutDeltaUserCommand(msg_t *msg, int32_t key, const userCommand_t *from, const userCommand_t *to) {
    msgBitRun_t run(msg);
    // Unsigned subtraction turns a time that went backwards into a huge value, which then takes
    // the 32-bit form. From 1000 to 1050 is 50 and fits the short form of 1 + 8 bits.
    uint32_t dt = (uint32_t)to->time - (uint32_t)from->time;
    if (dt < 256) {
        MSG_RunBits(&run, 1, 1);
        MSG_RunBits(&run, (int32_t)dt, 8);
    } else {
        MSG_RunBits(&run, 0, 1);
        MSG_RunBits(&run, to->time, 32);
    }
    // The usual repeat of held inputs ends here, at 10 bits when the time step is short.
    if (SameMoves(from, to)) {
        MSG_RunBits(&run, 0, 1);
        return;
    }
    MSG_RunBits(&run, 1, 1);
    // Mixing in the time changes the key for each command time. The reader can do the same because
    // time comes first in the stream.
    key ^= to->time;
    PutKeyed(&run, key, from->viewAngles[0], to->viewAngles[0], 16);
    PutKeyed(&run, key, from->viewAngles[1], to->viewAngles[1], 16);
    PutKeyed(&run, key, from->viewAngles[2], to->viewAngles[2], 16);
    PutKeyed(&run, key, from->forwardMove, to->forwardMove, 8);
    PutKeyed(&run, key, from->rightMove, to->rightMove, 8);
    PutKeyed(&run, key, from->upMove, to->upMove, 8);
    PutKeyed(&run, key, from->buttons, to->buttons, 16);
    PutKeyed(&run, key, from->weapon, to->weapon, 8);
}

static int8_t MoveByte(int32_t v) {
    int8_t m = (int8_t)(uint8_t)v;
    // Reads the byte as signed, so 255 becomes -1, and turns -128 into -127 to keep both
    // directions equally strong.
    return m == -128 ? (int8_t)-127 : m;
}

void MSG_GetDeltaUserCommand(msg_t *msg, int32_t key, const userCommand_t *from, userCommand_t *to) {
    // Built apart from the result, so from and to may be the same object.
    userCommand_t out;
    if (MSG_GetBits(msg, 1))
        out.time = (int32_t)((uint32_t)from->time + (uint32_t)MSG_GetBits(msg, 8));
    else
        out.time = MSG_GetBits(msg, 32);
    if (!MSG_GetBits(msg, 1)) {
        int32_t time = out.time;
        // Copies the whole base command, then puts back the time just read, which the copy
        // overwrote.
        out = *from;
        out.time = time;
        *to = out;
        return;
    }
    key ^= out.time;
    out.viewAngles[0] = GetKeyed(msg, key, from->viewAngles[0], 16);
    out.viewAngles[1] = GetKeyed(msg, key, from->viewAngles[1], 16);
    out.viewAngles[2] = GetKeyed(msg, key, from->viewAngles[2], 16);
    out.forwardMove = MoveByte(GetKeyed(msg, key, from->forwardMove, 8));
    out.rightMove = MoveByte(GetKeyed(msg, key, from->rightMove, 8));
    out.upMove = MoveByte(GetKeyed(msg, key, from->upMove, 8));
    out.buttons = GetKeyed(msg, key, from->buttons, 16);
    out.weapon = (uint8_t)GetKeyed(msg, key, from->weapon, 8);
    *to = out;
}

// -- Entity state ------------------------------------------------------------

void MSG_WriteDeltaEntity(msg_t *msg, const entityState *from, const entityState *to, bool force) {
    msgBitRun_t run(msg);
    static const entityState zero{};
    // A null to means the entity is gone: its number and a set remove bit are sent. With both
    // pointers null nothing is written.
    if (!to) {
        if (from) {
            MSG_RunBits(&run, from->number, 10);
            MSG_RunBits(&run, 1, 1);
        }
        return;
    }
    // Without a base, the entity is coded against an all-zero state; the reader makes the same
    // substitution.
    if (!from)
        from = &zero;
    if (to->number < 0 || to->number >= MAX_GENTITIES)
        Com_RaiseError(ERROR_DROP, "MSG_WriteDeltaEntity: Bad entity number: %i", to->number);

    // lc is the index of the last changed row plus one, so unchanged rows at the end cost nothing.
    // If only event (row 9) changes, lc is 10; with a nonzero value the message takes 12 bits of
    // number and flags, 8 for lc, 9 zero flags and 12 for the field, 41 in all.
    int lc = 0;
    for (int i = ENTITY_DELTA_FIELDS - 1; i >= 0; i--) {
        if (Word(from, entityDeltaTable[i].offset) != Word(to, entityDeltaTable[i].offset)) {
            lc = i + 1;
            break;
        }
    }
    // An unchanged entity is left out unless force is set; then its number and two zero bits tell
    // the reader to copy the base.
    if (lc == 0) {
        if (!force)
            return;
        MSG_RunBits(&run, to->number, 10);
        MSG_RunBits(&run, 0, 1);
        MSG_RunBits(&run, 0, 1);
        return;
    }
    MSG_RunBits(&run, to->number, 10);
    MSG_RunBits(&run, 0, 1);
    MSG_RunBits(&run, 1, 1);
    MSG_RunBits(&run, lc, 8);
    for (int i = 0; i < lc; i++) {
        const deltaField_t *f = &entityDeltaTable[i];
        int32_t a = Word(from, f->offset), b = Word(to, f->offset);
        if (a == b) {
            MSG_RunBits(&run, 0, 1);
            continue;
        }
        MSG_RunBits(&run, 1, 1);
        // Floats are compared by value, so -0.0f counts as zero as well and arrives as 0.0f. A
        // changed field that is now zero costs two bits whatever its width.
        bool zeroValue = f->bits == 0 ? WordFloat(b) == 0.0f : b == 0;
        if (zeroValue) {
            MSG_RunBits(&run, 0, 1);
            continue;
        }
        MSG_RunBits(&run, 1, 1);
        if (f->bits == 0)
            PutDeltaFloat(&run, b);
        else
            MSG_RunBits(&run, b, f->bits);
    }
}

// One changed field's word: a float as a small integer or whole 32 bits,
// anything else in its bit count.
static int32_t MSG_GetFieldWord(msg_t *msg, const deltaField_t *f, bool *full) {
    // Returns without touching *full, so callers have to set it to false beforehand.
    if (f->bits != 0)
        return MSG_GetBits(msg, f->bits);
    *full = MSG_GetBits(msg, 1) != 0;
    if (*full)
        return MSG_GetBits(msg, 32);
    // Undoes the bias: 3099 becomes 3.0f.
    return FloatWord((float)(MSG_GetBits(msg, FLOAT_INT_BITS) - FLOAT_INT_BIAS));
}

// Starts at the remove bit; the caller has already read the entity number that the writer puts in
// front and passes it in.
void MSG_GetDeltaEntity(msg_t *msg, const entityState *from, entityState *to, int number) {
    static const entityState zero{};
    if (number < 0 || number >= MAX_GENTITIES)
        Com_RaiseError(ERROR_DROP, "Bad delta entity number: %i", number);
    if (!from)
        from = &zero;
    int shownet = ShownetLevel();
    bool print = shownet >= 2 || shownet == -1;
    int startBit = msg->bitPos;

    if (MSG_GetBits(msg, 1)) {
        memset(to, 0, sizeof(*to));
        // A removed entity is reported through this reserved number, so callers have to test
        // to->number before using the state.
        to->number = MAX_GENTITIES - 1;
        if (print)
            Com_Print("%3i: #%-3i remove\n", msg->readPos, number);
        return;
    }
    if (!MSG_GetBits(msg, 1)) {
        *to = *from;
        to->number = number;
        return;
    }
    int lc = MSG_GetBits(msg, 8);
    // lc indexes the table below, so a count beyond it, or a message that has run out, has to stop
    // here.
    if (lc > ENTITY_DELTA_FIELDS || msg->readPos > msg->size)
        Com_RaiseError(ERROR_DROP, "invalid entityState field count");

    entityState out = *from; // fields past lc keep the base's words
    out.number = number;
    if (print)
        Com_Print("%3i: #%-3i ", msg->readPos, number);
    for (int i = 0; i < lc; i++) {
        const deltaField_t *f = &entityDeltaTable[i];
        if (!MSG_GetBits(msg, 1))
            continue;
        int32_t w = 0;
        bool full = false;
        // A clear second bit leaves w at 0, which is zero for integers and floats alike.
        if (MSG_GetBits(msg, 1))
            w = MSG_GetFieldWord(msg, f, &full);
        SetWord(&out, f->offset, w);
        if (print)
            PrintField(f, w, full);
    }
    if (print)
        Com_Print(" (%i bits)\n", msg->bitPos - startBit);
    *to = out;
}

// -- Player state ------------------------------------------------------------

struct psArray_t {
    const char *label;
    // Byte offset of element 0; element i lies 4 * i bytes further on.
    int offset;
    // Width per element on the wire. The reader chooses between MSG_GetLong and MSG_GetShort by
    // it, so only 32 and 16 fit.
    int bits;
};
// Wire order of the four arrays.
static const psArray_t psArrays[4] = {
    {"PS_STATS", (int)offsetof(playerState, stats), 16},
    {"PS_PERSISTANT", (int)offsetof(playerState, persistant), 16},
    {"PS_AMMO", (int)offsetof(playerState, ammo), 16},
    {"PS_POWERUPS", (int)offsetof(playerState, powerups), 32},
};

// Sends the table fields, then the four arrays. Unlike an entity, a player state has no number or
// remove bit and is written even when nothing changed: 8 bits for lc and 1 for the arrays.
void MSG_PutDeltaPlayerState(msg_t *msg, const playerState *from, const playerState *to) {
    msgBitRun_t run(msg);
    static const playerState zero{};
    if (!from)
        from = &zero;
    int lc = 0;
    for (int i = PLAYER_DELTA_FIELDS - 1; i >= 0; i--) {
        if (Word(from, playerDeltaTable[i].offset) != Word(to, playerDeltaTable[i].offset)) {
            lc = i + 1;
            break;
        }
    }
    MSG_RunBits(&run, lc, 8);
    for (int i = 0; i < lc; i++) {
        const deltaField_t *f = &playerDeltaTable[i];
        int32_t a = Word(from, f->offset), b = Word(to, f->offset);
        if (a == b) {
            MSG_RunBits(&run, 0, 1);
            continue;
        }
        // There is no separate zero flag here, unlike in the entity coding: a changed zero float
        // takes the 13-bit form and an integer its full width.
        MSG_RunBits(&run, 1, 1);
        if (f->bits == 0)
            PutDeltaFloat(&run, b);
        else
            MSG_RunBits(&run, b, f->bits);
    }

    // All masks are built before anything is written, because one bit in front says whether any
    // array changed.
    int masks[4];
    bool any = false;
    for (int a = 0; a < 4; a++) {
        masks[a] = 0;
        // Bit i stands for element i: changes in stats[0] and stats[3] give mask 9.
        for (int i = 0; i < MAX_PS_ARRAY; i++)
            if (Word(from, psArrays[a].offset + 4 * i) != Word(to, psArrays[a].offset + 4 * i))
                masks[a] |= 1 << i;
        any |= masks[a] != 0;
    }
    if (!any) {
        MSG_RunBits(&run, 0, 1);
        return;
    }
    MSG_RunBits(&run, 1, 1);
    for (int a = 0; a < 4; a++) {
        if (!masks[a]) {
            MSG_RunBits(&run, 0, 1);
            continue;
        }
        MSG_RunBits(&run, 1, 1);
        // The mask is 16 bits wide, so MAX_PS_ARRAY can't exceed 16 without changing the format.
        MSG_RunBits(&run, masks[a], 16);
        for (int i = 0; i < MAX_PS_ARRAY; i++)
            if (masks[a] & (1 << i))
                MSG_RunBits(&run, Word(to, psArrays[a].offset + 4 * i), psArrays[a].bits);
    }
}

void MSG_GetDeltaPlayerState(msg_t *msg, const playerState *from, playerState *to) {
    static const playerState zero{};
    if (!from)
        from = &zero;
    int shownet = ShownetLevel();
    bool print = shownet >= 2 || shownet == -2;
    int startBit = msg->bitPos;
    // Changes go into a copy, so fields not sent keep the base's words and from may be the same
    // object as to.
    playerState out = *from;
    if (print)
        Com_Print("%3i: playerstate ", msg->readPos);

    int lc = MSG_GetBits(msg, 8);
    if (lc > PLAYER_DELTA_FIELDS || msg->readPos > msg->size)
        Com_RaiseError(ERROR_DROP, "invalid playerState field count");
    for (int i = 0; i < lc; i++) {
        const deltaField_t *f = &playerDeltaTable[i];
        if (!MSG_GetBits(msg, 1))
            continue;
        bool full = false;
        // Read directly after the changed flag: the entity reader's extra zero bit would put every
        // later field out of step here.
        int32_t w = MSG_GetFieldWord(msg, f, &full);
        SetWord(&out, f->offset, w);
        if (print)
            PrintField(f, w, full);
    }

    // One clear bit skips all four arrays; otherwise each has its own flag, mask and changed
    // elements in ascending order.
    if (MSG_GetBits(msg, 1)) {
        for (int a = 0; a < 4; a++) {
            if (!MSG_GetBits(msg, 1))
                continue;
            if (shownet == 4)
                Com_Print("%s ", psArrays[a].label);
            int mask = MSG_GetBits(msg, 16);
            for (int i = 0; i < MAX_PS_ARRAY; i++) {
                if (!(mask & (1 << i)))
                    continue;
                int32_t v = psArrays[a].bits == 32 ? MSG_GetLong(msg) : MSG_GetShort(msg);
                SetWord(&out, psArrays[a].offset + 4 * i, v);
            }
        }
    }
    if (print)
        Com_Print(" (%i bits)\n", msg->bitPos - startBit);
    *to = out;
}

void MSG_ChangeVectorsCmd() {}
