// Windings: convex polygons, one zone block each, chopped plane by plane.
#pragma once

#include "collision/cm_local.h"

constexpr int MAX_POINTS_ON_WINDING = 64;

enum : int { SIDE_FRONT = 0, SIDE_BACK = 1, SIDE_ON = 2, SIDE_CROSS = 3 };

// One zone block of 4 + 12 x capacity bytes; numPoints holds 0xdeaddead once freed.
struct polyWinding_t {
    int32_t numPoints;
    float3_t points[]; // capacity points follow
};
static_assert(offsetof(polyWinding_t, points) == 4);

polyWinding_t *NewWinding(int capacity);
void FreeWinding(polyWinding_t *w);
polyWinding_t *DuplicateWinding(const polyWinding_t *w);
void BoundsOfWinding(const polyWinding_t *w, float3_t mins, float3_t maxs);
polyWinding_t *BaseWindingForPlane(const float3_t normal, float dist);
// Keeps the part in front of the plane; *w becomes the result, or null when nothing is left.
void ChopWindingByPlane(polyWinding_t **w, const float3_t normal, float dist, float epsilon);

void ClipWinding(const polyWinding_t *w, const float3_t normal, float dist, polyWinding_t **front,
                 polyWinding_t **back);
polyWinding_t *FrontOfWinding(polyWinding_t *w, const float3_t normal, float dist);
void DropCollinearPoints(polyWinding_t *w);
void CentreOfWinding(const polyWinding_t *w, float3_t out);
polyWinding_t *ReversedWinding(const polyWinding_t *w);
void PlaneOfWinding(const polyWinding_t *w, float3_t normal, float *dist);
void CheckWinding(const polyWinding_t *w);
int SideOfWinding(const polyWinding_t *w, const float3_t normal, float dist);
void AddWindingToHull(const polyWinding_t *w, polyWinding_t **hull, const float3_t normal);

// Frees its winding when the scope ends, also when a drop error unwinds through it.
struct windingHolder_t {
    polyWinding_t *w = nullptr;
    explicit windingHolder_t(polyWinding_t *winding) : w(winding) {}
    windingHolder_t(const windingHolder_t &) = delete;
    windingHolder_t &operator=(const windingHolder_t &) = delete;
    ~windingHolder_t() {
        if (w)
            FreeWinding(w);
    }
};
