// Demo recording and playback, and time demos.
#pragma once

#include "filesystem/fs_public.h"
#include "vt_netrecords.h"

struct clSnapshot_t;
struct msg_t;

// clientDemo: zeroed with the connection. Owner cl_demo.cpp; the
// writers of each field are named beside it, every other unit only reads.
struct clientDemo_t {
    // -- recording: cl_demo.cpp --
    char demoRecordName[4096]; // below "demos", without extension
    int demoNameGiven;         // an existing file of the final name is replaced
    char demoRecordShort[64];  // for the screen
    int demoLegacyContent;     // no voice seen, the legacy extension fits (cl_parse.cpp clears it)
    int demoQuietRecord;
    int demoRecording;         // cl_demo.cpp; cl_parse.cpp stops it on a new gamestate
    int demoWaiting;           // recording waits for a full snapshot (cl_parse.cpp ends the wait)
    fsHandle_t demoRecordFile;
    int demoFlushTime;       // Sys_ClockMsec of the last flush: at most a second of play is in the stream
    int demoFlushedBytes;    // whole records on disk at the last flush
    int demoWriteFailed;     // a write or flush failed: the recording ends at the next record's end
    int demoCommandSequence; // last server command in the recording
    int demoDeltaValid;      // a rebuilt snapshot was written: the next may be delta-coded
    int demoMessageSequence; // of a recording rebuilt during playback
    // -- playback: cl_demo.cpp --
    char demoPlayName[4096];
    int demoPlaying;
    int demoFirstFrameSkipped; // cl_cgame.cpp skips the first frame's time
    fsHandle_t demoPlayFile;
    // -- time demos: cl_cgame.cpp counts, cl_demo.cpp reports --
    int timeDemoFrames, timeDemoStart, timeDemoOriginTime;
};

extern clientDemo_t clientDemo;
// The connection ended: what recording and playback kept of it is forgotten.
void CL_ForgetDemo();

constexpr int DEMO_LAST_ENTITIES = 256;
extern clSnapshot_t demoLastSnap;
extern entityState demoLastEntities[DEMO_LAST_ENTITIES];
void CL_RegisterDemoCommands();
void CL_UnregisterDemoCommands();
void CL_Record_f();
void CL_StopRecord_f();
void CL_Demo_f();
// Checks a name the user gave for a demo: it stays below "demos".
bool CL_DemoNameSafe(const char *name);
// Whether "demo" offers a file of this name: ".dm_" and a protocol playback knows.
bool CL_DemoNamePlays(const char *name);
void CL_WriteDemoGamestate(bool initial);
void CL_WriteDemoCommands(msg_t *msg);
// Appends a live message (its bytes after headerBytes) to the recording.
void CL_WriteDemoMessage(const msg_t *msg, int headerBytes);
void CL_ReadDemoMessage();
void CL_ReadTdgDemoMessage();
void CL_ReadNextDemoMessage();
// Records a frame reads of a demo at most: a file of empty records cannot hold a frame up.
constexpr int DEMO_RECORDS_PER_FRAME = 1024;
// Reads on in a demo still loading (linked or loading), a frame's records at a time.
void CL_ContinueDemoLoad();
void CL_NextDemo();
// The frame's automatic recording by cl_autoRecordDemo.
void CL_AutoRecordDemo();
// The "RECORDING" note the screen draws while a demo is recorded; false when none is shown.
bool CL_DemoRecordingNote(char *text, int size);
// Ends a recording and closes a demo that plays, before the connection is forgotten.
void CL_CloseDemos();
