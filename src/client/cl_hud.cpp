// The jump HUD drawn over the game view: speedometers, maximum speeds, stamina, view angle, pressed keys,
// name, map, run timer, crosshair, surface and overbounce marks; it reads the client game's own data at
// the fixed addresses of the module it was made for, and runs the zone strips.
#include "client/cl_cgame.h"
#include "client/cl_demo.h"
#include "client/cl_hud.h"
#include "client/cl_public.h"
#include "client/cl_renderer.h"
#include "client/cl_screen.h"
#include "client/cl_state.h"

#include "common/com_math.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// -- console variables ------------------------------------------------------------------------

void HUD_RegisterTable(hudCvar_t *table, int count) {
    // Each row's ref supplies the name, and Cvar_Get returns the entry that the help text is
    // attached to. A row with null help registers without one. The archive flags are shared by all
    // rows; extraFlags adds to them per row.
    for (int i = 0; i < count; i++) {
        cvarEntry_t *v = Cvar_Get(table[i].ref.name, table[i].value,
                                  CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED | table[i].extraFlags);
        if (v && table[i].help)
            Cvar_SetHelp(v, table[i].help);
    }
}
int HUD_Int(hudCvar_t &v) { return Cvar_RefInt(&v.ref); }
float HUD_Float(hudCvar_t &v) {
    // A reference that resolves to no entry reads as 0, so a readout asking for a missing variable
    // sees the same value as one set to zero.
    cvarEntry_t *e = Cvar_Ref(&v.ref);
    return e ? e->value : 0;
}
const char *HUD_Text(hudCvar_t &v) {
    // The result is never null: a missing entry or string gives empty text, so callers can pass it
    // straight to HUD_ParseFloats.
    cvarEntry_t *e = Cvar_Ref(&v.ref);
    return e && e->string ? e->string : "";
}

// Converts by dropping the fraction, with the ends pinned, because casting NaN or an out-of-range
// float to int is undefined in C++. Text positions and speeds go through here since they come from
// user text or module memory.
int HUD_ToInt(float f) {
    if (std::isnan(f))
        return 0;
    // 2147483520 is the largest float below 2^31, floats being 128 apart there, so this value and
    // anything above it becomes INT_MAX.
    if (f >= 2147483520.0f)
        return INT_MAX;
    if (f <= -2147483648.0f)
        return INT_MIN;
    return (int)f;
}

// One row per variable: id, console name, default, help. The list is expanded twice, into the HV_
// ids and into jumpVars, so a new variable needs only a new row here. Values ending in xys hold x,
// y and text size for HUD_Place; the rgba ones hold four floats for HUD_Colour.
#define HUD_JUMP_CVARS(X)                                                                                           \
    X(ENABLED, "jumphud_enabled", "0", nullptr)                                                                      \
    X(PROJECTION, "jumphud_projection", "2",                                                                         \
      "0 - Rectlinear projection (breaks with jumphud_fov >= 180); 1 - Cylindrical projection (breaks with "         \
      "jumphud_fov > 360); 2 - Panini projection (breaks with jumphud_fov >= 360)")                                 \
    X(FOV, "jumphud_fov", "100", nullptr)                                                                            \
    X(SPEEDO, "jumphud_speedo", "0", nullptr)                                                                        \
    X(SPEEDO_RGBA, "jumphud_speedo_rgba", "1.0 1.0 1.0 1.0", "generic rgba input")                                  \
    X(SPEEDO_XYS, "jumphud_speedo_xys", "320 210 6", "x Position, y Position, Size")                                \
    X(SPEEDO_SHOWACCEL, "jumphud_speedo_showAccel", "0",                                                             \
      "Will change color of the speedo while accelerating/decelerating based on jumphud_speedo_rgbaAccel and "       \
      "rgbaDecel cvars")                                                                                             \
    X(SPEEDO_ACCEL, "jumphud_speedo_rgbaAccel", "0 1 0 1", nullptr)                                                  \
    X(SPEEDO_DECEL, "jumphud_speedo_rgbaDecel", "1 0 0 1", nullptr)                                                  \
    X(MAXSPEEDO, "jumphud_maxspeedo", "0", nullptr)                                                                  \
    X(MAXSPEEDO_XYS, "jumphud_maxspeedo_xys", "320 230 6", nullptr)                                                  \
    X(MAXSPEEDO_SEL, "jumphud_maxspeedo_rgba_sel", "0.0 1.0 0.0 1.0", nullptr)                                       \
    X(MAXSPEEDO_RGBA, "jumphud_maxspeedo_rgba", "1.0 1.0 1.0 1.0", nullptr)                                          \
    X(MAXSPEEDO_HL, "jumphud_maxspeedo_hl", "0", nullptr)                                                            \
    X(STAMINA, "jumphud_stamina", "0", nullptr)                                                                      \
    X(STAMINA_XYS, "jumphud_stamina_xys", "320 200 6", nullptr)                                                      \
    X(CROSSHAIR, "jumphud_crosshair", "0", nullptr)                                                                  \
    X(CROSSHAIR_XYS, "jumphud_crosshair_xys", "0 0 16", nullptr)                                                     \
    X(CROSSHAIR_RGBA, "jumphud_crosshair_rgba", "1 1 1 1", nullptr)                                                  \
    X(DRAWKEYS, "jumphud_drawkeys", "0", nullptr)                                                                    \
    X(DRAWKEYS_RGBA, "jumphud_drawkeys_rgba", "1 1 1 1", nullptr)                                                    \
    X(DRAWKEYS_XYS, "jumphud_drawkeys_xys", "316 236 8", nullptr)                                                    \
    X(DRAWANGLE, "jumphud_drawangle", "0", nullptr)                                                                  \
    X(DRAWANGLE_XYS, "jumphud_drawangle_xys", "320 200 8", nullptr)                                                  \
    X(NAME, "jumphud_userinfo_name", "0", nullptr)                                                                   \
    X(NAME_XYS, "jumphud_userinfo_name_xys", "0 235 8", nullptr)                                                     \
    X(MAP, "jumphud_userinfo_map", "0", nullptr)                                                                     \
    X(MAP_XYS, "jumphud_userinfo_map_xys", "0 245 8", nullptr)                                                       \
    X(TIMER, "jumphud_drawtimer", "0", nullptr)                                                                      \
    X(TIMER_XYS, "jumphud_drawtimer_xys", "320 10 8", nullptr)                                                       \
    X(TIMER_RGBA, "jumphud_drawtimer_rgba", "1 1 1 1", nullptr)                                                      \
    X(SPEEDO_Z, "jumphud_speedo_z", "0", nullptr)                                                                    \
    X(SPEEDO_Z_XYS, "jumphud_speedo_z_xys", "320 230 6", nullptr)                                                    \
    X(SPEEDO_Z_RGBA, "jumphud_speedo_z_rgba", "1.0 1.0 1.0 1.0", nullptr)                                            \
    X(SURFPARM, "jumphud_drawsurfparm", "0", nullptr)                                                                \
    X(SURFPARM_XYS, "jumphud_drawsurfparm_xys", "320 230 8", nullptr)                                                \
    X(SURFPARM_RGBA, "jumphud_drawsurfparm_rgba", "1 1 1 1", nullptr)                                                \
    X(DRAWOB, "jumphud_drawOB", "0", nullptr)                                                                        \
    X(DRAWOB_XY, "jumphud_drawOB_xy", "320 180", nullptr)

// Ids follow the row order of HUD_JUMP_CVARS, which makes each one the index of its variable in
// jumpVars.
enum : int {
#define X(id, name, value, help) HV_##id,
    HUD_JUMP_CVARS(X)
#undef X
        HV_COUNT
};
static hudCvar_t jumpVars[] = {
#define X(id, name, value, help) {{name}, value, 0, help},
    HUD_JUMP_CVARS(X)
#undef X
};
// The HV_ ids index this table directly, so it must hold exactly one row per id.
static_assert(sizeof(jumpVars) / sizeof(jumpVars[0]) == HV_COUNT);

static cvarRef_t cl_drawFontShadow = {"cl_drawFontShadow"};

// The range "0" to "4" given to jumphud_maxspeedo_hl in HUD_RegisterJumpHud is written out
// separately and has to change together with this count.
constexpr int MAX_SPEED_SLOTS = 5;
// Serves both as the number of shader letters loaded, from a to j, and as the divisor that wraps
// the crosshair number when drawing.
constexpr int CROSSHAIR_COUNT = 10;

// The HUD's values that last from frame to frame.
struct jumpHud_t {
    float previousSpeed;              // for the acceleration colouring
    int maxSpeeds[MAX_SPEED_SLOTS];   // the board of maximum speeds
    int crosshairs[CROSSHAIR_COUNT];  // shader handles of crosshairs a to j
};
static jumpHud_t hud;

// Clears only what was measured. The crosshair handles stay, since they are filled by
// HUD_RegisterJumpHud and not by drawing.
void HUD_ResetJumpHud() {
    hud.previousSpeed = 0;
    memset(hud.maxSpeeds, 0, sizeof(hud.maxSpeeds));
}

// Has to run before the first drawn frame: until then the crosshair handles are 0 and the
// variables are not registered. The range can only be set once the table has created its variable,
// hence the order.
void HUD_RegisterJumpHud() {
    for (int i = 0; i < CROSSHAIR_COUNT; i++) {
        char name[32];
        Com_sprintf(name, sizeof(name), "gfx/2d/crosshair%c", 'a' + i);
        // A renderer table without this function leaves the handle at 0.
        hud.crosshairs[i] = re.shaderHandle ? re.shaderHandle(name) : 0;
    }
    HUD_RegisterTable(jumpVars, HV_COUNT);
    // The selected slot indexes the board.
    if (cvarEntry_t *v = Cvar_Find("jumphud_maxspeedo_hl"))
        Cvar_SetRange(v, "0", "4", CVAR_CHECK_INTEGER);
    HUD_RegisterAccelZones();
    HUD_RegisterSnapZones();
}

// -- small helpers ------------------------------------------------------------------------------

void HUD_ParseFloats(const char *text, float *out, int count) {
    // Reads count numbers separated by white space and always fills the whole output. "320 210"
    // read for three values gives 320, 210, 0, and "320 x 6" gives 320, 0, 0. Null text counts as
    // empty.
    const char *p = text ? text : "";
    for (int i = 0; i < count; i++) {
        char *end;
        float f = strtof(p, &end);
        // strtof leaves end at p when it finds no number. It also accepts "inf" and "nan" and
        // returns infinity on overflow, so the finite test keeps those out of positions and
        // colours.
        if (end == p || !std::isfinite(f)) {
            // A word that is not a number reads 0, and so does everything after it.
            for (; i < count; i++)
                out[i] = 0;
            return;
        }
        out[i] = f;
        p = end;
    }
}

void HUD_FillRect(const float *rgba, float x, float y, float width, float height) {
    if (width == 0 || height == 0)
        return;
    // The width's scale is used on both axes, so a square stays square on any screen shape. With a
    // SCREEN_WIDTH of 640 and a 1920 pixel wide screen the factor is 3, and a 10 by 10 box covers
    // 30 by 30 pixels.
    float scale = (float)clRendererConfig.videoWidth / SCREEN_WIDTH;
    re.drawColour(rgba);
    re.drawStretched(x * scale, y * scale, width * scale, height * scale, 0, 0, 1, 1, clr.whiteShader);
    // Drops the tint again so that it does not carry over into whatever is drawn next.
    re.drawColour(nullptr);
}

void HUD_TimerText(int msec, char *out, int size) {
    // Negative times show as zero. 65432 ms has 1 whole minute, 65 % 60 = 5 seconds and 432 ms
    // left, giving "1:05.432". Minutes have no upper limit, so long runs make the text longer
    // instead of wrapping into hours.
    msec = std::max(msec, 0);
    int seconds = msec / 1000 % 60;
    Com_sprintf(out, size, "%i:%i%i.%03i", msec / 60000, seconds / 10, seconds % 10, msec % 1000);
}

static bool HUD_Shadow() { return Cvar_RefInt(&cl_drawFontShadow) != 0; }

// Positions are cut to whole units here, after callers have done their layout in floats.
static void HUD_DrawString(float x, float y, const char *text, const float *rgba, bool force, float size, bool shadow) {
    SCR_DrawText(HUD_ToInt(x), HUD_ToInt(y), text, rgba, force, false, size, shadow);
}

static void HUD_Centred(const float xys[3], const char *text, const float *rgba, bool force) {
    // Takes every character to be one text size wide. "300" at size 6 is 18 units, so with x at
    // 320 it starts at 311.
    float length = (float)strlen(text);
    HUD_DrawString(xys[0] - length * xys[2] / 2, xys[1], text, rgba, force, xys[2], HUD_Shadow());
}

static void HUD_Colour(int id, float out[4]) { HUD_ParseFloats(HUD_Text(jumpVars[id]), out, 4); }
static void HUD_Place(int id, float out[3]) { HUD_ParseFloats(HUD_Text(jumpVars[id]), out, 3); }

static const float WHITE[4] = {1, 1, 1, 1};

// -- module data ------------------------------------------------------------------------------------

void HUD_PeekModule(hudModuleView_t *out) {
    // Gathers views of the module's data for one frame; the two vectors are three floats each,
    // hence 12 bytes. The pointers can be null, so users have to test them first.
    out->ps = CL_CGamePlayerStatePeek();
    out->time = (const int32_t *)CL_CGameDataPeek(HUD_MODULE_TIME_ADDRESS, 4);
    out->viewOrigin = (const float *)CL_CGameDataPeek(HUD_MODULE_VIEW_ORIGIN_ADDRESS, 12);
    out->viewForward = (const float *)CL_CGameDataPeek(HUD_MODULE_VIEW_FORWARD_ADDRESS, 12);
}

// Client records lie one after another at a fixed stride, and field is the address of that field
// in client 0's record. The caller must have checked clientNum, as a negative one would turn into
// a huge unsigned offset.
static uint32_t HUD_ClientAddress(int clientNum, uint32_t field) {
    return field + (uint32_t)clientNum * HUD_CLIENT_RECORD_BYTES;
}

// Returns null for a client number out of range as well as when the peek yields nothing, so one
// null test at the caller covers both.
const int32_t *HUD_PeekClientInt(int clientNum, uint32_t field) {
    if (clientNum < 0 || clientNum >= MAX_CLIENTS)
        return nullptr;
    return (const int32_t *)CL_CGameDataPeek(HUD_ClientAddress(clientNum, field), 4);
}

bool HUD_PeekClientName(int clientNum, char *out, int size) {
    // On false, out is left untouched and must not be read. On true it holds a terminated string,
    // possibly an empty one.
    if (clientNum < 0 || clientNum >= MAX_CLIENTS || size < 1)
        return false;
    const char *name = (const char *)CL_CGameDataPeek(HUD_ClientAddress(clientNum, HUD_CLIENT_NAME_ADDRESS),
                                                      HUD_CLIENT_NAME_CHARS);
    if (!name)
        return false;
    // The stored name may fill its whole field without a terminator, so the scan stops at the
    // field's length, at the room in out less one, or at a zero byte, whichever comes first.
    int n = 0;
    while (n < HUD_CLIENT_NAME_CHARS && n < size - 1 && name[n])
        n++;
    memcpy(out, name, (size_t)n);
    out[n] = 0;
    return true;
}

static bool HUD_StateUsable(const playerState *ps) {
    // Origin, velocity and angles are what the readouts calculate with. One NaN or infinity there
    // would spread through every speed, angle and trace derived from it.
    for (int i = 0; i < 3; i++)
        if (!std::isfinite(ps->origin[i]) || !std::isfinite(ps->velocity[i]) || !std::isfinite(ps->viewangles[i]))
            return false;
    return true;
}

// The state the readouts show: the snapshot's while a demo plays or the view follows someone else.
static const playerState *HUD_ShownState(const playerState *module) {
    // The follow flag is read from the module's state, even though the snapshot's state is then
    // the one returned.
    return clientDemo.demoPlaying || (module->pm_flags & HUD_PMF_FOLLOW) ? &cl.snap.ps : module;
}

static float HUD_Speed(const playerState *ps, bool withVertical) {
    // Horizontal speed by default, so falling does not raise the number. Velocity (300, 400, 200)
    // gives 500, or about 539 with the vertical part.
    const float *v = ps->velocity;
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + (withVertical ? v[2] * v[2] : 0));
}

// -- overbounces --------------------------------------------------------------------------------------

bool HUD_OverbounceCheck(int gravity, float v, float z0, float zt, int step) {
    // Asks whether a fall from z0 at vertical speed v has a frame that ends just above the floor
    // at zt. Frame i, counted from 0, moves (u - i * step) * T, T being the frame time, so after n
    // frames the height is k*n*n + b*n + z0. Setting that equal to zt gives the quadratic solved
    // below.
    float k = -HUD_FRAME_TIME * (float)step * 0.5f;
    // With a step of 0 the path is a straight line, and the division by 2k further down would be
    // by zero.
    if (k == 0)
        return false;
    float u = v - (float)gravity * HUD_FRAME_TIME * 0.5f;
    float b = ((float)step * 0.5f + u) * HUD_FRAME_TIME;
    float d = b * b - (z0 - zt) * 4 * k;
    // A negative d means the path never reaches zt, such as a jump too low for a ledge. Written as
    // a negated test so that NaN is turned away too.
    if (!(d >= 0))
        return false;
    // k is negative for a positive step, so subtracting the root picks the later crossing, the one
    // on the way down. Rounding down gives the last whole frame before the floor is reached.
    double n = std::floor((-(double)b - std::sqrt((double)d)) / (2.0 * k));
    // Zero means the floor is met within the first frame, so there is no earlier frame end to
    // examine.
    if (n == 0 || !std::isfinite(n))
        return false;
    // Height after those n frames; the check passes when it lies less than a quarter unit above
    // the floor. Taking a frame time of 0.008, gravity 800, step 6 and v 0, a drop of 62.6 has n =
    // 51 and falls 62.5056, leaving 0.09, a hit. A drop of 64 also has n = 51 but leaves 1.49, a
    // miss.
    float zn = (u - (float)(n - 1) * (float)step * 0.5f) * ((float)n * HUD_FRAME_TIME) + z0;
    return zt < zn && zn < zt + 0.25f;
}

// A hit on a floor that keeps its speed on landing.
static bool HUD_FloorHit(const traceResult_t &tr) {
    // A fraction of 1 means the trace ran its full length without touching anything, so the plane
    // and surface flags are looked at only below that.
    return tr.fraction != 1.0f && tr.hitPlane.type == 2 && !(tr.surfaceFlags & HUD_SURF_NO_OVERBOUNCE);
}

static void HUD_ViewTrace(const float *origin, const float *forward, traceResult_t *tr) {
    float3_t end;
    // The ray ends 131072 units along forward, the same reach as the downward trace in
    // HUD_OverbounceMarks.
    Vec3_MulAdd(origin, 131072, forward, end);
    hudCollision.trace(tr, origin, end, nullptr, nullptr, 1);
}

static void HUD_Mark(hudOverbounceMarks_t *out, char letter, int x) {
    // Marks beyond the sixth are dropped, which keeps the writes within the list.
    // HUD_OverbounceMarks sets at most three in one call.
    if (out->count < 6) {
        out->letters[out->count] = letter;
        out->x[out->count++] = x;
    }
}

void HUD_OverbounceMarks(const playerState *ps, const traceResult_t *viewTrace, int mode, int x,
                         hudOverbounceMarks_t *out) {
    // Fills the list with letters and their x positions. B concerns the floor straight below and
    // is tried only in the air; the other letters concern the floor looked at, so they need
    // viewTrace. B and A share x + 10 without clashing, because A is set only on the ground.
    out->count = 0;
    float z = ps->origin[2] - 24, vz = ps->velocity[2];
    int g = ps->gravity;
    // Speed lost per frame, rounded to a whole number: gravity 800 at a frame time of 0.008 is
    // 6.4, so 6. HUD_OverbounceCheck takes both this and the exact gravity, because its starting
    // speed uses the unrounded half step.
    int step = HUD_ToInt(std::round((float)g * HUD_FRAME_TIME));
    bool onGround = ps->groundEntityNum != HUD_NO_GROUND;
    if (!onGround) {
        float3_t start = {ps->origin[0], ps->origin[1], z}, end = {ps->origin[0], ps->origin[1], z - 131072};
        traceResult_t tr;
        hudCollision.trace(&tr, start, end, nullptr, nullptr, 1);
        if (HUD_FloorHit(tr) && HUD_OverbounceCheck(g, vz, z, tr.endPoint[2], step))
            HUD_Mark(out, 'B', x + 10);
    }
    if (!viewTrace || !HUD_FloorHit(*viewTrace))
        return;
    float h = viewTrace->endPoint[2];
    // stats[0] is the value HUD_DrawStamina prints. From 1500 up it suppresses the A mark, unless
    // the mode is exactly 2.
    bool tired = ps->stats[0] > 1499, two = mode == 2;
    // The same fall is tested with three starting speeds: the present one for F, 270 more for J
    // and 202 more for A.
    bool f = HUD_OverbounceCheck(g, vz, z, h, step);
    bool j = HUD_OverbounceCheck(g, vz + 270, z, h, step);
    bool a = HUD_OverbounceCheck(g, vz + 202, z, h, step);
    if (f)
        HUD_Mark(out, 'F', x - 10);
    // On the ground the first match among J, A and F ends the search, except that J may bring A
    // along. In the air only F can end it. The raised start below is therefore tried only when
    // none of these has settled the matter.
    if (onGround) {
        if (j) {
            HUD_Mark(out, 'J', x);
            if (!(tired && !two) && a)
                HUD_Mark(out, 'A', x + 10);
            return;
        }
        if (tired && !two)
            return;
        if (a) {
            HUD_Mark(out, 'A', x + 10);
            return;
        }
        if (f)
            return;
    } else if (f) {
        return;
    }
    // A jump started a quarter unit higher (the ground trace's reach) and the sticky one.
    if (two && z != h && HUD_OverbounceCheck(g, vz, z + 0.25f, h, step)) {
        HUD_Mark(out, 'J', x);
        HUD_Mark(out, 'S', x - 20);
    }
}

// -- the frame ------------------------------------------------------------------------------------------

static void HUD_DrawSpeedo(const playerState *ps) {
    // The mode is a set of bits: 2 centres a bare number, 4 adds vertical speed. With bit 2 clear
    // the number gets a " u" suffix and is right-aligned instead.
    int mode = HUD_Int(jumpVars[HV_SPEEDO]);
    if (!mode)
        return;
    float xys[3], colour[4];
    HUD_Place(HV_SPEEDO_XYS, xys);
    HUD_Colour(HV_SPEEDO_RGBA, colour);
    float speed = HUD_Speed(ps, mode & 4);
    // An unchanged speed keeps the base colour. The previous speed is stored only while this
    // option is on, so the first frame after switching it on compares with an older value.
    if (HUD_Int(jumpVars[HV_SPEEDO_SHOWACCEL])) {
        if (speed > hud.previousSpeed)
            HUD_Colour(HV_SPEEDO_ACCEL, colour);
        else if (speed < hud.previousSpeed)
            HUD_Colour(HV_SPEEDO_DECEL, colour);
        hud.previousSpeed = speed;
    }
    char text[32];
    if (mode & 2) {
        Com_sprintf(text, sizeof(text), "%d", HUD_ToInt(speed));
        HUD_Centred(xys, text, colour, true);
    } else {
        Com_sprintf(text, sizeof(text), "%d u", HUD_ToInt(speed));
        // Moving left by the full text width makes the text end at x, so the unit stays put as
        // digits are added. "300 u" at size 6 starts 30 units left of x.
        HUD_DrawString(xys[0] - (float)strlen(text) * xys[2], xys[1], text, colour, true, xys[2], HUD_Shadow());
    }
}

static void HUD_DrawVerticalSpeed(const playerState *ps) {
    if (!HUD_Int(jumpVars[HV_SPEEDO_Z]))
        return;
    float xys[3], colour[4];
    HUD_Place(HV_SPEEDO_Z_XYS, xys);
    HUD_Colour(HV_SPEEDO_Z_RGBA, colour);
    char text[32];
    // The sign is kept, so falling shows as a negative number.
    Com_sprintf(text, sizeof(text), "%d", HUD_ToInt(ps->velocity[2]));
    HUD_Centred(xys, text, colour, true);
}

static void HUD_DrawMaxSpeeds(const playerState *ps) {
    if (!HUD_Int(jumpVars[HV_MAXSPEEDO])) {
        // Switching the readout off is also what clears the board; all five slots start again from
        // 0.
        memset(hud.maxSpeeds, 0, sizeof(hud.maxSpeeds));
        return;
    }
    // Clamped here as well as by the variable's range, since the value indexes the array directly.
    int selected = std::clamp(HUD_Int(jumpVars[HV_MAXSPEEDO_HL]), 0, MAX_SPEED_SLOTS - 1);
    // Bit 4 of jumphud_speedo decides whether vertical speed counts here too, even if that
    // readout's own display differs, so both measure the same speed.
    int speed = HUD_ToInt(HUD_Speed(ps, HUD_Int(jumpVars[HV_SPEEDO]) & 4));
    // Only the selected slot can grow; the others hold their maximum until the board is cleared.
    // Changing the selection thus keeps several attempts side by side.
    hud.maxSpeeds[selected] = std::max(hud.maxSpeeds[selected], speed);
    float xys[3], plain[4], marked[4];
    HUD_Place(HV_MAXSPEEDO_XYS, xys);
    HUD_Colour(HV_MAXSPEEDO_RGBA, plain);
    HUD_Colour(HV_MAXSPEEDO_SEL, marked);
    for (int i = 0; i < MAX_SPEED_SLOTS; i++) {
        char text[32];
        Com_sprintf(text, sizeof(text), i == selected ? ">%d" : "%d", hud.maxSpeeds[i]);
        HUD_DrawString(xys[0], xys[1] + (float)i * xys[2], text, i == selected ? marked : plain, true, xys[2],
                 HUD_Shadow());
    }
}

static void HUD_DrawSurfaceMarks(const traceResult_t *view) {
    int mode = HUD_Int(jumpVars[HV_SURFPARM]);
    // No view trace, or one that hit nothing, has no surface to report.
    if (!mode || !view || view->fraction == 1.0f)
        return;
    const traceResult_t &tr = *view;
    float xys[3], colour[4];
    HUD_Place(HV_SURFPARM_XYS, xys);
    HUD_Colour(HV_SURFPARM_RGBA, colour);
    if (tr.surfaceFlags & HUD_SURF_SLICK)
        HUD_DrawString(xys[0], xys[1], "S", colour, true, xys[2], HUD_Shadow());
    // Needs bit 2 of the mode. It takes its size and colour from the variables but sits in the top
    // left corner, apart from the S.
    if ((mode & 2) && (tr.surfaceFlags & HUD_SURF_NO_OVERBOUNCE))
        HUD_DrawString(0, 0, "NOOB", colour, true, xys[2], HUD_Shadow());
}

static void HUD_DrawOverbounces(const playerState *ps, const traceResult_t *view) {
    int mode = HUD_Int(jumpVars[HV_DRAWOB]);
    if (!mode)
        return;
    float xy[2];
    HUD_ParseFloats(HUD_Text(jumpVars[HV_DRAWOB_XY]), xy, 2);
    hudOverbounceMarks_t marks;
    // A null view is allowed here and still leaves the B mark possible. Only x is passed on,
    // because the marks differ in x alone and share one y.
    HUD_OverbounceMarks(ps, view, mode, HUD_ToInt(xy[0]), &marks);
    for (int i = 0; i < marks.count; i++) {
        char text[2] = {marks.letters[i], 0};
        HUD_DrawString((float)marks.x[i], xy[1], text, WHITE, false, 8, HUD_Shadow());
    }
}

static void HUD_DrawStamina(const playerState *ps) {
    int mode = HUD_Int(jumpVars[HV_STAMINA]);
    if (!mode)
        return;
    float xys[3];
    HUD_Place(HV_STAMINA_XYS, xys);
    int stamina = ps->stats[0];
    char text[32];
    // Whole-number division, never shown below 0: 1800 reads 18, or 6 with bit 2 set.
    Com_sprintf(text, sizeof(text), "%d", std::max(stamina / ((mode & 2) ? 300 : 100), 0));
    const float *colour = WHITE;
    if (mode & 4)
        colour = g_colorTable[stamina > 1500 ? 2 : 1];
    HUD_Centred(xys, text, colour, true);
}

static void HUD_DrawViewAngle(const playerState *ps) {
    if (!HUD_Int(jumpVars[HV_DRAWANGLE]))
        return;
    float xys[3];
    HUD_Place(HV_DRAWANGLE_XYS, xys);
    // Shows the angle between the direction of movement and the direction of view, both flattened
    // to the horizontal so that looking up or down does not count. Moving along y while facing
    // along x gives about 90. It has no sign, so left and right read alike.
    float3_t v = {ps->velocity[0], ps->velocity[1], 0}, forward;
    Vec3_BasisFromAngles(ps->viewangles, forward, nullptr, nullptr);
    forward[2] = 0;
    int degrees = 0;
    // Standing still has no direction, so the angle stays 0.
    if (Vec3_Normalize(v) > 0) {
        Vec3_Normalize(forward);
        // Rounding can push the dot product of two unit vectors slightly past 1, where acos gives
        // NaN; the clamp prevents that.
        degrees = HUD_ToInt(std::acos(std::clamp(Vec3_Dot(v, forward), -1.0f, 1.0f)) * 180 / 3.14159265f);
    }
    char text[16];
    Com_sprintf(text, sizeof(text), "%d", degrees);
    HUD_Centred(xys, text, WHITE, false);
}

static void HUD_DrawUserInfo(int clientNum) {
    char text[128], name[HUD_CLIENT_NAME_CHARS + 1];
    // The name is fetched only when the mode is on, and the buffer is read only if that succeeded.
    // Mode 2 and up puts a label in front, as it does for the map below.
    if (int mode = HUD_Int(jumpVars[HV_NAME]); mode && HUD_PeekClientName(clientNum, name, sizeof(name))) {
        float xys[3];
        HUD_Place(HV_NAME_XYS, xys);
        Com_sprintf(text, sizeof(text), mode >= 2 ? "Player: %s" : "%s", name);
        HUD_DrawString(xys[0], xys[1], text, WHITE, true, xys[2], HUD_Shadow());
    }
    if (int mode = HUD_Int(jumpVars[HV_MAP])) {
        float xys[3];
        HUD_Place(HV_MAP_XYS, xys);
        Com_sprintf(text, sizeof(text), mode >= 2 ? "Map: %s" : "%s", clientGame.hudMapName);
        HUD_DrawString(xys[0], xys[1], text, WHITE, true, xys[2], HUD_Shadow());
    }
}

static void HUD_DrawTimer(const hudModuleView_t &mod, int clientNum) {
    if (!HUD_Int(jumpVars[HV_TIMER]))
        return;
    const int32_t *start = HUD_PeekClientInt(clientNum, HUD_CLIENT_RUN_START_ADDRESS);
    const int32_t *stored = HUD_PeekClientInt(clientNum, HUD_CLIENT_RUN_TIME_ADDRESS);
    if (!start || !stored || !mod.time)
        return;
    // A start above 0 means the run is still going, so its time is counted from the module's
    // clock; otherwise the stored time is shown. The subtraction is done in 64 bits because two
    // arbitrary 32-bit values could overflow int.
    int msec = *start > 0 ? (int)((int64_t)*mod.time - *start) : *stored;
    char text[48];
    HUD_TimerText(msec, text, sizeof(text));
    float xys[3], colour[4];
    HUD_Place(HV_TIMER_XYS, xys);
    HUD_Colour(HV_TIMER_RGBA, colour);
    // Centred for eight characters, the length of "1:05.432", whatever the real length. The text
    // therefore does not shift as it grows; from ten minutes on it extends to the right.
    HUD_DrawString(xys[0] - 8 * xys[2] / 2, xys[1], text, colour, false, xys[2], HUD_Shadow());
}

static void HUD_DrawKeys(const playerState *module, const hudVariant_t &variant) {
    if (!HUD_Int(jumpVars[HV_DRAWKEYS]))
        return;
    userCommand_t cmd;
    CL_CurrentUserCmd(&cmd);
    int forward = cmd.forwardMove, right = cmd.rightMove, up = cmd.upMove, buttons = cmd.buttons;
    // The local user command says nothing about a demo's or a followed player's keys, so these are
    // taken from the snapshot instead.
    if (clientDemo.demoPlaying || (module->pm_flags & HUD_PMF_FOLLOW)) {
        int keys = cl.snap.ps.stats[14];
        auto bit = [keys](int n) { return (keys >> n) & 1; };
        // Opposite keys are subtracted, so holding both shows neither. With bits 0, 1 and 4 set
        // (19), forward, right and up each become 1.
        forward = bit(1) - bit(2);
        right = bit(4) - bit(3);
        up = bit(0) - bit(7);
        buttons = bit(5) ? HUD_BUTTON_SPRINT : 0;
    }
    float xys[3], colour[4];
    HUD_Place(HV_DRAWKEYS_XYS, xys);
    HUD_Colour(HV_DRAWKEYS_RGBA, colour);
    float x = xys[0], y = xys[1], s = xys[2];
    // The glyphs sit on a grid one text size apart around x, y: the four directions beside the
    // centre, J or C at the upper left, the sprint mark at the lower right. J and C can share a
    // cell because up has a single sign.
    auto glyph = [&](float gx, float gy, const char *text) { HUD_DrawString(gx, gy, text, colour, false, s, false); };
    if (forward > 0)
        glyph(x, y - s, "\x87");
    if (forward < 0)
        glyph(x, y + s, "\x86");
    if (right > 0)
        glyph(x + s, y, "\x8d");
    if (right < 0)
        glyph(x - s, y, "\x88");
    if (up > 0)
        glyph(x - s, y - s, "J");
    if (up < 0)
        glyph(x - s, y - s, "C");
    if (!variant.tdgj && !variant.promode && (buttons & HUD_BUTTON_SPRINT))
        glyph(x + s, y + s, "+");
}

static void HUD_DrawCrosshair() {
    int number = HUD_Int(jumpVars[HV_CROSSHAIR]);
    if (!number)
        return;
    // Wraps any positive number into the ten handles: 3 picks letter d, 10 wraps round to a.
    // Negative numbers all use index 1, as % would leave a negative index for most of them.
    int index = number < 0 ? 1 : number % CROSSHAIR_COUNT;
    float xys[3], colour[4];
    HUD_Place(HV_CROSSHAIR_XYS, xys);
    HUD_Colour(HV_CROSSHAIR_RGBA, colour);
    float x = xys[0], y = xys[1], w = xys[2], h = xys[2];
    SCR_ToScreenRect(&x, &y, &w, &h);
    // Clearing the lowest bit makes the screen size even, so halving it gives a whole pixel. The
    // position is an offset from the screen's centre, which is why the default "0 0 16" is exactly
    // centred.
    float vw = (float)(clRendererConfig.videoWidth & ~1), vh = (float)(clRendererConfig.videoHeight & ~1);
    re.drawColour(colour);
    re.drawStretched(x + (vw - w) / 2, y + (vh - h) / 2, w, h, 0, 0, 1, 1, hud.crosshairs[index]);
    re.drawColour(nullptr);
}

static void HUD_DrawDebugDump(const playerState *ps) {
    char text[64];
    Com_sprintf(text, sizeof(text), "0x%08x", ps->pm_flags);
    SCR_DrawText(5, 30, text, WHITE, true, false, 8, HUD_Shadow());
    // Two columns of sixteen rows, stats on the left and persistant on the right, 10 units apart
    // from y 40 down to 190.
    for (int i = 0; i < 16; i++) {
        Com_sprintf(text, sizeof(text), "%02i: %08i", i, ps->stats[i]);
        SCR_DrawText(5, 40 + 10 * i, text, WHITE, true, false, 8, HUD_Shadow());
        Com_sprintf(text, sizeof(text), "%02i: %08i", i, ps->persistant[i]);
        SCR_DrawText(205, 40 + 10 * i, text, WHITE, true, false, 8, HUD_Shadow());
    }
}

// Each frame in the game view, after the client game drew: the zone strips, then every readout that is on,
// in a fixed order (speed, vertical speed, maximum speeds, surface and overbounce marks, stamina, angle,
// name, map, timer, keys, crosshair, debug dump).
void HUD_DrawJumpHud() {
    hudModuleView_t mod;
    HUD_PeekModule(&mod);
    if (!mod.ps || (mod.ps->pm_flags & HUD_PMF_NO_MOVE))
        return;
    // Read anew each frame, so a change shows at once in the zone strips and in the sprint mark of
    // HUD_DrawKeys.
    hudVariant_t variant = {Cvar_IntValue("cg_tdgj"), Cvar_IntValue("cg_promode")};
    int enabled = HUD_Int(jumpVars[HV_ENABLED]);
    if (!enabled)
        return;
    const playerState *shown = HUD_ShownState(mod.ps);
    // Module memory is the module's to write: a state that is not finite numbers shows nothing.
    if (!HUD_StateUsable(mod.ps) || !HUD_StateUsable(shown))
        return;
    if (mod.viewOrigin && mod.viewForward) {
        for (int i = 0; i < 3; i++)
            if (!std::isfinite(mod.viewOrigin[i]) || !std::isfinite(mod.viewForward[i]))
                mod.viewOrigin = mod.viewForward = nullptr;
    }
    // The strips take the module's own state, while the readouts after them take the shown one,
    // which differs in demos and when following.
    HUD_DrawAccelZones(mod.ps, variant);
    HUD_DrawSnapZones(mod.ps, variant);
    HUD_DrawSpeedo(shown);
    HUD_DrawVerticalSpeed(shown);
    HUD_DrawMaxSpeeds(shown);
    // The surface and overbounce marks look along the same view.
    traceResult_t viewTrace;
    // Stays null when no trace is made, which happens when both readouts using it are off.
    // HUD_DrawSurfaceMarks then draws nothing, and HUD_OverbounceMarks skips the marks that depend
    // on the view.
    const traceResult_t *view = nullptr;
    if (mod.viewOrigin && (HUD_Int(jumpVars[HV_SURFPARM]) || HUD_Int(jumpVars[HV_DRAWOB]))) {
        HUD_ViewTrace(mod.viewOrigin, mod.viewForward, &viewTrace);
        view = &viewTrace;
    }
    HUD_DrawSurfaceMarks(view);
    HUD_DrawOverbounces(shown, view);
    HUD_DrawStamina(shown);
    HUD_DrawViewAngle(shown);
    // Taken from the snapshot, so name and timer belong to the player the snapshot describes.
    int clientNum = cl.snap.ps.clientNum;
    HUD_DrawUserInfo(clientNum);
    HUD_DrawTimer(mod, clientNum);
    HUD_DrawKeys(mod.ps, variant);
    HUD_DrawCrosshair();
    if (enabled >= 2)
        HUD_DrawDebugDump(shown);
}
