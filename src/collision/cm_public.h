// Services of the collision model that the core calls.
#pragma once

extern int statTraces, statBrushTraces, statPatchTraces, statPointLookups;
void CM_UnloadMap();
