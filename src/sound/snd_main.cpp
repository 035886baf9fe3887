// The sound system's interface as the client calls it. No mixer yet, so
// nothing opens the output and every call has nothing to do.
#include "sound/snd_public.h"

void S_SetupSoundSystem() {}
void S_TeardownSoundSystem() {}
void S_CallStopAndMute() {}
void S_CallStartRegistration() {}
void S_CallFrameUpdate(int) {}
void S_StopAllSounds() {}
