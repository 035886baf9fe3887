// Our renderer library: the entry point, the export table and the frame.
// Every 2D call draws into the software framebuffer; the scene and query
// calls are counted in the frame record and answered as a renderer with no
// world loaded would answer them.
#include "re_local.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

reState_t rs;

static void R_Count(int slot) { R_CurrentFrame().calls[slot]++; }

static void R_SetWhite() { rs.colour[0] = rs.colour[1] = rs.colour[2] = rs.colour[3] = 1.0f; }

// -- start and stop ----------------------------------------------------------------

static void R_Stop(int code) {
    R_Count(0);
    if (!rs.started)
        return;
    R_RemoveShotCommands();
    R_FreeImages();
    R_FreeShaderScripts();
    rs.inFrame = rs.deferring = rs.lastReusable = rs.frameClean = 0;
    R_FreeFramebuffer();
    rs.started = 0;
    // Closing the window or quitting ends the library's life: the window goes with it.
    if (code >= RENDERER_STOP_CLOSE_WINDOW && rs.windowOpen) {
        R_PresentShutdown();
        rs.ri.glWindowClose(1);
        rs.windowOpen = 0;
    } else if (code == RENDERER_STOP_KEEP_WINDOW && rs.windowOpen) {
        R_PresentShutdown();
        rs.texture = 0;
    }
}

static void R_StartLoading(rendererConfig_t *config) {
    R_Count(1);
    rs.drawBuffer = rs.ri.cvarObtain("r_drawBuffer", "GL_BACK", 0);
    rs.swapInterval = rs.ri.cvarObtain("r_swapInterval", "0", 0);
    // Kept when a game-directory switch resets the cvars: it says what the machine has, like a driver name.
    rendererCvar_t *headless = rs.ri.cvarObtain("r_headless", "0", RENDERER_CVAR_KEEP_ON_RESTART);
    rs.ri.cvarDescribe(headless, "1: draw into memory only and open no window (pictures without a display).");
    if (!rs.windowOpen && !rs.headless)
        rs.headless = headless->integer;
    if (rs.headless) {
        // 640 x 480, or the custom size of "r_mode -1" as a window would take it.
        int width = 640, height = 480;
        if (rs.ri.cvarInteger("r_mode") == -1) {
            int w = rs.ri.cvarInteger("r_customWidth"), h = rs.ri.cvarInteger("r_customHeight");
            if (w >= 4 && h >= 4 && w <= RE_MAX_HEADLESS_SIZE && h <= RE_MAX_HEADLESS_SIZE)
                width = w, height = h;
        }
        config->videoWidth = width;
        config->videoHeight = height;
        config->windowAspect = (float)width / (float)height;
        config->colorBitCount = 24;
        config->stereoOn = 0;
    } else {
        if (!rs.windowOpen) {
            rs.ri.glWindowOpen(config);
            rs.windowOpen = 1;
        }
        rs.ri.gammaInit(config);
        if (!rs.texture)
            R_PresentInit();
    }
    config->maxTextureSize = 4096;
    config->textureUnitCount = 1;
    config->rendererWords[0] = config->rendererWords[1] = 0;
    config->rendererTail = 0;
    config->stereoOn = 0; // one field only
    rs.config = *config;
    R_AllocFramebuffer(config->videoWidth, config->videoHeight);
    R_ClearFramebuffer();
    rs.inFrame = rs.deferring = rs.lastReusable = rs.frameClean = 0;
    R_SetWhite();
    R_LoadShaderScripts();
    R_RegisterShotCommands();
    rs.ri.captureScaling(rs.width, rs.height, 1.0f);
    rs.started = 1;
    rs.changes = RE_CHANGED_ANY;
    if (rs.windowOpen)
        R_Present(); // a black window rather than whatever was there
}

// -- names --------------------------------------------------------------------------

static int R_NamedHandleA(const char *name) { return R_Count(2), R_RegisterName(name); }
static int R_NamedHandleB(const char *name) { return R_Count(3), R_RegisterName(name); }
static int R_ShaderHandle(const char *name) { return R_Count(4), R_RegisterName(name); }
static int R_NamedHandleC(const char *name) { return R_Count(5), R_RegisterName(name); }
static void R_NamedLoad(const char *name) {
    R_Count(6);
    snprintf(R_CurrentFrame().worldName, sizeof(R_CurrentFrame().worldName), "%s", name ? name : "");
}
static void R_Spare() {}
static void R_EndLoading() { R_Count(8); }

// -- the scene, kept as counts -----------------------------------------------------------

static void R_ClearScene() { R_Count(9); }
static void R_AddEntity(const void *, int) { R_Count(10), R_CurrentFrame().entities++; }
static void R_AddPolygons(int, int vertexCount, const void *, int polygonCount) {
    R_Count(11);
    if (vertexCount > 0 && polygonCount > 0)
        R_CurrentFrame().polygons += polygonCount;
}
static int R_PointQuery(const float *, float *a, float *b, float *c) {
    R_Count(12);
    // No light grid without a world: no light from anywhere, straight up.
    for (float *v : {a, b, c})
        if (v)
            v[0] = v[1] = v[2] = 0;
    if (c)
        c[2] = 1;
    return 0;
}
static void R_AddPointLightA(const float *, float, float, float, float) { R_Count(13), R_CurrentFrame().pointLights++; }
static void R_AddPointLightB(const float *, float, float, float, float) { R_Count(14), R_CurrentFrame().pointLights++; }
static void R_AddLinearLight(const float *, const float *, float, float, float, float) {
    R_Count(15), R_CurrentFrame().linearLights++;
}
static void R_SceneDraw(const void *) { R_Count(16), R_CurrentFrame().scenes++; }

// -- 2D ---------------------------------------------------------------------------------

static void R_DrawColour(const float *rgba) {
    R_Count(17);
    if (!rgba) {
        R_SetWhite();
        return;
    }
    memcpy(rs.colour, rgba, sizeof(rs.colour));
}

// Keeps a draw in the frame record; false when the record is full.
static bool R_RecordDraw(int kind, float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                         int shader) {
    reFrameRecord_t &f = R_CurrentFrame();
    if (f.drawCount == RE_MAX_DRAWS) {
        f.drawsDropped++;
        return false;
    }
    reDrawCall_t &d = f.draws[f.drawCount++];
    d = {kind, x, y, w, h, s1, t1, s2, t2, shader, {rs.colour[0], rs.colour[1], rs.colour[2], rs.colour[3]}};
    return true;
}

// The shader clock in seconds for what a handle draws: the frame's, or now between frames; never asked
// for a handle that does not move with it.
static double R_ShaderSeconds(int handle) {
    const reHandle_t *hd = R_HandleOf(handle);
    if (!hd || !hd->timed)
        return 0;
    return (rs.inFrame ? rs.frameMsec : rs.ri.scaledMsec()) / 1000.0;
}

void R_DrawHandle(float x, float y, float w, float h, float s1, float t1, float s2, float t2, int handle,
                  const float rgba[4], double seconds, const reRect_t *clip) {
    const reHandle_t *hd = R_HandleOf(handle);
    if (!hd)
        return;
    for (int i = 0; i < hd->stageCount; i++) {
        const reStage_t &stage = hd->stages[i];
        const reStageDef_t &def = stage.def;
        // Most draws are plain pictures and text: the colour in force, the coordinates as given.
        if (def.rgbGen == RE_GEN_DRAW && def.alphaGen == RE_GEN_DRAW && !def.tcModCount) {
            R_DrawStage(x, y, w, h, s1, t1, s2, t2, &stage.image, def.blend, nullptr, rgba, clip);
            continue;
        }
        float colour[4], m[6];
        R_StageColour(def, seconds, rgba, colour);
        bool moved = R_StageCoordinates(def, seconds, m);
        R_DrawStage(x, y, w, h, s1, t1, s2, t2, &stage.image, def.blend, moved ? m : nullptr, colour, clip);
    }
}

// The frame is drawn now as it comes: what it recorded so far goes onto a cleared picture.
static void R_Undefer() {
    rs.deferring = 0;
    R_ClearFramebuffer();
    const reFrameRecord_t &f = R_CurrentFrame();
    for (int i = 0; i < f.drawCount; i++) {
        const reDrawCall_t &d = f.draws[i];
        R_DrawHandle(d.x, d.y, d.width, d.height, d.s1, d.t1, d.s2, d.t2, d.shader, d.rgba, R_ShaderSeconds(d.shader));
    }
}

void R_SettleFrame() {
    if (rs.deferring)
        R_Undefer();
}

// Changed places of the picture, kept few: a rectangle near another grows it.
constexpr int RE_MAX_DAMAGE = 32, RE_DAMAGE_NEAR = 16;
struct reDamage_t {
    int count;
    reRect_t rects[RE_MAX_DAMAGE];
};

static reRect_t R_Union(const reRect_t &a, const reRect_t &b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}
static int64_t R_Area(const reRect_t &r) { return (int64_t)(r.x1 - r.x0) * (r.y1 - r.y0); }

static void R_AddDamage(reDamage_t &damage, const reRect_t &r) {
    for (int i = 0; i < damage.count; i++) {
        reRect_t &e = damage.rects[i];
        if (r.x0 <= e.x1 + RE_DAMAGE_NEAR && e.x0 <= r.x1 + RE_DAMAGE_NEAR && r.y0 <= e.y1 + RE_DAMAGE_NEAR &&
            e.y0 <= r.y1 + RE_DAMAGE_NEAR) {
            e = R_Union(e, r);
            return;
        }
    }
    if (damage.count < RE_MAX_DAMAGE) {
        damage.rects[damage.count++] = r;
        return;
    }
    int best = 0;
    int64_t growth = INT64_MAX;
    for (int i = 0; i < damage.count; i++) {
        int64_t g = R_Area(R_Union(damage.rects[i], r)) - R_Area(damage.rects[i]);
        if (g < growth)
            growth = g, best = i;
    }
    damage.rects[best] = R_Union(damage.rects[best], r);
}

// The frame, recorded whole, over the last one still in the picture: a pixel comes out as on a cleared
// picture unless some draw touching it differs between the two records (by place in the list). Those
// places are cleared and every draw of the frame drawn again inside them. False when nothing differs.
static bool R_DrawChanges() {
    static reRect_t bounds[RE_MAX_DRAWS];
    const reFrameRecord_t &f = R_CurrentFrame(), &last = R_LastFrame();
    reDamage_t damage = {};
    for (int i = 0, n = std::max(f.drawCount, last.drawCount); i < n; i++) {
        bool mine = i < f.drawCount, before = i < last.drawCount;
        if (mine && before && !memcmp(&f.draws[i], &last.draws[i], sizeof(reDrawCall_t)))
            continue;
        reRect_t r;
        if (mine && R_DrawBounds(f.draws[i].x, f.draws[i].y, f.draws[i].width, f.draws[i].height, &r))
            R_AddDamage(damage, r);
        if (before && R_DrawBounds(last.draws[i].x, last.draws[i].y, last.draws[i].width, last.draws[i].height, &r))
            R_AddDamage(damage, r);
    }
    if (!damage.count)
        return false;
    for (int i = 0; i < f.drawCount; i++)
        if (!R_DrawBounds(f.draws[i].x, f.draws[i].y, f.draws[i].width, f.draws[i].height, &bounds[i]))
            bounds[i] = {0, 0, 0, 0};
    for (int k = 0; k < damage.count; k++) {
        const reRect_t &area = damage.rects[k];
        R_ClearRect(area);
        memset(rs.changedRows + area.y0, 1, (size_t)(area.y1 - area.y0));
        for (int i = 0; i < f.drawCount; i++) {
            const reRect_t &b = bounds[i];
            if (b.x0 >= area.x1 || area.x0 >= b.x1 || b.y0 >= area.y1 || area.y0 >= b.y1)
                continue;
            const reDrawCall_t &d = f.draws[i];
            R_DrawHandle(d.x, d.y, d.width, d.height, d.s1, d.t1, d.s2, d.t2, d.shader, d.rgba,
                         R_ShaderSeconds(d.shader), &area);
        }
    }
    return true;
}

static void R_Stretched(float x, float y, float w, float h, float s1, float t1, float s2, float t2, int shader) {
    R_Count(18);
    bool recorded = R_RecordDraw(RE_DRAW_STRETCHED, x, y, w, h, s1, t1, s2, t2, shader);
    if (!rs.inFrame)
        rs.lastReusable = 0; // drawn over a finished frame
    // What moves with the clock differs from frame to frame under the same record, like a cinematic: it is
    // drawn now, and its frame is never compared with another.
    const reHandle_t *hd = R_HandleOf(shader);
    if (hd && hd->timed) {
        R_SettleFrame();
        rs.frameClean = 0;
    }
    if (rs.deferring) {
        if (recorded)
            return; // drawn at the frame's finish
        R_Undefer();
    }
    R_DrawHandle(x, y, w, h, s1, t1, s2, t2, shader, rs.colour, R_ShaderSeconds(shader));
}

static bool R_RawSizeValid(int columns, int rows) {
    return columns > 0 && rows > 0 && columns <= 4096 && rows <= 4096;
}

static void R_DrawRawImage(int x, int y, int w, int h, int columns, int rows, const uint8_t *pixels, int handle,
                           int) {
    R_Count(19);
    R_RecordDraw(RE_DRAW_RAW, (float)x, (float)y, (float)w, (float)h, 0, 0, 1, 1, handle);
    // A cinematic frame changes under the same record and lives only for this call: it is drawn now, and
    // its frame is never compared with another.
    R_SettleFrame();
    if (!rs.inFrame)
        rs.lastReusable = 0;
    rs.frameClean = 0;
    if (!pixels || !R_RawSizeValid(columns, rows))
        return;
    reImage_t frame = {columns, rows, (uint8_t *)pixels, 0};
    const float white[4] = {1, 1, 1, 1};
    R_DrawStretched((float)x, (float)y, (float)w, (float)h, 0, 0, 1, 1, &frame, white);
}

static void R_UploadRawImage(int columns, int rows, int, int, const uint8_t *pixels, int handle, int dirty) {
    R_Count(20);
    if (handle < 0 || handle >= RE_MAX_MOVIES || !pixels || !R_RawSizeValid(columns, rows))
        return;
    reImage_t &m = rs.movies[handle];
    if (m.width != columns || m.height != rows) {
        free(m.rgba);
        m = {columns, rows, (uint8_t *)malloc((size_t)columns * rows * 4), 0};
        dirty = 1;
    }
    if (dirty)
        memcpy(m.rgba, pixels, (size_t)columns * rows * 4);
}

// -- the frame ------------------------------------------------------------------------------

static void R_FrameStart(int stereoField) {
    R_Count(21);
    R_CurrentFrame().stereoField = stereoField;
    if (!rs.started)
        return;
    // A second field in one frame covers the first: the record holds both, the picture only the second.
    rs.frameClean = !rs.inFrame;
    rs.inFrame = 1;
    rs.frameMsec = rs.ri.scaledMsec();
    rs.deferring = rs.frameClean && rs.lastReusable;
    if (!rs.deferring)
        R_ClearFramebuffer();
}

// Everything but the draws, which count only up to drawCount.
static void R_ResetFrame(reFrameRecord_t &f) {
    memset(&f, 0, offsetof(reFrameRecord_t, draws));
    f.entities = f.polygons = f.pointLights = f.linearLights = f.scenes = 0;
    memset(f.worldName, 0, sizeof(f.worldName));
}

static void R_FrameFinish(int *frontMsec, int *backMsec) {
    R_Count(22);
    if (frontMsec)
        *frontMsec = 0;
    if (backMsec)
        *backMsec = 0;
    reFrameRecord_t &f = R_CurrentFrame();
    // What the window has not been sent yet adds up until it is.
    if (!rs.deferring)
        rs.changes = RE_CHANGED_ANY;
    else if (R_DrawChanges())
        rs.changes = std::max(rs.changes, RE_CHANGED_ROWS);
    rs.lastReusable = rs.inFrame && rs.frameClean && f.drawsDropped == 0;
    rs.inFrame = rs.deferring = 0;
    f.frameNumber = rs.framesFinished++;
    rs.currentRecord ^= 1;
    R_ResetFrame(R_CurrentFrame());
    bool throttled = rs.throttled;
    rs.throttled = 0;
    if (!rs.started || !rs.windowOpen)
        return;
    if (!throttled) // a throttled frame's changes go with the next frame shown
        R_Present();
}

// -- queries ------------------------------------------------------------------------------

static int R_FragmentQuery(int, const void *, const void *, int, void *, int, void *) { return R_Count(23), 0; }
static int R_ModelQueryA(void *, int, int, int, float, const char *) { return R_Count(24), 0; }
static void R_ModelQueryB(int, float *mins, float *maxs) {
    R_Count(25);
    for (float *v : {mins, maxs})
        if (v)
            v[0] = v[1] = v[2] = 0;
}
static void R_NamedRecordQuery(const char *, int, void *) { R_Count(26); }
static void R_ThreeNames(const char *, const char *, const char *) { R_Count(27); }
static int R_TokenQuery(char *buffer, int size) {
    R_Count(28);
    if (buffer && size > 0)
        buffer[0] = 0;
    return 0;
}
// No world: nothing stands between two points.
static int R_TwoPointTest(const float *, const float *) { return R_Count(29), 1; }
static void R_GrabFrame(int w, int h, uint8_t *capture, uint8_t *encode, int motionJpeg) {
    R_Count(30);
    R_GrabVideoFrame(w, h, capture, encode, motionJpeg);
}
// The engine draws again within a few milliseconds: this frame is drawn but not shown.
static void R_FrameThrottle() { R_Count(31), rs.throttled = 1; }
static void R_ConsoleHook() { R_Count(32); }
static void R_FocusRegained() { R_Count(33), rs.shownCurrent = 0; }
static const rendererConfig_t *R_ConfigRecord() { return R_Count(35), &rs.config; }
static void R_SetCGameActive(int active) { R_Count(36), rs.cgameActive = active; }
static const planeEq_t *R_CullPlanes() {
    R_Count(38);
    // Without a view every polygon is in front of all five planes.
    static planeEq_t planes[5];
    for (planeEq_t &p : planes)
        p = {{0, 0, 0}, -1.0f, 3, 0, {0, 0}};
    return planes;
}

static rendererExports_t reExports = {
    R_Stop,          R_StartLoading,  R_NamedHandleA,    R_NamedHandleB,     R_ShaderHandle,  R_NamedHandleC,
    R_NamedLoad,     R_Spare,         R_EndLoading,      R_ClearScene,       R_AddEntity,     R_AddPolygons,
    R_PointQuery,    R_AddPointLightA, R_AddPointLightB, R_AddLinearLight,   R_SceneDraw,     R_DrawColour,
    R_Stretched,     R_DrawRawImage,  R_UploadRawImage,  R_FrameStart,       R_FrameFinish,   R_FragmentQuery,
    R_ModelQueryA,   R_ModelQueryB,   R_NamedRecordQuery, R_ThreeNames,      R_TokenQuery,    R_TwoPointTest,
    R_GrabFrame,     R_FrameThrottle, R_ConsoleHook,     R_FocusRegained,    R_Spare,         R_ConfigRecord,
    R_SetCGameActive, R_Spare,        R_CullPlanes,
};

extern "C" __attribute__((visibility("default"))) rendererExports_t *GetRefAPI(int version,
                                                                            const rendererImports_t *imports) {
    if (!imports)
        return nullptr;
    rs.ri = *imports;
    if (version != RENDERER_INTERFACE_VERSION) {
        rs.ri.printAtLevel(PRINT_PLAIN, "Mismatched renderer interface version %i, expected %i\n", version,
                           RENDERER_INTERFACE_VERSION);
        return nullptr;
    }
    return &reExports;
}

extern "C" __attribute__((visibility("default"))) const reTestView_t *RE_TestView() {
    static reTestView_t view;
    R_SettleFrame();
    view = {&R_LastFrame(), rs.pixels, rs.width, rs.height, rs.windowOpen, rs.pictureBytes, R_PictureSize};
    return &view;
}
