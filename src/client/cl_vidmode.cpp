// The video-mode table the window layer asks for, shared by the real and the null client.
#include "common/common.h"
#include "client/cl_public.h"

#include <cstdlib>

namespace {
struct videoMode_t {
    const char *text;
    short width, height; // the numbers in the text
};
// The mode number is used directly as the index, so an entry's position has to match the number in
// its text. A longer table also needs the upper limit of 24 in CL_VideoModeInfo moved along with
// it.
constexpr videoMode_t videoModes[VIDEO_MODE_COUNT] = {
    {"Mode  0: 320x240", 320, 240},
    {"Mode  1: 400x300", 400, 300},
    {"Mode  2: 512x384", 512, 384},
    {"Mode  3: 640x480", 640, 480},
    {"Mode  4: 800x600", 800, 600},
    {"Mode  5: 960x720", 960, 720},
    {"Mode  6: 1024x768", 1024, 768},
    {"Mode  7: 1152x864", 1152, 864},
    {"Mode  8: 1280x1024 (5:4)", 1280, 1024},
    {"Mode  9: 1600x1200", 1600, 1200},
    {"Mode 10: 2048x1536", 2048, 1536},
    {"Mode 11: 856x480 (wide)", 856, 480},
    {"Mode 12: 1280x960", 1280, 960},
    {"Mode 13: 1280x720", 1280, 720},
    {"Mode 14: 1280x800 (16:10)", 1280, 800},
    {"Mode 15: 1366x768", 1366, 768},
    {"Mode 16: 1440x900 (16:10)", 1440, 900},
    {"Mode 17: 1600x900", 1600, 900},
    {"Mode 18: 1680x1050 (16:10)", 1680, 1050},
    {"Mode 19: 1920x1080", 1920, 1080},
    {"Mode 20: 1920x1200 (16:10)", 1920, 1200},
    {"Mode 21: 2560x1080 (21:9)", 2560, 1080},
    {"Mode 22: 3440x1440 (21:9)", 3440, 1440},
    {"Mode 23: 3840x2160", 3840, 2160},
    {"Mode 24: 4096x2160 (4K)", 4096, 2160},
};
} // namespace

const char *CL_VideoModeText(int mode) { return mode >= 0 && mode < VIDEO_MODE_COUNT ? videoModes[mode].text : ""; }

// Modes 0 to 24 come from the table, -1 takes its size from the custom cvars and -2 takes the
// desktop's. For any other mode it returns 0 before writing a single output, so the caller's
// values stay as they were.
int CL_VideoModeInfo(int *width, int *height, float *windowAspect, int mode, const char *modeFullscreen,
                     int desktopWidth, int desktopHeight, int fullscreen) {
    // The fullscreen override replaces the mode before the range check, so it is held to the same
    // limits. Text that does not start with a number makes atoi return 0, which selects 320x240.
    if (fullscreen && modeFullscreen && modeFullscreen[0])
        mode = atoi(modeFullscreen);
    if (mode < -2 || mode > 24)
        return 0;
    float pixelAspect = 1.0f;
    if (mode == -2) {
        // Without a known desktop size, mode -2 falls back to 640x480 with square pixels.
        if (desktopWidth > 0 && desktopHeight > 0) {
            *width = desktopWidth;
            *height = desktopHeight;
            pixelAspect = Cvar_Get("r_customPixelAspect", "1", CVAR_ARCHIVE | CVAR_ON_RESTART)->value;
        } else {
            *width = 640;
            *height = 480;
        }
    } else if (mode == -1) {
        *width = Cvar_Get("r_customWidth", "1600", CVAR_ARCHIVE | CVAR_ON_RESTART)->integer;
        *height = Cvar_Get("r_customHeight", "1024", CVAR_ARCHIVE | CVAR_ON_RESTART)->integer;
        pixelAspect = Cvar_Get("r_customPixelAspect", "1", CVAR_ARCHIVE | CVAR_ON_RESTART)->value;
    } else {
        *width = videoModes[mode].width;
        *height = videoModes[mode].height;
    }
    // This keeps the divisor below positive. 1280x1024 gives 1.25 with a pixel aspect of 1, and
    // 0.625 with 2.
    if (pixelAspect <= 0)
        pixelAspect = 1.0f;
    *windowAspect = *height > 0 ? (float)*width / ((float)*height * pixelAspect) : 1.0f;
    return 1;
}
