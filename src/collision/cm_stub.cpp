// Collision model (first cut: no map).
#include "collision/cm_public.h"

int statTraces, statBrushTraces, statPatchTraces, statPointLookups;
void CM_UnloadMap() {}
