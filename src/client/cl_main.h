// Start-up and module life: the map-dependent modules, their restarts, the local server.
#pragma once

#include "common/common.h"

// The client's own cvars, registered at start-up by cl_main.cpp.
struct clientCvars_t {
    cvarEntry_t *running, *timeout, *shownet, *showSend, *nodelta, *maxpackets, *packetdup, *lanForcePackets;
    cvarEntry_t *autoRecordDemo, *aviFrameRate, *forceavidemo, *paused, *reconnectArgs;
    cvarEntry_t *yawspeed, *pitchspeed, *anglespeedkey, *run, *sensitivity, *menuSensitivity, *mouseAccel,
        *freelook, *mouseAccelStyle, *mouseAccelOffset, *showMouseRate, *mPitch, *mYaw, *mForward, *mSide,
        *mFilter, *debugMove;
};
extern clientCvars_t clCvars;

void CL_StartModules();
void CL_VideoRestart(int rendererCode);
bool CL_LocalServerRunning();
