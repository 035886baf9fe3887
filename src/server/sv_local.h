// The server's records: the lasting record, the per-map record, client slots
// and server entities; functions shared between the server's files.
#pragma once

#include "collision/cm_public.h"
#include "common/common.h"
#include "network/net_public.h"
#include "server/sv_public.h"
#include "vm/vm_public.h"
#include "vt_gameabi.h"
#include "vt_netrecords.h"
#include "vt_wireops.h"

constexpr int MAX_CONFIGSTRINGS = 1024;
constexpr int CONFIG_SERVERINFO = 0;
constexpr int CONFIG_SYSTEMINFO = 1;
constexpr int MAX_RELIABLE_COMMANDS = 128;
constexpr int SNAPSHOT_SERVER_TOGGLE = 0x4;
constexpr int SNAPSHOT_STORE_COUNT = 32768;
constexpr int DOWNLOAD_BLOCKS = 48;
constexpr int AREA_NODES = 64;
constexpr int AREA_DEPTH = 4;
constexpr int MAX_ENTITY_CLUSTERS = 16;

enum levelState_t : int { LEVEL_DEAD = 0, LEVEL_LOADING = 1, LEVEL_RUNNING = 2 };

enum clientSlotState_t : int { CS_FREE = 0, CS_ZOMBIE = 1, CS_CONNECTED = 2, CS_PRIMED = 3, CS_ACTIVE = 4 };

struct rateBucket_t {
    int lastTime;
    int count;
};

constexpr int PACKET_BACKUP = 32;
constexpr int MAX_SNAPSHOT_ENTITIES = 256;

// One sent snapshot of a slot, kept until it can no longer be a delta base.
struct clientFrame_t {
    int areaBytes;
    uint8_t areaMask[32];
    playerState ps;
    int numEntities;
    int messageSent, messageAcked, messageSize;
    int storeFrame;
    entityState *entities[MAX_SNAPSHOT_ENTITIES];
};

struct clientSlot_t {
    clientSlotState_t state;
    clientFrame_t frames[PACKET_BACKUP];
    int timeoutCount;
    int oldServerTime;
    char userinfo[MAX_INFO_STRING];
    char reliableCommands[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];
    int reliableSequence;
    int reliableAcknowledge;
    int messageAcknowledge;
    int gamestateMessageNum;
    int challenge;
    userCommand_t lastUsercmd;
    int lastClientCommand;
    char lastClientCommandString[MAX_STRING_CHARS];
    gameEntity_t *gentity;
    char name[32];
    // download
    char downloadName[MAX_VPATH];
    fsHandle_t download;
    int downloadSize, downloadCount, downloadClientBlock, downloadCurrentBlock, downloadXmitBlock;
    uint8_t *downloadBlocks[DOWNLOAD_BLOCKS];
    int downloadBlockSize[DOWNLOAD_BLOCKS];
    int downloadEOF, downloadSendTime;
    int deltaMessage;
    int lastPacketTime;
    int lastConnectTime;
    int lastDisconnectTime;
    int lastSnapshotTime;
    int rateDelayed;
    int ping;
    int rate;
    int snapshotMsec;
    int pureAuthentic, gotCP;
    netChannel_t netchan;
    void *netchanQueueHead, *netchanQueueTail;
    int timeOffset;
    int csUpdated[MAX_CONFIGSTRINGS];
    int legacy;
    rateBucket_t userinfoBucket, commandBucket, gamestateBucket;
    int clientKey;
    int awaitingFirstPacket;
    char country[3];
    const char *countryName;
};

struct worldSector_t;

struct serverEntity_t {
    worldSector_t *worldSector;
    serverEntity_t *nextEntityInWorldSector;
    entityState baseline;
    int numClusters;
    int clusternums[MAX_ENTITY_CLUSTERS];
    int lastCluster;
    int areanum, areanum2;
    int snapshotCounter;
};

struct worldSector_t {
    int axis; // -1 leaf node
    float dist;
    worldSector_t *children[2];
    serverEntity_t *entities;
};

struct serverLevel_t {
    levelState_t state;
    int restarting;
    int serverId, restartedServerId, checksumFeedServerId;
    int checksumFeed;
    char *configstrings[MAX_CONFIGSTRINGS];
    serverEntity_t svEntities[MAX_GENTITIES];
    uint8_t baselineUsed[MAX_GENTITIES];
    const char *entityParsePoint;
    uint8_t *gentities;
    int gentitySize;
    int numEntities;
    uint8_t *gameClients;
    int gameClientSize;
    int restartTime;
    int time;
    int timeResidual;
    int snapshotCounter;
};

struct serverLasting_t {
    int initialized;
    int time;
    int snapFlagServerBit;
    clientSlot_t *clients;
    int numSnapshotEntities;
    entityState *snapshotEntities;
    int nextSnapshotEntities;
    int msgTime;
    int nextHeartbeatTime;
};

extern serverLasting_t svs;
extern serverLevel_t serverLevel;
extern vmSlot_t *gvm;
extern int sv_botsEnabled;
extern worldSector_t sv_worldSectors[AREA_NODES];
extern int sv_numWorldSectors;

// Cvars the server reads often.
extern cvarEntry_t *sv_maxclients, *sv_fps, *sv_minRate, *sv_maxRate, *sv_lanForceRate, *sv_privateClients,
    *sv_levelTimeReset, *sv_pure, *sv_killserver, *sv_noReferencedPaks, *sv_filter, *sv_hostname;

// -- start-up (sv_init.cpp) --
void SV_StartMap(const char *mapName, int killBots);
void SV_ChangeMaxClients();
void SV_ClearLevel();
int SV_GamestateSpaceLeft();

// -- game module host (sv_game.cpp) --
void SV_LoadGameModule();
void SV_ReloadGameModule();
void SV_RunGameInit(int restart);
void *SV_GamePointer(intptr_t address);
int SV_GameEntityIndex(const gameEntity_t *ent);
gameEntity_t *SV_GameEntityByNum(int num);
playerState *SV_GameClientState(int num);
serverEntity_t *SV_SvEntityForGentity(const gameEntity_t *ent);
gameEntity_t *SV_GameEntityOfServerEntity(const serverEntity_t *svEnt);
bool SV_PointsPotentiallyVisible(const float3_t p1, const float3_t p2);
intptr_t SV_GameTrapDispatchNative(intptr_t number, ...);
int64_t SV_GameTrapDispatch(int64_t *args);
const char *SV_GameText(intptr_t address); // SV_GamePointer as text; null stays null

// -- clients (sv_client.cpp) --
void SV_DisconnectClient(clientSlot_t *cl, const char *reason);
void SV_DisconnectWithNotice(clientSlot_t *cl, const char *publicText, const char *clientText);
void SV_UserinfoChanged(clientSlot_t *cl, bool updateName, bool runFilter);
void SV_ClampRates();
void SV_SetUserinfo(int index, const char *text);
void SV_GetUserinfo(int index, char *buffer, int size);
void SV_FreeClientResources(clientSlot_t *cl);
void SV_Userinfo_f(clientSlot_t *cl);
void SV_Disconnect_f(clientSlot_t *cl);
void SV_VerifyReload_f(clientSlot_t *cl);
int SV_MaxClients(); // slots in the array (0 when none)

// -- reliable commands and configstrings (sv_commands.cpp) --
void SV_AddReliableCommand(clientSlot_t *cl, const char *text);
void SV_PostServerCommand(clientSlot_t *cl, const char *fmt, ...) VT_PRINTF(2, 3);
void SV_WriteServerCommands(clientSlot_t *cl, msg_t *msg);
void SV_SetConfigstring(int index, const char *text);
void SV_GetConfigstring(int index, char *buffer, int size);
void SV_SendConfigstring(clientSlot_t *cl, int index);
void SV_SendPendingConfigstrings(clientSlot_t *cl);

// -- world (sv_world.cpp) --
void SV_ClearWorld();
void SV_LinkEntityIntoSectors(gameEntity_t *ent);
void SV_UnlinkEntity(gameEntity_t *ent);
int SV_EntitiesInBox(const float3_t mins, const float3_t maxs, int *list, int capacity);
void SV_TraceAgainstEntity(traceResult_t *result, const float3_t start, const float3_t mins, const float3_t maxs,
                           const float3_t end, int entityNum, int contentMask, int capsule);
void SV_SweepTrace(traceResult_t *result, const float3_t start, const float3_t mins, const float3_t maxs,
                   const float3_t end, int passEntityNum, int contentMask, int capsule);
int SV_ContentsAtPoint(const float3_t p, int passEntityNum);
clipHandle_t SV_EntityClipModel(gameEntity_t *ent);
void SV_SectorList_f();

// -- connectionless requests and rate limits (sv_packet.cpp) --
bool SV_RateLimitPass(rateBucket_t *bucket, int burst, int period); // true: over the limit
bool SV_RateLimitAddress(const netAddress_t *from, int burst, int period);
void SV_RateRefund(const netAddress_t *from, int period);
void SV_RatePenalise(const netAddress_t *from); // a connect never followed by a packet
void SV_ResetRateLimits();

// -- server channel (sv_netchan.cpp) --
void SV_Netchan_Transmit(clientSlot_t *cl, msg_t *msg);
int SV_Netchan_TransmitNextFragment(clientSlot_t *cl);
bool SV_Netchan_Process(clientSlot_t *cl, msg_t *msg);
void SV_Netchan_FreeQueue(clientSlot_t *cl);
bool SV_Netchan_HasPending(const clientSlot_t *cl);
void SV_Netchan_Encode(clientSlot_t *cl, msg_t *msg, const char *commandText);
int SV_NextPendingSendTime();

// -- client messages (sv_clientmsg.cpp) --
void SV_SendClientGameState(clientSlot_t *cl);
void SV_ExecuteClientMessage(clientSlot_t *cl, msg_t *msg);
bool SV_ExecuteClientCommand(clientSlot_t *cl, const char *text);
void SV_ClientEnterWorld(clientSlot_t *cl, const userCommand_t *cmd);
void SV_ThinkWithCommand(clientSlot_t *cl, const userCommand_t *cmd);

// -- snapshots (sv_snapshot.cpp) --
void SV_SendClientSnapshot(clientSlot_t *cl);
void SV_SendSnapshots();
void SV_ResetSnapshotStore();
void SV_EndSnapshotFrame();
int SV_RateMsecLeft(const clientSlot_t *cl);
int SV_SnapshotEntityNumber(int clientNum, int index); // -1 when out of range

// -- frame and operator commands (sv_frame.cpp, sv_ccmds.cpp) --
void SV_RestartCurrentMap(const char *reason);
void SV_HeartbeatNow_f();
clientSlot_t *SV_ClientBySlotArg();
clientSlot_t *SV_ClientByNameOrSlotArg();
int SV_VisibleLength(const char *text);
void SV_PrintStatus();

// -- bots (sv_bot.cpp) and the challenge key (sv_pending.cpp) --
void SV_RunBotFrame(int time);
int SV_BotTakeClientSlot();
void SV_BotFreeClient(int clientNum);
void SV_InitChallengeKey();
void SV_AddOperatorCommands();
