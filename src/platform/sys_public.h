// Services of the Unix platform layer.
#pragma once

#include "vt_types.h"
#include <cstdio>

// -- what the platform asks of the layers above --
// The platform's table, which the engine shell fills at start-up with the
// client's, the network's and the module host's functions; tests may swap
// entries. Every entry may be null: the platform then does without (no key is
// down, no catcher is up).
struct sysHooks_t {
    // -- the client's key state (in_sdl.cpp, the window's hit test) --
    int (*keyCatchers)();                // INPUT_TO_* bits of vt_keys.h
    int (*keyIsDown)(int key);
    void (*releaseKeys)();               // at a change of focus, so no key stays down
    int (*keyNumber)(const char *name);  // a key's name as "in_consoleKeys" gives it; 0 for none
    const char *(*keyName)(int key);     // for "in_keyboardDebug"; null for none
    // -- the window (sys_sdl_window.cpp) --
    int (*videoModeInfo)(int *width, int *height, float *windowAspect, int mode, const char *modeFullscreen,
                         int desktopWidth, int desktopHeight, int fullscreen);
    void (*focusRegained)(); // the renderer's, while one is loaded
    // -- the idle wait (sys_unix.cpp): reads packets for at most usec; 0 when one was read --
    int (*waitForPackets)(int usec);
    // -- libraries (sys_unix.cpp): true for a path of a kind the file system may write --
    bool (*writablePath)(const char *path); // null: Sys_LoadLibrary loads nothing
    // -- signals (sys_signals.cpp), called inside the handler: a module that never returns is stopped --
    void (*stopSignal)(int signal);
};
extern sysHooks_t sysHooks;

// -- clock and randomness --
// Milliseconds since the second of the first call; wraps like every engine time.
int Sys_ClockMsec();
// True only when every byte came from the system's random source.
bool Sys_FillRandom(void *buffer, int length);

// -- files and directories --
// A zone array of zone names ending with null (release with
// Sys_ReleaseFileList), or null with *count 0. With a filter: a recursive
// listing of relative names matching it; otherwise the names in the folder
// with the extension ("/" for subdirectories), sorted.
char **Sys_ScanDirectory(const char *directory, const char *extension, const char *filter, int *count,
                         bool subdirectories);
void Sys_ReleaseFileList(char **list);
// Size and the two times in seconds; false with all three 0 when stat fails.
bool Sys_QueryFileInfo(const char *path, int64_t *size, int64_t *modTime, int64_t *changeTime);
bool Sys_EnsureDirectory(const char *path); // mode 0750; an existing one is fine
// Bytes an unprivileged writer may still use on the disk holding path; -1 when it cannot be told.
int64_t Sys_FreeDiskBytes(const char *path);
FILE *Sys_OpenStdioFile(const char *path, const char *mode); // null for a directory (errno EISDIR)
// Names running out of file descriptors (EMFILE, ENFILE) after a failed open, at most every ten
// seconds; any other error is the caller's to tell. errno is kept.
void Sys_ReportOpenFailure(int err);
bool Sys_ClearReadOnlyFlag(const char *path);                 // nothing to clear here: false

// -- paths --
const char *Sys_ProgramDirectory();
const char *Sys_InstallPath(); // default of fs_basepath
const char *Sys_UserDataPath(); // HOME + "/.vta", created; "" without HOME
const char *Sys_SteamDirDefault();

// -- shared libraries --
// Only library extensions are loaded (anything else is fatal); null when dlopen fails.
void *Sys_LoadLibrary(const char *path);
void Sys_CloseLibrary(void *lib);
// Tries the name, then "_" + name; every miss adds one to the failure count.
void *Sys_LibrarySymbol(void *lib, const char *name);
int Sys_TakeSymbolFailures(); // the failure count, reset to 0

// -- CPU affinity (CPUs 0 to 63) --
uint64_t Sys_ReadCpuAffinity(); // 0 when it cannot be read
bool Sys_WriteCpuAffinity(uint64_t mask);

// -- exits --
[[noreturn]] void Sys_Error(const char *fmt, ...) VT_PRINTF(1, 2);
// Restores the terminal and ends at once; no exit handlers run.
[[noreturn]] void Sys_Terminate(int status);
[[noreturn]] void Sys_QuitProcess();

// -- signals --
// Installed at start-up in every mode. Hang-up, interrupt, quit and terminate
// are noted for the main loop (Sys_PendingSignal); a fault shuts client and
// server down at once and exits with 1; a second signal exits with 1 at once.
void Sys_InstallSignalHandlers();
// The end-request signal received and not yet acted on; 0 when none. A request the main loop has not
// taken within SYS_SIGNAL_DEADLINE_SECONDS ends the process there (a module or the engine that never gives
// the loop back); taking it (Sys_TakeSignal) stops that clock, and the way down runs in order.
constexpr int SYS_SIGNAL_DEADLINE_SECONDS = 10;
int Sys_PendingSignal();
void Sys_TakeSignal();
void Sys_OnFatalSignal(int signal);

// -- frame services --
void Sys_SetArchCvar();
// Sleeps msec; a negative value waits for terminal input or a packet.
void Sys_WaitMsec(int msec);
void Sys_PollPlatformEvents();
// Prints the banner for a lone "--version" or "-v" and answers true.
bool Sys_HandleVersionArg(int argc, char **argv);
bool Sys_IsMemoryLow();
void Sys_FirstSnapshotHook();
void Sys_SetConsoleWindow(int visibility, int quitOnClose);
void Sys_ReportStatus(const char *fmt, ...) VT_PRINTF(1, 2);

// -- terminal console --------------------------------------------------------
// 0 started, 1 disabled by ttycon, 2 standard input is not a terminal.
int Sys_TermOpen();
void Sys_TermClose();
void Sys_TermWrite(const char *text);
// A finished input line, or null.
const char *Sys_TermPollLine();
// Standard input is being read (opened, and its end not reached).
bool Sys_TermReadsInput();
void Sys_TermHideLine();
void Sys_TermShowLine();
// Text for the terminal: caret colours turned into ANSI codes, or plain
// (control characters dropped). Return the length written.
size_t Sys_TermAnsiColour(const char *in, char *out, size_t outSize);
size_t Sys_TermPlainText(const char *in, char *out, size_t outSize);

// -- window-layer state read by the frame loop -------------------------------
extern int appWindowActive;
extern int appWindowHidden;
void IN_UpdateMouseGrab();
// Turns the window system's pending events into queued system events.
void IN_DrainEvents();

// -- SDL window and rendering context ----------------------------------------
#include "vt_renderer.h"
// Results of GLimp_ApplyMode.
enum glimpResult_t : int { GLIMP_OK = 0, GLIMP_MODE_FAILED = 2, GLIMP_VIDEO_FAILED = 3 };
constexpr int MODE_FALLBACK = 3;

void GLimp_Init(rendererConfig_t *config);
void GLimp_CloseWindow(int quitVideo);
void GLimp_PresentFrame();
void *GLimp_LookupProc(const char *name);
void GLimp_ProbeGamma(rendererConfig_t *config);
void GLimp_LoadGammaRamp(const unsigned char *red, const unsigned char *green, const unsigned char *blue);
int GLimp_ApplyMode(int mode, const char *modeFullscreen, int fullscreen, int vulkan);
void VKimp_Init(rendererConfig_t *config);
void VKimp_CloseWindow(int quitVideo);
// instance is a VkInstance; the result a PFN_vkVoidFunction or null.
void *VKimp_LookupInstanceProc(void *instance, const char *name);
// surface receives a VkSurfaceKHR; 1 on success.
int VKimp_MakeSurface(void *instance, uint64_t *surface);
// Zone copy of the clipboard's first line (Z_Free it), or null.
char *Sys_ClipboardText();
void Sys_PutBitmapOnClipboard(void *bitmap);

// -- SDL input ----------------------------------------------------------------
void IN_Init();
void IN_Teardown();
void IN_ReleaseMouse();
void IN_GobbleMouseEvents();
int IN_MatchesConsoleKey(int key, int character);

// -- SDL audio device -----------------------------------------------------------
// The output ring shared with the sound mixer; the mixer writes buffer only
// between Sys_AudioLock and Sys_AudioUnlock.
struct dmaState_t {
    int channels;        // as the device gave them
    int samples;         // ring size in mono samples, all channels; a power of two
    int sampleFrames;    // samples / channels
    int submission_chunk;
    int samplebits;      // 8, 16 or 32
    int floatSamples;    // 0x100 for floating-point samples, else 0
    int speed;           // frames per second
    unsigned char *buffer; // samples * samplebits / 8 bytes
    const char *driverName;
};
static_assert(offsetof(dmaState_t, buffer) == 32 && sizeof(dmaState_t) == 48);
extern dmaState_t dma;

int Sys_AudioOpen();
void Sys_AudioClose();
int Sys_AudioPosition(); // in samples
void Sys_AudioLock();
void Sys_AudioUnlock();
void Sys_AudioCallback(void *userData, unsigned char *output, int length);
