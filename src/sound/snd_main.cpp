// The sound system's interface as the client calls it. No mixer yet, so
// nothing opens the output and every call has nothing to do.
#include "sound/snd_public.h"
#include "common/common.h"

void S_SetupSoundSystem() {}
void S_TeardownSoundSystem() {}
void S_CallStopAndMute() {}
void S_CallStartRegistration() {}
void S_CallFrameUpdate(int) {}
void S_StopAllSounds() {}
void S_CallStartSound(const float3_t, int, int, int) {}
void S_CallStartLocalSound(int, int) {}
void S_CallStartBackgroundTrack(const char *, const char *) {}
void S_CallStopMusic() {}
void S_CallClearLoops(int) {}
void S_CallAddLoopingSound(int, const float3_t, const float3_t, int) {}
void S_CallAddRealLoopingSound(int, const float3_t, const float3_t, int) {}
void S_CallStopEntityLoop(int) {}
void S_CallSetListener(int, const float3_t, const float3_t[3]) {}
void S_CallUpdateEntityPosition(int, const float3_t) {}
int S_CallFindName(const char *name) {
    if (!name || !name[0]) {
        Com_Print("NULL sound\n");
        return 0;
    }
    return 0;
}
