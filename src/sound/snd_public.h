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
