// The game module's interface: the entity record the engine reads in module
// memory, the entry numbers the server calls and the system-call numbers the
// module calls. Shared by the engine and the test modules (C and C++).
#pragma once

#ifdef __cplusplus
#include "vt_netrecords.h"
#include <cstddef>
#endif

// Two number lists and one shared memory record make up the contract between the server and the
// game module. Control enters the module through a GAMEENTRY number, and the module calls back
// into the engine through GTRAP numbers. Entities are not passed by call: the engine reads
// gameEntity_t in place, so its byte offsets are as binding as the numbers. The records exist only
// under C++, while the enums and limits stand outside that guard. The size and offset checks stop
// the build when a field moves, here or in entityState.
enum {
    GAMEENTRY_START = 0,
    GAMEENTRY_STOP = 1,
    GAMEENTRY_CLIENT_JOIN = 2,
    GAMEENTRY_CLIENT_ENTER = 3,
    GAMEENTRY_CLIENT_INFO = 4,
    GAMEENTRY_CLIENT_LEAVE = 5,
    GAMEENTRY_CLIENT_COMMAND = 6,
    GAMEENTRY_CLIENT_MOVE = 7,
    GAMEENTRY_FRAME = 8,
    GAMEENTRY_COMMAND = 9,
    GAMEENTRY_BOT_FRAME = 10,
    GAMEENTRY_HEARTBEAT_SENT = 11,
    GAMEENTRY_MASTER_SHUTDOWN = 12,
    GAMEENTRY_AUTH_PACKET = 13,
};

// Each value is written out because the list has holes, and a module already built holds the
// numbers themselves. Add new calls on unused numbers and leave existing ones where they are.
enum {
    GTRAP_PRINT = 0,
    GTRAP_ERROR = 1,
    GTRAP_MILLISECONDS = 2,
    GTRAP_CVAR_REGISTER = 3,
    GTRAP_CVAR_UPDATE = 4,
    GTRAP_CVAR_SET = 5,
    GTRAP_CVAR_INTEGER = 6,
    GTRAP_CVAR_STRING = 7,
    GTRAP_ARGC = 8,
    GTRAP_ARGV = 9,
    GTRAP_FS_OPEN = 10,
    GTRAP_FS_READ = 11,
    GTRAP_FS_WRITE = 12,
    GTRAP_FS_CLOSE = 13,
    GTRAP_COMMAND_TEXT = 14,
    GTRAP_LOCATE_GAME_DATA = 15,
    GTRAP_DROP_CLIENT = 16,
    GTRAP_SERVER_COMMAND = 17,
    GTRAP_SET_CONFIGSTRING = 18,
    GTRAP_GET_CONFIGSTRING = 19,
    GTRAP_GET_USERINFO = 20,
    GTRAP_SET_USERINFO = 21,
    GTRAP_GET_SERVERINFO = 22,
    GTRAP_SET_BRUSH_MODEL = 23,
    GTRAP_TRACE = 24,
    GTRAP_POINT_CONTENTS = 25,
    GTRAP_IN_PVS = 26,
    GTRAP_IN_PVS_IGNORE_PORTALS = 27,
    GTRAP_ADJUST_AREA_PORTAL = 28,
    GTRAP_AREAS_CONNECTED = 29,
    GTRAP_LINK_ENTITY = 30,
    GTRAP_UNLINK_ENTITY = 31,
    GTRAP_ENTITIES_IN_BOX = 32,
    GTRAP_ENTITY_CONTACT = 33,
    GTRAP_BOT_TAKE_SLOT = 34,
    GTRAP_BOT_FREE_SLOT = 35,
    GTRAP_GET_USERCMD = 36,
    GTRAP_ENTITY_TOKEN = 37,
    GTRAP_FS_FILE_LIST = 38,
    GTRAP_DEBUG_POLYGON = 39,
    GTRAP_DEBUG_POLYGON_REMOVE = 40,
    GTRAP_REAL_TIME = 41,
    GTRAP_SNAP_VECTOR = 42,
    GTRAP_CAPSULE_TRACE = 43,
    GTRAP_CAPSULE_CONTACT = 44,
    GTRAP_FS_SEEK = 45,
    // The numbering jumps from 45 to 100, so the memory and maths helpers have a block of their
    // own.
    GTRAP_MEMSET = 100,
    GTRAP_MEMCPY = 101,
    GTRAP_STRNCPY = 102,
    GTRAP_SIN = 103,
    GTRAP_COS = 104,
    GTRAP_ATAN2 = 105,
    GTRAP_SQRT = 106,
    GTRAP_MATRIX_MULTIPLY = 107,
    GTRAP_ANGLE_VECTORS = 108,
    GTRAP_PERPENDICULAR = 109,
    GTRAP_FLOOR = 110,
    GTRAP_CEIL = 111,
    GTRAP_PRINT_INT = 112,
    GTRAP_PRINT_FLOAT = 113,
    GTRAP_BOTLIB_SETUP = 200,
    GTRAP_BOTLIB_SHUTDOWN = 201,
    GTRAP_BOT_SNAPSHOT_ENTITY = 209,
    GTRAP_BOT_NEXT_COMMAND = 210,
    GTRAP_BOT_USER_COMMAND = 211,
    GTRAP_RESOLVE_ADDRESS = 600,
    GTRAP_SEND_RAW_PACKET = 601,
    GTRAP_DROP_CLIENT_NOTICE = 603,
    GTRAP_EXTENSION_LOOKUP = 700,
};

// Server flags of entityServerState_t.serverFlags.
enum {
    // Each flag is a single bit, so they combine with OR: SVF_UNSENT with SVF_ONLYTARGET gives
    // 0x101. Bits 0x4, 0x10 and 0x80 have no name here.
    SVF_UNSENT = 0x1,
    SVF_CLIENTMASK = 0x2,
    SVF_BOTDRIVEN = 0x8,
    SVF_SENDALWAYS = 0x20,
    SVF_PORTALVIEW = 0x40,
    SVF_ONLYTARGET = 0x100,
    SVF_SKIPSERVERINFO = 0x200,
    SVF_CAPSULEHULL = 0x400,
    SVF_EXCEPTTARGET = 0x800,
    SVF_SELF_PORTAL2_VTX = 0x20000,
};

constexpr int GAME_ENTITY_LIMIT = 1024;
constexpr int CLIENT_SLOT_LIMIT = 64;
// Equals sizeof(entityState), 52 words of 4 bytes, written as a number because that type is
// visible only under C++.
constexpr int GAME_ENTITY_STATE_BYTES = 208;

#ifdef __cplusplus
// The server's block inside each game entity.
//   416 isLinked 420 linkSerial 424 serverFlags 428 targetClient 432 isBrushModel
//   436 boxMins 448 boxMaxs 460 contentFlags 464 worldMins 476 worldMaxs
//   488 linkOrigin 500 linkAngles 512 ownerEntity
struct entityServerState_t {
    int32_t isLinked;
    int32_t linkSerial;
    int32_t serverFlags;
    int32_t targetClient;
    int32_t isBrushModel;
    float3_t boxMins, boxMaxs;
    int32_t contentFlags;
    float3_t worldMins, worldMaxs;
    float3_t linkOrigin, linkAngles;
    int32_t ownerEntity;
};
// Seven single words and six vectors of three make 25 words, or 100 bytes.
static_assert(sizeof(entityServerState_t) == 100);

struct gameEntity_t {
    entityState s;
    // Keeps its full 208 bytes although one field is read, because srv must start at 416. That
    // field, origin2, lies at 208 + 104 = 312.
    entityState spareState; // only origin2 is read
    entityServerState_t srv;
};
static_assert(sizeof(gameEntity_t) == 516);
static_assert(offsetof(gameEntity_t, spareState) == 208);
static_assert(offsetof(gameEntity_t, srv) == 416);
// The checks below add the block's start to each field's place in it: worldMins is 48 bytes in, so
// 416 + 48 = 464.
static_assert(offsetof(gameEntity_t, srv.isLinked) == 416);
static_assert(offsetof(gameEntity_t, srv.linkSerial) == 420);
static_assert(offsetof(gameEntity_t, srv.serverFlags) == 424);
static_assert(offsetof(gameEntity_t, srv.targetClient) == 428);
static_assert(offsetof(gameEntity_t, srv.isBrushModel) == 432);
static_assert(offsetof(gameEntity_t, srv.boxMins) == 436);
static_assert(offsetof(gameEntity_t, srv.boxMaxs) == 448);
static_assert(offsetof(gameEntity_t, srv.contentFlags) == 460);
static_assert(offsetof(gameEntity_t, srv.worldMins) == 464);
static_assert(offsetof(gameEntity_t, srv.worldMaxs) == 476);
static_assert(offsetof(gameEntity_t, srv.linkOrigin) == 488);
static_assert(offsetof(gameEntity_t, srv.linkAngles) == 500);
static_assert(offsetof(gameEntity_t, srv.ownerEntity) == 512);
#endif
