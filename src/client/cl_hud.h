// The movement HUD drawn over the game view (speedometers, jump marks, acceleration and snap zones) with
// the small copy of the game's movement it computes them from, and the brush visualisation.
#pragma once

#include "collision/cm_public.h"
#include "common/common.h"
#include "vt_netrecords.h"
#include "vt_renderer.h"

// -- the client-game module's data the HUD reads ----------------------------------------
// Addresses inside the data segment of the bytecode client game the HUD was made for.
constexpr uint32_t HUD_MODULE_TIME_ADDRESS = 0x234c484;
constexpr uint32_t HUD_MODULE_VIEW_ORIGIN_ADDRESS = 0x234d210;
constexpr uint32_t HUD_MODULE_VIEW_FORWARD_ADDRESS = 0x234d21c;
// Per-client records, one of HUD_CLIENT_RECORD_BYTES per client number; each address is the field of
// client 0.
constexpr uint32_t HUD_CLIENT_RECORD_BYTES = 3352;
constexpr uint32_t HUD_CLIENT_NAME_ADDRESS = 0x235fe84;
constexpr uint32_t HUD_CLIENT_RUN_START_ADDRESS = 0x235f274;
constexpr uint32_t HUD_CLIENT_RUN_TIME_ADDRESS = 0x235f284;
constexpr int HUD_CLIENT_NAME_CHARS = 64; // the name is read up to its end or this many characters

// What the HUD sees of the module in one frame; each pointer null when the module has no such data.
struct hudModuleView_t {
    const playerState *ps;
    const int32_t *time;
    const float *viewOrigin, *viewForward;
};
void HUD_PeekModule(hudModuleView_t *out);
// The per-client record fields of a client number (null when out of range or outside the segment).
const int32_t *HUD_PeekClientInt(int clientNum, uint32_t address);
// The client's name as a bounded copy; false when it cannot be read.
bool HUD_PeekClientName(int clientNum, char *out, int size);

// -- the HUD's console variables: one table per unit, each row looked up through its reference --------
struct hudCvar_t {
    cvarRef_t ref;
    const char *value;
    uint32_t extraFlags; // besides ARCHIVE and SAVE_IF_CHANGED
    const char *help;
};
void HUD_RegisterTable(hudCvar_t *table, int count);
int HUD_Int(hudCvar_t &v);
float HUD_Float(hudCvar_t &v);
const char *HUD_Text(hudCvar_t &v);
// A float as an int, clamped to the int range (NaN is 0): values from module memory may be anything.
int HUD_ToInt(float f);

// -- collision the movement copy asks (the tests put a world of their own here) -------------
struct hudCollision_t {
    void (*trace)(traceResult_t *result, const float3_t start, const float3_t end, const float3_t mins,
                  const float3_t maxs, int contentMask);
    int (*contents)(const float3_t point);
};
extern hudCollision_t hudCollision;

// -- the movement model, one fixed 8 ms frame ahead -------------------------------------------
constexpr float HUD_FRAME_TIME = 0.008f;
constexpr int HUD_NO_GROUND = 1023;

enum : int {
    HUD_PMF_DUCKED = 0x1,
    HUD_PMF_KNOCKBACK = 0x40,
    HUD_PMF_NO_MOVE = 0x100, // the frame does not move the player
    HUD_PMF_FOLLOW = 0x400,  // the view follows someone else: their moves come from the snapshot
    HUD_PMF_JUMP_HELD = 0x2000,
};
constexpr int HUD_SURF_SLICK = 0x2;
constexpr int HUD_SURF_LADDER = 0x8;
constexpr int HUD_SURF_NO_OVERBOUNCE = 0x80000;
constexpr int HUD_BUTTON_SPRINT = 0x100;

struct hudMove_t {
    playerState ps;               // the module's state, copied each frame
    userCommand_t cmd;            // the newest command, or the moves the snapshot shows
    int traceMask;                // the player's content mask
    float3_t mins, maxs;          // the player's box
    int waterLevel, waterType;    // 0..3 and the contents found
    float3_t forward, right, up;  // from the view angles
    int walking, groundPlane;     // from the ground trace
    traceResult_t groundTrace;    // the last ground trace
    float3_t previousVelocity;    // at the start of the frame
    float keyScale;               // 127, or 64 when the snapshot says walking
};

// The game's movement variant: both zero is the plain one.
struct hudVariant_t {
    int tdgj, promode;
};

void HUD_MoveDuck(hudMove_t *pm);
void HUD_MoveWaterLevel(hudMove_t *pm);
void HUD_MoveGroundTrace(hudMove_t *pm);
int HUD_MoveCheckJump(hudMove_t *pm);
void HUD_MoveFriction(hudMove_t *pm);
float HUD_MoveScale2D(hudMove_t *pm, const hudVariant_t &variant);
float HUD_MoveScale3D(hudMove_t *pm, const hudVariant_t &variant);
// Steps 1 to 5 of a frame: the copy, the trace mask and the command; with snapshotMoves the moves come
// from the state's first array, value 14 (demos, and following someone else).
void HUD_MoveSetup(hudMove_t *pm, const playerState *ps, const userCommand_t &cmd, bool snapshotMoves);
// Duck, water level and ground trace.
void HUD_MoveProbe(hudMove_t *pm);
// The horizontal wish vector for the moves (forward and right flattened and normalised), and its length.
float HUD_MoveWish(hudMove_t *pm, float wish[2]);

// -- zones --------------------------------------------------------------------------------------
enum hudProjection_t : int { HUD_PROJECT_RECTILINEAR = 0, HUD_PROJECT_CYLINDRICAL = 1, HUD_PROJECT_PANINI = 2 };
// Screen x (0..640) of an angle in radians from the view centre (positive is left), or NaN when the
// projection has broken down at this field of view.
float HUD_ProjectAngle(float t, float fovDegrees, int projection);
// True when the projection can draw at the field of view.
bool HUD_ProjectionUsable(float fovDegrees, int projection);

struct hudZoneAngles_t {
    float a0, a1, a2, a3, velocityYaw;
};
void HUD_ZoneAngles(const hudMove_t *pm, float wishSpeed, float accel, float extra, bool frictionLoss,
                    hudZoneAngles_t *out);

// A band of angles from a to b drawn with its reference direction turned by offset.
struct hudBand_t {
    float x, width; // virtual units; a wrapping band is two of these
};
// The bands for angles a, b (radians) and a yaw offset; 0, 1 or 2 of them.
int HUD_ZoneBands(float a, float b, float offset, float fovDegrees, int projection, hudBand_t out[2]);
void HUD_DrawZone(const float *rgba, float a, float b, float offset, float y, float height);

struct hudSnapTable_t {
    float g;
    int c, n;
    uint16_t t[2 * 64 + 1];
    uint8_t x[2 * 64 + 1], y[2 * 64 + 1];
    float m[2 * 64 + 1];
    float mMin, mMax;
};
constexpr float HUD_SNAP_MAX_GAIN = 14;
void HUD_BuildSnapTable(hudSnapTable_t *table, float g);

void HUD_DrawAccelZones(const playerState *ps, const hudVariant_t &variant);
void HUD_DrawSnapZones(const playerState *ps, const hudVariant_t &variant);
// The command the zones use: the newest one, or the snapshot's moves in demos and while following.
void HUD_CurrentMoves(const playerState *ps, userCommand_t *cmd, bool *snapshotMoves);

// -- the jump HUD ---------------------------------------------------------------------------------
void HUD_RegisterJumpHud();
void HUD_RegisterAccelZones();
void HUD_RegisterSnapZones();
void HUD_DrawJumpHud();
bool HUD_OverbounceCheck(int gravity, float v, float z0, float zt, int step);
// count floats from space-separated text; missing ones read 0.
void HUD_ParseFloats(const char *text, float *out, int count);
void HUD_FillRect(const float *rgba, float x, float y, float width, float height);
// The timer text "m:ss.mmm" of a run time in milliseconds.
void HUD_TimerText(int msec, char *out, int size);
// The overbounce letters ("B", "F", "J", "A", "S") in drawing order with their x, for the state, the trace
// along the view (null without a view) and jumphud_drawOB's value.
struct hudOverbounceMarks_t {
    int count;
    char letters[6];
    int x[6];
};
void HUD_OverbounceMarks(const playerState *ps, const traceResult_t *viewTrace, int mode, int x,
                         hudOverbounceMarks_t *out);
// Forgets the persistent values (previous speed, maximum speeds).
void HUD_ResetJumpHud();

// -- brush visualisation ----------------------------------------------------------------------------
enum brushVisKind_t : int { BRUSHVIS_TRIGGER = 0, BRUSHVIS_CLIP = 1, BRUSHVIS_SLICK = 2, BRUSHVIS_LADDER = 3 };
constexpr int BRUSHVIS_KINDS = 4;
constexpr int BRUSHVIS_MAX_VERTICES = 64;

struct brushVisVertex_t {
    float3_t xyz;
    float st[2];
    uint8_t rgba[4];
};
static_assert(sizeof(brushVisVertex_t) == 24); // the renderer's polygon vertex

struct brushVisFace_t {
    int vertexCount;
    brushVisVertex_t *vertices; // BRUSHVIS_MAX_VERTICES slots
    float3_t mins, maxs;
};
struct brushVisBrush_t {
    int faceCount;
    brushVisFace_t *faces;
    brushVisBrush_t *next;
};

void CL_BuildBrushVis();
void CL_DrawBrushVis();
void CL_FreeBrushVis();
void CL_BrushVisPolys(int brushNumber, const float3_t origin, int kind, const uint8_t *rgba);
void CL_BrushVisAddVertex(brushVisFace_t *face, const float3_t point, const uint8_t *rgba, const float st[2]);
void CL_BrushVisTexCoords(const float3_t point, const planeEq_t *plane, float st[2]);
void CL_BrushVisSortFace(brushVisFace_t *face, const float3_t normal);
const brushVisBrush_t *CL_BrushVisList(int kind);
