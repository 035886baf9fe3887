// Window, input and audio state shared by the SDL platform files and their tests.
#pragma once

#include "platform/sys_public.h"

#include <SDL2/SDL.h>
#include <algorithm>
#include <atomic>

// -- window ---------------------------------------------------------------------
struct sdlWindowState_t {
    SDL_Window *window;      // the one window, or null
    SDL_GLContext context;   // lives from its first try until the next mode set
    rendererConfig_t *config; // the renderer's record from the last open
    int windowFullscreen;
    int desktopWidth, desktopHeight; // of the display the window is on
    int windowWidth, windowHeight;   // drawable size after creation
    int displayCount;
    void *vkGetInstanceProcAddr; // SDL's Vulkan instance lookup, kept by VKimp_Init
};
extern sdlWindowState_t sdlw;

// The window's cvars, as both opens register them.
void GLimp_RegisterCvars(bool vulkan);

struct glimpFormat_t {
    int colour, depth, stencil;
};
// The first format to try from r_colorbits, r_depthbits and r_stencilbits.
glimpFormat_t GLimp_StartingFormat(int colorBits, int depthBits, int stencilBits);
// The 16 formats tried in order from a starting one.
void GLimp_BuildFormatTries(glimpFormat_t start, glimpFormat_t tries[16]);
// The display holding (x, y), else the one whose centre is nearest; -1 for none.
int GLimp_ChooseDisplay(const SDL_Rect *bounds, int count, int x, int y);
// 8-bit entries widened to 16 bits, never falling.
void GLimp_BuildGammaRamp(const unsigned char *in, unsigned short out[256]);
// Ends text at the first CR, LF or backspace after the leading run of them.
void Sys_CutClipboardLine(char *text);

// -- input -------------------------------------------------------------------------
struct inputState_t {
    int mouseAvailable;
    int mouseActive;
    int pointerInWindow;
    int lastKeyDown;
    int eventTime; // Sys_ClockMsec of the batch being drained
};
extern inputState_t inputState;

int IN_KeyFromSDL(const SDL_KeyboardEvent *event, int down);
// The client's key state as sysHooks gives it (none without the hooks).
inline int IN_KeyCatchers() { return sysHooks.keyCatchers ? sysHooks.keyCatchers() : 0; }
inline bool IN_KeyIsDown(int key) { return sysHooks.keyIsDown && sysHooks.keyIsDown(key); }
inline void IN_ReleaseKeys() {
    if (sysHooks.releaseKeys)
        sysHooks.releaseKeys();
}
// Code points of UTF-8 text of the given length; never reads past it.
// Returns how many were stored (at most max).
int IN_DecodeUtf8(const char *text, size_t length, int *codePoints, int max);

// -- audio -------------------------------------------------------------------------
struct audioState_t {
    SDL_AudioDeviceID device; // 0 when closed
    std::atomic<int> open;
    int ringBytes;
    std::atomic<uint32_t> readPosition; // samples; written by the audio thread
};
extern audioState_t audioState;
// Ring size in samples for a mix request, device buffer and channels.
int Sys_AudioRingSamples(int mixSamples, int deviceSamples, int channels);
int Sys_AudioRateForKhz(int khz);
