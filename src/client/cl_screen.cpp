// The screen: what is drawn each frame and in which order, and the client's
// own 2D text over a 640 x 480 virtual screen and in real pixels.
#include "client/cl_cgame.h"
#include "client/cl_cin.h"
#include "client/cl_connect.h"
#include "client/cl_console.h"
#include "client/cl_demo.h"
#include "client/cl_frame.h"
#include "client/cl_hud.h"
#include "client/cl_public.h"
#include "client/cl_renderer.h"
#include "client/cl_screen.h"
#include "client/cl_ui.h"
#include "platform/sys_public.h"
#include "sound/snd_public.h"

#include <cmath>
#include <cstring>

// Hooks of the running modules. An entry may be null, so each call in this file tests its pointer
// first; without uiCoversScreen the user interface counts as not covering the screen.
clModuleHooks_t clHooks;

constexpr float H1 = 0.26795f, H2 = 0.73205f;
// Indexed by Com_ColorIndexOf for the character after a '^'. Entries 10 to 33 walk the hue circle
// from red through yellow, green, cyan, blue and magenta back towards red; white and grey follow.
// Text drawing takes only the first three values and uses the caller's alpha.
const float g_colorTable[COLOR_TABLE_SIZE][4] = {
    {0, 0, 0, 1},       {1, 0, 0, 1},       {0, 1, 0, 1},      {1, 1, 0, 1},       {0.2f, 0.2f, 1, 1},
    {0, 1, 1, 1},       {1, 0, 1, 1},       {1, 1, 1, 1},      {1, 0.5f, 0, 1},    {0.6f, 0.6f, 1, 1},
    {1, 0, 0, 1},       {1, H1, 0, 1},      {1, 0.5f, 0, 1},   {1, H2, 0, 1},      {1, 1, 0, 1},
    {H2, 1, 0, 1},      {0.5f, 1, 0, 1},    {H1, 1, 0, 1},     {0, 1, 0, 1},       {0, 1, H1, 1},
    {0, 1, 0.5f, 1},    {0, 1, H2, 1},      {0, 1, 1, 1},      {0, H2, 1, 1},      {0, 0.5f, 1, 1},
    {0, H1, 1, 1},      {0, 0, 1, 1},       {H1, 0, 1, 1},     {0.5f, 0, 1, 1},    {H2, 0, 1, 1},
    {1, 0, 1, 1},       {1, 0, H2, 1},      {1, 0, 0.5f, 1},   {1, 0, H1, 1},      {1, 1, 1, 1},
    {0.5f, 0.5f, 0.5f, 1},
};

constexpr int GRAPH_SIZE = 1024;

// State kept between updates. depth counts SCR_UpdateScreen calls in progress, lastFrameCount is
// the client frame last updated, and deadline is a Sys_ClockMsec time. graphIndex is the slot
// written next, so the newest sample sits just before it.
struct screenState_t {
    int initialised;
    int depth;
    int lastFrameCount;
    int deadline; // 0: none
    float graph[GRAPH_SIZE];
    int graphIndex;
};
static screenState_t scr;

// Looked up through references: the store may be rebuilt while the screen stays registered.
static cvarRef_t scr_timegraph = {"timegraph"}, scr_debuggraph = {"debuggraph"}, scr_graphheight = {"graphheight"},
                 scr_graphscale = {"graphscale"}, scr_graphshift = {"graphshift"},
                 cl_drawFontShadow = {"cl_drawFontShadow"}, cl_debugMove = {"cl_debugMove"},
                 r_anaglyphMode = {"r_anaglyphMode"}, com_speeds = {"com_speeds"};

void SCR_PushGraphValue(float value) {
    scr.graph[scr.graphIndex] = value;
    scr.graphIndex = (scr.graphIndex + 1) % GRAPH_SIZE;
}

// -- text drawers --------------------------------------------------------------------

void SCR_ToScreenRect(float *x, float *y, float *width, float *height) {
    // Each axis has its own factor, so on a wide picture virtual shapes are stretched: at 1920 x
    // 1080 the factors are 3 and 2.25, and a 16 x 16 glyph becomes 48 x 36. Null pointers are
    // skipped, which lets a caller convert only some of the values.
    float sx = (float)clRendererConfig.videoWidth / SCREEN_WIDTH;
    float sy = (float)clRendererConfig.videoHeight / SCREEN_HEIGHT;
    if (x)
        *x *= sx;
    if (y)
        *y *= sy;
    if (width)
        *width *= sx;
    if (height)
        *height *= sy;
}

static void SCR_Glyph(float x, float y, float w, float h, int ch) {
    // The character set is a 16 x 16 grid, so one glyph spans 1/16 (0.0625) of the texture each
    // way. 'A' (65) is column 1, row 4: s = 0.0625, t = 0.25. The mask keeps a negative char
    // inside the grid.
    ch &= 255;
    float s = (float)(ch & 15) * 0.0625f, t = (float)(ch >> 4) * 0.0625f;
    re.drawStretched(x, y, w, h, s, t, s + 0.0625f, t + 0.0625f, clr.charSetShader);
}

void SCR_DrawVirtualChar(int x, int y, float size, int ch) {
    // Spaces and glyphs wholly above the top edge cost no draw call. The test is in virtual units,
    // before scaling.
    if ((ch & 255) == ' ' || (float)y < -size)
        return;
    float ax = (float)x, ay = (float)y, aw = size, ah = size;
    SCR_ToScreenRect(&ax, &ay, &aw, &ah);
    SCR_Glyph(ax, ay, aw, ah, ch);
}

// Position and cell size are real pixels here, so nothing passes through SCR_ToScreenRect.
void SCR_DrawCellChar(int x, int y, int ch) {
    if ((ch & 255) == ' ' || y < -Con_CellHeight())
        return;
    SCR_Glyph((float)x, (float)y, (float)Con_CellWidth(), (float)Con_CellHeight(), ch);
}

// Draws in whatever colour is current and shows '^' codes as plain characters. It stops at count
// or at the terminator, whichever comes first.
void SCR_DrawCellRun(int x, int y, const char *text, int count) {
    if (y < -Con_CellHeight() || count < 1)
        return;
    for (int i = 0; i < count && text[i]; i++)
        SCR_DrawCellChar(x + i * Con_CellWidth(), y, (unsigned char)text[i]);
}

// A caret at the end of the text is no code, so skipping a code's two characters can't step over
// the terminator. In "^^1" the first caret is drawn, and the second then starts a code.
static bool SCR_IsCode(const char *p) { return p[0] == '^' && p[1] && p[1] != '^'; }

static void SCR_Colour(const float *rgb, float alpha) {
    float c[4] = {rgb[0], rgb[1], rgb[2], alpha};
    re.drawColour(c);
}

void SCR_DrawText(int x, int y, const char *text, const float *rgba, bool forceColour, bool showCodes, float size,
                  bool shadow) {
    // The shadow goes first so that the text lies over it. It hides codes under the same condition
    // as the main pass, which keeps both passes in step, and takes the text's alpha so they fade
    // together.
    if (shadow) {
        float black[4] = {0, 0, 0, rgba[3]};
        re.drawColour(black);
        int xx = x + 2;
        for (const char *p = text; *p; p++) {
            if (!showCodes && SCR_IsCode(p)) {
                p++;
                continue;
            }
            SCR_DrawVirtualChar(xx, y + 2, size, (unsigned char)*p);
            xx += (int)size;
        }
    }
    re.drawColour(rgba);
    for (const char *p = text; *p; p++) {
        // forceColour only stops a code from changing the colour; showCodes alone decides whether
        // it is drawn. With size 8 at x = 100, "^1Hi" puts H at 100, or at 116 when codes are
        // shown.
        if (SCR_IsCode(p)) {
            if (!forceColour)
                SCR_Colour(g_colorTable[Com_ColorIndexOf(p[1])], rgba[3]);
            if (!showCodes) {
                p++;
                continue;
            }
        }
        SCR_DrawVirtualChar(x, y, size, (unsigned char)*p);
        // The advance drops any fraction of size, while the glyph is still drawn at full size.
        x += (int)size;
    }
    re.drawColour(nullptr);
}

void SCR_DrawBigText(int x, int y, const char *text, float alpha, bool showCodes) {
    float white[4] = {1, 1, 1, alpha};
    SCR_DrawText(x, y, text, white, false, showCodes, 16, true);
}

// The same code rules as SCR_DrawText, but in console cells and real pixels, and without a shadow.
void SCR_DrawCellText(int x, int y, const char *text, const float *rgba, bool forceColour, bool showCodes) {
    re.drawColour(rgba);
    for (const char *p = text; *p; p++) {
        if (SCR_IsCode(p)) {
            if (!forceColour)
                SCR_Colour(g_colorTable[Com_ColorIndexOf(p[1])], rgba[3]);
            if (!showCodes) {
                p++;
                continue;
            }
        }
        SCR_DrawCellChar(x, y, (unsigned char)*p);
        x += Con_CellWidth();
    }
    re.drawColour(nullptr);
}

// -- the frame -------------------------------------------------------------------------

static void SCR_DrawDebugGraph() {
    int width = clRendererConfig.videoWidth, height = clRendererConfig.videoHeight;
    int band = Cvar_RefInt(&scr_graphheight);
    float black[4] = {0, 0, 0, 1};
    re.drawColour(black);
    re.drawStretched(0, (float)(height - band), (float)width, (float)band, 0, 0, 1, 1, clr.whiteShader);
    re.drawColour(nullptr);
    // The band height is the divisor of the wrap below, so zero must not get past here.
    if (band <= 0)
        return;
    for (int x = width - 1; x >= 0; x--) {
        // The rightmost column shows the newest sample and each column to the left one older.
        // Adding GRAPH_SIZE turns a negative remainder into a slot: with graphIndex 0 the right
        // edge gives -1, then 1023.
        int slot = ((scr.graphIndex - 1 - (width - 1 - x)) % GRAPH_SIZE + GRAPH_SIZE) % GRAPH_SIZE;
        float v = (float)Cvar_RefInt(&scr_graphshift) + (float)Cvar_RefInt(&scr_graphscale) * scr.graph[slot];
        // Converting an infinity or NaN to an integer is undefined, so such samples leave a gap.
        if (!std::isfinite(v))
            continue;
        long long h = (long long)v;
        // Values wrap into the band instead of being cut off: with a band of 32, 40 draws 8 lines
        // and -5 draws 27.
        h %= band;
        if (h < 0)
            h += band;
        if (h > 0)
            re.drawStretched((float)x, (float)(height - h), 1, (float)h, 0, 0, 1, 1, clr.whiteShader);
    }
}

static void SCR_DrawRecording() {
    char text[512];
    if (!CL_DemoRecordingNote(text, sizeof(text)))
        return;
    float white[4] = {1, 1, 1, 1};
    int length = (int)strlen(text);
    // Centres the note: 80 characters of 8 units fill the 640 wide screen, so half the unused
    // width is (80 - length) * 4. A 20 character note starts at 240 and ends at 400.
    SCR_DrawText((80 - length) * 4, 20, text, white, true, false, 8, Cvar_RefInt(&cl_drawFontShadow) != 0);
}

void SCR_DrawScreenField(int stereoField) {
    re.frameStart(stereoField);
    int width = clRendererConfig.videoWidth, height = clRendererConfig.videoHeight;
    bool uiRuns = uiModule != nullptr;
    bool covers = uiRuns && clHooks.uiCoversScreen && clHooks.uiCoversScreen();
    // Compares aspect ratios by cross-multiplying, which avoids integer division. A picture wider
    // than 4:3 gets black side bars: 1920 x 1080 leaves 1440 for the middle and 240 for each bar.
    if ((covers || clientPhase.state <= PHASE_LINKED) && width * SCREEN_HEIGHT > height * SCREEN_WIDTH) {
        int bar = (width - height * SCREEN_WIDTH / SCREEN_HEIGHT) / 2;
        float black[4] = {0, 0, 0, 1};
        re.drawColour(black);
        re.drawStretched(0, 0, (float)bar, (float)height, 0, 0, 1, 1, clr.whiteShader);
        re.drawStretched((float)(width - bar), 0, (float)bar, (float)height, 0, 0, 1, 1, clr.whiteShader);
        re.drawColour(nullptr);
    }
    // A user interface that covers the screen suppresses all the phase drawing, so it is painted
    // only by the input-catcher call further down.
    if (uiRuns && !covers) {
        switch (clientPhase.state) {
        case PHASE_OFFLINE:
            S_CallStopAll();
            CL_UIOpenMenu(1);
            break;
        case PHASE_DIALING:
        case PHASE_CHALLENGE:
        case PHASE_LINKED:
            if (clHooks.uiFrame)
                clHooks.uiFrame(clientClock.elapsedMsec);
            if (clHooks.uiConnectScreen)
                clHooks.uiConnectScreen(0);
            break;
        case PHASE_LOADING:
        case PHASE_READY:
            // The client game draws first so that the user interface and the connect screen land
            // on top of it.
            if (cgameModule)
                CL_CGameDrawFrame(stereoField);
            if (clHooks.uiFrame)
                clHooks.uiFrame(clientClock.elapsedMsec);
            if (clHooks.uiConnectScreen)
                clHooks.uiConnectScreen(1);
            break;
        case PHASE_INGAME:
            if (cgameModule)
                CL_CGameDrawFrame(stereoField);
            SCR_DrawRecording();
            HUD_DrawJumpHud();
            break;
        case PHASE_MOVIE:
            SCR_DrawMovie();
            if (clHooks.cinematicFrame)
                clHooks.cinematicFrame();
            break;
        default:
            Com_RaiseError(ERROR_FATAL, "SCR_DrawScreenField: bad cls.state");
        }
    }
    // Comes after the phase drawing, so a menu that catches input lies over the game or the movie.
    if ((Key_CatcherMask() & INPUT_TO_UI) && uiRuns && clHooks.uiFrame)
        clHooks.uiFrame(clientClock.elapsedMsec);
    Con_DrawOverlay();
    if (Cvar_RefInt(&scr_debuggraph) || Cvar_RefInt(&scr_timegraph) || Cvar_RefInt(&cl_debugMove))
        SCR_DrawDebugGraph();
}

void SCR_UpdateScreen() {
    if (!scr.initialised)
        return;
    // Only repeated updates within one client frame are paced. The first repeat sets a deadline 16
    // ms ahead: set at 1000, a repeat at 1010 calls the throttle, and one at 1016 moves the
    // deadline to 1032. The screen is still drawn in either case.
    if (clientClock.frameCount == scr.lastFrameCount) {
        int now = Sys_ClockMsec();
        if (scr.deadline && now < scr.deadline) {
            if (re.frameThrottle)
                re.frameThrottle();
        } else {
            scr.deadline = now + 16;
        }
    } else {
        scr.deadline = 0;
        scr.lastFrameCount = clientClock.frameCount;
    }
    // Nested updates come from modules asking for a redraw while loading.
    if (++scr.depth > 2) {
        // One nested update is allowed and a third level is fatal. The count is cleared before the
        // error is raised, so it does not stay at the limit for later updates.
        scr.depth = 0;
        Com_RaiseError(ERROR_FATAL, "SCR_UpdateScreen: recursively called");
    }
    // Lowers the depth on every return below, including the early one without a user interface.
    // The test for a positive count keeps it from going negative after the reset above.
    struct depthGuard_t {
        ~depthGuard_t() {
            if (scr.depth > 0)
                scr.depth--;
        }
    } guard;
    // Until a user-interface module runs nothing is drawn, but a client game
    // still gets its frames: it moves the connection through loading.
    if (!uiModule) {
        // The range test relies on the order of the phase values.
        if (cgameModule && clientPhase.state >= PHASE_LOADING && clientPhase.state <= PHASE_INGAME)
            CL_CGameDrawFrame(0);
        return;
    }
    // In stereo the whole scene is drawn twice, as fields 1 and 2, and a single frameFinish ends
    // both.
    if (Cvar_RefInt(&r_anaglyphMode) || clRendererConfig.stereoOn) {
        SCR_DrawScreenField(1);
        SCR_DrawScreenField(2);
    } else {
        SCR_DrawScreenField(0);
    }
    if (Cvar_RefInt(&com_speeds))
        re.frameFinish(&frameTimings.rendererFrontMsec, &frameTimings.rendererBackMsec);
    else
        re.frameFinish(nullptr, nullptr);
}

void SCR_Startup() {
    for (const char *name : {"timegraph", "debuggraph", "graphshift"})
        Cvar_Get(name, "0", CVAR_CHEAT_PROTECTED);
    Cvar_Get("graphheight", "32", CVAR_CHEAT_PROTECTED);
    Cvar_Get("graphscale", "1", CVAR_CHEAT_PROTECTED);
    constexpr uint32_t saved = CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED;
    Cvar_Get("cl_drawdemoname", "0", saved);
    Cvar_Get("cl_demodrawheight", "240", saved);
    Cvar_Get("cl_demodrawwidth", "1", saved);
    Cvar_Get("cl_demodrawscale", "8", saved);
    Cvar_Get("cl_speedoSize", "6", saved);
    Cvar_Get("cl_drawFontShadow", "0", saved);
    HUD_RegisterJumpHud();
    // Set last, since SCR_UpdateScreen returns at once until then; the cvars it reads are
    // registered by this point.
    scr.initialised = 1;
}

// Only turns updates off; the graph samples and the registered cvars stay.
void SCR_Teardown() { scr.initialised = 0; }
