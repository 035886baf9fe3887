// The export slots of the goal, weapon, genetic and action units: module
// addresses carry no alignment, so records and vectors pass through locals.
#include "botlib/bl_ai_gen.h"
#include "botlib/bl_ai_goal.h"
#include "botlib/bl_ai_weap.h"
#include "botlib/bl_ea.h"

#include <array>

namespace {

// -- goals --
void GoalStackPush(int handle, void *goal) {
    // The push works on the aligned copy. A goal that BotSlot_In refuses is never pushed, and
    // since the slot returns nothing the caller gets no sign of it.
    botGoalRecord_t g;
    if (BotSlot_In(goal, &g))
        BotGoalStackPush(handle, &g);
}
// Text is read and written byte by byte, so the buffer needs no local and goes through with the
// caller's size.
void ItemGoalName(int number, void *name, int size) { BotItemGoalName(number, (char *)name, size); }
int GoalStackTop(int handle, void *goal) {
    // Left uninitialised on purpose: it is copied out only when the stack reports a goal, so on a
    // 0 return the module's record keeps its old contents.
    botGoalRecord_t g;
    // With nowhere to put the goal, the stack isn't asked and the answer is 0.
    const int found = goal ? BotGoalStackTop(handle, &g) : 0;
    if (found)
        BotSlot_Out(goal, g);
    return found;
}
int GoalStackSecond(int handle, void *goal) {
    // Same contract as GoalStackTop: the module's record is written only on a nonzero return.
    botGoalRecord_t g;
    const int found = goal ? BotGoalStackSecond(handle, &g) : 0;
    if (found)
        BotSlot_Out(goal, g);
    return found;
}
int PickLongTermItem(int handle, void *origin, void *inventory, int travelFlags) {
    // The origin is required: without one the pick is not attempted and 0 is returned.
    const botSlotVec_t o(origin);
    return o.given ? BotPickLongTermItem(handle, o.v, (const int *)inventory, travelFlags) : 0;
}
int PickNearbyItem(int handle, void *origin, void *inventory, int travelFlags, void *ltg, float maxTime) {
    const botSlotVec_t o(origin);
    botGoalRecord_t g;
    // The long-term goal is optional, unlike the origin. When it is refused, g stays unset, so a
    // null pointer is passed on in place of its address and the pick still goes ahead.
    const bool haveLtg = BotSlot_In(ltg, &g);
    return o.given ? BotPickNearbyItem(handle, o.v, (const int *)inventory, travelFlags, haveLtg ? &g : nullptr,
                                       maxTime)
                   : 0;
}
int IsTouchingGoal(void *origin, void *goal) {
    const botSlotVec_t o(origin);
    botGoalRecord_t g;
    // The goal is read only once the origin is known to be given, and either one missing counts as
    // not touching.
    return o.given && BotSlot_In(goal, &g) ? BotIsTouchingGoal(o.v, &g) : 0;
}
// The third argument is there to fit the slot's signature and is not read.
int ItemGoalHiddenInVisibleArea(int viewer, void *eye, void *, void *goal) {
    const botSlotVec_t e(eye);
    botGoalRecord_t g;
    return e.given && BotSlot_In(goal, &g) ? BotItemGoalHiddenInVisibleArea(viewer, e.v, &g) : 0;
}
int LevelItemGoal(int start, void *name, void *goal) {
    botGoalRecord_t g;
    // Failure is -1 here because 0 passes as a valid number, which is why the test below is >= 0
    // and not a plain truth test.
    const int number = goal ? BotLevelItemGoal(start, (const char *)name, &g) : -1;
    if (number >= 0)
        BotSlot_Out(goal, g);
    return number;
}
int CampSpotGoal(int index, void *goal) {
    botGoalRecord_t g;
    // Here 0 is the failure value, unlike in LevelItemGoal, so a null goal answers 0 and the
    // record is written only for a nonzero result.
    const int next = goal ? BotCampSpotGoal(index, &g) : 0;
    if (next)
        BotSlot_Out(goal, g);
    return next;
}
int MapLocationGoal(void *name, void *goal) {
    botGoalRecord_t g;
    // The name is handed on as it came; only the goal record needs the aligned local.
    const int found = goal ? BotMapLocationGoal((const char *)name, &g) : 0;
    if (found)
        BotSlot_Out(goal, g);
    return found;
}
int ReadItemWeights(int handle, void *fileName) { return BotReadItemWeights(handle, (const char *)fileName); }
void StoreGoalWeights(int, void *) {}
// The slot's float is dropped: the mutation is given just the handle.
void MutateGoalWeights(int handle, float) { BotMutateGoalWeights(handle); }

// -- weapons --
int PickFightWeapon(int handle, void *inventory) { return BotPickFightWeapon(handle, (const int *)inventory); }
void WeaponInfoCopy(int handle, int weapon, void *out) {
    if (!out)
        return;
    botWeaponInfo_t info;
    BotSlot_In(out, &info); // left as it was when the copy is refused
    // This returns nothing and leaves info alone for a bad handle, a weapon number out of range or
    // a missing config. Weapon 0, for instance, is refused, and the copy out then writes back the
    // bytes that were read in.
    BotWeaponInfoCopy(handle, weapon, &info);
    BotSlot_Out(out, info);
}
int ReadWeaponWeights(int handle, void *fileName) { return BotReadWeaponWeights(handle, (const char *)fileName); }

// -- genetic selection --
int GeneticSelection(int numRanks, void *rankings, void *parent1, void *parent2, void *child) {
    // Zeroed so that the selection reads defined values even when no rankings are copied in.
    std::array<float, BOT_GENETIC_MAX_RANKS> ranks{};
    // The count is checked before the rankings are read.
    if (numRanks > 0 && numRanks <= BOT_GENETIC_MAX_RANKS) {
        // Missing rankings are turned into a count of 0, so the selection isn't told of ranks that
        // were never supplied.
        if (!rankings)
            numRanks = 0;
        else
            BotSlot_In(rankings, ranks.data(), (size_t)numRanks);
    }
    // The three results are written out whatever ok says, so they start at 0 to be defined if the
    // selection sets none of them.
    int p1 = 0, p2 = 0, c = 0;
    // A negative count is passed on as 0.
    const int ok = GeneticParentsAndChildSelection(numRanks < 0 ? 0 : numRanks, ranks.data(), &p1, &p2, &c);
    BotSlot_Out(parent1, p1);
    BotSlot_Out(parent2, p2);
    BotSlot_Out(child, c);
    return ok;
}

// -- actions --
void ClientCommand(int client, void *text) { Act_ClientCommand(client, (const char *)text); }
void SayToAll(int client, void *text) { Act_SayToAll(client, (const char *)text); }
void SayToTeam(int client, void *text) { Act_SayToTeam(client, (const char *)text); }
void SetMove(int client, void *dir, float speed) {
    const botSlotVec_t d(dir);
    // Without a direction the whole call is dropped, speed included.
    if (d.given)
        Act_SetMove(client, d.v, speed);
}
void SetViewAngles(int client, void *angles) {
    const botSlotVec_t a(angles);
    if (a.given)
        Act_SetViewAngles(client, a.v);
}
// The slot carries a float that the action isn't given, hence a wrapper although no pointer is
// involved.
void FrameEnd(int client, float) { Act_FrameEnd(client); }
void FetchInput(int client, float thinkTime, void *out) {
    if (!out)
        return;
    botControls_t c;
    // The module's current bytes are loaded first, so a field that Act_FetchInput leaves alone
    // goes back with the value it came with.
    BotSlot_In(out, &c);
    Act_FetchInput(client, thinkTime, &c);
    BotSlot_Out(out, c);
}
} // namespace

// Functions whose signatures already match their slots are assigned directly. The wrappers above
// stand in where a slot passes untyped pointers or an extra argument. Only the members named here
// are written, so the rest of the table keeps its contents, and t must point to a table.
void BotAI_FillExportSlots(botLibExportTable_t *t) {
    // -- elementary actions, slots 22 to 45 --
    t->Act_ClientCommand = ClientCommand;
    t->Act_SayToAll = SayToAll;
    t->Act_SayToTeam = SayToTeam;
    t->Act_AddFlags = Act_AddFlags;
    t->Act_PressGesture = Act_PressGesture;
    t->Act_PressTalk = Act_PressTalk;
    t->Act_PressAttack = Act_PressAttack;
    t->Act_PressUse = Act_PressUse;
    t->Act_PressRespawn = Act_PressRespawn;
    t->Act_PressUp = Act_PressUp;
    t->Act_PressDown = Act_PressDown;
    t->Act_PressForward = Act_PressForward;
    t->Act_PressBack = Act_PressBack;
    t->Act_PressLeft = Act_PressLeft;
    t->Act_PressRight = Act_PressRight;
    t->Act_PressCrouch = Act_PressCrouch;
    t->Act_ChooseWeapon = Act_ChooseWeapon;
    t->Act_PressJump = Act_PressJump;
    t->Act_PressJumpDelayed = Act_PressJumpDelayed;
    t->Act_SetMove = SetMove;
    t->Act_SetViewAngles = SetViewAngles;
    t->Act_FrameEnd = FrameEnd;
    t->Act_FetchInput = FetchInput;
    t->Act_ClearInput = Act_ClearInput;
    // -- goals, slots 73 to 101 --
    t->BotClearGoalState = BotClearGoalState;
    t->BotClearAvoidGoals = BotClearAvoidGoals;
    t->BotForgetAvoidGoal = BotForgetAvoidGoal;
    t->BotGoalStackPush = GoalStackPush;
    t->BotGoalStackPop = BotGoalStackPop;
    t->BotGoalStackClear = BotGoalStackClear;
    t->BotPrintAvoidGoals = BotPrintAvoidGoals;
    t->BotPrintGoalStack = BotPrintGoalStack;
    t->BotItemGoalName = ItemGoalName;
    t->BotGoalStackTop = GoalStackTop;
    t->BotGoalStackSecond = GoalStackSecond;
    t->BotPickLongTermItem = PickLongTermItem;
    t->BotPickNearbyItem = PickNearbyItem;
    t->BotIsTouchingGoal = IsTouchingGoal;
    t->BotItemGoalHiddenInVisibleArea = ItemGoalHiddenInVisibleArea;
    t->BotLevelItemGoal = LevelItemGoal;
    t->BotCampSpotGoal = CampSpotGoal;
    t->BotMapLocationGoal = MapLocationGoal;
    t->BotAvoidGoalRemaining = BotAvoidGoalRemaining;
    t->BotAvoidGoalForSeconds = BotAvoidGoalForSeconds;
    t->BotSetupLevelItems = BotSetupLevelItems;
    t->BotTrackEntityItems = BotTrackEntityItems;
    t->BotReadItemWeights = ReadItemWeights;
    t->BotReleaseItemWeights = BotReleaseItemWeights;
    t->BotCrossbreedGoalWeights = BotCrossbreedGoalWeights;
    t->BotStoreGoalWeights = StoreGoalWeights;
    t->BotMutateGoalWeights = MutateGoalWeights;
    t->BotNewGoalState = BotNewGoalState;
    t->BotDeleteGoalState = BotDeleteGoalState;
    // -- weapons, slots 114 to 119, and genetic selection, slot 120 --
    t->BotPickFightWeapon = PickFightWeapon;
    t->BotWeaponInfoCopy = WeaponInfoCopy;
    t->BotReadWeaponWeights = ReadWeaponWeights;
    t->BotNewWeaponState = BotNewWeaponState;
    t->BotDeleteWeaponState = BotDeleteWeaponState;
    t->BotClearWeaponState = BotClearWeaponState;
    // The slot keeps the full name, while the wrapper has a shorter one so that it can call the
    // function of that name.
    t->GeneticParentsAndChildSelection = GeneticSelection;
}
