// The client's records and the calls between its files. Three records by
// lifetime: cls for the whole run, clientLink for one connection, cl for one
// gamestate. The channel, the downloads and the demo keep their parts of
// clientLink in their own headers (cl_netchan.h, cl_download.h, cl_demo.h);
// the module hosts keep theirs beside them (cl_cgame.h, the UI's below).
#pragma once

#include "client/cl_browser.h"
#include "client/cl_demo.h"
#include "client/cl_download.h"
#include "client/cl_netchan.h"
#include "client/cl_public.h"
#include "common/common.h"
#include "platform/sys_public.h"
#include "network/net_public.h"
#include "filesystem/fs_public.h"
#include "vt_netrecords.h"
#include "vt_protocol.h"
#include "vt_wireops.h"

#include <cstdarg>
#include <cstddef>

constexpr int MAX_GAMESTATE_CHARS = 16000;
constexpr int CMD_BACKUP = 64;    // user commands kept
constexpr int MAX_PARSE_ENTITIES = 8192;
constexpr int RESEND_MSEC = 3000;

enum connPhase_t : int {
    PHASE_UNINIT = 0,
    PHASE_OFFLINE = 1,
    PHASE_DIALING = 3,
    PHASE_CHALLENGE = 4,
    PHASE_LINKED = 5,
    PHASE_LOADING = 6,
    PHASE_READY = 7,
    PHASE_INGAME = 8,
    PHASE_MOVIE = 9,
};

// The configstrings of one gamestate: offsets into one text pool whose
// offset 0 is the empty string every absent index shares.
// The client game copies it whole into its own memory, so the layout is fixed.
struct configStore_t {
    int offsets[MAX_CONFIGSTRINGS];
    char text[MAX_GAMESTATE_CHARS];
    int used;
};
static_assert(sizeof(configStore_t) == 20100);
static_assert(offsetof(configStore_t, text) == 4096);
static_assert(offsetof(configStore_t, used) == 20096);

struct clSnapshot_t {
    int valid;
    int snapshotFlags;
    int serverTime;
    int messageNum;
    int deltaMessage;
    int ping;
    int areaBytes;
    uint8_t areaMask[MAX_AREA_BYTES];
    int cmdNum;
    playerState ps;
    int numEntities;
    int firstEntity;
    int commandMark;
};

struct sentPacket_t {
    int cmdNumber;
    int serverTime;
    int sentTime; // cls.elapsedMsec
};

// cls: lasts from client start-up to shut-down (zeroed by CL_Shutdown).
// Owner cl_main.cpp; the writers of each field are named beside it, every
// other unit only reads.
struct clientLasting_t {
    connPhase_t state;     // the connection phase: written only by the CL_Phase moves (cl_connect.cpp)
    int gameDirSwitching;  // the gamestate named another game folder: cl_parse.cpp
    char serverName[4096]; // as typed or resolved: cl_connect.cpp, cl_main.cpp (local map), cl_demo.cpp
    // -- the module hosts: which map-dependent modules are up --
    int rendererStarted;   // cl_main.cpp (start), cl_renderer.cpp (unload)
    int soundStarted;      // cl_main.cpp (start), cl_renderer.cpp (unload)
    int soundRegistered;   // cl_main.cpp
    int uiStarted;         // cl_main.cpp (start), cl_ui.cpp (stop)
    int cgameStarted;      // cl_cgame.cpp, cl_download.cpp (downloads done), cl_main.cpp
    int cgameStartTime;    // clock when the client game last started its map: cl_cgame.cpp, cl_cgame_syscalls.cpp
    // -- the frame's clocks: cl_frame.cpp --
    int frameCount;        // frames run (cl_main.cpp and cl_video.cpp step it too)
    int frameMsec;         // this frame's milliseconds, scaled
    int elapsedMsec;       // sum of frameMsec: time-outs, resends, pings (cl_main.cpp, cl_input.cpp reset it)
    int realFrameMsec;     // this frame's milliseconds, unscaled
    // -- what the modules read --
    serverLists_t serverLists;       // the browser's lists: cl_browser.cpp, cl_serverlist.cpp
    char motdInfo[1024];             // offered to the user interface: cl_main.cpp
    rendererConfig_t rendererConfig; // the renderer and the window layer: cl_renderer.cpp
};

// clientLink: lives for one connection and is zeroed when it ends
// (CL_EndConnection). Owner cl_connect.cpp; the channel, the downloads and
// the demo keep their records in their units' headers.
struct clientLink_t {
    // -- the connection: cl_connect.cpp --
    netAddress_t serverAddress; // the server (cl_main.cpp: local map; cl_demo.cpp; the browser's connect calls)
    int challenge;              // the connection challenge
    int lastConnectSend;        // elapsedMsec of the last "getchallenge" or "connect" (cl_main.cpp resets)
    int connectSends;           // such sends since the phase began (cl_parse.cpp clears on the gamestate)
    char serverPrint[1024];     // the last "print" from the server (cl_main.cpp clears)
    int lastSendTime;           // elapsedMsec of the last command packet: cl_input.cpp; -9999 sends at once
    int lastReceiveTime;        // elapsedMsec when the server was last heard (cl_demo.cpp for playback)
    // -- what the gamestate said: cl_parse.cpp --
    int clientNum;    // own client number
    int checksumFeed; // the server's checksum feed
    int parseEvents;  // parseEvent_t bits of the last parsed message; read by the demo rebuild
    // -- the units' records --
    clientChannel_t chan;  // cl_netchan.h
    clientDownload_t dl;   // cl_download.h
    clientDemo_t demo;     // cl_demo.h
    float videoFrameCarry; // the capture's share of a frame left over: cl_frame.cpp (cl_commands.cpp clears)
};

// What the last parsed server message held (clientLink.parseEvents).
enum parseEvent_t : int { PARSED_GAMESTATE = 1, PARSED_SNAPSHOT = 2, PARSED_SERVER_COMMAND = 4 };

// cl: one gamestate, zeroed when a new one begins (CL_ClearMatch). Owner
// cl_parse.cpp; the writers of each field are named beside it, every other
// unit only reads.
struct clientMatch_t {
    int timeoutStrikes; // frames in a row past cl_timeout: cl_frame.cpp
    // -- snapshots: cl_parse.cpp (cl_demo.cpp rebuilds them in playback) --
    clSnapshot_t snap;                              // the latest valid snapshot
    clSnapshot_t snapshots[PACKET_BACKUP];          // by message number
    entityState parseEntities[MAX_PARSE_ENTITIES];  // the ring the snapshots' entities live in
    int parseEntitiesNum;                           // next free slot of that ring
    entityState entityBaselines[MAX_GENTITIES];     // from the gamestate
    uint8_t baselineUsed[MAX_GENTITIES];
    int newSnapshots;                               // unread by the time sync (cl_cgame.cpp clears)
    int serverId;                                   // the gamestate's "sv_serverid" (cl_download.cpp too)
    configStore_t gameState;                        // configstrings (cl_cgame_syscalls.cpp, cl_main.cpp)
    // -- the server time the client game sees: cl_cgame.cpp --
    int serverTime, previousServerTime, oldFrameServerTime, serverTimeOffset, extrapolating;
    char mapName[64];    // "maps/%s.bsp"
    char hudMapName[64]; // the bare name, for the movement HUD
    // -- input and command packets: cl_input.cpp --
    int mouseAccumX[2], mouseAccumY[2];
    int mouseIndex;
    int joyAxes[6];
    float viewAngles[3];
    userCommand_t cmds[CMD_BACKUP]; // the ring of built commands (cl_cgame_syscalls.cpp reads)
    int cmdNumber;
    sentPacket_t sentPackets[PACKET_BACKUP]; // for the ping
    // -- what the client game sets for input: cl_cgame_syscalls.cpp --
    int cgameWeaponValue;
    float cgameMouseScale;
};

extern clientLasting_t cls;
extern clientLink_t clientLink;
extern clientMatch_t cl;

extern netAddress_t rconTarget;
extern int keepGameDir;
extern int savedGameDirValid;
extern char savedGameDir[64];
extern int pureServer;
extern int serverCheats;
extern int cgameStartPending;

struct clientCvars_t {
    cvarEntry_t *running, *timeout, *shownet, *showSend, *nodelta, *maxpackets, *packetdup, *lanForcePackets;
    cvarEntry_t *autoRecordDemo, *aviFrameRate, *forceavidemo, *paused, *reconnectArgs;
    cvarEntry_t *yawspeed, *pitchspeed, *anglespeedkey, *run, *sensitivity, *menuSensitivity, *mouseAccel,
        *freelook, *mouseAccelStyle, *mouseAccelOffset, *showMouseRate, *mPitch, *mYaw, *mForward, *mSide,
        *mFilter, *debugMove;
};
extern clientCvars_t clCvars;

// Sequence numbers come from the server, a demo or a module and may lie anywhere in int range:
// they are compared and stepped with wrap-around.
inline int32_t CL_SeqDiff(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
inline int32_t CL_SeqAdd(int32_t a, int32_t n) { return (int32_t)((uint32_t)a + (uint32_t)n); }

// -- cl_main.cpp ---------------------------------------------------------------
void CL_ClearMatch();
void CL_ForgetSavedGameDir();
void CL_StartModules();
void CL_VideoRestart(int rendererCode);
const char *CL_ConfigString(int index);
bool CL_LocalServerRunning();

// -- cl_connect.cpp ------------------------------------------------------------
// The moves of cls.state, named for what happened; the only writers of the
// phase. Each checks the change is one the client makes (a debug build stops
// on one it does not) and logs it at developer level.
void CL_PhaseDisconnected();     // start-up, a connection ended, a dedicated map, a full-screen cinematic over
void CL_PhaseDialing();          // "connect" to a remote server: ask for a challenge
void CL_PhaseChallenged();       // the challenge is known (or a loopback server asks none): send "connect"
void CL_PhaseLinked();           // the channel is up, a demo started, a local map change, downloads first
void CL_PhaseGamestateLoading(); // a whole gamestate is in, or the client game restarts: it loads
void CL_PhaseCGameReady();       // the client game has started its map
void CL_PhaseFirstSnapshot();    // the first snapshot of the game arrived
void CL_PhaseMovie();            // a full-screen cinematic starts
void CL_PhaseSendFailed();       // an outgoing message overflowed: nothing more is sent before the drop
bool CL_PhaseChangeAllowed(connPhase_t from, connPhase_t to);
const char *CL_PhaseName(int phase);
void CL_ResendConnect();
void CL_RegisterConnectCommands();
void CL_UnregisterConnectCommands();

// -- cl_parse.cpp --------------------------------------------------------------
void CL_ParseServerMessage(msg_t *msg);

// -- cl_input.cpp --------------------------------------------------------------
void CL_RegisterInput();
void CL_UnregisterInput();
void CL_SendCommands();
void CL_SendPacketNow();
void CL_WriteCommandPacket();
bool CL_GamePaused();

// -- cl_commands.cpp ---------------------------------------------------------
constexpr int CL_RCON_TEXT_CHARS = 1024; // the remote-console line after the packet mark
void CL_RegisterSmallCommands();
// Completes the words after the first as a command line of their own ("rcon", "callvote").
void CL_CompleteRestAsCommand(const char *args, int argNum);
void CL_UnregisterSmallCommands();

// -- cl_demo.cpp ---------------------------------------------------------------
constexpr int DEMO_LAST_ENTITIES = 256;
extern clSnapshot_t demoLastSnap;
extern entityState demoLastEntities[DEMO_LAST_ENTITIES];
void CL_RegisterDemoCommands();
void CL_UnregisterDemoCommands();
void CL_Record_f();
void CL_StopRecord_f();
void CL_Demo_f();
// Checks a name the user gave for a demo: it stays below "demos".
bool CL_DemoNameSafe(const char *name);
// Whether "demo" offers a file of this name: ".dm_" and a protocol playback knows.
bool CL_DemoNamePlays(const char *name);
void CL_WriteDemoGamestate(bool initial);
void CL_WriteDemoCommands(msg_t *msg);
// Appends a live message (its bytes after headerBytes) to the recording.
void CL_WriteDemoMessage(const msg_t *msg, int headerBytes);
void CL_ReadDemoMessage();
void CL_ReadTdgDemoMessage();
void CL_ReadNextDemoMessage();
// Records a frame reads of a demo at most: a file of empty records cannot hold a frame up.
constexpr int DEMO_RECORDS_PER_FRAME = 1024;
// Reads on in a demo still loading (linked or loading), a frame's records at a time.
void CL_ContinueDemoLoad();
void CL_NextDemo();
// The frame's automatic recording by cl_autoRecordDemo.
void CL_AutoRecordDemo();
// The "RECORDING" note the screen draws while a demo is recorded; false when none is shown.
bool CL_DemoRecordingNote(char *text, int size);
// Ends a recording and closes a demo that plays, before the connection is forgotten.
void CL_CloseDemos();

// -- cl_guid.cpp ---------------------------------------------------------------
constexpr int CL_KEY_FILE_BYTES = 2048;
void CL_EnsureKeyFile();
// address may be null; its text then stays out of the digest.
void CL_UpdateGuid(const char *address, int length);

// -- the units below declare the rest here; each has its own file ---------------
// cl_cgame.cpp: the client-game host.
struct vmSlot_t;
extern vmSlot_t *cgameModule;
void CL_InitCGame();
void CL_SetCGameTime();
bool CL_CGameInCall();
void CL_CGameDrawFrame(int stereo);
// cl_browser.cpp: the server browser (pings, status queries, master and local lists) and the server
// lists of the user interface. Answers the interface's browser and list calls: true when `number` is one
// of them, with its value in *result.
bool CL_UIServerCall(int64_t number, const int64_t *args, int64_t *result);

// cl_ui.cpp: the user-interface host; cl_ui_syscalls.cpp: its system calls.
extern vmSlot_t *uiModule;
int64_t CL_UITrapDispatch(int64_t *args);
void CL_StartUI();
bool CL_UIInCall();
void CL_UIOpenMenu(int menu);
void CL_UIAuthPacket(const netAddress_t *from);
// cl_modcalls.cpp: the services the client game and the user interface share. `slot` is the module's
// (VM_SLOT_CGAME or VM_SLOT_UI), `a` the call's words with the number first.
char *CL_ModTextBuffer(int slot, int64_t address, int size); // null when size <= 0
void *CL_ModBytes(int slot, int64_t address, int64_t bytes); // null when address is 0
// Runs a call both interfaces offer, found by the slot's own number; false when the number is not one.
bool CL_ModSharedCall(int slot, const int64_t *a, uint32_t hidden, int64_t *result);
// The shared calls whose use differs by host.
void CL_ModDrawScene(int slot, const int64_t *a, void (*before)()); // before runs only when the scene draws
int64_t CL_ModModelA(int slot, const int64_t *a);
void CL_ModAddPolygons(int slot, const int64_t *a, int polygons);
void CL_ModRendererConfig(int slot, const int64_t *a, const rendererConfig_t *record);
int64_t CL_ModCinPlay(int slot, const int64_t *a);
// The hosts' steps: the run mode from the module's cvar (a pure server gets no native module), a native
// module's call packed into words for dispatch, and the stop entry run once before the module is freed
// (true when this pass freed it; the caller then closes what the module owned).
// The run mode of a client module: its cvar's, never native for a pure server, and the native library
// where there is no bytecode image and purity allows it.
int CL_ModRunMode(int slot, const char *cvarName);
bool CL_ModStop(vmSlot_t **module, bool *stopping, int stopEntry);
// cl_renderer.cpp: the renderer library and the client's copy of its table.
struct clientRenderer_t {
    int charSetShader, whiteShader, consoleShader; // the screen's own 2D art
    int captureWidth, captureHeight;               // from the captureScaling import, for video capture
    float captureFactor;                           // the same import's factor, for the console
};
extern rendererExports_t re;
extern clientRenderer_t clr;
bool CL_RendererLoaded();
void CL_LoadRenderer();
void CL_UnloadRenderer(int code);
void CL_RendererShutdown(int code);
// The renderer's own configuration record (export slot 35); the client's copy while no renderer gives one.
const rendererConfig_t *CL_RendererOwnConfig();
// Loads the library when none is, starts it and registers the screen's art.
void CL_StartRenderer();
bool CL_RendererNameValid(const char *name);
void CL_SetCaptureScaling(int captureWidth, int captureHeight, float factor);
int CL_ScaledTime();
void CL_ModeList_f();
// cl_jpeg.cpp: JPEG images for the renderer.
enum jpegDecodeResult_t : int { JPEG_DECODED, JPEG_CODING_ERROR, JPEG_BAD_SHAPE, JPEG_TOO_LARGE, JPEG_TOO_MUCH_WORK };
constexpr uint64_t JPEG_MAX_PIXELS = 536870911; // 2^29 - 1
// The widest or tallest picture taken when the renderer reports no limit, or a larger one: 256 MB of pixels.
constexpr int JPEG_MAX_SIDE = 8192;
// The decoding work a file may ask for: its scans, and the 8 x 8 blocks all its scans cover together. An
// encoder's progressive file has about ten scans, covering each component a few times.
constexpr int JPEG_MAX_SCANS = 100;
constexpr int JPEG_MAX_SCAN_PASSES = 32;
constexpr int JPEG_MAX_SIDE_WORK = 4096;
constexpr uint64_t JPEG_MAX_SCAN_BLOCKS =
    (uint64_t)JPEG_MAX_SCAN_PASSES * 3 * (JPEG_MAX_SIDE_WORK / 8) * (JPEG_MAX_SIDE_WORK / 8);
// Decodes a whole file held in memory into a zone block of RGBA pixels. A
// coding error has printed libjpeg's message; a bad shape (an empty image,
// one over maxPixels or over 32 bits of bytes, not three components) and a
// side over maxSide leave the width, height and components out for the
// caller's message. Both are known from the header, before anything large
// is allocated. Too much work (more scans, or more blocks in all scans,
// than above) is found as each scan starts, before its data is decoded.
jpegDecodeResult_t CL_DecodeJPEG(const uint8_t *data, int length, uint64_t maxPixels, int maxSide, uint8_t **pixels,
                                 int *width, int *height, int *components);
void LoadJPG(const char *name, uint8_t **pixels, int *width, int *height);
int CL_JPEGToBuffer(uint8_t *buffer, int size, int quality, int width, int height, const uint8_t *image, int rowGap);
void CL_SaveJPEGFile(const char *name, int quality, int width, int height, const uint8_t *image, int rowGap);
// cl_screen.cpp: the frame's draw order and the client's own 2D text over a
// 640 x 480 virtual screen.
constexpr int SCREEN_WIDTH = 640;
constexpr int SCREEN_HEIGHT = 480;
constexpr int COLOR_TABLE_SIZE = 36;
extern const float g_colorTable[COLOR_TABLE_SIZE][4];
void SCR_UpdateScreen();
void SCR_DrawScreenField(int stereoField);
void SCR_Startup();
void SCR_Teardown();
void SCR_PushGraphValue(float value);
void SCR_ToScreenRect(float *x, float *y, float *width, float *height);
void SCR_DrawVirtualChar(int x, int y, float size, int ch);
void SCR_DrawCellChar(int x, int y, int ch);
void SCR_DrawCellRun(int x, int y, const char *text, int count);
void SCR_DrawText(int x, int y, const char *text, const float *rgba, bool forceColour, bool showCodes, float size,
                  bool shadow);
void SCR_DrawBigText(int x, int y, const char *text, float alpha, bool showCodes);
void SCR_DrawCellText(int x, int y, const char *text, const float *rgba, bool forceColour, bool showCodes);
// Entry points of the modules that the screen and the key code call; each
// host fills its own while its module runs, null otherwise.
struct clModuleHooks_t {
    void (*uiKey)(int key, int down);
    int (*uiCoversScreen)();
    void (*uiFrame)(int realTime);
    void (*uiConnectScreen)(int overlay);
    void (*cinematicFrame)();
};
extern clModuleHooks_t clHooks;
// cl_console.cpp
struct editField_t;
extern editField_t conField, chatField;
extern int conSavedFieldWidth;
extern int chatTeam, chatTarget;
// The console's local clock for time stamps (replaceable by tests).
extern int32_t (*con_localTime)(struct tm *out);
void Con_Startup();
void Con_Teardown();
void Con_CloseNow();
void Con_AdvanceSlide();
void Con_FitLayout();
void Con_DrawOverlay();
void Con_ForgetNotify();
void Con_ToggleConsole();
void Con_ScrollBack(int lines);
void Con_ScrollForward(int lines);
void Con_ScrollOldest();
void Con_ScrollNewest();
int Con_CellWidth();
int Con_CellHeight();
int Con_LineWidth();
int Con_CurrentLine();
int Con_DisplayLine();
float Con_DisplayFraction();
void Con_LineText(int line, char *out, int size);
// cl_cin.cpp
void CIN_RunFrames();
// Chunks of a film one call decodes at most, well above what a film's frames need
// to keep up: a file of empty chunks cannot hold a frame up.
constexpr int CIN_CHUNKS_PER_FRAME = 64;
int CIN_PlayCinematic(const char *name, int x, int y, int width, int height, int flags);
int CIN_RunFrame(int handle);
void CIN_UploadFrame(int handle);
int CIN_StopHandle(int handle);
void CIN_DrawHandle(int handle);
void CIN_PlaceHandle(int handle, int x, int y, int width, int height);
void SCR_DrawMovie();
void SCR_StopMovie();
void CL_PlayCinematic_f();
// cl_keyevents.cpp: the key layer beyond the binding store.
int Key_AnyDownCount();
void CL_KeyReleased(int key, int time);
void CL_ConsoleLineKey(int key);
void CL_ChatLineKey(int key);
void Field_KeyPress(editField_t *field, int key);
void Field_TypeChar(editField_t *field, int ch);
void Field_PasteClipboard(editField_t *field);
void Field_DrawSized(editField_t *field, int x, int y, int width, int size, bool showCursor, bool showCodes);
void Field_DrawSmall(editField_t *field, int x, int y, int width, bool showCursor, bool showCodes);
void Field_DrawLarge(editField_t *field, int x, int y, int width, bool showCursor, bool showCodes);
void CL_UIMouse(int dx, int dy);
void CL_CGameMouse(int dx, int dy);
// cl_video.cpp: video capture (CL_IsCapturingVideo and the mixer's side are in cl_public.h).
constexpr int AVI_SOUND_BUFFER = 44100;
constexpr int AVI_CHUNK_STACK = 16;
constexpr int AVI_HEADER_BYTES = 326;
constexpr int AVI_HEADER_VIDEO = 212; // header length without sound
constexpr int AVI_HEADER_SOUND = 314; // and with it
struct aviCapture_t {
    // -- the open capture --
    int capturing;
    int pipe;             // into the encoder: no index, the header is never rewritten
    fsHandle_t file;      // the AVI file or the pipe
    fsHandle_t indexFile; // "<name>.index.dat": index entries while capturing
    char fileName[MAX_OSPATH]; // whole: the index file's name is made from it
    // -- file layout so far (bytes) --
    uint32_t fileSize;
    int headerLength; // AVI_HEADER_VIDEO or AVI_HEADER_SOUND
    uint32_t moviSize;
    uint32_t indexCount;
    // -- video --
    int frameRate; // cl_aviFrameRate at the open
    int usecPerFrame;
    int width, height;
    uint32_t videoFrames;
    int maxRecordSize; // largest video chunk
    int motionJpeg;
    // -- sound, in the output ring's format --
    int audio;
    int audioRate, audioFormat, audioChannels, audioBits, audioBlockAlign;
    uint32_t audioBytes;
    uint32_t audioChunks;
    int audioBytesPerFrame;
    // -- header building --
    int chunkStack[AVI_CHUNK_STACK];
    int chunkDepth;
    // -- buffers handed to the renderer (zone) and the sound held for the next chunk --
    uint8_t *captureBuffer, *encodeBuffer;
    int captureBytes, encodeBytes;
    uint8_t soundBuffer[AVI_SOUND_BUFFER];
    int soundFill;
};
extern aviCapture_t avi;
int AVI_Open(const char *fileName, int pipe, int reopen);
int AVI_Close(int reopen);
void CL_RequestVideoFrame();
void CL_CaptureVideoFrame(const uint8_t *data, int length);
// The fixed frame time for a capture rate, with the fraction of a millisecond carried to the next frame.
int CL_VideoFrameMsec(float timescale, int frameRate, float *carry);
// Starts a capture into "<baseName>.<extension>", through the encoder when piped; a split goes on in
// "<baseName>-NN.avi".
void CL_OpenVideoCapture(const char *baseName, const char *extension, bool pipe);
void CL_CloseVideoCapture();
// What ending a connection does to a capture: the screen once more, then the close.
void CL_FinishVideoCapture();
