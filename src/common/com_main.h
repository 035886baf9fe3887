// The command line, the state start-up leaves for every subsystem, and
// small services.
#pragma once

#include "vt_types.h"
#include <ctime>

// A command line is taken whole or refused: room for every line of any that fits the tokeniser.
constexpr int MAX_CMDLINE_LINES = 1024;
constexpr int MAX_CMDLINE_LINE = 8191; // the longest line the tokeniser takes whole

struct cmdlineLines_t {
    char *line[MAX_CMDLINE_LINES];
    int count;
    bool split;
    bool tooMany; // lines beyond the last slot were left out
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

bool Com_EarlyOptions(char *commandLine, char *conTitle, int conTitleSize, int *vidX, int *vidY);
void Com_SplitCommandLine(char *commandLine);
// The program's arguments joined into one command line (heap, never freed):
// each one beginning with '+' or holding double quotes is console text taken
// as it is, the others are quoted where blanks, '+', ';', comment marks or
// bytes of 128 and up would cut them. Null, with *problem set, for an
// argument holding a line break or a double quote without its pair.
char *Com_JoinArguments(int argc, char **argv, const char **problem);
// Why a split command line cannot be run whole, or null when it can.
const char *Com_CommandLineProblem();
// Blanks a second remote password given in the process arguments.
void Com_ScrubPasswordArgs(int argc, char **argv);
bool Com_WantsSafeStart();
// Applies the command line's "set" lines (of one name, or all); true when one was found.
bool Com_ApplyCmdlineSets(const char *name);
void Com_ExecStartupConfigs();
void Com_RandomBytes(uint8_t *buffer, int length);
void Com_SortStrings(char **list, int count, bool byName);
void Com_RoundVector(float3_t v);
int32_t Com_LocalTime(struct tm *out);

// -- frame pacing: written by the frame, read as the frame's event time --
struct framePacing_t {
    int paceBias;
    int frameEventTime; // Sys_ClockMsec of the event fetch that began this frame
    int prevFrameEventTime;
};
extern framePacing_t framePacing;
