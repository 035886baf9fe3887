// The sound system's side of the audio output until the mixer exists: open, clear and close the ring.
#include "common/common.h"
#include "sound/snd_public.h"
#include "platform/sys_public.h"

#include <cstring>

// Opens the output as the sound system does at start-up; false runs without it.
bool S_OpenSoundOutput() {
    Cvar_Get("s_khz", "22", CVAR_ARCHIVE | CVAR_ON_RESTART | CVAR_SAVE_IF_CHANGED);
    if (!Sys_AudioOpen())
        return false;
    Sys_AudioLock();
    if (dma.buffer)
        memset(dma.buffer, dma.samplebits == 8 ? 0x80 : 0, (size_t)dma.samples * (size_t)(dma.samplebits / 8));
    Sys_AudioUnlock();
    return true;
}

void S_CloseOutput() { Sys_AudioClose(); }
