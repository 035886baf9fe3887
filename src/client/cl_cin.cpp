// Cinematics; none can play yet.
#include "client/cl_local.h"

void CIN_StopAllHandles() {}
void CIN_RunFrames() {}
