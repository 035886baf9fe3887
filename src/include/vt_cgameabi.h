// The client-game module's interface: the entry numbers the client calls, the system-call numbers the
// module calls and the snapshot record the engine writes into module memory. Shared by the engine and our
// own client-game modules; a module built elsewhere relies on the same numbers and layout.
#pragma once

#include "vt_netrecords.h"

#include <cstddef>

enum {
    CGENTRY_START = 0,
    CGENTRY_STOP = 1,
    CGENTRY_COMMAND = 2,
    CGENTRY_FRAME = 3,
    CGENTRY_TELL_TARGET_A = 4,
    CGENTRY_TELL_TARGET_B = 5,
    CGENTRY_KEY = 6,
    CGENTRY_MOUSE = 7,
    CGENTRY_CATCHER_RESET = 8,
};

enum {
    CGTRAP_PRINT = 0,
    CGTRAP_ERROR = 1,
    CGTRAP_MILLISECONDS = 2,
    CGTRAP_CVAR_REGISTER = 3,
    CGTRAP_CVAR_UPDATE = 4,
    CGTRAP_CVAR_SET = 5,
    CGTRAP_CVAR_STRING = 6,
    CGTRAP_ARGC = 7,
    CGTRAP_ARGV = 8,
    CGTRAP_ARGS = 9,
    CGTRAP_FS_OPEN = 10,
    CGTRAP_FS_READ = 11,
    CGTRAP_FS_WRITE = 12,
    CGTRAP_FS_CLOSE = 13,
    CGTRAP_COMMAND_TEXT = 14,
    CGTRAP_ADD_COMMAND = 15,
    CGTRAP_SERVER_COMMAND = 16,
    CGTRAP_UPDATE_SCREEN = 17,
    CGTRAP_CM_LOAD_MAP = 18,
    CGTRAP_CM_INLINE_COUNT = 19,
    CGTRAP_CM_INLINE_MODEL = 20,
    CGTRAP_CM_TEMP_BOX = 22,
    CGTRAP_CM_POINT_CONTENTS = 23,
    CGTRAP_CM_MOVED_CONTENTS = 24,
    CGTRAP_CM_BOX_TRACE = 25,
    CGTRAP_CM_MOVED_BOX_TRACE = 26,
    CGTRAP_R_FRAGMENTS = 27,
    CGTRAP_S_START_SOUND = 28,
    CGTRAP_S_START_LOCAL = 29,
    CGTRAP_S_CLEAR_LOOPS = 30,
    CGTRAP_S_LOOPING = 31,
    CGTRAP_S_ENTITY_POSITION = 32,
    CGTRAP_S_LISTENER = 33,
    CGTRAP_S_REGISTER = 34,
    CGTRAP_S_BACKGROUND = 35,
    CGTRAP_R_NAMED_LOAD = 36,
    CGTRAP_R_NAMED_A = 37,
    CGTRAP_R_NAMED_B = 38,
    CGTRAP_R_SHADER = 39,
    CGTRAP_R_NO_ARG = 40,
    CGTRAP_R_ADD_ENTITY = 41,
    CGTRAP_R_ADD_POLYGON = 42,
    CGTRAP_R_POINT_LIGHT_A = 43,
    CGTRAP_R_DRAW_SCENE = 44,
    CGTRAP_R_COLOUR = 45,
    CGTRAP_R_STRETCHED = 46,
    CGTRAP_R_MODEL_B = 47,
    CGTRAP_R_MODEL_A = 48,
    CGTRAP_RENDERER_CONFIG = 49,
    CGTRAP_GAMESTATE = 50,
    CGTRAP_CURRENT_SNAPSHOT = 51,
    CGTRAP_SNAPSHOT = 52,
    CGTRAP_SERVER_COMMAND_GET = 53,
    CGTRAP_CURRENT_CMD = 54,
    CGTRAP_USER_CMD = 55,
    CGTRAP_USER_CMD_VALUES = 56,
    CGTRAP_R_NAMED_C = 57,
    CGTRAP_MEMORY_REMAINING = 58,
    CGTRAP_R_NAMED_RECORD = 59,
    CGTRAP_KEY_DOWN = 60,
    CGTRAP_CATCHER = 61,
    CGTRAP_SET_CATCHER = 62,
    CGTRAP_KEY_OF_BINDING = 63,
    CGTRAP_PC_DEFINE = 64,
    CGTRAP_PC_OPEN = 65,
    CGTRAP_PC_CLOSE = 66,
    CGTRAP_PC_TOKEN = 67,
    CGTRAP_PC_FILE_LINE = 68,
    CGTRAP_S_STOP_MUSIC = 69,
    CGTRAP_REAL_TIME = 70,
    CGTRAP_SNAP_VECTOR = 71,
    CGTRAP_REMOVE_COMMAND = 72,
    CGTRAP_R_POINT_QUERY = 73,
    CGTRAP_CIN_PLAY = 74,
    CGTRAP_CIN_STOP = 75,
    CGTRAP_CIN_RUN = 76,
    CGTRAP_CIN_DRAW = 77,
    CGTRAP_CIN_PLACE = 78,
    CGTRAP_R_THREE_NAMES = 79,
    CGTRAP_S_REAL_LOOPING = 80,
    CGTRAP_S_STOP_LOOP = 81,
    CGTRAP_CM_TEMP_CAPSULE = 82,
    CGTRAP_CM_CAPSULE_TRACE = 83,
    CGTRAP_CM_MOVED_CAPSULE_TRACE = 84,
    CGTRAP_R_POINT_LIGHT_B = 85,
    CGTRAP_R_TOKEN_QUERY = 86,
    CGTRAP_R_ADD_POLYGONS = 87,
    CGTRAP_R_TWO_POINT = 88,
    CGTRAP_FS_SEEK = 89,
    CGTRAP_MEMSET = 100,
    CGTRAP_MEMCPY = 101,
    CGTRAP_STRNCPY = 102,
    CGTRAP_SIN = 103,
    CGTRAP_COS = 104,
    CGTRAP_ATAN2 = 105,
    CGTRAP_SQRT = 106,
    CGTRAP_FLOOR = 107,
    CGTRAP_CEIL = 108,
    CGTRAP_PRINT_INT = 109,
    CGTRAP_PRINT_FLOAT = 110,
    CGTRAP_ACOS = 111,
    CGTRAP_R_ADD_ENTITY2 = 112,
    CGTRAP_R_FORCE_FIXED_LIGHTS = 113,
    CGTRAP_R_LINEAR_LIGHT = 114,
    CGTRAP_RECORDING_DEMO = 115,
    CGTRAP_EXTENSION_LOOKUP = 700,
};

constexpr int CGAME_SNAPSHOT_ENTITIES = 256;
constexpr int CGAME_GAMESTATE_BYTES = 20100;       // the client's configstring store, copied whole
constexpr int CGAME_RENDERER_CONFIG_BYTES = 11332; // the renderer configuration, copied whole
// The fixed address in a bytecode client game's data segment where the movement HUD finds the predicted
// player state; a property of the module image the HUD was made for.
constexpr uint32_t CGAME_PLAYERSTATE_ADDRESS = 0x234C49C;

// The snapshot as the module receives it.
struct cgameSnapshot_t {
    int32_t snapshotFlags;
    int32_t ping;
    int32_t serverTime;
    uint8_t areaMask[32];
    playerState ps;
    int32_t entityCount;
    entityState entities[CGAME_SNAPSHOT_ENTITIES];
    int32_t commandCount; // never written by the engine
    int32_t commandSequence;
};
static_assert(sizeof(cgameSnapshot_t) == 53772);
static_assert(offsetof(cgameSnapshot_t, ping) == 4);
static_assert(offsetof(cgameSnapshot_t, serverTime) == 8);
static_assert(offsetof(cgameSnapshot_t, areaMask) == 12);
static_assert(offsetof(cgameSnapshot_t, ps) == 44);
static_assert(offsetof(cgameSnapshot_t, entityCount) == 512);
static_assert(offsetof(cgameSnapshot_t, entities) == 516);
static_assert(offsetof(cgameSnapshot_t, commandCount) == 53764);
static_assert(offsetof(cgameSnapshot_t, commandSequence) == 53768);

// The module's broken-down local time (call 70): nine ints, seconds to the daylight-saving flag.
constexpr int CGAME_TIME_WORDS = 9;
