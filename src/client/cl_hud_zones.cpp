// The zone strips of the movement HUD: the angle-to-screen projection and band drawing, the
// acceleration zones around the velocity and the snap zones where the rounded per-frame gain steps.
#include "client/cl_cgame.h"
#include "client/cl_demo.h"
#include "client/cl_hud.h"
#include "client/cl_screen.h"

#include "common/com_math.h"

#include <algorithm>
#include <cmath>

constexpr float PI_F = 3.14159265358979f;
constexpr float SHORT_TO_RAD = 9.58738e-5f; // 2 pi / 65536
constexpr float RAD_TO_SHORT = 10430.378f;

// Looked up by name when a zone is drawn; without a field of view variable HUD_DrawZone uses 100
// degrees.
static cvarRef_t hud_fov = {"jumphud_fov"}, hud_projection = {"jumphud_projection"};

// acos that answers for ratios rounding has pushed past -1..1; NaN reads as 0.
static float HUD_Acos(float x) {
    // std::clamp would pass NaN through, so it is caught first.
    if (std::isnan(x))
        return 0;
    return std::acos(std::clamp(x, -1.0f, 1.0f));
}

// In a demo or while following, the local keys do not belong to the player on screen, so the
// caller is told to take the moves from the player state.
void HUD_CurrentMoves(const playerState *ps, userCommand_t *cmd, bool *snapshotMoves) {
    CL_CurrentUserCmd(cmd);
    *snapshotMoves = clientDemo.demoPlaying || (ps->pm_flags & HUD_PMF_FOLLOW);
}

// -- projection and bands ------------------------------------------------------------------

bool HUD_ProjectionUsable(float fov, int projection) {
    // Written as a negation so that NaN is refused as well.
    if (!(fov > 0))
        return false;
    switch (projection) {
    case HUD_PROJECT_RECTILINEAR:
        // The projection divides by the tangent of half the field of view, which has no finite
        // value at 180 degrees. Panini halves the angle once more and so reaches that point at
        // 360.
        return fov < 180;
    case HUD_PROJECT_CYLINDRICAL:
        return fov <= 360;
    case HUD_PROJECT_PANINI:
        return fov < 360;
    default:
        return true; // every angle lands on the left edge
    }
}

// Angles at or past half the field of view stick to the screen edges, so zones outside the view
// shrink to zero width. At 100 degrees an angle of 25 degrees left lands at x 194.8 rectilinear,
// 160 cylindrical and 167.9 Panini.
float HUD_ProjectAngle(float t, float fov, int projection) {
    if (!HUD_ProjectionUsable(fov, projection))
        return NAN;
    float h = fov * PI_F / 180 * 0.5f;
    if (t >= h)
        return 0;
    if (t <= -h)
        return SCREEN_WIDTH;
    float x;
    switch (projection) {
    case HUD_PROJECT_RECTILINEAR:
        x = (1 - std::tan(t) / std::tan(h)) * 320;
        break;
    case HUD_PROJECT_CYLINDRICAL:
        x = (1 - t / h) * 320;
        break;
    case HUD_PROJECT_PANINI:
        x = (1 - std::tan(t / 2) / std::tan(h / 2)) * 320;
        break;
    default:
        return 0;
    }
    // A NaN angle passes both edge tests above and is caught here.
    return std::isfinite(x) ? x : NAN;
}

// An angle reduced to -pi..pi.
static float HUD_Reduce(float angle) {
    // fmod keeps the sign of its input, hence the two cases below: 3 pi / 2 leaves pi / 2 and
    // becomes -pi / 2, while -3 pi / 2 leaves -pi / 2 and becomes pi / 2.
    float r = std::fmod(angle + PI_F, 2 * PI_F);
    return r >= 0 ? r - PI_F : r + PI_F;
}

// Places a band on the screen, in two pieces when it crosses the direction straight behind the
// view. Swapping a and b gives the same band, and input that is not finite gives none.
int HUD_ZoneBands(float a, float b, float offset, float fov, int projection, hudBand_t out[2]) {
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(offset) || !HUD_ProjectionUsable(fov, projection))
        return 0;
    // Reducing the angles would hide that the band covers more than a full turn, so this is
    // settled first.
    if (std::fabs(b - a) > 2 * PI_F) {
        out[0] = {0, SCREEN_WIDTH};
        return 1;
    }
    // With b above a, the reduced ends normally keep that order, so the swap below clears split.
    // If b has passed pi, its reduced value falls below a's, no swap happens and split stays true.
    bool split = b > a;
    float e1 = HUD_Reduce(a - offset), e2 = HUD_Reduce(b - offset);
    if (e2 > e1) {
        std::swap(e1, e2);
        split = !split;
    }
    float x1 = HUD_ProjectAngle(e1, fov, projection), x2 = HUD_ProjectAngle(e2, fov, projection);
    if (!std::isfinite(x1) || !std::isfinite(x2))
        return 0;
    if (!split) {
        out[0] = {x1, x2 - x1};
        return 1;
    }
    // The band runs off the left edge and returns at the right. For angles 3 to 3.5 with a 360
    // degree cylindrical view, the pieces are 0 to 14.4 and 603.5 to 640.
    out[0] = {0, x1};
    out[1] = {x2, SCREEN_WIDTH - x2};
    return 2;
}

void HUD_DrawZone(const float *rgba, float a, float b, float offset, float y, float height) {
    hudBand_t bands[2];
    int count = HUD_ZoneBands(a, b, offset, Cvar_Ref(&hud_fov) ? Cvar_Ref(&hud_fov)->value : 100,
                              Cvar_RefInt(&hud_projection), bands);
    for (int i = 0; i < count; i++)
        HUD_FillRect(rgba, bands[i].x, y, bands[i].width, height);
}

// -- acceleration zones --------------------------------------------------------------------

#define HUD_ACCEL_CVARS(X)                                                                                          \
    X(CGAZ_ENABLED, "cgaz_enabled", "1")                                                                             \
    X(CGAZ_SPEED, "cgaz_speed", "1")                                                                                 \
    X(CGAZ_TRUENESS, "cgaz_trueness", "1")                                                                           \
    X(CGAZ_YH, "cgaz_yh", "180 12")                                                                                  \
    X(CGAZ_NO_ACCEL, "cgaz_rgbaNoAccel", ".25 .25 .25 .5")                                                           \
    X(CGAZ_PARTIAL, "cgaz_rgbaPartialAccel", "0 1 0 .5")                                                             \
    X(CGAZ_FULL, "cgaz_rgbaFullAccel", "0 .25 .25 .5")                                                               \
    X(CGAZ_TURN, "cgaz_rgbaTurnZone", "1 1 0 .5")

// The indices and the table rows expand from the same list, so a name here selects its own row. A
// new variable belongs in the list, not in either expansion.
enum : int {
#define X(id, name, value) id,
    HUD_ACCEL_CVARS(X)
#undef X
        ACCEL_CVAR_COUNT
};
static hudCvar_t accelVars[] = {
#define X(id, name, value) {{name}, value, 0, nullptr},
    HUD_ACCEL_CVARS(X)
#undef X
};
static_assert(sizeof(accelVars) / sizeof(accelVars[0]) == ACCEL_CVAR_COUNT);

void HUD_RegisterAccelZones() { HUD_RegisterTable(accelVars, ACCEL_CVAR_COUNT); }

// Bits of cgaz_trueness and snap_trueness: count the up move in the key scale, apply the promode
// air control rules, and include friction, which for the snap zones selects the real ground
// acceleration.
constexpr int TRUE_UPMOVE = 1, TRUE_AIRCONTROL = 2, TRUE_FRICTION = 4;

// Finds the edges as angles between velocity and wish direction: no gain up to a0, a capped gain
// to a1, the full gain to a2, then turning up to a3, where speed stops growing. At speed 400 with
// w 220 and k 1, g is 1.76 and the edges are about 56.6, 56.9, 90 and 90.1 degrees.
void HUD_ZoneAngles(const hudMove_t *pm, float w, float k, float c, bool frictionLoss, hudZoneAngles_t *out) {
    const float *v = pm->ps.velocity;
    float vv = v[0] * v[0] + v[1] * v[1];
    float s = std::sqrt(vv);
    float g = k * w * HUD_FRAME_TIME;
    float pp = vv, d = 0;
    if (frictionLoss) {
        const float *p = pm->previousVelocity;
        pp = p[0] * p[0] + p[1] * p[1];
        d = pp - vv;
        // 2gw - g * g is the most that one frame can add to the squared speed. If friction took at
        // least that much, no direction gains, so the edges are computed as if nothing had been
        // lost.
        if (d >= 2 * g * w - g * g) {
            pp = vv;
            d = 0;
        }
    }
    float root = w * w - pp + vv + c * c;
    // The comparison with s also guards the division: at standstill it fails and the edge is 0.
    out->a0 = root >= 0 && std::sqrt(root) < s ? HUD_Acos(std::sqrt(root) / s) : 0;
    out->a1 = w - g < s ? HUD_Acos((w - g) / s) : 0;
    // When the extra term exceeds the speed, m is NaN; the comparison in the next line then fails
    // and a2 falls back to a1.
    float m = pp - c * c >= 0 ? std::sqrt(pp - c * c) : NAN;
    out->a2 = std::max(out->a1, m - s < g ? HUD_Acos((m - s) / g) : 0.0f);
    float e = d - g * g - c * c, f = 2 * g * s;
    // The ratio e / f leaves the range of acos at both ends. Here no angle gains speed; in the
    // next case all do, as at standstill with a positive g, where f is 0 and e is negative.
    if (e >= f)
        out->a3 = 0;
    else if (-e >= f)
        out->a3 = PI_F;
    else
        out->a3 = std::max(out->a2, HUD_Acos(e / f));
    out->velocityYaw = std::atan2(v[1], v[0]);
}

static bool HUD_SlickOrKnocked(const hudMove_t *pm) {
    return (pm->groundTrace.surfaceFlags & HUD_SURF_SLICK) || (pm->ps.pm_flags & HUD_PMF_KNOCKBACK);
}

// In the plain variant both scales also set ps.speed, so callers fetch the speed after this call.
static float HUD_KeyScale(hudMove_t *pm, const hudVariant_t &variant, bool withUp) {
    return withUp ? HUD_MoveScale3D(pm, variant) : HUD_MoveScale2D(pm, variant);
}

static float HUD_WaterCap(const hudMove_t *pm, float w) {
    // At level 1 the factor is 1 - 0.5 / 3, so a speed of 220 caps the wish at 183.3. Deeper
    // levels do not get here, because HUD_ZoneProbe turns them away.
    if (pm->waterLevel > 0)
        w = std::min(w, (1 - (float)pm->waterLevel * 0.5f / 3) * (float)pm->ps.speed);
    return w;
}

static float HUD_StaminaCap(const hudMove_t *pm, float w) {
    float s = (float)pm->ps.stats[0];
    // Below 7500 the wish falls linearly towards three quarters, but not under 165: 220 becomes
    // 192.5 at 3750 and 165 at 0. The outer minimum keeps that floor from raising a slower wish,
    // such as 99 when ducked.
    if (s < 7500)
        w = std::min(w, std::max(0.75f * w + 0.25f * w * s / 7500, 165.0f));
    return w;
}

static void HUD_AccelAir(hudMove_t *pm, const hudVariant_t &variant, int trueness, float wish[2],
                         hudZoneAngles_t *z) {
    // Walking is clear on this path, so ground friction does not apply; water and spectator
    // friction still can.
    HUD_MoveFriction(pm);
    float scale = HUD_KeyScale(pm, variant, trueness & TRUE_UPMOVE);
    float w = HUD_MoveWish(pm, wish) * scale;
    bool friction = trueness & TRUE_FRICTION;
    if (!(variant.promode && (trueness & TRUE_AIRCONTROL))) {
        HUD_ZoneAngles(pm, w, 1, 0, friction, z);
    } else if (pm->cmd.forwardMove || !pm->cmd.rightMove) {
        HUD_ZoneAngles(pm, w, 1, 0, friction, z);
        // Past 90 degrees the wish points against the velocity and the acceleration is 2.5 instead
        // of 1, so the outer edge is computed again with the larger gain k2.
        if (z->a3 > PI_F / 2) {
            const float *v = pm->ps.velocity, *p = pm->previousVelocity;
            float vv = v[0] * v[0] + v[1] * v[1];
            float k2 = w * 2.5f * HUD_FRAME_TIME;
            float lost = p[0] * p[0] + p[1] * p[1] - vv;
            // The same fallback as in HUD_ZoneAngles, repeated because k2 changes how much loss a
            // frame can make up.
            if (lost >= 2 * k2 * w - k2 * k2)
                lost = 0;
            float e = lost - k2 * k2, f = 2 * k2 * std::sqrt(vv);
            z->a3 = e >= f ? 0 : -e >= f ? PI_F : HUD_Acos(e / f);
        }
    } else {
        // Strafing without a forward move has a low wish speed but a strong acceleration: at the
        // cap, g is 70 * 30 * 0.008 = 16.8.
        HUD_ZoneAngles(pm, std::min(w, 30.0f), 70, 0, friction, z);
    }
}

static void HUD_AccelGround(hudMove_t *pm, const hudVariant_t &variant, int trueness, float wish[2],
                            hudZoneAngles_t *z) {
    HUD_MoveFriction(pm);
    float scale = HUD_KeyScale(pm, variant, trueness & TRUE_UPMOVE);
    float w = HUD_MoveWish(pm, wish) * scale;
    float speed = (float)pm->ps.speed;
    // Ducking limits the wish to 45 percent of the speed, so 220 allows 99. The limit comes before
    // the stamina and water caps, which can lower it further.
    if (pm->ps.pm_flags & HUD_PMF_DUCKED)
        w = std::min(w, speed * 0.45f);
    float accel, extra = 0;
    bool slick = HUD_SlickOrKnocked(pm);
    // The speed that gravity adds in one frame, 6.4 at a gravity of 800. It enters the zone angles
    // on slick ground or after knockback, and is 0 otherwise.
    float fall = (float)pm->ps.gravity * HUD_FRAME_TIME;
    if (variant.tdgj) {
        w = HUD_WaterCap(pm, w);
        accel = slick ? (variant.promode ? 15 : 4.05f) : (variant.promode ? 10 : 5);
        extra = slick ? fall : 0;
    } else if (variant.promode) {
        w = HUD_WaterCap(pm, w);
        accel = slick ? 15 : 10;
        extra = slick ? fall : 0;
    } else {
        w = HUD_WaterCap(pm, HUD_StaminaCap(pm, w));
        accel = w > speed ? 4.05f : 5;
        extra = slick ? fall : 0;
    }
    HUD_ZoneAngles(pm, w, accel, extra, trueness & TRUE_FRICTION, z);
}

// Steps 1 to 5 of the movement copy for the zones.
static void HUD_ZoneFrame(hudMove_t *pm, const playerState *ps) {
    userCommand_t cmd;
    bool snapshotMoves;
    HUD_CurrentMoves(ps, &cmd, &snapshotMoves);
    HUD_MoveSetup(pm, ps, cmd, snapshotMoves);
}

static bool HUD_ZoneProbe(hudMove_t *pm) {
    HUD_MoveProbe(pm);
    // The zones describe walking and air movement, so there are none when the frame does not move
    // the player or the water is above level 1.
    return !(pm->ps.pm_flags & HUD_PMF_NO_MOVE) && !pm->ps.powerups[6] && pm->waterLevel <= 1;
}

static hudMove_t accelMove;

// The edges and the wish direction's yaw for the frame; false when no zones are drawn.
static bool HUD_AccelZoneAngles(const playerState *ps, const hudVariant_t &variant, hudZoneAngles_t *out,
                                float *wishYaw) {
    hudMove_t *pm = &accelMove;
    float minimum = HUD_Float(accelVars[CGAZ_SPEED]);
    float vv = ps->velocity[0] * ps->velocity[0] + ps->velocity[1] * ps->velocity[1];
    // Comparing squares avoids the root, and the negated form also stops on a NaN velocity.
    if (!(vv >= minimum * minimum))
        return false;
    HUD_ZoneFrame(pm, ps);
    // With no direction held, the zones are shown as if forward were pressed. This comes before
    // the probe but after the setup, which fills in the key scale.
    if (!pm->cmd.forwardMove && !pm->cmd.rightMove)
        pm->cmd.forwardMove = (int8_t)pm->keyScale;
    if (!HUD_ZoneProbe(pm))
        return false;
    int trueness = HUD_Int(accelVars[CGAZ_TRUENESS]);
    float wish[2];
    // The jump check runs just for a walking player and may change the state: a jump that starts
    // clears walking and sends the frame to the air branch.
    if (pm->walking && !HUD_MoveCheckJump(pm))
        HUD_AccelGround(pm, variant, trueness, wish, out);
    else
        HUD_AccelAir(pm, variant, trueness, wish, out);
    *wishYaw = std::atan2(wish[1], wish[0]);
    return true;
}

void HUD_DrawAccelZones(const playerState *ps, const hudVariant_t &variant) {
    if (!HUD_Int(accelVars[CGAZ_ENABLED]))
        return;
    hudZoneAngles_t z;
    float wishYaw;
    if (!HUD_AccelZoneAngles(ps, variant, &z, &wishYaw))
        return;
    // The bands are measured from the velocity, and this offset puts the current wish direction at
    // the screen centre, so the colour in the middle tells what the held keys do now. With a wish
    // 60 degrees from the velocity, a zone from 56.9 to 90 is drawn from -3.1 to 30.
    float offset = wishYaw - z.velocityYaw;
    float yh[2], none[4], partial[4], full[4], turn[4];
    HUD_ParseFloats(HUD_Text(accelVars[CGAZ_YH]), yh, 2);
    HUD_ParseFloats(HUD_Text(accelVars[CGAZ_NO_ACCEL]), none, 4);
    HUD_ParseFloats(HUD_Text(accelVars[CGAZ_PARTIAL]), partial, 4);
    HUD_ParseFloats(HUD_Text(accelVars[CGAZ_FULL]), full, 4);
    HUD_ParseFloats(HUD_Text(accelVars[CGAZ_TURN]), turn, 4);
    // The edges hold on both sides of the velocity: this zone spans it, and the others are drawn
    // as mirrored pairs.
    HUD_DrawZone(none, -z.a0, z.a0, offset, yh[0], yh[1]);
    HUD_DrawZone(partial, z.a0, z.a1, offset, yh[0], yh[1]);
    HUD_DrawZone(partial, -z.a1, -z.a0, offset, yh[0], yh[1]);
    HUD_DrawZone(full, z.a1, z.a2, offset, yh[0], yh[1]);
    HUD_DrawZone(full, -z.a2, -z.a1, offset, yh[0], yh[1]);
    HUD_DrawZone(turn, z.a2, z.a3, offset, yh[0], yh[1]);
    HUD_DrawZone(turn, -z.a3, -z.a2, offset, yh[0], yh[1]);
}

// -- snap zones ----------------------------------------------------------------------------------

#define HUD_SNAP_CVARS(X)                                                                                           \
    X(SNAP_ENABLED, "snap_enabled", "1", 0)                                                                          \
    X(SNAP_SPEED, "snap_speed", "340", CVAR_ROM)                                                                     \
    X(SNAP_TRUENESS, "snap_trueness", "0", 0)                                                                        \
    X(SNAP_STAMINA, "snap_stamina", "0", 0)                                                                          \
    X(SNAP_YH, "snap_yh", "180 12", 0)                                                                               \
    X(SNAP_DEF, "snap_def_rgba", ".9 .5 .7 .7", 0)                                                                   \
    X(SNAP_ALT, "snap_alt_rgba", ".05 .05 .05 .15", 0)                                                               \
    X(SNAP_HL_DEF, "snap_hl_def_rgba", ".5 .7 .9 .7", 0)                                                             \
    X(SNAP_HL_ALT, "snap_hl_alt_rgba", ".5 .7 .9 .15", 0)                                                            \
    X(SNAP_45_DEF, "snap_45_def_rgba", ".5 .7 .9 .7", 0)                                                             \
    X(SNAP_45_ALT, "snap_45_alt_rgba", ".05 .05 .05 .15", 0)

enum : int {
#define X(id, name, value, flags) id,
    HUD_SNAP_CVARS(X)
#undef X
        SNAP_CVAR_COUNT
};
static hudCvar_t snapVars[] = {
#define X(id, name, value, flags) {{name}, value, flags, nullptr},
    HUD_SNAP_CVARS(X)
#undef X
};
static_assert(sizeof(snapVars) / sizeof(snapVars[0]) == SNAP_CVAR_COUNT);

void HUD_RegisterSnapZones() { HUD_RegisterTable(snapVars, SNAP_CVAR_COUNT); }

// Bits of snap_enabled. They can be combined, and the layers are drawn over each other in the
// order of the loop in HUD_DrawSnapZones.
constexpr int SNAP_ALTERNATE = 1, SNAP_HIGHLIGHT = 2, SNAP_45 = 4, SNAP_BY_GAIN_COLOUR = 8, SNAP_BY_GAIN_SIZE = 16;
constexpr float SQRT2 = 1.4142135f;

// Gains are not negative, so -1 makes the first frame build the table.
static hudSnapTable_t snapTable = {-1, 0, 0, {}, {}, {}, {}, 0, 0};

// Splits a quarter turn into the ranges where a gain g, rounded to whole units on each axis, stays
// the same. Angles are in 65536ths of a turn; zone i covers t[i] + 1 to t[i + 1] and has gain
// length m[i + 1]. A gain of 1.76 gives c 2 and the boundaries 3004, 5741, 10642, 13379 and 19388.
void HUD_BuildSnapTable(hudSnapTable_t *table, float g) {
    if (!(g > 0))
        g = 0;
    g = std::min(g, HUD_SNAP_MAX_GAIN);
    *table = {};
    table->g = g;
    // c is the rounded gain straight along an axis and n the one on each axis at 45 degrees. The
    // cap of 14 keeps the 2 * c + 1 entries well inside the arrays.
    int c = (uint8_t)(int)(g + 0.5f), n = (uint8_t)(int)(g / SQRT2 + 0.5f);
    table->c = c;
    table->n = n;
    if (!c)
        return;
    uint16_t *t = table->t;
    // Where the rounded sideways gain rises (below 45 degrees), then where the forward gain drops.
    for (int j = 0; j < n; j++)
        t[c + j] = (uint16_t)(0x3fff - (int)(std::acos((j + 0.5f) / g) * RAD_TO_SHORT));
    // Filled from the back, so this run rises like the one before it and the two can be merged.
    // Both wait in the upper half of t, while the merge writes to the lower half.
    for (int j = n; j < c; j++)
        t[2 * c - 1 - (j - n)] = (uint16_t)(int)(std::acos((j + 0.5f) / g) * RAD_TO_SHORT);
    int x = c, y = 0, takenA = 0, takenB = 0;
    // Above any length that can occur, since neither axis exceeds c.
    table->mMin = (float)(2 * c);
    table->mMax = 0;
    auto record = [table](int at, int gx, int gy) {
        table->x[at] = (uint8_t)gx;
        table->y[at] = (uint8_t)gy;
        table->m[at] = std::sqrt((float)(gx * gx + gy * gy));
        table->mMin = std::min(table->mMin, table->m[at]);
        table->mMax = std::max(table->mMax, table->m[at]);
    };
    // Walks from the axis towards 45 degrees, storing each rounded pair and its mirror image. For
    // gain 1.76 the pairs are (2, 0) and (2, 1), then (1, 1) in the middle.
    for (int o = 0; o < c; o++) {
        record(o, x, y);
        record(2 * c - o, y, x);
        bool haveA = takenA < n, haveB = takenB < c - n;
        uint16_t headA = haveA ? t[c + takenA] : 0, headB = haveB ? t[c + n + takenB] : 0;
        if (haveA && (!haveB || headA < headB)) {
            t[o] = headA;
            y = ++takenA;
        } else {
            t[o] = headB;
            x = c - ++takenB;
        }
    }
    table->x[c] = table->y[c] = (uint8_t)n;
    table->m[c] = (float)n * SQRT2;
    table->mMin = std::min(table->mMin, table->m[c]);
    table->mMax = std::max(table->mMax, table->m[c]);
    // The second half mirrors the first around 45 degrees. This overwrites the two runs, so it
    // must wait until the merge has used them up.
    for (int m = 0; m < c; m++)
        t[c + m] = (uint16_t)(0x3fff - t[c - 1 - m]);
    // The last zone crosses the axis and ends at the first boundary of the next quarter: 3004 +
    // 16384 = 19388.
    t[2 * c] = (uint16_t)(t[0] + 0x4000);
}

static float HUD_SnapScaled(float w, float snapSpeed) { return snapSpeed != 340 ? w / 340 * snapSpeed : w; }

static float HUD_SnapGround(hudMove_t *pm, const hudVariant_t &variant, int trueness, float snapSpeed) {
    HUD_MoveFriction(pm);
    float scale = HUD_KeyScale(pm, variant, trueness & TRUE_UPMOVE);
    float wish[2];
    float w = HUD_MoveWish(pm, wish) * scale;
    float speed = (float)pm->ps.speed;
    if (pm->ps.pm_flags & HUD_PMF_DUCKED)
        w = std::min(w, speed * 0.45f);
    float accel;
    if (!HUD_Int(snapVars[SNAP_STAMINA]) || variant.tdgj || variant.promode) {
        w = HUD_WaterCap(pm, w);
        accel = variant.tdgj || variant.promode ? 5 : (w > speed ? 4.05f : 5);
    } else {
        w = HUD_WaterCap(pm, HUD_StaminaCap(pm, w));
        accel = w > speed ? 4.05f : 5;
    }
    float scaled = HUD_SnapScaled(w, snapSpeed);
    // Without the friction bit, the ground uses the plain air gain: a wish of 220 gives 1.76. With
    // it and acceleration 5, the gain is 8.8.
    if (!(trueness & TRUE_FRICTION))
        return scaled * HUD_FRAME_TIME;
    // When both variants are set, the second test wins and the value is 15.
    if (HUD_SlickOrKnocked(pm)) {
        if (variant.tdgj)
            accel = 4.05f;
        if (variant.promode)
            accel = 15;
    } else if (variant.promode) {
        accel = 10;
    }
    return accel * scaled * HUD_FRAME_TIME;
}

static float HUD_SnapAir(hudMove_t *pm, const hudVariant_t &variant, int trueness, float snapSpeed) {
    float scale = HUD_KeyScale(pm, variant, trueness & TRUE_UPMOVE);
    float wish[2];
    float w = HUD_MoveWish(pm, wish) * scale;
    float scaled = HUD_SnapScaled(w, snapSpeed);
    if (!variant.promode)
        return scaled * HUD_FRAME_TIME;
    if (trueness & TRUE_AIRCONTROL) {
        if (pm->cmd.forwardMove || !pm->cmd.rightMove)
            return scaled * HUD_FRAME_TIME;
        // A wish over 30 is held at 30, whose gain of 16.8 is over the table's limit, so 14 is
        // returned directly. The factor 0.0882353 is 30 / 340, the same cap scaled to another snap
        // speed.
        if (w > 30)
            return snapSpeed == 340 ? 14 : 0.0882353f * snapSpeed * 70 * HUD_FRAME_TIME;
        return scaled * 70 * HUD_FRAME_TIME;
    }
    // A level view strafes diagonally with one key: both moves take its value.
    float roll = pm->ps.viewangles[2];
    // The mask accepts a roll of 0 or a half turn. The gain is already computed here, so changing
    // the moves just turns the reference direction in HUD_DrawSnapZones.
    if (std::isfinite(roll) && (HUD_ToInt(roll * 65536 / 360) & 0x7fff) == 0) {
        if (pm->cmd.forwardMove)
            pm->cmd.rightMove = pm->cmd.forwardMove;
        else
            pm->cmd.forwardMove = pm->cmd.rightMove;
    }
    return scaled * HUD_FRAME_TIME;
}

// Kept outside HUD_SnapGain because the drawing reads the view angles and the final moves from it
// afterwards.
static hudMove_t snapMove;

// The gain for the frame, with the table rebuilt when it changed; false when no zones are drawn.
static bool HUD_SnapGain(const playerState *ps, const hudVariant_t &variant, float *gain) {
    hudMove_t *pm = &snapMove;
    HUD_ZoneFrame(pm, ps);
    // With no direction held, the zones are shown for a forward and right diagonal.
    if (!pm->cmd.forwardMove && !pm->cmd.rightMove)
        pm->cmd.forwardMove = pm->cmd.rightMove = (int8_t)pm->keyScale;
    if (!HUD_ZoneProbe(pm))
        return false;
    int trueness = HUD_Int(snapVars[SNAP_TRUENESS]);
    float snapSpeed = HUD_Float(snapVars[SNAP_SPEED]);
    float g;
    if (pm->walking && !HUD_MoveCheckJump(pm))
        g = HUD_SnapGround(pm, variant, trueness, snapSpeed);
    else
        g = HUD_SnapAir(pm, variant, trueness, snapSpeed);
    g = std::min(g, HUD_SNAP_MAX_GAIN);
    // Also turns NaN into 0. A NaN would differ from the stored gain in each frame and rebuild the
    // table every time.
    if (!(g > 0))
        g = 0;
    if (g != snapTable.g)
        HUD_BuildSnapTable(&snapTable, g);
    *gain = g;
    return true;
}

static void HUD_DrawSnapZone(int start, int end, int w, const float *const colours[2], int index, bool highlight,
                             const float *const highlights[2], float y, float height) {
    const float *colour = colours[index & 1];
    // Unsigned 16 bit differences make the test work across the end of the circle: from 65000 to
    // 65700 with w 100, the offsets are 700 and 636, so w is inside.
    if (highlight && (uint16_t)(end - start) >= (uint16_t)(w - start))
        colour = highlights[index & 1];
    HUD_DrawZone(colour, (float)start * SHORT_TO_RAD, (float)end * SHORT_TO_RAD, (float)w * SHORT_TO_RAD, y, height);
}

void HUD_DrawSnapZones(const playerState *ps, const hudVariant_t &variant) {
    int enabled = HUD_Int(snapVars[SNAP_ENABLED]);
    if (!enabled)
        return;
    float g;
    if (!HUD_SnapGain(ps, variant, &g))
        return;
    const hudSnapTable_t &tb = snapTable;
    const hudMove_t *pm = &snapMove;
    float yaw = pm->ps.viewangles[1];
    // The yaw of the held direction, in 65536ths of a turn. A positive right move turns clockwise,
    // hence the minus: equal forward and right moves give -8192 from the view yaw.
    float reference = std::atan2(-(float)pm->cmd.rightMove, (float)pm->cmd.forwardMove) * RAD_TO_SHORT +
                      yaw * 65536 / 360;
    // A gain that rounds to 0 leaves the table empty, and there is nothing to draw.
    if (!std::isfinite(reference) || !tb.c)
        return;
    // The remainder is within one turn either way, and the 16 bit cast wraps negative values:
    // -8192 becomes 57344.
    int w = (uint16_t)(int64_t)std::lround(std::fmod(reference, 65536.0f));
    float yh[2], def[4], alt[4], hlDef[4], hlAlt[4], def45[4], alt45[4];
    HUD_ParseFloats(HUD_Text(snapVars[SNAP_YH]), yh, 2);
    HUD_ParseFloats(HUD_Text(snapVars[SNAP_DEF]), def, 4);
    HUD_ParseFloats(HUD_Text(snapVars[SNAP_ALT]), alt, 4);
    HUD_ParseFloats(HUD_Text(snapVars[SNAP_HL_DEF]), hlDef, 4);
    HUD_ParseFloats(HUD_Text(snapVars[SNAP_HL_ALT]), hlAlt, 4);
    HUD_ParseFloats(HUD_Text(snapVars[SNAP_45_DEF]), def45, 4);
    HUD_ParseFloats(HUD_Text(snapVars[SNAP_45_ALT]), alt45, 4);
    const float *const plain[2] = {def, alt}, *const lit[2] = {hlDef, hlAlt}, *const lit1[2] = {hlDef, hlDef};
    const float *const grid45[2] = {def45, alt45};
    bool highlight = enabled & SNAP_HIGHLIGHT;
    float range = tb.mMax - tb.mMin;
    for (int i = 0; i < 2 * tb.c; i++) {
        // Where the zone's gain lies between the weakest, 0, and the strongest, 1. If all are
        // equal, each counts as strongest and the division by zero is avoided.
        float share = range > 0 ? (tb.m[i + 1] - tb.mMin) / range : 1;
        for (int k = 0; k < 4; k++) {
            // Each quarter repeats the table 0x4000 further on. Starting one unit after the
            // previous boundary keeps neighbouring zones from overlapping.
            int start = tb.t[i] + 1 + k * 0x4000, end = tb.t[i + 1] + k * 0x4000;
            if (enabled & SNAP_BY_GAIN_COLOUR) {
                // Strong zones turn red and weak ones blue; the opacity comes from the default
                // colour.
                float colour[4] = {share, 0, 1 - share, def[3]};
                const float *const one[2] = {colour, colour};
                HUD_DrawSnapZone(start, end, w, one, 0, highlight, lit1, yh[0], yh[1]);
            }
            // The extra 0x2000 is an eighth of a turn, so this layer shows the zones for a
            // direction 45 degrees from the held one.
            if (enabled & SNAP_45)
                HUD_DrawZone(grid45[i & 1], (float)start * SHORT_TO_RAD, (float)end * SHORT_TO_RAD,
                             (float)(w + 0x2000) * SHORT_TO_RAD, yh[0], yh[1]);
            if (enabled & SNAP_ALTERNATE)
                HUD_DrawSnapZone(start, end, w, plain, i, highlight, lit, yh[0], yh[1]);
            if (enabled & SNAP_BY_GAIN_SIZE) {
                // The weakest zone keeps a fifth of the height so that it stays visible, and the
                // bars share a bottom edge. With y 180 and height 12 it starts at 189.6 and is 2.4
                // tall.
                float f = share * 0.8f + 0.2f;
                const float *const one[2] = {def, def};
                HUD_DrawSnapZone(start, end, w, one, 0, highlight, lit1, yh[0] + (1 - f) * yh[1], f * yh[1]);
            }
        }
    }
}
