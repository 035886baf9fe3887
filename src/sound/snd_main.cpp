// The sound interface: the operations table and its fronts, start-up and
// teardown, the output's opening and closing, the commands and the info lines.
#include "sound/snd_local.h"
#include "sound/snd_public.h"

#include <cstring>

// Routes sound requests through a table of function pointers that stays empty until an output is
// opened and is zeroed again at teardown, so requests made outside that span do nothing.
// S_SetupSoundSystem registers cvars and console commands, then has S_OpenSoundOutput open the
// device, reset the clocks in snd and fill the table. S_TeardownSoundSystem stops the sound and
// closes the output through the same table before wiping it. The mixer reads the cvar handles in
// sndCvars and the started and muted flags in snd.
soundOps_t soundOps;
// The pointers are null until registration. S_SetupSoundSystem sets some of them and
// S_OpenSoundOutput the rest, which is why the mixer tests each one before reading its value.
soundCvars_t sndCvars;

// -- fronts -------------------------------------------------------------------------------

void S_CallStartSound(const float3_t origin, int entityNumber, int entityChannel, int handle) {
    // An empty slot means that no output is open, so the request is dropped without a message. The
    // other fronts follow the same pattern, which lets callers run unchanged with sound disabled.
    if (soundOps.startSound)
        soundOps.startSound(origin, entityNumber, entityChannel, handle);
}
void S_CallStartLocalSound(int handle, int entityChannel) {
    if (soundOps.startLocalSound)
        soundOps.startLocalSound(handle, entityChannel);
}
void S_CallStartBackgroundTrack(const char *intro, const char *loop) {
    if (soundOps.startBackgroundTrack)
        soundOps.startBackgroundTrack(intro, loop);
}
void S_CallStopMusic() {
    if (soundOps.stopMusic)
        soundOps.stopMusic();
}
void S_CallRawSamples(int frames, int rate, int width, int channels, const unsigned char *data, float volume) {
    if (soundOps.rawSamples)
        soundOps.rawSamples(frames, rate, width, channels, data, volume);
}
void S_CallStopAll() {
    if (soundOps.stopAll)
        soundOps.stopAll();
}
void S_CallClearLoops(int killAll) {
    if (soundOps.clearLoops)
        soundOps.clearLoops(killAll);
}
void S_CallAddLoopingSound(int entityNumber, const float3_t origin, const float3_t velocity, int handle) {
    if (soundOps.addLoopingSound)
        soundOps.addLoopingSound(entityNumber, origin, velocity, handle);
}
void S_CallAddRealLoopingSound(int entityNumber, const float3_t origin, const float3_t velocity, int handle) {
    if (soundOps.addRealLoopingSound)
        soundOps.addRealLoopingSound(entityNumber, origin, velocity, handle);
}
void S_CallStopEntityLoop(int entityNumber) {
    if (soundOps.stopEntityLoop)
        soundOps.stopEntityLoop(entityNumber);
}
void S_CallSetListener(int entityNumber, const float3_t origin, const axis3_t axis) {
    if (soundOps.setListener)
        soundOps.setListener(entityNumber, origin, axis);
}
void S_CallUpdateEntityPosition(int entityNumber, const float3_t origin) {
    if (soundOps.updateEntityPosition)
        soundOps.updateEntityPosition(entityNumber, origin);
}
void S_CallFrameUpdate(int msec) {
    if (soundOps.frameUpdate)
        soundOps.frameUpdate(msec);
}
void S_CallStopAndMute() {
    if (soundOps.stopAndMute)
        soundOps.stopAndMute();
}
void S_CallStartRegistration() {
    if (soundOps.startRegistration)
        soundOps.startRegistration();
}
int S_CallFindName(const char *name) {
    // Null and empty names are refused before the table is consulted, so findName gets at least
    // one character through this front. The result 0 also stands for an absent output.
    if (!name || !name[0]) {
        Com_Print("NULL sound\n");
        return 0;
    }
    return soundOps.findName ? soundOps.findName(name) : 0;
}
void S_CallClearBuffer() {
    if (soundOps.clearBuffer)
        soundOps.clearBuffer();
}
void S_CallPrintInfo() {
    if (soundOps.printInfo)
        soundOps.printInfo();
}
void S_CallPrintList() {
    if (soundOps.printList)
        soundOps.printList();
}

// -- commands -----------------------------------------------------------------------------

static void S_PlayLocal_f() {
    // Both operations are needed, so both slots are tested up front and the loop below can call
    // startLocalSound directly.
    if (!soundOps.findName || !soundOps.startLocalSound)
        return;
    if (Cmd_ArgCount() < 2) {
        Com_Print("Usage: play <sound filename> [sound filename] [sound filename] ...\n");
        return;
    }
    // Argument 0 is the command word, so the names start at 1: with "play a b" the count is 3 and
    // the loop handles 1 and 2. A name that yields 0 is skipped and the rest still play.
    for (int i = 1; i < Cmd_ArgCount(); i++) {
        int handle = S_CallFindName(Cmd_ArgAt(i));
        if (handle)
            soundOps.startLocalSound(handle, 6);
    }
}

static void S_StartMusic_f() {
    if (!soundOps.startBackgroundTrack)
        return;
    // The count includes the command word, so 2 means an intro without a loop file, passed on as
    // null, and 3 means both. Any other count prints the usage and leaves the current music
    // untouched.
    if (Cmd_ArgCount() == 2)
        soundOps.startBackgroundTrack(Cmd_ArgAt(1), nullptr);
    else if (Cmd_ArgCount() == 3)
        soundOps.startBackgroundTrack(Cmd_ArgAt(1), Cmd_ArgAt(2));
    else
        Com_Print("Usage: music <musicfile> [loopfile]\n");
}

static void S_HaltMusic_f() { S_CallStopMusic(); }

struct soundCommand_t {
    const char *name;
    cmdHandler_t handler;
};
// Setup and teardown both walk this table, so a command added here is registered and removed
// without further edits. Three fronts serve directly as handlers, since they take no arguments and
// cope with an empty operations table.
static constexpr soundCommand_t soundCommands[] = {
    {"play", S_PlayLocal_f},   {"music", S_StartMusic_f}, {"stopmusic", S_HaltMusic_f},
    {"s_list", S_CallPrintList}, {"s_stop", S_CallStopAll}, {"s_info", S_CallPrintInfo},
};

// -- start-up and teardown ----------------------------------------------------------------------

static cvarEntry_t *S_RegisterCvar(const char *name, const char *value, uint32_t flags, const char *mins,
                                   const char *maxs, int check, const char *help) {
    cvarEntry_t *v = Cvar_Get(name, value, flags);
    // With CVAR_CHECK_NONE the bounds are not used, which is why such callers pass null for them.
    if (check != CVAR_CHECK_NONE)
        Cvar_SetRange(v, mins, maxs, check);
    if (help)
        Cvar_SetHelp(v, help);
    return v;
}

// Registers the general cvars even when sound is off, then opens the output unless s_initsound is
// 0. A failed open is reported but is not fatal: the table stays empty and the fronts do nothing.
void S_SetupSoundSystem() {
    Com_Print("------ Initializing Sound ------\n");
    sndCvars.volume = S_RegisterCvar("s_volume", "0.8", CVAR_ARCHIVE, "0", "1", CVAR_CHECK_FLOAT,
                                     "Sets master volume for all game audio.");
    sndCvars.musicVolume = S_RegisterCvar("s_musicVolume", "0.25", CVAR_ARCHIVE, "0", "1", CVAR_CHECK_FLOAT,
                                          "Sets volume for in-game music only.");
    sndCvars.doppler = S_RegisterCvar("s_doppler", "1", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, "0", "1",
                                      CVAR_CHECK_INTEGER, "Enables doppler effect on moving projectiles.");
    sndCvars.muteWhenUnfocused = S_RegisterCvar("s_muteWhenUnfocused", "1", CVAR_ARCHIVE, "0", "1",
                                                CVAR_CHECK_INTEGER, "Mutes all audio while game window is unfocused.");
    sndCvars.muteWhenMinimized = S_RegisterCvar("s_muteWhenMinimized", "1", CVAR_ARCHIVE, "0", "1",
                                                CVAR_CHECK_INTEGER, "Mutes all audio while game is minimized.");
    sndCvars.initSound = S_RegisterCvar("s_initsound", "1", 0, nullptr, nullptr, CVAR_CHECK_NONE,
                                        "Whether or not to startup the sound system.");
    if (!sndCvars.initSound->integer) {
        Com_Print("Sound disabled.\n");
    } else {
        // Codecs and commands are set up before the open is tried, so they remain registered if it
        // fails. The commands then find empty slots and play nothing.
        S_CodecListBuild();
        for (const soundCommand_t &c : soundCommands)
            Cmd_AddCommand(c.name, c.handler);
        if (!S_OpenSoundOutput(&soundOps)) {
            Com_Print("Sound initialization failed.\n");
        } else {
            // Views the table as a plain array of pointers and demands that each slot is filled.
            // This relies on soundOps_t holding nothing but pointers of the size of void *. A new
            // operation that S_OpenSoundOutput does not assign stops start-up here instead of
            // being silently dropped by its front.
            void *const *slot = (void *const *)&soundOps;
            for (size_t i = 0; i < sizeof(soundOps) / sizeof(void *); i++)
                if (!slot[i])
                    Com_RaiseError(ERROR_FATAL, "Sound interface invalid");
            soundOps.printInfo();
            Com_Print("Sound initialization successful.\n");
        }
    }
    Com_Print("--------------------------------\n");
}

void S_TeardownSoundSystem() {
    // stopAll has to come before shutdown, because S_StopAllChannels returns at once when
    // snd.started is 0 and S_CloseOutput clears that flag.
    if (soundOps.stopAll)
        soundOps.stopAll();
    if (soundOps.shutdown)
        soundOps.shutdown();
    // From here on the fronts see empty slots, and a second teardown skips both calls above.
    memset(&soundOps, 0, sizeof(soundOps));
    for (const soundCommand_t &c : soundCommands)
        Cmd_DeleteCommand(c.name);
    S_CodecListClear();
}

static bool S_KhzAllowed(int khz) { return khz == 8 || khz == 11 || khz == 22 || khz == 44 || khz == 48; }

// Returns 1 on success. On a null table or a failed device open it returns 0 with the table
// unwritten, which S_SetupSoundSystem depends on for the fronts to stay idle.
int S_OpenSoundOutput(soundOps_t *ops) {
    if (!ops)
        return 0;
    constexpr uint32_t kept = CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED;
    sndCvars.khz = S_RegisterCvar(
        "s_khz", "22", kept | CVAR_ON_RESTART, "0", "48", CVAR_CHECK_INTEGER,
        "Specifies the sound sampling rate, (8, 11, 22, 44, 48) in kHz. Default value is 22.");
    // The range check only keeps the value within 0 to 48, so a value such as 32 passes it and has
    // to be caught against the list. It is replaced before the device is opened.
    if (!S_KhzAllowed(sndCvars.khz->integer)) {
        Com_Print("WARNING: cvar 's_khz' must be one of (8, 11, 22, 44, 48), setting to '%s'\n", "22");
        Cvar_Store("s_khz", "22", true);
    }
    sndCvars.mixAhead = S_RegisterCvar("s_mixAhead", "0.2", kept, "0.001", "0.5", CVAR_CHECK_FLOAT,
                                       "Amount of time to pre-mix sound data to avoid potential skips/stuttering in "
                                       "case of unstable framerate. Higher values add more CPU usage.");
    sndCvars.mixOffset = S_RegisterCvar("s_mixOffset", "0", kept | CVAR_DEV_MODE_ONLY, "0", "0.5", CVAR_CHECK_FLOAT,
                                        nullptr);
    sndCvars.show = S_RegisterCvar("s_show", "0", CVAR_CHEAT_PROTECTED, nullptr, nullptr, CVAR_CHECK_NONE,
                                   "Debugging output (used sound files).");
    sndCvars.testSound = S_RegisterCvar("s_testsound", "0", CVAR_CHEAT_PROTECTED, nullptr, nullptr, CVAR_CHECK_NONE,
                                        "Debugging tool that plays a simple sine wave tone to test the sound system.");
    sndCvars.device = S_RegisterCvar("s_device", "default", kept | CVAR_ON_RESTART, nullptr, nullptr,
                                     CVAR_CHECK_NONE,
                                     "Set ALSA output device\n Use \"default\", \"sysdefault\", \"front\", etc.\n Enter "
                                     "^5aplay -L ^7in your shell to see all options.\n^3 Please note that only "
                                     "mono/stereo devices are acceptable.\n");
    // The state is reset only after a successful open, and S_MixerOpen has to follow it because it
    // sizes the mirror buffer from the device description in dma.
    if (!Sys_AudioOpen())
        return 0;
    snd.started = 1;
    // S_MixFrame returns while muted is set, so opening the output does not by itself start any
    // mixing.
    snd.muted = 1;
    memset(snd.hash, 0, sizeof(snd.hash));
    S_CloseMusicStream();
    // Both clocks return to 0 together with the pass count and last position that S_MixerOpen
    // clears. A leftover in one of them would put the sound clock out of step with the device.
    snd.soundTime = 0;
    snd.paintedTime = 0;
    S_ResetChannels();
    S_MixerOpen();

    ops->shutdown = S_CloseOutput;
    ops->startSound = S_StartSound;
    ops->startLocalSound = S_StartLocalSound;
    ops->startBackgroundTrack = S_StartBackgroundTrack;
    ops->stopMusic = S_CloseMusicStream;
    ops->rawSamples = S_RawSamplesChecked;
    ops->stopAll = S_StopAllChannels;
    ops->clearLoops = S_ClearLoops;
    ops->addLoopingSound = S_AddLoopingSound;
    ops->addRealLoopingSound = S_AddRealLoopingSound;
    ops->stopEntityLoop = S_StopEntityLoop;
    ops->setListener = S_SetListener;
    ops->updateEntityPosition = S_UpdateEntityPosition;
    ops->frameUpdate = S_MixFrame;
    ops->stopAndMute = S_StopAndMute;
    ops->startRegistration = S_StartRegistration;
    ops->findName = S_FindName;
    ops->clearBuffer = S_ClearOutput;
    ops->printInfo = S_PrintInfo;
    ops->printList = S_PrintList;
    return 1;
}

void S_CloseOutput() {
    // Lets a repeated close, or one without a successful open, return before anything is released
    // again.
    if (!snd.started)
        return;
    S_CloseMusicStream();
    Sys_AudioClose();
    // Only with "dedicated" set is the chunk pool given back here. Otherwise it stays allocated,
    // and SndMem_Startup reuses it if the next start needs the same number of chunks.
    if (Cvar_IntValue("dedicated"))
        SndMem_Shutdown();
    snd.started = 0;
    S_ForgetSounds();
    S_MixerClose();
    Cmd_DeleteCommand("s_info");
}

void S_StopAllChannels() {
    if (!snd.started)
        return;
    // Ends the music as well as the channels and leaves snd.muted alone, so sounds started
    // afterwards can be mixed without unmuting.
    S_CloseMusicStream();
    S_ResetChannels();
}

void S_StopAndMute() {
    if (snd.started)
        S_StopAllChannels();
    // Set even when the output is not started. S_MixFrame then returns at its first test, so
    // neither the clock nor the painting moves on until the flag is cleared.
    snd.muted = 1;
}

void S_ClearOutput() {
    // Resets the channels without closing the music stream, unlike S_StopAllChannels.
    if (snd.started)
        S_ResetChannels();
}

void S_PrintInfo() {
    Com_Print("----- Sound Info -----\n");
    if (!snd.started) {
        Com_Print("sound system not started\n");
    } else {
        Com_Print("%5d channels\n", dma.channels);
        // This counts single values over all channels, so a stereo ring of 16384 samples holds
        // 8192 frames.
        Com_Print("%5d samples\n", dma.samples);
        Com_Print("%5d samplebits (%s)\n", dma.samplebits, dma.floatSamples ? "float" : "int");
        Com_Print("%5d submission_chunk\n", dma.submission_chunk);
        Com_Print("%5d speed\n", dma.speed);
        Com_Print("%p dma buffer\n", (void *)dma.buffer);
        if (dma.driverName)
            Com_Print("Using %s subsystem\n", dma.driverName);
        if (const char *loop = S_MusicLoopName())
            Com_Print("Background file: %s\n", loop);
        else
            Com_Print("No background file.\n");
    }
    Com_Print("----------------------\n");
}

void S_PrintList() {
    int total = 0;
    for (int i = 0; i < snd.sfxCount; i++) {
        const sfx_t &s = snd.sfx[i];
        // The width is a fixed text because the loader stores 16-bit values whatever the file had.
        // A null chunkList, as S_FreeOldestSound leaves behind, shows as paged out.
        Com_Print("%6i[%s] : %s[%s]\n", s.lengthFrames, "16bit", s.name, s.chunkList ? "resident " : "paged out");
        total += s.lengthFrames;
    }
    Com_Print("Total resident: %i\n", total);
    SndMem_PrintUsage();
}
