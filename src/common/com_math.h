// Single-precision vectors, angles, planes and bounds, a small random
// generator, clamps, colour packing and the direction byte code. Pure
// functions over caller-owned arrays: nothing allocates or fails. Outputs may
// alias inputs unless a comment says otherwise.
#pragma once

#include "vt_types.h"

constexpr float MATH_PI = 3.14159265358979323846f;
constexpr int NUM_BYTE_DIRS = 162;
constexpr float BOUNDS_EMPTY = 99999.0f;

// The direction code table: unit vectors over a frequency-4 geodesic sphere.
extern const float3_t byteDirections[NUM_BYTE_DIRS];

// -- scalars and random numbers -----------------------------------------------------
uint32_t Math_NextRandom(uint32_t *seed); // seed * 69069 + 1
float Math_RandomUnit(uint32_t *seed);    // [0, 1)
float Math_RandomSigned(uint32_t *seed);  // [-1, 1)
int Math_ClampSignedByte(int v);
int Math_ClampSym127(int v);
int Math_ClampSignedShort(int v);
float Math_ClampFloat(float low, float high, float v);
// Truncated toward zero and held to the int range (NaN gives 0): a conversion that cannot overflow.
int Math_TruncToInt(double v);
float Math_RSqrt(float x);
float Math_Fabs(float x);
int Math_IsNaN(float x);
int Math_Log2Int(int n); // 0 for n below 2
float Math_Log2f(float x);
float Math_Exp2f(float x);
float Math_ClampedAcos(float x);
// strtod as a float; 0 for a null text, infinities and not-a-number.
float Com_StringToFiniteFloat(const char *text);
uint32_t Color_PackRGB(const float *rgb);
uint32_t Color_PackRGBA(const float *rgba);
float Color_ScaleToMax(const float3_t in, float3_t out);

// -- vectors --------------------------------------------------------------------------
void Vec3_Copy(const float3_t in, float3_t out);
void Vec3_Add(const float3_t a, const float3_t b, float3_t out);
void Vec3_Sub(const float3_t a, const float3_t b, float3_t out);
void Vec3_Scale(const float3_t v, float s, float3_t out);
void Vec4_Scale(const float4_t v, float s, float4_t out);
void Vec3_MulAdd(const float3_t a, float s, const float3_t b, float3_t out); // a + s * b
float Vec3_Dot(const float3_t a, const float3_t b);
void Vec3_Cross(const float3_t a, const float3_t b, float3_t out); // out must not alias
float Vec3_Length(const float3_t v);
float Vec3_Normalize(float3_t v);
float Vec3_NormalizeTo(const float3_t v, float3_t out);
void Vec3_ProjectOnPlane(float3_t dst, const float3_t p, const float3_t normal);
void Vec3_AnyPerpendicular(float3_t dst, const float3_t src); // dst must not alias
void Vec3_PerpendicularPair(const float3_t forward, float3_t right, float3_t up);
void Vec3_RotateAround(float3_t dst, const float3_t dir, const float3_t point, float degrees);
void Vec3_TransformByRows(const float3_t v, const axis3_t axis, float3_t out);
void Mat3_Multiply(const float in1[3][3], const float in2[3][3], float out[3][3]); // out distinct
int Vec3_DirToByte(const float3_t dir);
void Vec3_ByteToDir(int b, float3_t dir);

// -- angles (degrees) -----------------------------------------------------------------
void Vec3_ToPitchYaw(const float3_t v, float3_t angles);
void Vec3_BasisFromAngles(const float3_t angles, float3_t forward, float3_t right, float3_t up);
void Axis_FromAngles(const float3_t angles, axis3_t axis);
void Axis_FromForward(axis3_t axis, float roll);
void Axis_Identity(axis3_t axis);
void Axis_Copy(const axis3_t in, axis3_t out);
float Angle_Mod(float a);
float Angle_Normalize360(float a);
float Angle_Normalize180(float a);
float Angle_Delta(float a1, float a2);
float Angle_Subtract(float a1, float a2);
void Angles_Subtract(const float3_t a1, const float3_t a2, float3_t out);
float Angle_Lerp(float from, float to, float frac);

// -- planes and bounds ------------------------------------------------------------------
void Plane_FillSignBits(planeEq_t *plane);
int Plane_ClassifyBox(const float3_t mins, const float3_t maxs, const planeEq_t *plane); // 1 front, 2 back, 3 both
// plane receives the normal and, in [3], the distance; false for collinear points.
bool Plane_FromPoints(float4_t plane, const float3_t a, const float3_t b, const float3_t c);
void Bounds_MakeEmpty(float3_t mins, float3_t maxs);
void Bounds_IncludePoint(const float3_t point, float3_t mins, float3_t maxs);
float Bounds_EnclosingRadius(const float3_t mins, const float3_t maxs);
bool Bounds_Overlap(const float3_t mins1, const float3_t maxs1, const float3_t mins2, const float3_t maxs2);
bool Bounds_TouchSphere(const float3_t mins, const float3_t maxs, const float3_t centre, float radius);
bool Bounds_ContainPoint(const float3_t mins, const float3_t maxs, const float3_t point);
