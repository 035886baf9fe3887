// The client's records and the calls between its files. Three records by
// lifetime: cls for the whole run, clientLink for one connection, cl for one
// gamestate. Later subsystems (client game, user interface, renderer,
// console, demos, downloads) keep their state beside these and plug in
// through the calls declared at the end.
#pragma once

#include "client/cl_public.h"
#include "common/common.h"
#include "platform/sys_public.h"
#include "network/net_public.h"
#include "vt_netrecords.h"
#include "vt_wireops.h"

#include <cstddef>

constexpr int MAX_CLIENTS = 64;
constexpr int MAX_CONFIGSTRINGS = 1024;
constexpr int MAX_GAMESTATE_CHARS = 16000;
constexpr int CONFIG_SERVERINFO = 0;
constexpr int CONFIG_SYSTEMINFO = 1;
constexpr int MAX_RELIABLE_COMMANDS = 128;
constexpr int PACKET_BACKUP = 32; // snapshots and sent packets kept
constexpr int CMD_BACKUP = 64;    // user commands kept
constexpr int MAX_PARSE_ENTITIES = 8192;
constexpr int MAX_PACKET_USERCMDS = 32;
constexpr int MAX_AREA_BYTES = 32;
constexpr int ENTITY_LIST_END = MAX_GENTITIES - 1;
constexpr int SNAPSHOT_NOT_INGAME = 2;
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

struct clientLasting_t {
    connPhase_t state;
    int gameDirSwitching;
    char serverName[4096];
    int rendererStarted, soundStarted, soundRegistered, uiStarted, cgameStarted;
    int frameCount;
    int frameMsec;
    int elapsedMsec;
    int realFrameMsec;
    int cgameStartTime;
    char motdInfo[1024];
    rendererConfig_t rendererConfig;
};

struct clientLink_t {
    int clientNum;
    int lastSendTime;
    int lastReceiveTime;
    netAddress_t serverAddress;
    int lastConnectSend;
    int connectSends;
    char serverPrint[1024];
    int challenge;
    int checksumFeed;
    int reliableSequence, reliableAcknowledge;
    char reliableCommands[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];
    int serverMessageSequence;
    int serverCommandSequence;
    int lastDeliveredCommand;
    char serverCommands[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];
    int serverCommandSuperseded[MAX_RELIABLE_COMMANDS];
    // downloads (the UDP download state grows here)
    fsHandle_t downloadFile;
    char downloadTempName[256];
    char downloadName[256];
    int httpUsed;
    int serverAllowDownload;
    char serverDownloadURL[256];
    char gameMapName[256];
    // demos (recording and playback grow here)
    int demoRecording;
    int demoPlaying;
    int demoWaiting; // recording waits for a full snapshot
    int demoLegacyContent;
    int demoFirstFrameSkipped;
    int timeDemoFrames, timeDemoStart, timeDemoOriginTime;
    float videoFrameCarry;
    netChannel_t netchan;
    int legacyProtocol;
    int parseEvents; // 1 gamestate, 2 snapshot, 4 server command
};

struct clientMatch_t {
    int timeoutStrikes;
    clSnapshot_t snap;
    int serverTime, previousServerTime, oldFrameServerTime, serverTimeOffset, extrapolating;
    int newSnapshots;
    configStore_t gameState;
    char mapName[64];
    int parseEntitiesNum;
    int mouseAccumX[2], mouseAccumY[2];
    int mouseIndex;
    int joyAxes[6];
    int cgameWeaponValue;
    float cgameMouseScale;
    float viewAngles[3];
    userCommand_t cmds[CMD_BACKUP];
    int cmdNumber;
    sentPacket_t sentPackets[PACKET_BACKUP];
    int serverId;
    clSnapshot_t snapshots[PACKET_BACKUP];
    entityState entityBaselines[MAX_GENTITIES];
    entityState parseEntities[MAX_PARSE_ENTITIES];
    uint8_t baselineUsed[MAX_GENTITIES];
    char hudMapName[64];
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

// -- cl_main.cpp ---------------------------------------------------------------
void CL_ClearMatch();
void CL_ForgetSavedGameDir();
void CL_StartModules();
void CL_VideoRestart(int rendererCode);
const char *CL_ConfigString(int index);
bool CL_LocalServerRunning();

// -- cl_connect.cpp ------------------------------------------------------------
void CL_ResendConnect();
void CL_RegisterConnectCommands();
void CL_UnregisterConnectCommands();

// -- cl_netchan.cpp ------------------------------------------------------------
void CL_QueueReliableCommand(const char *text, bool isDisconnect);
void CL_Netchan_Transmit(netChannel_t *chan, msg_t *msg);
int CL_Netchan_Accept(netChannel_t *chan, msg_t *msg);
// The legacy payload walk; applying it twice with the same key and text restores the bytes.
void CL_XorWalk(uint8_t *data, int start, int end, int key, const char *text);

// -- cl_parse.cpp --------------------------------------------------------------
void CL_ParseServerMessage(msg_t *msg);

// -- cl_input.cpp --------------------------------------------------------------
void CL_RegisterInput();
void CL_UnregisterInput();
void CL_SendCommands();
void CL_SendPacketNow();
void CL_WriteCommandPacket();
bool CL_GamePaused();

// -- stand-ins of the later subsystems, each in its own file -------------------
// cl_download.cpp: the check that follows a gamestate, and download blocks.
void CL_BeginDownloadCheck();
void CL_FinishDownloads();
void CL_SendPureAnswer();
void CL_ParseDownload(msg_t *msg);
// cl_cgame.cpp: the client-game host.
struct vmSlot_t;
extern vmSlot_t *cgameModule;
void CL_RegisterCGameCvars();
void CL_InitCGame();
void CL_SetCGameTime();
bool CL_CGameInCall();
void CL_CGameDrawFrame(int stereo);
void CL_ReadNextDemoMessage();
// cl_ui.cpp: the user-interface host.
extern void *uiModule;
void CL_StartUI();
bool CL_UIInCall();
void CL_UIOpenMenu(int menu);
void CL_UIAuthPacket(const netAddress_t *from);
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
// Loads the library when none is, starts it and registers the screen's art.
void CL_StartRenderer();
bool CL_RendererNameValid(const char *name);
void CL_SetCaptureScaling(int captureWidth, int captureHeight, float factor);
int CL_ScaledTime();
void CL_ModeList_f();
// cl_jpeg.cpp: JPEG images for the renderer.
enum jpegDecodeResult_t : int { JPEG_DECODED, JPEG_CODING_ERROR, JPEG_BAD_SHAPE };
constexpr uint64_t JPEG_MAX_PIXELS = 536870911; // 2^29 - 1
// Decodes a whole file held in memory into a zone block of RGBA pixels. A
// coding error has printed libjpeg's message; a bad shape (an empty image,
// one over maxPixels or over 32 bits of bytes, not three components) leaves
// its width, height and components out for the caller's message.
jpegDecodeResult_t CL_DecodeJPEG(const uint8_t *data, int length, uint64_t maxPixels, uint8_t **pixels, int *width,
                                 int *height, int *components);
void LoadJPG(const char *name, uint8_t **pixels, int *width, int *height);
int CL_JPEGToBuffer(uint8_t *buffer, int size, int quality, int width, int height, const uint8_t *image, int rowGap);
void CL_SaveJPEGFile(const char *name, int quality, int width, int height, const uint8_t *image, int rowGap);
// cl_screen.cpp
void SCR_UpdateScreen();
void SCR_Startup();
void SCR_Teardown();
void SCR_PushGraphValue(float value);
// cl_console.cpp
void Con_Startup();
void Con_Teardown();
void Con_CloseNow();
void Con_AdvanceSlide();
void Con_ForgetNotify();
// cl_cin.cpp
void CIN_RunFrames();
int CIN_PlayCinematic(const char *name, int x, int y, int width, int height, int flags);
int CIN_RunFrame(int handle);
void CIN_UploadFrame(int handle);
int CIN_StopHandle(int handle);
void CIN_DrawHandle(int handle);
void CIN_PlaceHandle(int handle, int x, int y, int width, int height);
// cl_keyevents.cpp: the key layer beyond the binding store.
int Key_AnyDownCount();
void CL_UIMouse(int dx, int dy);
void CL_CGameMouse(int dx, int dy);
// cl_video.cpp: video capture. The fixed frame time for a capture rate, with
// the fraction of a millisecond carried to the next frame.
bool CL_IsCapturingVideo();
void CL_RequestVideoFrame();
void CL_CaptureVideoFrame(const uint8_t *data, int length);
int CL_VideoFrameMsec(float timescale, int frameRate, float *carry);
