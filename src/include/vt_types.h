// Basic types and limits every subsystem shares.
#pragma once

#include <cstddef>
#include <cstdint>

#define VT_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))

// -- limits ----------------------------------------------------------------
constexpr int MAX_STRING_CHARS = 1024;  // one message string or command line
constexpr int MAX_STRING_TOKENS = 1024; // tokens of one command line
constexpr int MAX_INFO_STRING = 1024;
constexpr int BIG_INFO_STRING = 8192;
constexpr int MAX_VPATH = 64;   // a game path
constexpr int MAX_OSPATH = 4096; // an operating-system path
constexpr int MAX_CVAR_VALUE_STRING = 256;

// -- vectors -----------------------------------------------------------------
typedef float float3_t[3];
typedef float float4_t[4];
typedef float3_t axis3_t[3]; // forward, left, up

enum { ANGLE_PITCH = 0, ANGLE_YAW = 1, ANGLE_ROLL = 2 };

struct planeEq_t {
    float3_t normal;
    float dist;
    uint8_t type;     // 0..2 axial, 3 not axial
    uint8_t signbits; // one bit per negative normal component
    uint8_t pad[2];
};
static_assert(sizeof(planeEq_t) == 20);

// -- version -------------------------------------------------------------------
#define VT_VERSION_TEXT "VT 1.32e"
#define VT_PLATFORM_TEXT "linux-x86_64"
#define VT_BUILD_DATE "Sep 11 2023"
#define VT_BUILD_TIME "20:22:51"

// The engine clock is a 32-bit millisecond count that wraps after 24.8 days:
// compare times only through this difference.
inline int32_t Com_TimeDiff(int32_t later, int32_t earlier) {
    return (int32_t)((uint32_t)later - (uint32_t)earlier);
}
