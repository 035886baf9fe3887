// The video-mode table the window layer asks for, shared by the real and the null client.
#include "common/common.h"
#include "client/cl_public.h"

#include <cstdlib>

int CL_VideoModeInfo(int *width, int *height, float *windowAspect, int mode, const char *modeFullscreen,
                     int desktopWidth, int desktopHeight, int fullscreen) {
    static const short modeTable[25][2] = {
        {320, 240},   {400, 300},   {512, 384},   {640, 480},   {800, 600},   {960, 720},   {1024, 768},
        {1152, 864},  {1280, 1024}, {1600, 1200}, {2048, 1536}, {856, 480},   {1280, 960},  {1280, 720},
        {1280, 800},  {1366, 768},  {1440, 900},  {1600, 900},  {1680, 1050}, {1920, 1080}, {1920, 1200},
        {2560, 1080}, {3440, 1440}, {3840, 2160}, {4096, 2160},
    };
    if (fullscreen && modeFullscreen && modeFullscreen[0])
        mode = atoi(modeFullscreen);
    if (mode < -2 || mode > 24)
        return 0;
    float pixelAspect = 1.0f;
    if (mode == -2) {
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
        *width = modeTable[mode][0];
        *height = modeTable[mode][1];
    }
    if (pixelAspect <= 0)
        pixelAspect = 1.0f;
    *windowAspect = *height > 0 ? (float)*width / ((float)*height * pixelAspect) : 1.0f;
    return 1;
}
