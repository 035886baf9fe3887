// The client's share of one engine frame and the clocks it keeps.
#pragma once

// clientClock: the frame's clocks, for the whole run (zeroed by
// CL_Shutdown). Owner and only writer cl_frame.cpp; every other unit reads
// them, and counts a frame drawn outside CL_RunFrame with CL_CountFrame.
struct clientClock_t {
    int frameCount;    // frames drawn
    int frameMsec;     // this frame's milliseconds, scaled
    int elapsedMsec;   // sum of frameMsec: time-outs, resends, pings
    int realFrameMsec; // this frame's milliseconds, unscaled
};
extern clientClock_t clientClock;

// A screen drawn outside the frame (a map change, the last video frame) counts as one.
void CL_CountFrame();
// The client starts: its time begins again.
void CL_RestartClock();
// The client shut down: the clocks are forgotten.
void CL_ForgetClock();
// A new gamestate: the late frames counted towards a time-out are forgotten.
void CL_ForgetTimeouts();
// A capture starts or the connection ends: the part of a frame carried over is dropped.
void CL_ForgetCaptureCarry();
