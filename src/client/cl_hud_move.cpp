// The movement HUD's own small copy of the game's player movement: one fixed 8 ms frame of ducking,
// water level, ground, jump start, friction and key scale, run on a copy of the predicted player state.
// It only computes; nothing here changes the game.
#include "client/cl_hud.h"
#include "client/cl_public.h"

#include "common/com_math.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Without a map (a client game that never loaded one) nothing is hit.
static void HUD_WorldTrace(traceResult_t *result, const float3_t start, const float3_t end, const float3_t mins,
                           const float3_t maxs, int contentMask) {
    if (CM_InlineModelCount() > 0) {
        CM_TraceBox(result, start, end, mins, maxs, 0, contentMask, 0);
        return;
    }
    // A zeroed result carries no solid, surface or plane data, and fraction 1 reads as a free
    // path, so without a map HUD_MoveGroundTrace finds the player airborne.
    memset(result, 0, sizeof(*result));
    result->fraction = 1;
    Vec3_Copy(end, result->endPoint);
}
static int HUD_WorldContents(const float3_t point) { return CM_ContentsAtPoint(point, 0); }

hudCollision_t hudCollision = {HUD_WorldTrace, HUD_WorldContents};

constexpr int PM_SPECTATOR = 2;
constexpr int PM_DEAD = 3;
constexpr int MASK_DEAD = 0x10001;
constexpr int MASK_PLAYER = 0x2010001;
constexpr int CONTENTS_LIQUID = 0x38; // lava, slime, water
constexpr float STAND_HEIGHT = 45, DUCK_HEIGHT = 24, DEAD_HEIGHT = -8;
constexpr int STAND_VIEW = 38, DUCK_VIEW = 20, DEAD_VIEW = -16;
constexpr float BOX_BOTTOM = -24;

// Sprinting exists in the plain variant alone. The threshold of 80 means a walking move of 64
// cannot sprint even with the button held, and a sideways move ends it.
static bool HUD_Sprinting(const hudMove_t *pm, const hudVariant_t &variant) {
    return !variant.tdgj && !variant.promode && (pm->cmd.buttons & HUD_BUTTON_SPRINT) && pm->cmd.forwardMove > 80 &&
           pm->cmd.rightMove == 0;
}

// Sets the player's box and view height, which the water and ground probes read, so it has to run
// before them. The ducked flag comes in with the copied state and stays set until the standing box
// fits.
void HUD_MoveDuck(hudMove_t *pm) {
    pm->mins[0] = pm->mins[1] = -15;
    pm->mins[2] = BOX_BOTTOM;
    pm->maxs[0] = pm->maxs[1] = 15;
    if (pm->ps.pm_type == PM_DEAD) {
        pm->maxs[2] = DEAD_HEIGHT;
        pm->ps.viewheight = DEAD_VIEW;
        return;
    }
    if (pm->cmd.upMove < 0) {
        pm->ps.pm_flags |= HUD_PMF_DUCKED;
    } else if (pm->ps.pm_flags & HUD_PMF_DUCKED) {
        // Stand up when there is room.
        pm->maxs[2] = STAND_HEIGHT;
        traceResult_t tr;
        // Start and end are the same point, so this trace moves nothing and just asks whether the
        // standing box overlaps something solid.
        hudCollision.trace(&tr, pm->ps.origin, pm->ps.origin, pm->mins, pm->maxs, pm->traceMask);
        if (!tr.allInSolid)
            pm->ps.pm_flags &= ~HUD_PMF_DUCKED;
    }
    if (pm->ps.pm_flags & HUD_PMF_DUCKED) {
        pm->maxs[2] = DUCK_HEIGHT;
        pm->ps.viewheight = DUCK_VIEW;
    } else {
        pm->maxs[2] = STAND_HEIGHT;
        pm->ps.viewheight = STAND_VIEW;
    }
}

void HUD_MoveWaterLevel(hudMove_t *pm) {
    pm->waterLevel = pm->waterType = 0;
    float3_t point = {pm->ps.origin[0], pm->ps.origin[1], pm->ps.origin[2] + BOX_BOTTOM + 1};
    int contents = hudCollision.contents(point);
    if (!(contents & CONTENTS_LIQUID))
        return;
    // The samples sit one unit above the feet, halfway up to the eyes and at the eyes. Standing,
    // the view height 38 gives full 62 and half 31, so they lie at -23, +7 and +38 from the
    // origin; ducked, at -23, -2 and +20.
    int full = pm->ps.viewheight - (int)BOX_BOTTOM, half = full / 2;
    pm->waterType = contents;
    pm->waterLevel = 1;
    point[2] = pm->ps.origin[2] + BOX_BOTTOM + (float)half;
    if (!(hudCollision.contents(point) & CONTENTS_LIQUID))
        return;
    pm->waterLevel = 2;
    point[2] = pm->ps.origin[2] + BOX_BOTTOM + (float)full;
    if (hudCollision.contents(point) & CONTENTS_LIQUID)
        pm->waterLevel = 3;
}

static void HUD_NoGround(hudMove_t *pm, int groundPlane) {
    pm->ps.groundEntityNum = HUD_NO_GROUND;
    pm->groundPlane = groundPlane;
    pm->walking = 0;
}

void HUD_MoveGroundTrace(hudMove_t *pm) {
    float3_t below = {pm->ps.origin[0], pm->ps.origin[1], pm->ps.origin[2] - 0.25f};
    traceResult_t &tr = pm->groundTrace;
    hudCollision.trace(&tr, pm->ps.origin, below, pm->mins, pm->maxs, pm->traceMask);
    if (tr.allInSolid) {
        // Stuck: look for room one unit around, and trace again from the unmoved origin when there is any.
        bool room = false;
        // Tries the 27 offsets of -1, 0 and 1 on each axis, the unmoved spot included, and stops
        // at the first one that is not fully solid.
        for (int i = -1; i <= 1 && !room; i++)
            for (int j = -1; j <= 1 && !room; j++)
                for (int k = -1; k <= 1 && !room; k++) {
                    float3_t p = {pm->ps.origin[0] + (float)i, pm->ps.origin[1] + (float)j,
                                  pm->ps.origin[2] + (float)k};
                    traceResult_t probe;
                    hudCollision.trace(&probe, p, p, pm->mins, pm->maxs, pm->traceMask);
                    room = !probe.allInSolid;
                }
        if (!room) {
            HUD_NoGround(pm, 0);
            return;
        }
        hudCollision.trace(&tr, pm->ps.origin, below, pm->mins, pm->maxs, pm->traceMask);
    }
    if (tr.fraction == 1.0f) {
        HUD_NoGround(pm, 0);
        return;
    }
    // Moving up and away from the plane: not on it.
    if (pm->ps.velocity[2] > 0 && Vec3_Dot(pm->ps.velocity, tr.hitPlane.normal) > 10) {
        // A fresh jump off a flat floor has 270 along the normal and counts as airborne, while
        // running up a ramp moves along the plane, gives a product near 0 and stays grounded.
        HUD_NoGround(pm, 0);
        return;
    }
    // A normal below 0.7 is a slope steeper than about 45 degrees: the plane is remembered, but
    // walking stays 0, so the air rules apply.
    if (tr.hitPlane.normal[2] < 0.7f) {
        HUD_NoGround(pm, 1);
        return;
    }
    pm->groundPlane = pm->walking = 1;
    // A landing shows as the copied state still having no ground entity, so this test must come
    // before the entity is overwritten below.
    if (pm->ps.groundEntityNum == HUD_NO_GROUND && pm->previousVelocity[2] < -200)
        pm->ps.pm_time = 250;
    pm->ps.groundEntityNum = tr.hitEntity;
}

// Returns 1 when this frame starts a jump. Clearing walking before friction runs spares the jump
// frame the ground friction, and the zone code then takes its air branch.
int HUD_MoveCheckJump(hudMove_t *pm) {
    if ((pm->ps.pm_flags & HUD_PMF_NO_MOVE) || pm->cmd.upMove < 10)
        return 0;
    // The flag is cleared in HUD_MoveSetup once the up move falls below 10. While it is set, the
    // up move is dropped so that it does not count in the 3D key scale either.
    if (pm->ps.pm_flags & HUD_PMF_JUMP_HELD) {
        pm->cmd.upMove = 0;
        return 0;
    }
    pm->walking = pm->groundPlane = 0;
    pm->ps.pm_flags |= HUD_PMF_JUMP_HELD;
    pm->ps.groundEntityNum = HUD_NO_GROUND;
    pm->ps.velocity[2] = 270;
    return 1;
}

void HUD_MoveFriction(hudMove_t *pm) {
    float *v = pm->ps.velocity;
    // While walking, vertical speed is left out of the measure, but the resulting scale is applied
    // to all three components.
    float3_t flat = {v[0], v[1], pm->walking ? 0.0f : v[2]};
    float speed = Vec3_Length(flat);
    if (speed < 1) {
        v[0] = v[1] = 0;
        return;
    }
    float drop = 0;
    bool slick = (pm->groundTrace.surfaceFlags & HUD_SURF_SLICK) != 0;
    // Speeds under 100 lose as much as 100 would, which brings a slow player to a full stop. At
    // 320 the drop is 320 * 4 * 0.008 = 10.24; at 50 it is still 3.2.
    if (pm->walking && pm->waterLevel <= 1 && !slick && !(pm->ps.pm_flags & HUD_PMF_KNOCKBACK))
        drop += std::max(speed, 100.0f) * 4 * HUD_FRAME_TIME;
    if (pm->waterLevel > 0)
        drop += (float)pm->waterLevel * speed * HUD_FRAME_TIME;
    if (pm->ps.pm_type == PM_SPECTATOR)
        drop += speed * 5 * HUD_FRAME_TIME;
    float scale = std::max(speed - drop, 0.0f) / speed;
    Vec3_Scale(v, scale, v);
}

// Sets the plain variant's walking or sprinting speed; true while sprinting.
static bool HUD_PlainSpeed(hudMove_t *pm, const hudVariant_t &variant) {
    if (variant.tdgj || variant.promode)
        return false;
    // This overwrites the copied speed, and the callers' caps read it later, so a key scale must
    // be computed before ps.speed is used. The other variants keep the speed from the state.
    pm->ps.speed = 220;
    if (!HUD_Sprinting(pm, variant))
        return false;
    if (pm->ps.stats[0] > 10)
        pm->ps.speed = 340;
    return true;
}

// Gives the factor that turns key units into speed, so that diagonal keys are no faster. With 127
// on both axes the wish length is 179.6 and the scale 1.225, which makes 220 again.
float HUD_MoveScale2D(hudMove_t *pm, const hudVariant_t &variant) {
    float f = pm->cmd.forwardMove, r = pm->cmd.rightMove;
    bool sprinting = HUD_PlainSpeed(pm, variant);
    float speed = (float)pm->ps.speed;
    if (sprinting)
        return std::fabs(f) * speed / (std::sqrt(f * f) * 127);
    float most = std::max(std::fabs(f), std::fabs(r));
    // No key held would otherwise divide zero by zero.
    if (most == 0)
        return 0;
    return most * speed / (std::sqrt(f * f + r * r) * 127);
}

// Counting the up move shortens the horizontal wish: forward and up at 127 give scale 1.225, so
// the forward wish is 155.6 instead of 220.
float HUD_MoveScale3D(hudMove_t *pm, const hudVariant_t &variant) {
    float f = pm->cmd.forwardMove, r = pm->cmd.rightMove, u = pm->cmd.upMove;
    bool sprinting = HUD_PlainSpeed(pm, variant);
    float speed = (float)pm->ps.speed;
    if (sprinting)
        return std::max(std::fabs(f), std::fabs(u)) * speed / (std::sqrt(f * f + u * u) * 127);
    float most = std::max({std::fabs(f), std::fabs(r), std::fabs(u)});
    if (most == 0)
        return 0;
    return most * speed / (std::sqrt(f * f + r * r + u * u) * 127);
}

void HUD_MoveSetup(hudMove_t *pm, const playerState *ps, const userCommand_t &cmd, bool snapshotMoves) {
    memset(pm, 0, sizeof(*pm));
    pm->ps = *ps;
    pm->traceMask = pm->ps.pm_type == PM_DEAD ? MASK_DEAD : MASK_PLAYER;
    int keys = pm->ps.stats[14];
    int scale = (keys & 0x40) ? 64 : 127;
    pm->keyScale = (float)scale;
    pm->cmd = cmd;
    // The pressed keys are single bits, and opposite keys cancel out. Bits 1 and 4 alone give
    // forward 127 and right 127, or 64 each when bit 6 is set as well.
    if (snapshotMoves) {
        auto bit = [keys](int n) { return (keys >> n) & 1; };
        pm->cmd.forwardMove = (int8_t)((bit(1) - bit(2)) * scale);
        pm->cmd.rightMove = (int8_t)((bit(4) - bit(3)) * scale);
        pm->cmd.upMove = (int8_t)((bit(0) - bit(7)) * scale);
        if (bit(5))
            pm->cmd.buttons |= HUD_BUTTON_SPRINT;
        else
            pm->cmd.buttons &= ~HUD_BUTTON_SPRINT;
    }
    // Kept from before friction, so that HUD_ZoneAngles can tell how much speed the frame has
    // lost.
    Vec3_Copy(pm->ps.velocity, pm->previousVelocity);
    Vec3_BasisFromAngles(pm->ps.viewangles, pm->forward, pm->right, pm->up);
    // Has to follow the snapshot moves, which may replace the up move tested here.
    if (pm->cmd.upMove < 10)
        pm->ps.pm_flags &= ~HUD_PMF_JUMP_HELD;
    if (pm->ps.pm_type > PM_SPECTATOR)
        pm->cmd.forwardMove = pm->cmd.rightMove = pm->cmd.upMove = 0;
}

void HUD_MoveProbe(hudMove_t *pm) {
    HUD_MoveDuck(pm);
    HUD_MoveWaterLevel(pm);
    HUD_MoveGroundTrace(pm);
}

// The result is in key units, up to about 179.6 for a full diagonal, and becomes a speed when
// multiplied by a key scale. Flattening first keeps looking up or down from shortening the wish.
float HUD_MoveWish(hudMove_t *pm, float wish[2]) {
    float3_t f = {pm->forward[0], pm->forward[1], 0}, r = {pm->right[0], pm->right[1], 0};
    Vec3_Normalize(f);
    Vec3_Normalize(r);
    wish[0] = f[0] * pm->cmd.forwardMove + r[0] * pm->cmd.rightMove;
    wish[1] = f[1] * pm->cmd.forwardMove + r[1] * pm->cmd.rightMove;
    return std::sqrt(wish[0] * wish[0] + wish[1] * wish[1]);
}
