// The client's records and their life: start-up, shut-down, leaving a
// connection, the map-dependent modules and their restarts, the local map.
#include "client/cl_browser.h"
#include "client/cl_cgame.h"
#include "client/cl_cin.h"
#include "client/cl_commands.h"
#include "client/cl_connect.h"
#include "client/cl_console.h"
#include "client/cl_demo.h"
#include "client/cl_download.h"
#include "client/cl_frame.h"
#include "client/cl_guid.h"
#include "client/cl_input.h"
#include "client/cl_main.h"
#include "client/cl_netchan.h"
#include "client/cl_parse.h"
#include "client/cl_public.h"
#include "client/cl_renderer.h"
#include "client/cl_screen.h"
#include "client/cl_state.h"
#include "client/cl_ui.h"
#include "client/cl_video.h"

#include "collision/cm_public.h"
#include "filesystem/fs_public.h"
#include "platform/sys_public.h"
#include "server/sv_public.h"
#include "sound/snd_public.h"

#include <cstring>

// Brings the client up and down and restarts what depends on the current map: renderer, sound,
// user interface and client game. CL_InitClient registers cvars and commands and sets cl_running
// at the end; CL_Shutdown undoes that, and CL_Running gates the work in between. A restart keeps
// one order: stop the modules, reset the hunk, start the modules again. CL_EndConnection leaves a
// server and reports whether it put the saved game folder back, which decides whether CL_Hangup_f
// restarts the modules itself. State is split between cls, zeroed at shut-down, and cl, zeroed
// whenever a connection ends.
clientLasting_t cls;
// Zeroed as one block by CL_ClearMatch, so anything that must outlive a connection belongs in cls
// or in a global of its own.
clientMatch_t cl;

netAddress_t rconTarget;
// One-shot flag: CL_Shutdown sets it when the program quits, and the next CL_EndConnection that
// gets as far as the folder step clears it and skips the restore.
int keepGameDir;
// Tells whether savedGameDir holds a folder to go back to. The flag is what counts, not the text,
// so an empty folder name can be saved and restored too.
int savedGameDirValid;
char savedGameDir[64];
int pureServer;
int serverCheats;
// Makes the next CL_VideoRestart start the client game even if the connection phase alone would
// not; that restart then clears it.
int cgameStartPending;
// Set while CL_Shutdown runs, so an error raised in the middle of it cannot start a second
// shut-down over half-freed modules.
static int shutdownActive;
// Set while CL_EndConnection runs. Each way out of that function after the flag is set must clear
// it, or no later connection could be ended.
static int endConnectionActive;

clientCvars_t clCvars;

// The records kept outside cl (time-outs, input, client game) are forgotten together with it, so
// none of them refers to a match that is gone.
void CL_ClearMatch() {
    memset(&cl, 0, sizeof(cl));
    CL_ForgetTimeouts();
    CL_ForgetInput();
    CL_ForgetClientGame();
}

void CL_ForgetSavedGameDir() {
    savedGameDirValid = 0;
    savedGameDir[0] = 0;
}

bool CL_LocalServerRunning() { return Cvar_IntValue("sv_running") != 0; }

// Looks a string up through its offset into the shared game state text. A bad index or offset
// gives an empty string and never null, so callers may read the result without a test. After
// CL_ClearMatch the offsets are 0 and the text is zeroed, so a valid index gives an empty string
// as well.
const char *CL_ConfigString(int index) {
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        return "";
    int at = cl.gameState.offsets[index];
    if (at < 0 || at >= MAX_GAMESTATE_CHARS)
        return "";
    return cl.gameState.text + at;
}

// While an error is being handled the switch does not count as pending, so CL_EndConnection then
// takes its full path and CL_StopModules keeps the renderer library.
bool CL_GameDirSwitchPending() { return cls.gameDirSwitching && !Com_ErrorInProgress(); }

// A capture or a time demo runs as fast as frames can be made.
bool CL_SkipFrameSleep() {
    return CL_IsCapturingVideo() || (clientDemo.demoPlayFile && Cvar_IntValue("timedemo"));
}

// Looks the cvar up by name instead of reading clCvars.running, so it also answers false before
// CL_InitClient has registered it.
static bool CL_Running() {
    cvarEntry_t *running = Cvar_Find("cl_running");
    return running && running->integer;
}

// -- cvars and commands ------------------------------------------------------------

struct clCvarDef_t {
    const char *name;
    const char *value;
    uint32_t flags;
    // Zero means no range: CL_InitClient then leaves mins and maxs unread.
    int check;
    // The limits are text, like the cvar's value; null means that end has no limit given, as for
    // the upper end of cl_timeout.
    const char *mins, *maxs;
    const char *help;
    // Where CL_InitClient puts the registered entry for quick access, or null when the cvar is
    // only looked up by name.
    cvarEntry_t **store;
};

// Registered from top to bottom by CL_InitClient. A new row needs a store pointer only if code
// reads the entry directly, and that pointer stays unset if registration fails.
static const clCvarDef_t clCvarDefs[] = {
    // -- the client game's timing, read through cgCvars --
    {"cl_timeNudge", "0", CVAR_TRANSIENT, CVAR_CHECK_INTEGER, "-30", "30", "Fixed time nudge in milliseconds.",
     &cgCvars.timeNudge},
    {"cl_autoNudge", "0", CVAR_TRANSIENT, CVAR_CHECK_FLOAT, "0", "1", "Time nudge as a share of the median ping.",
     &cgCvars.autoNudge},
    {"cl_showTimeDelta", "0", CVAR_TRANSIENT, 0, nullptr, nullptr, "Prints snapshot time deltas.",
     &cgCvars.showTimeDelta},
    {"activeAction", "", CVAR_TRANSIENT, 0, nullptr, nullptr, "Commands run on the first frame of play.",
     &cgCvars.activeAction},
    // Their text runs as commands: registered before any server speaks, and never a server's to set.
    {"cl_mapConfig_default", "", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, 0, nullptr, nullptr,
     "Commands run when a map loads that has no cl_mapConfig_<map> of its own.", nullptr},
    {"nextdemo", "", CVAR_TRANSIENT, 0, nullptr, nullptr, "Commands run when the demo playing ends.", nullptr},
    {"nextmap", "", CVAR_TRANSIENT, 0, nullptr, nullptr, "Commands run when the start-up cinematic ends.", nullptr},
    // Registered by the frame already; only looked up here.
    {"timedemo", "0", 0, 0, nullptr, nullptr, nullptr, &cgCvars.timedemo},
    {"timescale", "1", 0, 0, nullptr, nullptr, nullptr, &cgCvars.timescale},
    // -- the rest of the client --
    {"cl_noprint", "0", 0, 0, nullptr, nullptr, "Keeps prints off the console.", nullptr},
    {"cl_motd", "1", 0, 0, nullptr, nullptr, "Message of the day switch.", nullptr},
    {"cl_timeout", "200", 0, CVAR_CHECK_INTEGER, "5", nullptr, "Seconds of server silence before the client leaves.",
     &clCvars.timeout},
    {"cl_shownet", "0", CVAR_TRANSIENT, 0, nullptr, nullptr, "Traces server messages (1 to 3).", &clCvars.shownet},
    // The password never reaches the modules and listings mask it.
    {"rconPassword", "", CVAR_TRANSIENT | CVAR_SECRET, 0, nullptr, nullptr, "Remote console password.", nullptr},
    {"cl_autoRecordDemo", "0", CVAR_ARCHIVE, 0, nullptr, nullptr, "Records every game.", &clCvars.autoRecordDemo},
    {"cl_drawRecording", "1", CVAR_ARCHIVE, 0, nullptr, nullptr, "Recording notice: 0 hidden, 1 with the demo name, 2 short.", nullptr},
    {"cl_aviFrameRate", "25", CVAR_ARCHIVE, CVAR_CHECK_INTEGER, "1", "1000", "Video capture frame rate.",
     &clCvars.aviFrameRate},
    {"cl_aviMotionJpeg", "1", CVAR_ARCHIVE, 0, nullptr, nullptr, "Captures video as motion JPEG.", nullptr},
    {"cl_forceavidemo", "0", 0, 0, nullptr, nullptr, "Captures video frames outside the game too.",
     &clCvars.forceavidemo},
    {"cl_aviPipeFormat",
     "-preset medium -crf 23 -vcodec libx264 -flags +cgop -pix_fmt yuvj420p -bf 2 -codec:a aac -strict -2 -b:a 160k "
     "-movflags faststart",
     CVAR_ARCHIVE | CVAR_NO_VM_CHANGE, 0, nullptr, nullptr, "Encoder options of video-pipe.", nullptr},
    {"rconAddress", "", 0, 0, nullptr, nullptr, "Remote console target while not connected.", nullptr},
    {"cl_demomode", "0", CVAR_ROM, 0, nullptr, nullptr, "Which demo format plays.", nullptr},
    {"cl_allowDownload", "1", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, 0, nullptr, nullptr,
     "Downloads: 1 enabled, 2 no HTTP/FTP, 4 no UDP.", nullptr},
    {"cl_mapAutoDownload", "0", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, 0, nullptr, nullptr,
     "Fetches a missing map automatically.", nullptr},
    {"cl_cURLLib", "libcurl.so.4", CVAR_NO_VM_CHANGE, 0, nullptr, nullptr, "HTTP library file name.", nullptr},
    {"cl_conXOffset", "0", 0, 0, nullptr, nullptr, "Horizontal offset of console notifications.", nullptr},
    {"cl_conColor", "", 0, 0, nullptr, nullptr, "Console background colour.", nullptr},
    {"r_inGameVideo", "1", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, 0, nullptr, nullptr, "Draws in-game video.", nullptr},
    {"cl_serverStatusResendTime", "750", 0, 0, nullptr, nullptr, "Resend interval of status queries (ms).",
     nullptr},
    {"cg_autoswitch", "1", CVAR_ARCHIVE, 0, nullptr, nullptr, "", nullptr},
    {"cl_motdString", "", CVAR_ROM, 0, nullptr, nullptr, "", nullptr},
    {"cl_maxPing", "800", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, CVAR_CHECK_INTEGER, "100", "999",
     "Ping time-out of server pings (ms).", nullptr},
    {"cl_lanForcePackets", "1", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, 0, nullptr, nullptr,
     "Sends a packet every frame to a server on the local network.", &clCvars.lanForcePackets},
    {"cl_guidServerUniq", "1", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, 0, nullptr, nullptr,
     "Makes the player identifier differ per server.", nullptr},
    {"fs_downloadpath", "", CVAR_WRITE_PROTECTED | CVAR_NO_VM_CHANGE | CVAR_HIDDEN_FROM_VM, 0, nullptr, nullptr, "",
     nullptr},
    {"cl_dlURL", "http://dl.vantor.invalid/vtmod/%1.pkv", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, 0, nullptr, nullptr,
     "Source of dlmap and download.", nullptr},
    {"cl_dlDirectory", "0", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, CVAR_CHECK_INTEGER, "0", "1",
     "Saves downloads in the current (0) or the base (1) game folder.", nullptr},
    {"cl_dlMaxSize", "1024", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, CVAR_CHECK_INTEGER, "1", nullptr,
     "Largest download accepted, in megabytes.", nullptr},
    {"cl_dlMinFreeSpace", "100", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, CVAR_CHECK_INTEGER, "0", nullptr,
     "Megabytes a download must leave free on the disk.", nullptr},
    {"cl_reconnectArgs", "", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED | CVAR_NO_COMPLETION, 0, nullptr, nullptr,
     "Arguments of the last connect.", &clCvars.reconnectArgs},
    {"name", "UnnamedPlayer", CVAR_ARCHIVE | CVAR_TO_USERINFO | CVAR_SAVE_IF_CHANGED, 0, nullptr, nullptr,
     "Player name.", nullptr},
    {"rate", "25000", CVAR_ARCHIVE | CVAR_TO_USERINFO, 0, nullptr, nullptr, "Bytes per second from the server.",
     nullptr},
    {"snaps", "40", CVAR_ARCHIVE | CVAR_TO_USERINFO | CVAR_NO_VM_CHANGE, 0, nullptr, nullptr,
     "Snapshots per second wanted.", nullptr},
    {"color1", "4", CVAR_ARCHIVE | CVAR_TO_USERINFO, 0, nullptr, nullptr, "", nullptr},
    {"color2", "5", CVAR_ARCHIVE | CVAR_TO_USERINFO, 0, nullptr, nullptr, "", nullptr},
    {"sex", "male", CVAR_ARCHIVE | CVAR_TO_USERINFO | CVAR_SAVE_IF_CHANGED, 0, nullptr, nullptr, "", nullptr},
    {"password", "", CVAR_TO_USERINFO | CVAR_KEEP_ON_RESTART, 0, nullptr, nullptr, "Server password.", nullptr},
    {"cg_predictItems", "1", CVAR_ARCHIVE | CVAR_TO_USERINFO, 0, nullptr, nullptr, "", nullptr},
    {"cg_viewsize", "100", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, 0, nullptr, nullptr, "", nullptr},
    {"cg_stereoSeparation", "0", CVAR_ROM, 0, nullptr, nullptr, "", nullptr},
    {"cl_auth_engine", "1", CVAR_ROM | CVAR_TRANSIENT, 0, nullptr, nullptr, "", nullptr},
    {"cl_auth", "0", CVAR_ROM | CVAR_TRANSIENT, 0, nullptr, nullptr, "", nullptr},
    {"authc", "0", CVAR_TO_USERINFO | CVAR_TRANSIENT, 0, nullptr, nullptr, "", nullptr},
    {"authl", "", CVAR_TO_USERINFO | CVAR_TRANSIENT, 0, nullptr, nullptr, "", nullptr},
    {"cl_guid", "", CVAR_TO_USERINFO | CVAR_ROM | CVAR_NO_VM_CHANGE, 0, nullptr, nullptr, "Player identifier.",
     nullptr},
};

static void CL_Hangup_f();
static void CL_VidRestart_f();
static void CL_SndRestart_f();

struct clCommandDef_t {
    const char *name;
    cmdHandler_t handler;
};

// The commands this file owns; the connection's are in cl_connect.cpp, the
// small ones in cl_commands.cpp.
static const clCommandDef_t clCommandDefs[] = {
    {"snd_restart", CL_SndRestart_f},
    {"vid_restart", CL_VidRestart_f},
    {"modelist", CL_ModeList_f},
    {"download", CL_Download_f},
    {"dlmap", CL_Download_f},
    {"disconnect", CL_Hangup_f},
    {"cinematic", CL_PlayCinematic_f},
};

// The order matters: records are cleared before anything fills them, cvars are registered before
// the commands that may read them, and cl_running becomes 1 only at the end, so functions gated by
// CL_Running stay idle until the client is complete.
void CL_InitClient() {
    Com_Print("----- Client Initialization -----\n");
    Con_Startup();
    CL_ClearMatch();
    CL_ForgetSavedGameDir();
    CL_PhaseRequest(CONNEV_CLIENT_STARTED);
    CL_RestartClock();
    CL_RegisterInput();
    for (const clCvarDef_t &d : clCvarDefs) {
        cvarEntry_t *v = Cvar_Get(d.name, d.value, d.flags);
        if (!v)
            continue;
        if (d.check)
            Cvar_SetRange(v, d.mins, d.maxs, d.check);
        if (d.help && d.help[0])
            Cvar_SetHelp(v, d.help);
        if (d.store)
            *d.store = v;
    }
    // Replaces the help text from the table, because the two folder names are known only at run
    // time.
    if (cvarEntry_t *d = Cvar_Find("cl_dlDirectory"))
        Cvar_SetHelp(d, Com_FormatTemp("Saves downloads under \"%s\" in the current game folder (0) or in \"%s\" (1).",
                                       Cvar_StringValue("fs_downloadpath"), FS_BaseGameFolder()));
    clCvars.paused = Cvar_Get("cl_paused", "0", CVAR_ROM);
    for (const clCommandDef_t &c : clCommandDefs)
        Cmd_AddCommand(c.name, c.handler);
    CL_RegisterConnectCommands();
    CL_RegisterBrowserCommands();
    CL_RegisterSmallCommands();
    CL_RegisterDemoCommands();
    CL_EnsureKeyFile();
    CL_UpdateGuid(nullptr, 0);
    clCvars.running = Cvar_Get("cl_running", "0", CVAR_ROM);
    Cvar_Assign("cl_running", "1");
    Com_Print("----- Client Initialization Complete -----\n");
}

// Does nothing if the client is not running. A nonzero quitting keeps the current game folder
// instead of restoring the saved one and asks the renderer for its quit-time stop.
void CL_Shutdown(const char *reason, int quitting) {
    if (!CL_Running())
        return;
    Com_Print("----- Client Shutdown (%s) -----\n", reason);
    if (shutdownActive) {
        Com_Print("WARNING: Recursive CL_Shutdown()\n");
        return;
    }
    // Must be set before CL_EndConnection, which reads and clears it.
    keepGameDir = quitting;
    shutdownActive = 1;
    // Has to come while cl_running is still 1, since CL_EndConnection returns at once when the
    // client is not running.
    CL_EndConnection(false);
    S_CallStopAndMute();
    CL_StopCGame();
    CL_StopUI();
    CL_UnloadRenderer(quitting ? RENDERER_STOP_QUIT : RENDERER_STOP_CLOSE_WINDOW);
    Con_Teardown();
    Com_DL_Reset(&clDownload);
    for (const clCommandDef_t &c : clCommandDefs)
        Cmd_DeleteCommand(c.name);
    CL_UnregisterConnectCommands();
    CL_UnregisterBrowserCommands();
    CL_UnregisterSmallCommands();
    CL_UnregisterDemoCommands();
    CL_UnregisterInput();
    Cvar_Assign("cl_running", "0");
    shutdownActive = 0;
    // Comes after the modules and the renderer are stopped, because their stop code may still read
    // cls.
    memset(&cls, 0, sizeof(cls));
    CL_ForgetRendererHost();
    CL_ForgetUIHost();
    CL_ForgetCGameHost();
    CL_ForgetPhase();
    CL_ForgetClock();
    CL_ForgetRendererConfig();
    Key_SetCatcherMask(0);
    Com_Print("-----------------------\n");
}

// Returns true only when the saved game folder was restored. False covers the other outcomes:
// client not running, a nested call, a pending folder switch, or simply nothing to restore.
bool CL_EndConnection(bool tellUI) {
    if (!CL_Running() || endConnectionActive)
        return false;
    endConnectionActive = 1;
    bool restored = false;
    CL_CloseDemos();
    CL_DropUdpDownload();
    CL_FinishVideoCapture();
    CL_cURL_UnloadLibrary();
    clientDownloads.httpUsed = 0;
    clientDownloads.httpDisconnected = 0;
    clientDownloads.downloadRestart = 0;
    clientDownloads.downloadList[0] = 0;
    // The module can exist before it counts as started, so either sign is enough to stop it.
    if (cgameHost.started || cgameModule)
        CL_StopCGame();
    CIN_StopAllHandles();
    S_CallStopAll();
    Key_ReleaseAll();
    if (tellUI && uiModule)
        CL_UIOpenMenu(0);
    FS_StoreServerPureList("", "");
    FS_StoreServerReferences("", "");
    FS_StoreDemoReferences("");
    FS_StoreServerMap("");
    FS_ResetPakFlags(PAK_REFERENCED | PAK_UI_REFERENCED | PAK_CGAME_REFERENCED);
    // During a folder switch the connection is meant to survive: files, sounds and package lists
    // are reset, but no disconnect is sent and the match and connection records stay.
    if (CL_GameDirSwitchPending()) {
        endConnectionActive = 0;
        return false;
    }
    if (clientPhase.state > PHASE_CHALLENGE && clientPhase.state != PHASE_MOVIE && !clientDemo.demoPlaying) {
        // Three packets at once, so the server hears it even when some are lost.
        CL_QueueReliableCommand("disconnect", true);
        CL_SendPacketNow();
        CL_SendPacketNow();
        CL_SendPacketNow();
    }
    CL_ClearMatch();
    CL_ForgetConnection();
    CL_UpdateGuid(nullptr, 0);
    Cvar_Assign("sv_cheats", "1");
    pureServer = 0;
    Cmd_DeleteModuleCommands();
    if (keepGameDir) {
        keepGameDir = 0;
    } else if (savedGameDirValid) {
        // Cleared before the file system restarts, so a call made from within that restart does
        // not restore the folder again.
        savedGameDirValid = 0;
        Cvar_Assign("fs_game", savedGameDir);
        FS_RestartIfNeeded(0, true);
        restored = true;
    }
    endConnectionActive = 0;
    return restored;
}

// Stops sound, client game and user interface before the renderer they draw and register with. The
// renderer's library and window normally stay, but a pending game folder switch unloads it and
// closes the window.
void CL_StopModules() {
    CL_cURL_UnloadLibrary();
    S_CallStopAndMute();
    CL_StopCGame();
    CL_StopUI();
    if (CL_RendererLoaded()) {
        if (CL_GameDirSwitchPending())
            CL_UnloadRenderer(RENDERER_STOP_CLOSE_WINDOW);
        else
            CL_RendererShutdown(RENDERER_STOP_KEEP_WINDOW_AND_LIBRARY);
    }
    CL_MarkRendererStopped();
    // Makes the next CL_StartModules begin sound registration again.
    cls.soundRegistered = 0;
    SCR_Teardown();
}

// Call it only after the modules are stopped, as its callers do. A local server shares the hunk,
// so only the memory above its mark is given back; without one the whole hunk is cleared and the
// collision map unloaded with it.
void CL_ResetHunk() {
    if (CL_LocalServerRunning()) {
        Hunk_ReturnToMark();
    } else {
        Hunk_Clear();
        CM_UnloadMap();
    }
}

// The renderer is brought up before the user interface, which needs it for its handles. Parts
// already running are left as they are, so a repeated call does not register sounds twice.
void CL_StartModules() {
    if (clientPhase.state > PHASE_LINKED) {
        const char *map = Info_ValueForKey(CL_ConfigString(CONFIG_SERVERINFO), "mapname");
        if (map[0]) {
            char mapName[256];
            V_strncpyz(mapName, map, sizeof(mapName));
            // For a map named arena1 this reads cl_mapConfig_arena1; if that is empty or not set,
            // the text of cl_mapConfig_default is used.
            const char *text = Cvar_StringValue(Com_FormatTemp("cl_mapConfig_%s", mapName));
            if (!text[0])
                text = Cvar_StringValue("cl_mapConfig_default");
            if (text[0]) {
                Cbuf_AddText(text);
                // Ends the last command, so text queued later does not run into it.
                Cbuf_AddText("\n");
            }
        }
    }
    CL_EnsureRenderer();
    CL_EnsureSoundOutput();
    if (!cls.soundRegistered) {
        cls.soundRegistered = 1;
        S_CallStartRegistration();
    }
    CL_EnsureUI();
}

void CL_RestartModules() {
    CL_StopModules();
    CL_ResetHunk();
    if (CL_Running())
        CL_StartModules();
}

void CL_StartModulesIfRunning() {
    if (CL_Running())
        CL_StartModules();
}

// Rebuilds everything that holds renderer handles. rendererCode only decides how much of the
// renderer survives: window and library, window alone, or neither.
void CL_VideoRestart(int rendererCode) {
    CL_CloseVideoCapture(); // the capture's buffers and size belong to the renderer going away
    if (clientDemo.demoRecording)
        CL_StopRecord_f();
    S_CallStopAndMute();
    CL_StopCGame();
    CL_StopUI();
    CL_UnloadRenderer(rendererCode);
    CL_QueueReliableCommand("vdr", false);
    FS_ResetPakFlags(PAK_UI_REFERENCED | PAK_CGAME_REFERENCED);
    // The file system is left alone during demo playback, so the demo keeps the packages it was
    // started with.
    if (!clientDemo.demoPlaying)
        FS_RestartIfNeeded(clientParse.checksumFeed, false);
    cls.soundRegistered = 0;
    Cvar_Assign("cl_paused", "0");
    CL_ResetHunk();
    if (CL_Running())
        CL_StartModules();
    // The client game comes back only if a map was in use or its start had been put off. A
    // cinematic is left out because its phase also lies above PHASE_LINKED.
    if ((clientPhase.state > PHASE_LINKED && clientPhase.state != PHASE_MOVIE) || cgameStartPending) {
        CL_StartCGame();
        // Goes after CL_StartCGame because the package reference marks were reset above and
        // loading the modules sets them anew.
        if (pureServer && !clientDemo.demoPlaying)
            CL_SendPureAnswer();
    }
    cgameStartPending = 0;
}

// A restart reached inside a module's call (a chain of commands its text runs at once) would free the
// module under its own frames: it runs from the command buffer once the call is over.
static bool CL_RestartWaitsForModules(const char *command) {
    if (!CL_UIInCall() && !CL_CGameInCall())
        return false;
    char line[MAX_STRING_CHARS];
    Com_sprintf(line, sizeof(line), "%s %s\n", command, Cmd_JoinArgs(1));
    Com_Print("^3%s waits until the module's call is over\n", command);
    Cbuf_AddText(line);
    return true;
}

static void CL_VidRestart_f() {
    if (CL_RestartWaitsForModules("vid_restart"))
        return;
    const char *arg = Cmd_ArgAt(1);
    int code = RENDERER_STOP_CLOSE_WINDOW;
    if (!V_strcmpi(arg, "keep_window"))
        code = RENDERER_STOP_KEEP_WINDOW;
    else if (!V_strcmpi(arg, "fast"))
        code = RENDERER_STOP_KEEP_WINDOW_AND_LIBRARY;
    else if (cgameHost.startTime && Sys_ClockMsec() - cgameHost.startTime < 500)
        return; // the client game has only just started its map
    CL_VideoRestart(code);
}

static void CL_SndRestart_f() {
    if (CL_RestartWaitsForModules("snd_restart"))
        return;
    // CL_StartModules, reached through the restart, opens the sound output again with the current
    // settings.
    CL_StopSoundOutput();
    CL_VideoRestart(RENDERER_STOP_KEEP_WINDOW_AND_LIBRARY);
}

static void CL_Hangup_f() {
    CIN_StopAllHandles();
    Cvar_Assign("ui_singlePlayerActive", "0");
    if (clientPhase.state == PHASE_OFFLINE || clientPhase.state == PHASE_MOVIE)
        return;
    // Raising the error leaves this function and the module's call, so the module is not freed
    // while its own code is still on the stack.
    if (CL_UIInCall() || CL_CGameInCall())
        Com_RaiseError(ERROR_DISCONNECT, "Disconnected from server");
    clientConnection.serverPrint[0] = 0;
    if (CL_LocalServerRunning())
        SV_StopServer("Disconnected from server");
    else
        Com_Print("Disconnected from %s\n", cls.serverName);
    Cvar_Assign("com_errorMessage", "");
    // A restored game folder has already gone through a file system restart; otherwise the modules
    // are cycled here to drop what belonged to the old server.
    if (!CL_EndConnection(false)) {
        CL_StopModules();
        CL_ResetHunk();
        if (CL_Running())
            CL_StartModules();
    }
    if (uiModule)
        CL_UIOpenMenu(1);
}

// Readies the client for a map on its own server. An existing localhost connection keeps its
// channel and only forgets the old map; anything else is ended and dialled afresh.
void CL_PrepareLocalMap() {
    if (Cvar_IntValue("dedicated")) {
        CL_PhaseRequest(CONNEV_DEDICATED_MAP);
        Key_SetCatcherMask(INPUT_TO_CONSOLE);
        return;
    }
    if (!CL_Running())
        return;
    Con_CloseNow();
    Key_SetCatcherMask(0);
    if (clientPhase.state > PHASE_CHALLENGE && !V_strcmpi(cls.serverName, "localhost")) {
        // A map change on the same local server: keep the channel.
        CL_PhaseRequest(CONNEV_LOCAL_MAP_CHANGE);
        cls.motdInfo[0] = 0;
        clientConnection.serverPrint[0] = 0;
        // Zeroed so that CL_ConfigString gives empty strings rather than the old map's until the
        // new game state arrives.
        memset(&cl.gameState, 0, sizeof(cl.gameState));
        CL_CountFrame();
        // Puts the last send far in the past, so the next packet does not wait for the send
        // interval.
        clientConnection.lastSendTime = -9999;
        SCR_UpdateScreen();
        return;
    }
    Cvar_Assign("nextmap", "");
    CL_EndConnection(true);
    V_strncpyz(cls.serverName, "localhost", sizeof(cls.serverName));
    CL_PhaseRequest(CONNEV_LOCAL_SERVER_DIALED);
    Key_SetCatcherMask(0);
    CL_CountFrame();
    SCR_UpdateScreen();
    // Makes the resend interval count as already over, even at clock 0: 0 minus -RESEND_MSEC is
    // RESEND_MSEC. The CL_ResendConnect below can then send at once.
    clientConnection.lastConnectSend = -RESEND_MSEC;
    NET_ParseAddress("localhost", &clientConnection.serverAddress, ADDR_EITHER_FAMILY);
    CL_ResendConnect();
}
