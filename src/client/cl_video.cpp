// Video capture; nothing captures yet, but the frame already steps by the
// capture rate whenever it does.
#include "client/cl_local.h"

bool CL_IsCapturingVideo() { return false; }
void CL_RequestVideoFrame() {}

int CL_VideoFrameMsec(float timescale, int frameRate, float *carry) {
    float t = 1.0f;
    if (timescale > 0.0001f) {
        float rate = (float)frameRate / timescale;
        if (rate < 1000.0f) {
            t = 1000.0f / rate;
            if (t < 1.0f)
                t = 1.0f;
        }
    }
    t += *carry;
    int msec = (int)t;
    *carry = t - (float)msec;
    return msec;
}
void CL_CaptureVideoFrame(const uint8_t *, int) {}
