// The renderer library and the client's copy of its table.
#pragma once

#include "vt_renderer.h"

struct clientRenderer_t {
    int charSetShader, whiteShader, consoleShader; // the screen's own 2D art
    int captureWidth, captureHeight;               // from the captureScaling import, for video capture
    float captureFactor;                           // the same import's factor, for the console
};
extern rendererExports_t re;
extern clientRenderer_t clr;
// What the renderer and the window layer were started with, for the whole run
// (zeroed by CL_Shutdown): cl_renderer.cpp.
extern rendererConfig_t clRendererConfig;
void CL_ForgetRendererConfig();
// rendererHost: which of the renderer and the sound output are up, for the
// whole run (zeroed by CL_Shutdown). Owner and only writer cl_renderer.cpp.
struct rendererHost_t {
    int rendererStarted; // cleared when the modules stop or the renderer unloads
    int soundStarted;    // cleared when the output closes
};
extern rendererHost_t rendererHost;
void CL_ForgetRendererHost();
// The renderer and the screen's art, unless they are up already.
void CL_EnsureRenderer();
// The modules stopped: the renderer starts again with them.
void CL_MarkRendererStopped();
// The sound output, unless it is open already.
void CL_EnsureSoundOutput();
void CL_StopSoundOutput();
bool CL_RendererLoaded();
void CL_LoadRenderer();
void CL_UnloadRenderer(int code);
void CL_RendererShutdown(int code);
// The renderer's own configuration record (export slot 35); the client's copy while no renderer gives one.
const rendererConfig_t *CL_RendererOwnConfig();
// Loads the library when none is, starts it and registers the screen's art.
void CL_StartRenderer();
bool CL_RendererNameValid(const char *name);
void CL_SetCaptureScaling(int captureWidth, int captureHeight, float factor);
int CL_ScaledTime();
void CL_ModeList_f();
