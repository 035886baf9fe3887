// The window and its OpenGL or Vulkan context for the renderer, gamma ramps and the clipboard, over SDL2.
#include "platform/sys_sdl_local.h"

#include "common/common.h"
#include "vt_keys.h"

#include <SDL2/SDL_vulkan.h>
#include <cstring>

// Opens the one SDL window with an OpenGL context or for Vulkan, and serves the renderer from it.
// GLimp_Init and VKimp_Init store the renderer's config in sdlw, register the cvars and call
// GLimp_ApplyMode, which works out a size, drops the old window and runs through 16 pixel formats
// until GLimp_TryFormat makes a window. Input starts only after that. Presenting, surface creation
// and gamma calls use sdlw.window and do nothing useful without it. GLimp_CloseWindow undoes the
// open, and shuts down SDL video only when asked.
sdlWindowState_t sdlw;

// Registered by the client's renderer loader; getting them here as well lets
// the window open with their defaults when it runs first.
struct windowCvars_t {
    cvarEntry_t *mode, *modeFullscreen, *fullscreen, *noborder;
    cvarEntry_t *colorbits, *depthbits, *stencilbits, *displayRefresh, *drawBuffer;
    cvarEntry_t *xpos, *ypos;
    cvarEntry_t *nograb, *allowSoftwareGL, *swapInterval, *stereoEnabled;
};
static windowCvars_t wcv;

// Must run before anything reads wcv, whose pointers are null until then. drawBuffer is registered
// here for its default; GLimp_PresentFrame looks the value up by name.
static void GLimp_GetClientCvars() {
    constexpr uint32_t latched = CVAR_ARCHIVE | CVAR_ON_RESTART;
    constexpr uint32_t format = latched | CVAR_SAVE_IF_CHANGED;
    wcv.mode = Cvar_Get("r_mode", "-2", latched);
    wcv.modeFullscreen = Cvar_Get("r_modeFullscreen", "-2", latched);
    wcv.fullscreen = Cvar_Get("r_fullscreen", "1", latched);
    wcv.noborder = Cvar_Get("r_noborder", "0", format);
    wcv.colorbits = Cvar_Get("r_colorbits", "0", format);
    wcv.depthbits = Cvar_Get("r_depthbits", "0", format);
    wcv.stencilbits = Cvar_Get("r_stencilbits", "8", format);
    wcv.displayRefresh = Cvar_Get("r_displayRefresh", "0", CVAR_ON_RESTART);
    wcv.drawBuffer = Cvar_Get("r_drawBuffer", "GL_BACK", CVAR_CHEAT_PROTECTED);
    wcv.xpos = Cvar_Get("vid_xpos", "3", CVAR_ARCHIVE);
    wcv.ypos = Cvar_Get("vid_ypos", "22", CVAR_ARCHIVE);
}

void GLimp_RegisterCvars(bool vulkan) {
    GLimp_GetClientCvars();
    wcv.nograb = Cvar_Get("in_nograb", "0", vulkan ? (uint32_t)CVAR_ARCHIVE : 0u);
    Cvar_SetHelp(wcv.nograb, "Do not capture mouse in game, may be useful during online streaming.");
    // For Vulkan the cvar is looked up rather than registered. Only GLimp_SetGLAttributes reads
    // this pointer, and Vulkan tries do not call it.
    wcv.allowSoftwareGL = vulkan ? Cvar_Find("r_allowSoftwareGL") : Cvar_Get("r_allowSoftwareGL", "0", CVAR_ON_RESTART);
    wcv.swapInterval = Cvar_Get("r_swapInterval", "0", CVAR_ARCHIVE | CVAR_ON_RESTART);
    wcv.stereoEnabled = Cvar_Get("r_stereoEnabled", "0", CVAR_ARCHIVE | CVAR_ON_RESTART);
    Cvar_SetHelp(wcv.stereoEnabled, "Enable stereo rendering for techniques like shutter glasses.");
}

// -- pure helpers --------------------------------------------------------------------

static int GLimp_LowerBits(int bits) { return bits == 24 ? 16 : bits == 16 ? 8 : bits; }

// Turns the cvar values into a concrete request. A colour of 0 or above 24 becomes 24, so 32 gives
// 24. With depth 0 the colour decides: 24 gives depth 24 with the wanted stencil, 16 gives depth
// 16 without stencil. A stencil is kept only beside a depth of at least 24.
glimpFormat_t GLimp_StartingFormat(int colorBits, int depthBits, int stencilBits) {
    glimpFormat_t f;
    f.colour = (colorBits == 0 || colorBits > 24) ? 24 : colorBits;
    if (depthBits) {
        f.depth = depthBits;
        f.stencil = depthBits >= 24 ? stencilBits : 0;
    } else if (f.colour > 16) {
        f.depth = 24;
        f.stencil = stencilBits;
    } else {
        f.depth = 16;
        f.stencil = 0;
    }
    return f;
}

// Four rounds of four tries. Changes to start last into later rounds, while those to t hold for
// one try. From 24/24/8 (colour/depth/stencil) the first round is 24/24/8, 24/24/0, 24/16/8,
// 16/24/8. Round two starts from 24/16/8 and round three from 16/16/8. Round four repeats round
// three here, because a stencil of 8 is not lowered further.
void GLimp_BuildFormatTries(glimpFormat_t start, glimpFormat_t tries[16]) {
    for (int i = 0; i < 16; i++) {
        if (i == 4) {
            start.depth = GLimp_LowerBits(start.depth);
            start.stencil = GLimp_LowerBits(start.stencil);
        } else if (i == 8) {
            if (start.colour == 24)
                start.colour = 16;
        } else if (i == 12) {
            start.stencil = GLimp_LowerBits(start.stencil);
        }
        glimpFormat_t t = start;
        switch (i % 4) {
        case 1:
            t.stencil = (t.stencil == 24 || t.stencil == 16) ? GLimp_LowerBits(t.stencil) : 0;
            break;
        case 2:
            t.depth = GLimp_LowerBits(t.depth);
            break;
        case 3:
            if (t.colour == 24)
                t.colour = 16;
            break;
        default:
            break;
        }
        tries[i] = t;
    }
}

int GLimp_ChooseDisplay(const SDL_Rect *bounds, int count, int x, int y) {
    if (count <= 0)
        return -1;
    for (int i = 0; i < count; i++) {
        const SDL_Rect &b = bounds[i];
        // Right and bottom edges are exclusive, so a point on the border of two adjoining displays
        // belongs to just one of them.
        if (x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h)
            return i;
    }
    int best = 0;
    int64_t bestDistance = INT64_MAX;
    for (int i = 0; i < count; i++) {
        // Widened to 64 bits before the subtraction, so that neither the difference nor its square
        // overflows an int.
        int64_t dx = (int64_t)bounds[i].x + bounds[i].w / 2 - x;
        int64_t dy = (int64_t)bounds[i].y + bounds[i].h / 2 - y;
        int64_t d = dx * dx + dy * dy;
        // Strictly less, so the lower index wins a tie.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

void GLimp_BuildGammaRamp(const unsigned char *in, unsigned short out[256]) {
    for (int i = 0; i < 256; i++) {
        // 257 maps the 8-bit range exactly onto 16 bits: 0 stays 0, 128 becomes 32896 and 255
        // becomes 65535.
        out[i] = (unsigned short)(in[i] * 257);
        // An entry lower than its predecessor is raised to it, so inputs 10, 8, 12 come out as
        // 2570, 2570, 3084.
        if (i > 0 && out[i] < out[i - 1])
            out[i] = out[i - 1];
    }
}

static bool Sys_IsLineBreak(char c) { return c == '\r' || c == '\n' || c == '\b'; }

// Works in place and keeps the leading breaks: "\nabc\ndef" becomes "\nabc". Text without a later
// break is left unchanged.
void Sys_CutClipboardLine(char *text) {
    char *p = text;
    while (*p && Sys_IsLineBreak(*p))
        p++;
    while (*p && !Sys_IsLineBreak(*p))
        p++;
    *p = 0;
}

// -- the window icon -----------------------------------------------------------------
// A 32 x 32 RGBA picture drawn once: a ring with a bar across it.
static SDL_Surface *GLimp_MakeIcon() {
    // Static because SDL_CreateRGBSurfaceFrom does not copy the pixels; the surface points at this
    // array for as long as it exists.
    static uint32_t pixels[32 * 32];
    for (int y = 0; y < 32; y++) {
        for (int x = 0; x < 32; x++) {
            // Doubled coordinates put the centre between the middle pixels without fractions: x
            // from 0 to 31 gives odd values from -31 to 31. The bar's test on dy therefore covers
            // the four rows 14 to 17.
            int dx = 2 * x - 31, dy = 2 * y - 31;
            int r2 = dx * dx + dy * dy;
            uint32_t c = 0;
            if (r2 <= 31 * 31 && r2 >= 23 * 23)
                c = 0xff2050e0u;
            else if (r2 < 23 * 23 && dy > -5 && dy < 5)
                c = 0xffe0e0e0u;
            pixels[y * 32 + x] = c; // 0xAABBGGRR in memory order R, G, B, A
        }
    }
    return SDL_CreateRGBSurfaceFrom(pixels, 32, 32, 32, 32 * 4, 0x000000ffu, 0x0000ff00u, 0x00ff0000u,
                                    0xff000000u);
}

// Gives a borderless window a way to be moved: while the console takes the keys and Alt is held,
// the whole window acts as a title bar. Otherwise clicks reach the program as usual.
static SDL_HitTestResult GLimp_WindowHitTest(SDL_Window *, const SDL_Point *, void *) {
    if ((IN_KeyCatchers() & INPUT_TO_CONSOLE) && IN_KeyIsDown(K_ALT))
        return SDL_HITTEST_DRAGGABLE;
    return SDL_HITTEST_NORMAL;
}

// -- making the window -------------------------------------------------------------

static void GLimp_DestroyContext() {
    if (sdlw.context) {
        // The context is released from the thread before it is deleted.
        SDL_GL_MakeCurrent(nullptr, nullptr);
        SDL_GL_DeleteContext(sdlw.context);
        sdlw.context = nullptr;
    }
}

// Picks the display and desktop size; moves (*x, *y) onto the display.
static void GLimp_ChooseDesktop(int *x, int *y) {
    // These sizes stand whenever a query below fails, so the mode lookup in GLimp_ApplyMode has a
    // usable desktop size in all cases.
    sdlw.desktopWidth = 640;
    sdlw.desktopHeight = 480;
    int display = -1;
    // With a window open, x and y are left alone here; GLimp_ApplyMode reads them from that window
    // before destroying it.
    if (sdlw.window) {
        display = SDL_GetWindowDisplayIndex(sdlw.window);
        if (display < 0) {
            Com_DevPrint("SDL_GetWindowDisplayIndex() failed: %s\n", SDL_GetError());
            return;
        }
    } else {
        *x = wcv.xpos->integer;
        *y = wcv.ypos->integer;
        int count = SDL_GetNumVideoDisplays();
        sdlw.displayCount = count > 0 ? count : 0;
        if (count <= 0)
            return;
        constexpr int MAX_DISPLAYS = 16;
        SDL_Rect bounds[MAX_DISPLAYS] = {};
        count = std::min(count, MAX_DISPLAYS);
        for (int i = 0; i < count; i++)
            SDL_GetDisplayBounds(i, &bounds[i]);
        // The offsets give the centre of a 640 x 480 window at the saved position, so the display
        // holding most of such a window is favoured over the one holding its corner. Afterwards
        // the position is only raised to the display's left and top edges; it is not limited on
        // the right or bottom.
        display = GLimp_ChooseDisplay(bounds, count, *x + 320, *y + 240);
        *x = std::max(*x, bounds[display].x);
        *y = std::max(*y, bounds[display].y);
    }
    SDL_DisplayMode desktop;
    if (SDL_GetDesktopDisplayMode(display, &desktop) == 0 && desktop.w > 0 && desktop.h > 0) {
        sdlw.desktopWidth = desktop.w;
        sdlw.desktopHeight = desktop.h;
    }
}

// SDL reads these attributes when it creates the window and context, so they have to be set before
// SDL_CreateWindow on each try.
static void GLimp_SetGLAttributes(int channel, const glimpFormat_t &t) {
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, channel);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, channel);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, channel);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, t.depth);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, t.stencil);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STEREO, wcv.stereoEnabled->integer ? 1 : 0);
    // 1 demands a hardware accelerated visual; -1 is SDL's neutral setting and accepts either
    // kind.
    SDL_GL_SetAttribute(SDL_GL_ACCELERATED_VISUAL, wcv.allowSoftwareGL->integer ? -1 : 1);
}

// One format try; true with sdlw.window made. A failed try leaves no window.
static bool GLimp_TryFormat(const glimpFormat_t &t, int x, int y, uint32_t flags, bool vulkan) {
    rendererConfig_t *cfg = sdlw.config;
    // Bits for each of red, green and blue. These are minimums to SDL, so a 16-bit request of 4
    // per channel can still be met by a deeper format.
    const int channel = t.colour == 24 ? 8 : 4;
    if (!vulkan) {
        GLimp_SetGLAttributes(channel, t);
        cfg->stereoOn = wcv.stereoEnabled->integer ? 1 : 0;
    }
    SDL_Window *w = SDL_CreateWindow(appWindowTitle, x, y, cfg->videoWidth, cfg->videoHeight, flags);
    if (!w) {
        Com_DevPrint("SDL_CreateWindow failed: %s\n", SDL_GetError());
        return false;
    }
    if (sdlw.windowFullscreen) {
        SDL_DisplayMode mode = {};
        // Fullscreen needs a pixel format for the display mode, and just these two depths have
        // one. An r_colorbits of 8 stays 8 in all 16 tries, so each of them ends in the refusal
        // below.
        if (t.colour == 16)
            mode.format = SDL_PIXELFORMAT_RGB565;
        else if (t.colour == 24)
            mode.format = SDL_PIXELFORMAT_RGB24;
        else {
            Com_DevPrint("testColorBits is %d, can't fullscreen\n", t.colour);
            SDL_DestroyWindow(w);
            return false;
        }
        mode.w = cfg->videoWidth;
        mode.h = cfg->videoHeight;
        mode.refresh_rate = wcv.displayRefresh->integer;
        if (SDL_SetWindowDisplayMode(w, &mode) < 0) {
            Com_DevPrint("SDL_SetWindowDisplayMode failed: %s\n", SDL_GetError());
            SDL_DestroyWindow(w);
            return false;
        }
        // Reads back what SDL settled on, which may differ from the request; the config then
        // carries the real size and refresh rate.
        if (SDL_GetWindowDisplayMode(w, &mode) == 0) {
            cfg->videoWidth = mode.w;
            cfg->videoHeight = mode.h;
            cfg->refreshRate = mode.refresh_rate;
        }
    }
    if (!vulkan) {
        if (!sdlw.context) {
            sdlw.context = SDL_GL_CreateContext(w);
            if (!sdlw.context) {
                Com_DevPrint("SDL_GL_CreateContext failed: %s\n", SDL_GetError());
                SDL_DestroyWindow(w);
                return false;
            }
        } else {
            SDL_GL_MakeCurrent(w, sdlw.context);
        }
        // A driver that refuses the swap interval does not fail the try; the window is still
        // usable.
        if (SDL_GL_SetSwapInterval(wcv.swapInterval->integer) < 0)
            Com_DevPrint("SDL_GL_SetSwapInterval failed: %s\n", SDL_GetError());
        // The driver may grant other sizes than were asked for, so the config records those of the
        // live context. These queries need it to be current.
        int r = 0, g = 0, b = 0, depth = 0, stencil = 0;
        SDL_GL_GetAttribute(SDL_GL_RED_SIZE, &r);
        SDL_GL_GetAttribute(SDL_GL_GREEN_SIZE, &g);
        SDL_GL_GetAttribute(SDL_GL_BLUE_SIZE, &b);
        SDL_GL_GetAttribute(SDL_GL_DEPTH_SIZE, &depth);
        SDL_GL_GetAttribute(SDL_GL_STENCIL_SIZE, &stencil);
        cfg->colorBitCount = r + g + b;
        cfg->depthBitCount = depth;
        cfg->stencilBitCount = stencil;
    } else {
        // Without an OpenGL context there is nothing to query, so the requested numbers are
        // recorded.
        cfg->colorBitCount = t.colour;
        cfg->depthBitCount = t.depth;
        cfg->stencilBitCount = t.stencil;
    }
    // Set only once nothing can fail any more: the loop in GLimp_ApplyMode takes a non-null window
    // as success, and the failure paths above destroy w themselves.
    sdlw.window = w;
    Com_Print("Using %d color bits, %d depth, %d stencil display.\n", cfg->colorBitCount, cfg->depthBitCount,
              cfg->stencilBitCount);
    return true;
}

// Returns GLIMP_OK with a window open, GLIMP_MODE_FAILED when another mode may still work, or
// GLIMP_VIDEO_FAILED when retrying is pointless. The init functions try MODE_FALLBACK only after
// GLIMP_MODE_FAILED.
int GLimp_ApplyMode(int mode, const char *modeFullscreen, int fullscreen, int vulkan) {
    rendererConfig_t *cfg = sdlw.config;
    // Both are set by the init functions; a call before either of them is refused here.
    if (!cfg || !wcv.nograb)
        return GLIMP_VIDEO_FAILED;
    // Fullscreen and an ungrabbed mouse exclude each other, and in_nograb wins. The modified flag
    // is cleared so that this forced change does not count as one made by the user.
    if (fullscreen && wcv.nograb->integer) {
        Com_Print("Fullscreen not allowed with \\in_nograb 1\n");
        Cvar_Store("r_fullscreen", "0", true);
        wcv.fullscreen->modified = 0;
        fullscreen = 0;
    }
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            Com_Print("SDL_Init( SDL_INIT_VIDEO ) FAILED (%s)\n", SDL_GetError());
            return GLIMP_VIDEO_FAILED;
        }
        Com_Print("SDL using driver \"%s\"\n", SDL_GetCurrentVideoDriver());
    }
    Com_Print(vulkan ? "Initializing Vulkan display\n" : "Initializing OpenGL display\n");
    uint32_t flags = (vulkan ? SDL_WINDOW_VULKAN : SDL_WINDOW_OPENGL) | SDL_WINDOW_SHOWN;

    int x = SDL_WINDOWPOS_UNDEFINED, y = SDL_WINDOWPOS_UNDEFINED;
    // Has to come before the mode lookup, which takes the desktop size, and before the old window
    // goes, since that window tells which display is in use.
    GLimp_ChooseDesktop(&x, &y);

    cfg->fullscreenOn = sdlw.windowFullscreen = fullscreen ? 1 : 0;
    Com_Print("...setting mode %d:", mode);
    if (!sysHooks.videoModeInfo ||
        !sysHooks.videoModeInfo(&cfg->videoWidth, &cfg->videoHeight, &cfg->windowAspect, mode, modeFullscreen,
                                sdlw.desktopWidth, sdlw.desktopHeight, fullscreen)) {
        Com_Print(" invalid mode\n");
        Com_Print("...WARNING: could not set the given mode (%d)\n", mode);
        // Nothing has been torn down yet at this point, so an invalid mode leaves an existing
        // window and context in place.
        return GLIMP_MODE_FAILED;
    }
    Com_Print(" %d %d\n", cfg->videoWidth, cfg->videoHeight);

    GLimp_DestroyContext();
    if (sdlw.window) {
        // Replaces the position chosen above, so the new window opens where the old one stood.
        SDL_GetWindowPosition(sdlw.window, &x, &y);
        Com_DevPrint("Existing window at %dx%d before being destroyed\n", x, y);
        SDL_DestroyWindow(sdlw.window);
        sdlw.window = nullptr;
    }
    appWindowActive = 0;
    appWindowHidden = 1;

    if (fullscreen)
        flags |= SDL_WINDOW_FULLSCREEN;
    else if (wcv.noborder->integer)
        flags |= SDL_WINDOW_BORDERLESS;

    glimpFormat_t tries[16];
    GLimp_BuildFormatTries(GLimp_StartingFormat((int)wcv.colorbits->value, wcv.depthbits->integer,
                                                wcv.stencilbits->integer),
                           tries);
    // A try may lower the size to the display mode; each starts from the mode's.
    const int wantWidth = cfg->videoWidth, wantHeight = cfg->videoHeight;
    // Ends at the first try that sets sdlw.window. Later formats ask for less, so the best one the
    // system accepts is used.
    for (int i = 0; i < 16 && !sdlw.window; i++) {
        cfg->videoWidth = wantWidth;
        cfg->videoHeight = wantHeight;
        GLimp_TryFormat(tries[i], x, y, flags, vulkan != 0);
    }
    if (!sdlw.window) {
        Com_Print("Couldn't get a visual\n");
        Com_Print("...WARNING: could not set the given mode (%d)\n", mode);
        return GLIMP_MODE_FAILED;
    }

    // SDL keeps its own copy of the icon, so the surface can be freed straight away. A missing
    // icon is not an error.
    if (SDL_Surface *icon = GLimp_MakeIcon()) {
        SDL_SetWindowIcon(sdlw.window, icon);
        SDL_FreeSurface(icon);
    }
    if (!fullscreen && wcv.noborder->integer)
        SDL_SetWindowHitTest(sdlw.window, GLimp_WindowHitTest, nullptr);
    // From here the config holds the drawable size in pixels, which can differ from the size asked
    // for at creation.
    if (vulkan)
        SDL_Vulkan_GetDrawableSize(sdlw.window, &cfg->videoWidth, &cfg->videoHeight);
    else
        SDL_GL_GetDrawableSize(sdlw.window, &cfg->videoWidth, &cfg->videoHeight);
    sdlw.windowWidth = cfg->videoWidth;
    sdlw.windowHeight = cfg->videoHeight;
    SDL_WarpMouseInWindow(sdlw.window, sdlw.windowWidth / 2, sdlw.windowHeight / 2);
    return GLIMP_OK;
}

// -- opening and closing ---------------------------------------------------------------

static void GLimp_StartInput() {
    // Needs sdlw.config and an open window. Events queued during the open are drained first and
    // the keys released after that, so a key pressed meanwhile is not left held down.
    sdlw.config->driverKind = 0;
    sdlw.config->hardwareKind = 0;
    IN_Init();
    IN_DrainEvents();
    IN_ReleaseKeys();
}

void GLimp_Init(rendererConfig_t *config) {
    Com_DevPrint("GLimp_Init()\n");
    sdlw.config = config;
    GLimp_RegisterCvars(false);
    int r = GLimp_ApplyMode(wcv.mode->integer, wcv.modeFullscreen->string, wcv.fullscreen->integer, 0);
    if (r == GLIMP_MODE_FAILED) {
        // The retry is skipped if it would repeat the failed attempt: r_mode was already the
        // fallback and, in fullscreen, r_modeFullscreen was too. In a window r_modeFullscreen does
        // not matter for this test.
        bool wasFallback = wcv.mode->integer == MODE_FALLBACK &&
                           (!wcv.fullscreen->integer || atoi(wcv.modeFullscreen->string) == MODE_FALLBACK);
        if (!wasFallback) {
            Com_Print("Setting \\r_mode %d failed, falling back on \\r_mode %d\n", wcv.mode->integer, MODE_FALLBACK);
            r = GLimp_ApplyMode(MODE_FALLBACK, "", wcv.fullscreen->integer, 0);
        }
    }
    if (r != GLIMP_OK)
        Com_RaiseError(ERROR_FATAL, "GLimp_Init() - could not load OpenGL subsystem");
    GLimp_StartInput();
}

void VKimp_Init(rendererConfig_t *config) {
    Com_DevPrint("VKimp_Init()\n");
    sdlw.config = config;
    GLimp_RegisterCvars(true);
    int r = GLimp_ApplyMode(wcv.mode->integer, wcv.modeFullscreen->string, wcv.fullscreen->integer, 1);
    if (r == GLIMP_MODE_FAILED) {
        Com_Print("Setting r_mode %d failed, falling back on r_mode %d\n", wcv.mode->integer, MODE_FALLBACK);
        r = GLimp_ApplyMode(MODE_FALLBACK, "", wcv.fullscreen->integer, 1);
    }
    if (r != GLIMP_OK)
        Com_RaiseError(ERROR_FATAL, "VKimp_Init() - could not load Vulkan subsystem");
    // Asked for only now because SDL loads the Vulkan library when it creates a window with the
    // Vulkan flag.
    sdlw.vkGetInstanceProcAddr = SDL_Vulkan_GetVkGetInstanceProcAddr();
    if (!sdlw.vkGetInstanceProcAddr) {
        // The window and video subsystem are taken down before the error is raised, so sdlw holds
        // no window that the renderer cannot use.
        SDL_DestroyWindow(sdlw.window);
        sdlw.window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        Com_RaiseError(ERROR_FATAL, "VKimp_Init: vvkGetInstanceProcAddr is NULL");
    }
    GLimp_StartInput();
}

// Input is torn down first, while the window still exists. With quitVideo 0, SDL video stays up
// and the context is left for the next GLimp_ApplyMode to delete.
void GLimp_CloseWindow(int quitVideo) {
    IN_Teardown();
    if (sdlw.window) {
        SDL_DestroyWindow(sdlw.window);
        sdlw.window = nullptr;
    }
    // Puts the pointer in the middle of the desktop after fullscreen. The check matters because
    // the call needs a running video subsystem.
    if (sdlw.windowFullscreen && SDL_WasInit(SDL_INIT_VIDEO))
        SDL_WarpMouseGlobal(sdlw.desktopWidth / 2, sdlw.desktopHeight / 2);
    if (quitVideo) {
        // The context belongs to this video instance: never keep it past it.
        GLimp_DestroyContext();
        // The pointer leads into the library SDL loaded, so it must not outlive the subsystem.
        // VKimp_LookupInstanceProc returns null from here on.
        sdlw.vkGetInstanceProcAddr = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
}

void VKimp_CloseWindow(int quitVideo) { GLimp_CloseWindow(quitVideo); }

void GLimp_PresentFrame() {
    // With r_drawBuffer at GL_FRONT the frame is drawn straight to the visible buffer, so there is
    // nothing to swap.
    if (sdlw.window && V_strcmpi(Cvar_StringValue("r_drawBuffer"), "GL_FRONT") != 0)
        SDL_GL_SwapWindow(sdlw.window);
}

void *GLimp_LookupProc(const char *name) { return name ? SDL_GL_GetProcAddress(name) : nullptr; }

void *VKimp_LookupInstanceProc(void *instance, const char *name) {
    typedef void *(*lookup_t)(void *instance, const char *name);
    if (!sdlw.vkGetInstanceProcAddr || !name)
        return nullptr;
    // SDL hands the function out as a plain pointer; the cast restores a callable type. A null
    // instance is passed on, as Vulkan allows for its global functions.
    return ((lookup_t)sdlw.vkGetInstanceProcAddr)(instance, name);
}

// Returns 1 and stores the handle as a 64-bit number, or returns 0 and leaves *surface untouched.
// The instance must be a live VkInstance.
int VKimp_MakeSurface(void *instance, uint64_t *surface) {
    if (!sdlw.window || !surface)
        return 0;
    VkSurfaceKHR s = 0;
    if (SDL_Vulkan_CreateSurface(sdlw.window, (VkInstance)instance, &s) != SDL_TRUE)
        return 0;
    *surface = (uint64_t)s;
    return 1;
}

// -- gamma -----------------------------------------------------------------------------

void GLimp_ProbeGamma(rendererConfig_t *config) {
    config->gammaRampAvailable = 0;
    if (!sdlw.window)
        return;
    uint16_t r[256], g[256], b[256];
    if (SDL_GetWindowGammaRamp(sdlw.window, r, g, b) < 0)
        return;
    // Reading a ramp does not prove that one can be set, so a write is tried as well. Brightness
    // 1.0 is the neutral ramp, which means that probing also resets any earlier gamma.
    if (SDL_SetWindowBrightness(sdlw.window, 1.0f) >= 0)
        config->gammaRampAvailable = 1;
}

// Each table must have 256 entries. The ramps are built on the stack and handed to SDL in one
// call; a refusal is only logged.
void GLimp_LoadGammaRamp(const unsigned char *red, const unsigned char *green, const unsigned char *blue) {
    if (!sdlw.window)
        return;
    uint16_t r[256], g[256], b[256];
    GLimp_BuildGammaRamp(red, r);
    GLimp_BuildGammaRamp(green, g);
    GLimp_BuildGammaRamp(blue, b);
    if (SDL_SetWindowGammaRamp(sdlw.window, r, g, b) < 0)
        Com_DevPrint("SDL_SetWindowGammaRamp() failed: %s\n", SDL_GetError());
}

// -- clipboard -----------------------------------------------------------------------

char *Sys_ClipboardText() {
    // The clipboard belongs to SDL's video subsystem, so without it there is no text to fetch.
    if (!SDL_WasInit(SDL_INIT_VIDEO) || !SDL_HasClipboardText())
        return nullptr;
    char *text = SDL_GetClipboardText();
    if (!text)
        return nullptr;
    char *copy = nullptr;
    // An empty clipboard gives null rather than an empty string. Text made up only of line breaks
    // still gives a copy, as the cut keeps leading breaks.
    if (text[0]) {
        Sys_CutClipboardLine(text);
        size_t length = strlen(text);
        // SDL's buffer has to go back through SDL_free, so the caller gets a copy from the
        // program's own allocator and owns it. The extra byte holds the terminator.
        copy = (char *)Z_Malloc((int)length + 1);
        memcpy(copy, text, length + 1);
    }
    SDL_free(text);
    return copy;
}

void Sys_PutBitmapOnClipboard(void *) {}
