// Placeholders for the units that later steps build (area world, actions,
// weapons, goals, chat, movement, weights, characters). Each holds nothing
// and reports success; a unit that lands takes its functions out of here.
#include "botlib/bl_local.h"

int Act_Setup() { return 0; }
int Weapons_Setup() { return 0; }
int Goals_Setup() { return 0; }
int Chat_Setup() { return 0; }
int Moves_Setup() { return 0; }
void Chat_Shutdown() {}
void Moves_Teardown() {}
void Goals_Teardown() {}
void Weapons_Teardown() {}
void Fuzzy_FreeCache() {}
void Char_FreeAll() {}
void Act_Teardown() {}
void BotSetupLevelItems() {}
void BotScanMoverKinds() {}
// The map's completion: links and clusters come from the file until their computation lands.
void AAS_BeginReachability() {}
int AAS_ReachabilityStep(float) { return 0; }
void AAS_BuildClusters() {}
