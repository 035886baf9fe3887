// Placeholders for the units that later steps build (area world, actions,
// weapons, goals, chat, weights, characters). Each holds nothing
// and reports success; a unit that lands takes its functions out of here.
#include "botlib/bl_aas.h"
#include "botlib/bl_ai_goal.h"
#include "botlib/bl_local.h"

int Chat_Setup() { return 0; }
void Chat_Shutdown() {}
void Char_FreeAll() {}
