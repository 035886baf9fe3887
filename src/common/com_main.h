// Program entry, start-up and the frame loop.
#pragma once

#include "vt_types.h"
#include <ctime>

constexpr int MAX_CMDLINE_LINES = 32;

struct cmdlineLines_t {
    char *line[MAX_CMDLINE_LINES];
    int count;
    bool split;
};

struct frameTimings_t {
    int gameMsec;
    int rendererFrontMsec;
    int rendererBackMsec;
};

extern cmdlineLines_t cmdlineLines;
extern char appWindowTitle[256];
extern char rconPassword2Text[256];
extern bool protocolCompat;
extern bool comFullyInitialised;
extern frameTimings_t frameTimings;
extern int frameCount;

int Com_Main(int argc, char **argv);
bool Com_EarlyOptions(char *commandLine, char *conTitle, int conTitleSize, int *vidX, int *vidY);
void Com_SplitCommandLine(char *commandLine);
// Blanks a second remote password given in the process arguments.
void Com_ScrubPasswordArgs(int argc, char **argv);
bool Com_WantsSafeStart();
void Com_ApplyCmdlineSets(const char *name);
void Com_ExecStartupConfigs();
void Com_Startup(char *commandLine);
void Com_RunFrame(bool noDelay);
void Com_RandomBytes(uint8_t *buffer, int length);
void Com_SortStrings(char **list, int count, bool byName);
void Com_RoundVector(float3_t v);
int32_t Com_LocalTime(struct tm *out);

// -- frame pacing, kept apart from the clock so it can be checked alone --
struct framePacing_t {
    int paceBias;
    int frameEventTime;
    int prevFrameEventTime;
};
extern framePacing_t framePacing;
// The minimum frame time for a non-dedicated frame.
int Com_MinFrameMsec(int maxfps, int maxfpsUnfocused, bool windowActive);
// Updates the bias with the last frame's length and returns the wait target.
int Com_PaceTarget(framePacing_t *p, int minimum);
// The frame time handed to the server, from the real time.
int Com_FrameMsec(int realMsec, float fixedtime, float timescale, bool cameraMode,
                  bool dedicated, bool svRunning, bool *hitch);

// Records each start-up step by name when set (tests watch the order).
extern void (*com_startupTrace)(const char *step);
// Drops the frame loop's cached cvar records (after a cvar restart in tests).
void Com_ForgetFrameCvars();
