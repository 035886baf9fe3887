// Demo recording and playback, and time demos.
#pragma once

#include "filesystem/fs_public.h"

// clientLink.demo: zeroed with the connection. Owner cl_demo.cpp; the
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
