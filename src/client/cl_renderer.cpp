// The renderer library host; no library is loaded yet.
#include "client/cl_local.h"

void (*cl_rendererFocusRegained)();

bool CL_RendererLoaded() { return false; }
void CL_LoadRenderer() {}
void CL_UnloadRenderer(int) { cls.rendererStarted = 0; }
void CL_RendererShutdown(int) {}
