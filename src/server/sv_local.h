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
#include "vt_protocol.h"
#include "vt_wireops.h"

constexpr int SNAPSHOT_STORE_COUNT = 32768;
constexpr int DOWNLOAD_BLOCKS = 48;
// What one client's outgoing queue may hold: a gamestate and a whole window of download blocks
// behind it, with room to spare; a client past it is dropped.
constexpr int SV_NETCHAN_QUEUE_BYTES = 8 * MAX_MSGLEN;
constexpr int AREA_NODES = 64;
constexpr int AREA_DEPTH = 4;
constexpr int MAX_ENTITY_CLUSTERS = 16;
// Of a client's command ring, what texts only shown to the player (chat, prints) and configstring changes
// may take; the rest stays for what the game needs. Past it such texts wait in the slot (configstrings as
// their pending flags), and the oldest waiting text gives way to a new one.
constexpr int SV_SHOWN_COMMAND_ROOM = 96;
constexpr int SV_HELD_COMMANDS = 48;

enum levelState_t : int { LEVEL_DEAD = 0, LEVEL_LOADING = 1, LEVEL_RUNNING = 2 };

enum clientSlotState_t : int { CS_FREE = 0, CS_ZOMBIE = 1, CS_CONNECTED = 2, CS_PRIMED = 3, CS_ACTIVE = 4 };

struct rateBucket_t {
    int lastTime;
    int count;
};

constexpr int MAX_SNAPSHOT_ENTITIES = 256;

// One sent snapshot of a slot, kept until it can no longer be a delta base.
struct clientFrame_t {
    int areaBytes;               // bytes of areaMask in use
    uint8_t areaMask[MAX_AREA_BYTES]; // areas the client cannot see (bit set), as sent
    playerState ps;              // the player state sent
    int numEntities;             // entries of entities in use
    int messageSent;             // Sys_ClockMsec when sent
    int messageAcked;            // Sys_ClockMsec of the first acknowledgement, 0 while none (the ping sample)
    int messageSize;             // bytes of the message
    int storeFrame;              // snapshot-store pass the entities belong to
    int emptied;                 // the message overflowed and went without the snapshot: no delta base
    entityState *entities[MAX_SNAPSHOT_ENTITIES]; // into the snapshot store, by entity number
};

struct clientSlot_t {
    // -- state and identity --
    clientSlotState_t state;
    char userinfo[MAX_INFO_STRING]; // the client's info string; "ip" and "tld" set by the server
    char name[32];                  // from the "name" key, cut to 31 characters
    int challenge;                  // from the connect request; keys the channel and the legacy transform
    int legacy;                     // speaks the legacy protocol: no channel checksum, payload transform
    int clientKey;                  // connected with a "client" key: longer server commands allowed
    char country[3];                // two-letter code, "**" on the local network, "" when unknown
    const char *countryName;        // constant text of the country table, or "Unknown Location"
    gameEntity_t *gentity;          // the game's entity for this client number, once primed
    int leaving;                    // a drop of this slot is under way (or the server stops): none may start
    int commandOverflow;            // its command ring overflowed: dropped once no drop is under way

    // -- reliable server commands (sv_commands.cpp) --
    char reliableCommands[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS]; // ring, index sequence & 127
    int reliableSequence;           // last command queued
    int reliableAcknowledge;        // last command the client confirmed
    int csUpdated[MAX_CONFIGSTRINGS]; // configstrings to send on entering the world or once the ring has room
    int csHeld;                     // some csUpdated flag may be set
    int joinMark;                   // reliableSequence before the last join; newer commands may announce it
    char heldCommands[SV_HELD_COMMANDS][MAX_STRING_CHARS]; // shown-only texts waiting, number n at n % 48
    int heldHead, heldTail;         // numbers of the oldest waiting text and of the next one
    int heldJoinMark;               // heldTail before the last join, as joinMark

    // -- what the client sent (sv_clientmsg.cpp) --
    int messageAcknowledge;         // last server message the client confirmed
    int gamestateMessageNum;        // outgoing sequence of the last gamestate
    int lastClientCommand;          // sequence of the last client command run
    char lastClientCommandString[MAX_STRING_CHARS]; // its text (keys the legacy transform)
    userCommand_t lastUsercmd;      // latest user command run
    int pureAuthentic, gotCP;       // pure check passed; a "cp" arrived since the last gamestate
    rateBucket_t userinfoBucket, commandBucket, gamestateBucket; // flood limits (Sys_ClockMsec)
    rateBucket_t refusalBucket;     // commands those limits turned away; past it the client is dropped
    int lastRefusedCommand;         // sequence of the last command refused (counted once)

    // -- timing (server time, ms) --
    int lastPacketTime;             // last accepted packet; bots: last bot command poll
    int lastConnectTime;            // for sv_reconnectlimit
    int lastDisconnectTime;         // the connect path reuses the slot freed longest ago
    int timeoutCount;               // consecutive frames past sv_timeout
    int awaitingFirstPacket;        // set at connect, cleared by the first valid message or a drop
    int entryProgressTime;          // last step towards the world: connect, map start, download block confirmed
    int ping;                       // ms, 999 when unknown
    int oldServerTime;              // level time of a pending in-place restart (map_restart)
    int timeOffset;                 // ms added to snapshot times until the client confirms a new gamestate

    // -- snapshots (sv_snapshot.cpp) --
    clientFrame_t frames[PACKET_BACKUP]; // the last 32 sent, index message number & 31
    int deltaMessage;               // message number the next snapshot is delta-coded from
    int lastSnapshotTime;           // server time of the last snapshot; - 9999 makes one due at once
    int snapshotMsec;               // ms between snapshots
    int rateDelayed;                // the last snapshot was held back by the rate
    int rate;                       // bytes per second, 0 unlimited

    // -- channel (sv_netchan.cpp) --
    netChannel_t netchan;           // remote address type ADDR_BOT marks a bot
    void *netchanQueueHead, *netchanQueueTail; // whole messages waiting behind fragments; tail: last link
    int netchanQueueBytes;          // zone bytes the queue holds, at most SV_NETCHAN_QUEUE_BYTES

    // -- download (sv_download.cpp) --
    char downloadName[MAX_VPATH];   // "" when no download
    char downloadPath[MAX_VPATH];   // the package served, in the server's spelling, once begun
    int downloadStarted;            // the file was found and its size sent
    fsHandle_t download;            // the file, open only while the window is filled; 0 otherwise
    int downloadSize, downloadCount; // bytes of the file, bytes read so far
    int downloadClientBlock;        // next block the client must acknowledge
    int downloadCurrentBlock;       // next block to read from the file
    int downloadXmitBlock;          // next block to send
    uint8_t *downloadBlocks[DOWNLOAD_BLOCKS]; // zone buffers of 1024 bytes, block n in n % 48
    int downloadBlockSize[DOWNLOAD_BLOCKS];
    int downloadEOF;                // the empty last block is queued
    int downloadSendTime;           // server time of the last block sent
};

struct worldSector_t;

struct serverEntity_t {
    worldSector_t *worldSector;     // the sector the entity is linked in, null when unlinked
    serverEntity_t *nextEntityInWorldSector;
    entityState baseline;           // the delta base sent in the gamestate
    int numClusters;                // entries of clusternums in use
    int clusternums[MAX_ENTITY_CLUSTERS];
    int lastCluster;                // when clusternums is full: the last cluster of the range it touches, else 0
    int areanum, areanum2;          // areas the entity touches (-1 when none)
    int snapshotCounter;            // last snapshot pass that added it
};

struct worldSector_t {
    int axis; // -1 leaf node
    float dist;
    worldSector_t *children[2];
    serverEntity_t *entities;
};

// The per-map record, cleared at every map start.
struct serverLevel_t {
    // -- level --
    levelState_t state;
    int restarting;                 // an in-place map restart is under way: configstrings still go out
    int serverId;                   // frame time at the map start; clients send it back
    int restartedServerId;          // the identifier before the last in-place restart
    int checksumFeedServerId;       // the identifier the checksum feed was drawn with
    int checksumFeed;               // random at each map start; keys pure checks and user commands
    char *configstrings[MAX_CONFIGSTRINGS]; // zone strings, never null while a level exists

    // -- entities --
    serverEntity_t svEntities[MAX_GENTITIES];
    uint8_t baselineUsed[MAX_GENTITIES]; // a baseline goes in the gamestate
    const char *entityParsePoint;   // the game's cursor into the map's entity text (collision model)
    uint8_t *gentities;             // the game's entity array (module memory), gentitySize bytes apart
    int gentitySize;
    int numEntities;                // entities the game uses
    uint8_t *gameClients;           // the game's client array (playerState first), gameClientSize apart
    int gameClientSize;
    int snapshotCounter;            // snapshot passes in this level (serverEntity_t::snapshotCounter)

    // -- time (ms) --
    int time;                       // level time, in whole game frames
    int timeResidual;               // ms not yet turned into game frames
    int restartTime;                // level time of a pending map_restart, 0 for none
};

// The record that lasts from the first map start until the server stops.
struct serverLasting_t {
    int initialized;                // the first start has run
    int time;                       // server time, ms: game frames and 100 per map start
    int snapFlagServerBit;          // SNAPSHOT_SERVER_TOGGLE, flipped at every map start and restart
    clientSlot_t *clients;          // sv_maxclients slots (zone, TAG_CLIENTS)
    int numSnapshotEntities;        // entries of snapshotEntities
    entityState *snapshotEntities;  // the snapshot store (hunk)
    int nextHeartbeatTime;          // server time the next heartbeat is due
};

extern serverLasting_t svs;
extern serverLevel_t serverLevel;
extern vmSlot_t *gvm;
extern int sv_botsEnabled;
extern worldSector_t sv_worldSectors[AREA_NODES];
extern int sv_numWorldSectors;

// Cvars the server registers and reads often (set by SV_SetupServer).
extern cvarEntry_t *sv_maxclients, *sv_fps, *sv_minRate, *sv_maxRate, *sv_lanForceRate, *sv_privateClients,
    *sv_levelTimeReset, *sv_pure, *sv_killserver, *sv_noReferencedPaks, *sv_filter, *sv_hostname, *sv_dlRate,
    *sv_timeout, *sv_zombietime, *sv_clientTLD, *sv_floodProtect, *sv_padPackets;

// Other subsystems' cvars the server reads on every frame or packet, kept through the store's
// references (looked up again only after a deletion, a restart of the store, or while missing).
struct svCoreCvars_t {
    cvarRef_t running{"sv_running"}, paused{"sv_paused"}, clientPaused{"cl_paused"}, clientRunning{"cl_running"},
        timescale{"timescale"}, dedicated{"dedicated"}, speeds{"com_speeds"}, netEnabled{"net_enabled"};
};
extern svCoreCvars_t svCoreCvars;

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
int64_t SV_GameTrapDispatch(int64_t *args);
const char *SV_GameText(intptr_t address); // SV_GamePointer as text; null stays null

// -- clients (sv_client.cpp) --
void SV_DisconnectClient(clientSlot_t *cl, const char *reason);
void SV_DisconnectWithNotice(clientSlot_t *cl, const char *publicText, const char *clientText);
// Drops, one after another, the slots whose command ring overflowed; nothing while a drop is under way (its
// end calls this again).
void SV_DropOverflowedClients();
void SV_UserinfoChanged(clientSlot_t *cl, bool updateName, bool runFilter);
void SV_ClampRates();
void SV_SetUserinfo(int index, const char *text);
void SV_GetUserinfo(int index, char *buffer, int size);
void SV_FreeClientResources(clientSlot_t *cl);
// Removes bytes below 32 and 127; true when there were any.
bool SV_DropControlChars(char *text);
// The slot's name for the log, or its number and address when it has none.
const char *SV_ClientLabel(const clientSlot_t *cl);
// Around the game's join call: with sv_clientTLD the announcement it queued gets the country.
void SV_MarkJoinAnnouncements();
void SV_AddCountryToJoinAnnouncement(const clientSlot_t *joined);
void SV_Userinfo_f(clientSlot_t *cl);
void SV_Disconnect_f(clientSlot_t *cl);
void SV_VerifyReload_f(clientSlot_t *cl);
int SV_MaxClients(); // slots in the array (0 when none)

// -- reliable commands and configstrings (sv_commands.cpp) --
void SV_AddReliableCommand(clientSlot_t *cl, const char *text);
void SV_PostServerCommand(clientSlot_t *cl, const char *fmt, ...) VT_PRINTF(2, 3);
// Writes the unacknowledged commands in order, stopping once they take byteBudget bytes of the message (the
// rest go in later messages, after the client has acknowledged these).
void SV_WriteServerCommands(clientSlot_t *cl, msg_t *msg, int byteBudget = MAX_MSGLEN);
void SV_SetConfigstring(int index, const char *text);
void SV_GetConfigstring(int index, char *buffer, int size);
void SV_SendConfigstring(clientSlot_t *cl, int index);
void SV_SendPendingConfigstrings(clientSlot_t *cl);
// Moves what waits for room into the ring while there is room: before each message, and for bots.
void SV_ReleaseHeldCommands(clientSlot_t *cl);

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

// -- request budgets per address (sv_ratelimit.cpp) --
// Each kind of connectionless request has a budget of its own per address, so that requests of one kind
// (forged in someone's name, perhaps) never hold back another; the remote console has budgets of its own.
enum requestKind_t : int { REQUEST_STATUS, REQUEST_HANDSHAKE, REQUEST_KINDS };
constexpr int HANDSHAKE_PERIOD_MSEC = 200; // challenges and connects: a token back every 200 ms
constexpr int RCON_GUESS_BURST = 5;        // wrong passwords before the address must wait
constexpr int RCON_GUESS_PERIOD_MSEC = 3000; // then one more every 3 s
constexpr int RCON_COMMAND_BURST = 10;     // commands with the right password
constexpr int RCON_COMMAND_PERIOD_MSEC = 100;
// Periods of the clients' flood budgets (clientSlot_t), which stay with their address when they go.
constexpr int CLIENT_USERINFO_PERIOD_MSEC = 200;
constexpr int CLIENT_COMMAND_PERIOD_MSEC = 500;
constexpr int CLIENT_GAMESTATE_PERIOD_MSEC = 1000;
constexpr int CLIENT_REFUSAL_PERIOD_MSEC = 125;

struct rconBudget_t {
    rateBucket_t guesses;  // wrong passwords: past the burst the sender waits, whatever it sends
    rateBucket_t commands; // right passwords
    rateBucket_t told;     // replies that told of the wait: a few, then one a second
};
// Budgets every sender shares.
struct sharedBudgets_t {
    rateBucket_t connectRefusals; // refusal texts of the connect path
    rateBucket_t badRcon;         // replies to remote commands from senders that did not prove their address
    rateBucket_t statusInfo;      // status and info replies
};
extern sharedBudgets_t svSharedBudgets;

bool SV_RateLimitPass(rateBucket_t *bucket, int burst, int period); // true: over the limit
int SV_BucketWaitMsec(const rateBucket_t *bucket, int burst, int period); // until it lets one through
int SV_HandshakeBurst(); // an address allowed many slots may have as many players joining at once
bool SV_RequestOverBudget(const netAddress_t *from, requestKind_t kind, int burst, int period);
bool SV_RateLimitAddress(const netAddress_t *from, int burst, int period); // the handshake's budget
void SV_RateRefund(const netAddress_t *from);   // a connect that got as far as a slot costs nothing
void SV_RatePenalise(const netAddress_t *from); // a connect never followed by a packet
void SV_RateForgive(const netAddress_t *from);  // an accepted connect
// The sender answered its challenge or gave the remote-console password: its record is kept from now on.
void SV_RateProven(const netAddress_t *from);
// Remote commands, with the sender's challenge (proven) or without: the wait wrong passwords imposed (0:
// none; *tell when a reply may say so now), a wrong password, a right one over its budget.
int SV_RconLockedMsec(const netAddress_t *from, bool proven, bool *tell);
void SV_RconWrongPassword(const netAddress_t *from, bool proven);
bool SV_RconCommandOverBudget(const netAddress_t *from, bool proven);
// A client goes (departed) or is replaced: its flood budgets stay with its address, which the next client
// from there takes over (SV_TakeBudgets). A join soon after a departure, or one replacing a slot, must
// wait SV_RejoinWaitMsec; only a join that got its slot counts (SV_RejoinTaken).
void SV_LeaveBudgets(const clientSlot_t *cl, bool departed);
void SV_TakeBudgets(clientSlot_t *cl);
int SV_RejoinWaitMsec(const netAddress_t *from, bool replacing);
void SV_RejoinTaken(const netAddress_t *from, bool replacing);
void SV_ResetRateLimits();

// -- connectionless requests (sv_packet.cpp) --
bool SV_ChallengeValid(const netAddress_t *from, int challenge);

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

// -- frame and operator commands (sv_frame.cpp, sv_ccmds.cpp) --
void SV_RestartCurrentMap(const char *reason);
void SV_HeartbeatNow_f();
clientSlot_t *SV_ClientBySlotArg();
clientSlot_t *SV_ClientByNameOrSlotArg();
void SV_PrintStatus();

// -- bots (sv_bot.cpp) and the challenge key (sv_pending.cpp) --
void SV_RunBotFrame(int time);
bool SV_HoldBotCommand();
int SV_BotTakeClientSlot();
void SV_BotFreeClient(int clientNum);
void SV_InitChallengeKey();
void SV_AddOperatorCommands();
