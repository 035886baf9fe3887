// The user-interface module's interface: the entry numbers the client calls, the system-call numbers the
// module calls and the connection record the engine writes into module memory. Shared by the engine and
// our own interface modules; a module built elsewhere relies on the same numbers and layout.
#pragma once

#include <cstddef>
#include <cstdint>

// Interface versions the client accepts; both are started and served alike.
constexpr int UI_VERSION_OLD = 4;
constexpr int UI_VERSION = 6;

// Numbers are this module's own and differ from the game module's entries: UIENTRY_AUTH_PACKET is
// 11, its game counterpart 13. Number 10 has no name here, which is why 11 must be written out.
enum {
    UIENTRY_VERSION = 0,
    UIENTRY_START = 1,
    UIENTRY_STOP = 2,
    UIENTRY_KEY = 3,
    UIENTRY_MOUSE = 4,
    UIENTRY_FRAME = 5,
    UIENTRY_COVERS_SCREEN = 6,
    UIENTRY_OPEN_MENU = 7,
    UIENTRY_COMMAND = 8,
    UIENTRY_CONNECT_SCREEN = 9,
    UIENTRY_AUTH_PACKET = 11,
};

// A separate number space from the GTRAP list, even where names match: 0 is the error call and 1
// the print call here, the reverse of the game module. The values 30, 53, 54 and 81 are left
// without a name, so positions in the list cannot stand in for numbers.
enum {
    UITRAP_ERROR = 0,
    UITRAP_PRINT = 1,
    UITRAP_MILLISECONDS = 2,
    UITRAP_CVAR_SET = 3,
    UITRAP_CVAR_VALUE = 4,
    UITRAP_CVAR_STRING = 5,
    UITRAP_CVAR_SET_VALUE = 6,
    UITRAP_CVAR_RESET = 7,
    UITRAP_CVAR_CREATE = 8,
    UITRAP_CVAR_INFO = 9,
    UITRAP_ARGC = 10,
    UITRAP_ARGV = 11,
    UITRAP_COMMAND_TEXT = 12,
    UITRAP_FS_OPEN = 13,
    UITRAP_FS_READ = 14,
    UITRAP_FS_WRITE = 15,
    UITRAP_FS_CLOSE = 16,
    UITRAP_FS_LIST = 17,
    UITRAP_R_NAMED_A = 18,
    UITRAP_R_NAMED_B = 19,
    UITRAP_R_NAMED_C = 20,
    UITRAP_R_NO_ARG = 21,
    UITRAP_R_ADD_ENTITY = 22,
    UITRAP_R_ADD_POLYGON = 23,
    UITRAP_R_POINT_LIGHT_A = 24,
    UITRAP_R_DRAW_SCENE = 25,
    UITRAP_R_COLOUR = 26,
    UITRAP_R_STRETCHED = 27,
    UITRAP_UPDATE_SCREEN = 28,
    UITRAP_R_MODEL_A = 29,
    UITRAP_S_REGISTER = 31,
    UITRAP_S_START_LOCAL = 32,
    UITRAP_KEY_NAME = 33,
    UITRAP_KEY_BINDING = 34,
    UITRAP_KEY_SET_BINDING = 35,
    UITRAP_KEY_DOWN = 36,
    UITRAP_KEY_OVERWRITE = 37,
    UITRAP_KEY_SET_OVERWRITE = 38,
    UITRAP_KEY_RELEASE_ALL = 39,
    UITRAP_CATCHER = 40,
    UITRAP_SET_CATCHER = 41,
    UITRAP_CLIPBOARD = 42,
    UITRAP_RENDERER_CONFIG = 43,
    UITRAP_CONNECTION_INFO = 44,
    UITRAP_CONFIGSTRING = 45,
    UITRAP_PING_SLOTS = 46,
    UITRAP_PING_CLEAR = 47,
    UITRAP_PING_RESULT = 48,
    UITRAP_PING_INFO = 49,
    UITRAP_CVAR_REGISTER = 50,
    UITRAP_CVAR_UPDATE = 51,
    UITRAP_MEMORY_REMAINING = 52,
    UITRAP_R_NAMED_RECORD = 55,
    UITRAP_R_MODEL_B = 56,
    UITRAP_PC_DEFINE = 57,
    UITRAP_PC_OPEN = 58,
    UITRAP_PC_CLOSE = 59,
    UITRAP_PC_TOKEN = 60,
    UITRAP_PC_FILE_LINE = 61,
    UITRAP_S_STOP_MUSIC = 62,
    UITRAP_S_BACKGROUND = 63,
    UITRAP_REAL_TIME = 64,
    // 65 to 74: the server lists and their cache
    UITRAP_LIST_COUNT = 65,
    UITRAP_LIST_ADDRESS = 66,
    UITRAP_LIST_INFO = 67,
    UITRAP_LIST_SET_VISIBLE = 68,
    UITRAP_LIST_PING_VISIBLE = 69,
    UITRAP_LIST_RESET_PINGS = 70,
    UITRAP_LIST_LOAD_CACHE = 71,
    UITRAP_LIST_SAVE_CACHE = 72,
    UITRAP_LIST_ADD = 73,
    UITRAP_LIST_REMOVE = 74,
    // Aliases for the ends of a run without holes, so a range test can pick out the list calls: 65
    // <= call <= 74. A call added to the run must stay inside these bounds or move them.
    UITRAP_LISTS_FIRST = UITRAP_LIST_COUNT,
    UITRAP_LISTS_LAST = UITRAP_LIST_REMOVE,
    UITRAP_CIN_PLAY = 75,
    UITRAP_CIN_STOP = 76,
    UITRAP_CIN_RUN = 77,
    UITRAP_CIN_DRAW = 78,
    UITRAP_CIN_PLACE = 79,
    UITRAP_R_THREE_NAMES = 80,
    UITRAP_SERVER_STATUS = 82,
    // 83 to 85: more server-list calls
    UITRAP_LIST_PING = 83,
    UITRAP_LIST_VISIBLE = 84,
    UITRAP_LIST_COMPARE = 85,
    // The second run needs its own bounds because 75 to 82 hold other calls. One test from 65 to
    // 85 would wrongly take in 80, a renderer call.
    UITRAP_LISTS_MORE_FIRST = UITRAP_LIST_PING,
    UITRAP_LISTS_MORE_LAST = UITRAP_LIST_COMPARE,
    UITRAP_FS_SEEK = 86,
    UITRAP_NOP = 87,
    UITRAP_PARSE_ADDRESS = 88,
    UITRAP_FORMAT = 89,
    UITRAP_SEND_PACKET = 90,
    UITRAP_COPY_STRING = 91,
    UITRAP_MEMSET = 100,
    UITRAP_MEMCPY = 101,
    UITRAP_STRNCPY = 102,
    UITRAP_SIN = 103,
    UITRAP_COS = 104,
    UITRAP_ATAN2 = 105,
    UITRAP_SQRT = 106,
    // Numbers 100 to 106 agree with the game module's helpers, but the lists part here: floor is
    // 107 for this module and 110 for the game.
    UITRAP_FLOOR = 107,
    UITRAP_CEIL = 108,
    UITRAP_R_ADD_ENTITY2 = 109,
    UITRAP_R_LINEAR_LIGHT = 110,
    // The same number as GTRAP_EXTENSION_LOOKUP, far above the other calls.
    UITRAP_EXTENSION_LOOKUP = 700,
};

// Must equal sizeof(rendererConfig_t): 11264 private bytes and 17 words give 11264 + 68 = 11332.
// It is repeated as a number because this header does not include the renderer's.
constexpr int UI_RENDERER_CONFIG_BYTES = 11332;
// Length in bytes of each text field below, terminator included, so 1023 characters fit.
constexpr int UI_INFO_TEXT = 1024;

// The connection as the module sees it (call 44).
struct uiConnectionInfo_t {
    int32_t state;
    int32_t connectSends;
    int32_t clientNum;
    char serverName[UI_INFO_TEXT];
    char motd[UI_INFO_TEXT];
    char serverPrint[UI_INFO_TEXT];
    char serverAddress[UI_INFO_TEXT];
};
// Three words and four texts: 12 + 4 * 1024 = 4108. Each text starts 1024 bytes after the one
// before, at 12, 1036, 2060 and 3084, so a new field in front would move them all.
static_assert(sizeof(uiConnectionInfo_t) == 4108);
static_assert(offsetof(uiConnectionInfo_t, connectSends) == 4);
static_assert(offsetof(uiConnectionInfo_t, clientNum) == 8);
static_assert(offsetof(uiConnectionInfo_t, serverName) == 12);
static_assert(offsetof(uiConnectionInfo_t, motd) == 1036);
static_assert(offsetof(uiConnectionInfo_t, serverPrint) == 2060);
static_assert(offsetof(uiConnectionInfo_t, serverAddress) == 3084);
