// Our renderer library: the entry point, the export table and the frame.
// Every 2D call draws into the software framebuffer; the scene and query
// calls are counted in the frame record and answered as a renderer with no
// world loaded would answer them.
#include "re_local.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

reState_t rs;

static void R_Count(int slot) { rs.current.calls[slot]++; }

static void R_SetWhite() { rs.colour[0] = rs.colour[1] = rs.colour[2] = rs.colour[3] = 1.0f; }

// -- start and stop ----------------------------------------------------------------

static void R_Stop(int code) {
    R_Count(0);
    if (!rs.started)
        return;
    R_RemoveShotCommands();
    R_FreeImages();
    free(rs.pixels);
    rs.pixels = nullptr;
    rs.width = rs.height = 0;
    rs.started = 0;
    // Codes 2 and 3 end the library's life: the window goes with it.
    if (code >= 2 && rs.windowOpen) {
        R_PresentShutdown();
        rs.ri.glWindowClose(1);
        rs.windowOpen = 0;
    } else if (code == 1 && rs.windowOpen) {
        R_PresentShutdown();
        rs.texture = 0;
    }
}

static void R_StartLoading(rendererConfig_t *config) {
    R_Count(1);
    rs.drawBuffer = rs.ri.cvarObtain("r_drawBuffer", "GL_BACK", 0);
    // Kept when a game-directory switch resets the cvars: it says what the machine has, like a driver name.
    rendererCvar_t *headless = rs.ri.cvarObtain("r_headless", "0", RENDERER_CVAR_KEEP_ON_RESTART);
    rs.ri.cvarDescribe(headless, "1: draw into memory only and open no window (pictures without a display).");
    if (!rs.windowOpen && !rs.headless)
        rs.headless = headless->integer;
    if (rs.headless) {
        config->videoWidth = 640;
        config->videoHeight = 480;
        config->windowAspect = 640.0f / 480.0f;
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
    R_SetWhite();
    R_RegisterShotCommands();
    rs.ri.captureScaling(rs.width, rs.height, 1.0f);
    rs.started = 1;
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
    snprintf(rs.current.worldName, sizeof(rs.current.worldName), "%s", name ? name : "");
}
static void R_Spare() {}
static void R_EndLoading() { R_Count(8); }

// -- the scene, kept as counts -----------------------------------------------------------

static void R_ClearScene() { R_Count(9); }
static void R_AddEntity(const void *, int) { R_Count(10), rs.current.entities++; }
static void R_AddPolygons(int, int vertexCount, const void *, int polygonCount) {
    R_Count(11);
    if (vertexCount > 0 && polygonCount > 0)
        rs.current.polygons += polygonCount;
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
static void R_AddPointLightA(const float *, float, float, float, float) { R_Count(13), rs.current.pointLights++; }
static void R_AddPointLightB(const float *, float, float, float, float) { R_Count(14), rs.current.pointLights++; }
static void R_AddLinearLight(const float *, const float *, float, float, float, float) {
    R_Count(15), rs.current.linearLights++;
}
static void R_SceneDraw(const void *) { R_Count(16), rs.current.scenes++; }

// -- 2D ---------------------------------------------------------------------------------

static void R_DrawColour(const float *rgba) {
    R_Count(17);
    if (!rgba) {
        R_SetWhite();
        return;
    }
    memcpy(rs.colour, rgba, sizeof(rs.colour));
}

static void R_Stretched(float x, float y, float w, float h, float s1, float t1, float s2, float t2, int shader) {
    R_Count(18);
    R_RecordDraw(RE_DRAW_STRETCHED, x, y, w, h, s1, t1, s2, t2, shader);
    R_DrawStretched(x, y, w, h, s1, t1, s2, t2, R_ImageOf(shader), rs.colour);
}

static bool R_RawSizeValid(int columns, int rows) {
    return columns > 0 && rows > 0 && columns <= 4096 && rows <= 4096;
}

static void R_DrawRawImage(int x, int y, int w, int h, int columns, int rows, const uint8_t *pixels, int handle,
                           int) {
    R_Count(19);
    R_RecordDraw(RE_DRAW_RAW, (float)x, (float)y, (float)w, (float)h, 0, 0, 1, 1, handle);
    if (!pixels || !R_RawSizeValid(columns, rows))
        return;
    reImage_t frame = {columns, rows, (uint8_t *)pixels};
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
        m = {columns, rows, (uint8_t *)malloc((size_t)columns * rows * 4)};
        dirty = 1;
    }
    if (dirty)
        memcpy(m.rgba, pixels, (size_t)columns * rows * 4);
}

// -- the frame ------------------------------------------------------------------------------

static void R_FrameStart(int stereoField) {
    R_Count(21);
    rs.current.stereoField = stereoField;
    if (rs.started)
        R_ClearFramebuffer();
}

static void R_FrameFinish(int *frontMsec, int *backMsec) {
    R_Count(22);
    if (frontMsec)
        *frontMsec = 0;
    if (backMsec)
        *backMsec = 0;
    rs.current.frameNumber = rs.framesFinished++;
    rs.last = rs.current;
    memset(&rs.current, 0, sizeof(rs.current));
    if (rs.started && rs.windowOpen)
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
static void R_FrameThrottle() { R_Count(31); }
static void R_ConsoleHook() { R_Count(32); }
static void R_FocusRegained() { R_Count(33); }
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
    view = {&rs.last, rs.pixels, rs.width, rs.height, rs.windowOpen};
    return &view;
}
