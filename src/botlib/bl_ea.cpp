// Elementary actions: the per-client control records, their buttons and the
// jump suppression between think steps. Text commands go straight to the server.
#include "botlib/bl_ea.h"

namespace {
botControls_t *controls; // library zone, maxclients records
int numControls;

// Client numbers come from the game module and from the movement code alike.
botControls_t *Act_Controls(int client) {
    if (!controls || client < 0 || client >= numControls) {
        BotLib_Print(BLPRINT_ERROR, "client %d out of range [0, %d]\n", client, numControls - 1);
        return nullptr;
    }
    return &controls[client];
}

void Act_Or(int client, int bits) {
    if (botControls_t *c = Act_Controls(client))
        c->actionFlags |= bits;
}

void Act_Command(int client, const char *text) {
    if (botImport.IssueCommand && text)
        botImport.IssueCommand(client, text);
}
} // namespace

// Zone memory, not the hunk: the game module may set the library up again while a level
// runs (the hunk is marked then), and a second set-up must not leave the first one's block.
int Act_Setup() {
    BotMem_Free(controls);
    numControls = botLib.maxClients > 0 ? botLib.maxClients : 0;
    controls = numControls ? (botControls_t *)BotMem_AllocCleared((int)sizeof(botControls_t) * numControls)
                           : nullptr;
    if (!controls)
        numControls = 0;
    return 0;
}

void Act_Teardown() {
    BotMem_Free(controls);
    controls = nullptr;
    numControls = 0;
}

void Act_ClientCommand(int client, const char *text) { Act_Command(client, text); }
void Act_SayToAll(int client, const char *text) {
    if (text)
        Act_Command(client, Com_FormatTemp("say %s", text));
}
void Act_SayToTeam(int client, const char *text) {
    if (text)
        Act_Command(client, Com_FormatTemp("say_team %s", text));
}
void Act_AddFlags(int client, int flags) { Act_Or(client, flags); }
void Act_PressGesture(int client) { Act_Or(client, BOTACT_GESTURE); }
void Act_PressTalk(int client) { Act_Or(client, BOTACT_TALK); }
void Act_PressAttack(int client) { Act_Or(client, BOTACT_ATTACK); }
void Act_PressUse(int client) { Act_Or(client, BOTACT_USE); }
void Act_PressRespawn(int client) { Act_Or(client, BOTACT_RESPAWN); }
void Act_PressUp(int client) { Act_Or(client, BOTACT_UP); }
void Act_PressDown(int client) { Act_Or(client, BOTACT_DOWN); }
void Act_PressForward(int client) { Act_Or(client, BOTACT_FORWARD); }
void Act_PressBack(int client) { Act_Or(client, BOTACT_BACK); }
void Act_PressLeft(int client) { Act_Or(client, BOTACT_LEFT); }
void Act_PressRight(int client) { Act_Or(client, BOTACT_RIGHT); }
void Act_PressCrouch(int client) { Act_Or(client, BOTACT_CROUCH); }
void Act_PressWalk(int client) { Act_Or(client, BOTACT_WALK); }

void Act_ChooseWeapon(int client, int weapon) {
    if (botControls_t *c = Act_Controls(client))
        c->weapon = weapon;
}

// No jump in two think steps in a row: the cleared record carries the last jump.
void Act_PressJump(int client) {
    botControls_t *c = Act_Controls(client);
    if (!c)
        return;
    if (c->actionFlags & BOTACT_JUMPED_PREV)
        c->actionFlags &= ~BOTACT_JUMP;
    else
        c->actionFlags |= BOTACT_JUMP;
}

void Act_PressJumpDelayed(int client) {
    botControls_t *c = Act_Controls(client);
    if (!c)
        return;
    if (c->actionFlags & BOTACT_JUMPED_PREV)
        c->actionFlags &= ~BOTACT_JUMP_DELAYED;
    else
        c->actionFlags |= BOTACT_JUMP_DELAYED;
}

void Act_SetMove(int client, const float *dir, float speed) {
    botControls_t *c = Act_Controls(client);
    if (!c || !dir)
        return;
    memcpy(c->dir, dir, sizeof(c->dir));
    // NaN compares false both ways; it must not pass as a speed either.
    c->speed = speed > BOT_MAX_MOVE_SPEED ? BOT_MAX_MOVE_SPEED
               : speed < -BOT_MAX_MOVE_SPEED ? -BOT_MAX_MOVE_SPEED
               : speed == speed              ? speed
                                             : 0;
}

void Act_SetViewAngles(int client, const float *angles) {
    botControls_t *c = Act_Controls(client);
    if (c && angles)
        memcpy(c->viewAngles, angles, sizeof(c->viewAngles));
}

void Act_FrameEnd(int) {}

void Act_FetchInput(int client, float thinkTime, botControls_t *out) {
    botControls_t *c = Act_Controls(client);
    if (!c || !out)
        return;
    c->thinkTime = thinkTime;
    *out = *c;
}

void Act_ClearInput(int client) {
    botControls_t *c = Act_Controls(client);
    if (!c)
        return;
    c->actionFlags = (c->actionFlags & BOTACT_JUMP) ? BOTACT_JUMPED_PREV : 0;
    c->thinkTime = 0;
    memset(c->dir, 0, sizeof(c->dir));
    c->speed = 0;
}
