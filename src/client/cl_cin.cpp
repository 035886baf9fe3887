// Cinematics; none can play yet.
#include "client/cl_local.h"

void CIN_StopAllHandles() {}
void CIN_RunFrames() {}
// No cinematic plays yet: every handle is finished.
int CIN_PlayCinematic(const char *, int, int, int, int, int) { return -1; }
int CIN_RunFrame(int) { return 2; } // finished
void CIN_UploadFrame(int) {}
int CIN_StopHandle(int) { return 2; }
void CIN_DrawHandle(int) {}
void CIN_PlaceHandle(int, int, int, int, int) {}
