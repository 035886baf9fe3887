// The sound system as the rest of the engine calls it: one table of
// operations filled when the output opens, and a front per operation that
// does nothing (and gives 0) while its slot is empty.
#pragma once

#include "common/common.h"

#include <cstddef>

struct soundOps_t {
    void (*shutdown)();
    void (*startSound)(const float3_t origin, int entityNumber, int entityChannel, int handle);
    void (*startLocalSound)(int handle, int entityChannel);
    void (*startBackgroundTrack)(const char *intro, const char *loop);
    void (*stopMusic)();
    void (*rawSamples)(int frames, int rate, int width, int channels, const unsigned char *data, float volume);
    void (*stopAll)();
    void (*clearLoops)(int killAll);
    void (*addLoopingSound)(int entityNumber, const float3_t origin, const float3_t velocity, int handle);
    void (*addRealLoopingSound)(int entityNumber, const float3_t origin, const float3_t velocity, int handle);
    void (*stopEntityLoop)(int entityNumber);
    void (*setListener)(int entityNumber, const float3_t origin, const axis3_t axis);
    void (*updateEntityPosition)(int entityNumber, const float3_t origin);
    void (*frameUpdate)(int msec);
    void (*stopAndMute)();
    void (*startRegistration)();
    int (*findName)(const char *name);
    void (*clearBuffer)();
    void (*printInfo)();
    void (*printList)();
};
static_assert(sizeof(soundOps_t) == 20 * sizeof(void *) && offsetof(soundOps_t, printList) == 19 * sizeof(void *));
extern soundOps_t soundOps;

// Start-up once per client module start; teardown back to nothing set up.
void S_SetupSoundSystem();
void S_TeardownSoundSystem();
// Opens the device and fills the table; 0 without a table or a device.
int S_OpenSoundOutput(soundOps_t *ops);
void S_CloseOutput();

void S_CallStartSound(const float3_t origin, int entityNumber, int entityChannel, int handle);
void S_CallStartLocalSound(int handle, int entityChannel);
void S_CallStartBackgroundTrack(const char *intro, const char *loop);
void S_CallStopMusic();
void S_CallRawSamples(int frames, int rate, int width, int channels, const unsigned char *data, float volume);
void S_CallStopAll();
void S_CallClearLoops(int killAll);
void S_CallAddLoopingSound(int entityNumber, const float3_t origin, const float3_t velocity, int handle);
void S_CallAddRealLoopingSound(int entityNumber, const float3_t origin, const float3_t velocity, int handle);
void S_CallStopEntityLoop(int entityNumber);
void S_CallSetListener(int entityNumber, const float3_t origin, const axis3_t axis);
void S_CallUpdateEntityPosition(int entityNumber, const float3_t origin);
void S_CallFrameUpdate(int msec);
void S_CallStopAndMute();
void S_CallStartRegistration();
int S_CallFindName(const char *name);
void S_CallClearBuffer();
void S_CallPrintInfo();
void S_CallPrintList();
// Who registered a sound. A module's registrations have a budget of their own; once it stops, what only it
// registered stays loaded for its next start and gives up its record when the table needs one.
enum soundOwner_t : int { SND_OWNER_ENGINE = 0, SND_OWNER_CGAME = 1, SND_OWNER_UI = 2, SND_OWNER_COUNT = 3 };
// S_CallFindName for a module: 0 (the default sound) past the module's budget, with a warning once.
int S_RegisterModuleSound(const char *name, int owner);
void S_ReleaseModuleSounds(int owner);
// A film's sound starts now: pending raw frames are dropped and the next is written at the sound clock.
void S_RawEndToClock();
