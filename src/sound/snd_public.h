// Services of the sound system that the rest of the engine calls.
#pragma once

bool S_OpenSoundOutput();
void S_CloseOutput();

// The client's calls; until the mixer exists they only keep the output open and silent.
void S_SetupSoundSystem();
void S_TeardownSoundSystem();
void S_CallStopAndMute();
void S_CallStartRegistration();
void S_CallFrameUpdate(int realMsec);
void S_StopAllSounds();

// The fronts the module system calls reach; each does nothing and returns 0 while no mixer runs.
#include "vt_types.h"
void S_CallStartSound(const float3_t origin, int entity, int channel, int sfx);
void S_CallStartLocalSound(int sfx, int channel);
void S_CallStartBackgroundTrack(const char *intro, const char *loop);
void S_CallStopMusic();
void S_CallClearLoops(int killAll);
void S_CallAddLoopingSound(int entity, const float3_t origin, const float3_t velocity, int sfx);
void S_CallAddRealLoopingSound(int entity, const float3_t origin, const float3_t velocity, int sfx);
void S_CallStopEntityLoop(int entity);
void S_CallSetListener(int entity, const float3_t origin, const float3_t axis[3]);
void S_CallUpdateEntityPosition(int entity, const float3_t origin);
int S_CallFindName(const char *name);
