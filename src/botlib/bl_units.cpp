// Placeholders for the units that later steps build (area world, actions,
// weapons, goals, chat, movement, weights, characters). Each holds nothing
// and reports success; a unit that lands takes its functions out of here.
#include "botlib/bl_aas.h"
#include "botlib/bl_ai_goal.h"
#include "botlib/bl_local.h"

int Moves_Setup() { return 0; }
void Moves_Teardown() {}
void BotScanMoverKinds() {}
// What the goal AI needs of the move states, until they land.
int BotOriginReachArea(const float *origin, int) {
    const int area = AAS_PointAreaNum(origin);
    return area && AAS_AreaReachability(area) ? area : 0;
}
