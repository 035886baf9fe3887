// Curved-patch collision (first cut: patches are read and left without collision).
#include "collision/cm_local.h"

patchCollision_t *CM_GeneratePatchFacets(int, int, const float3_t *) { return nullptr; }
void CM_TraceFacets(traceJob_t *, const patchCollision_t *) {}
int CM_FacetsContainPosition(const traceJob_t *, const patchCollision_t *) { return 0; }
void CM_ResetPatchDebug() {}
void CM_DebugDraw(cmDebugDrawFn_t) {}
