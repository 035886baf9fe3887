// The bot library's two function tables: the services the server hands it
// and the operations it offers the game module.
#pragma once

#include "vt_types.h"

// BotLib_FillExportTable compares this for equality and returns null on a mismatch, so a caller
// must test the result before using the table. It is the only run-time check on the interface: a
// changed slot order or signature under the same number would go unnoticed between separately
// built sides.
constexpr int BOTLIB_API_VERSION = 2;

// Severity passed as the first argument of the Report service. The values are written out because
// they cross the interface as a plain int.
enum botPrintType_t : int {
    BLPRINT_MESSAGE = 1,
    BLPRINT_WARNING = 2,
    BLPRINT_ERROR = 3,
    BLPRINT_FATAL = 4,
    BLPRINT_EXIT = 5,
};

// A trace as the library sees it, filled by the server from its own trace.
struct botTraceResult_t {
    // Truth values are 32-bit integers rather than bool, which keeps the record's layout the same
    // on both sides of the interface.
    int32_t allSolid;
    int32_t startSolid;
    float fraction;
    float endPos[3];
    float planeNormal[3];
    float planeDist;
    // The two single bytes and the two pad bytes take offsets 40 to 43, so that exitDistance
    // starts on a four-byte boundary at 44.
    uint8_t planeType;
    uint8_t planeSignBits;
    uint8_t planePad[2];
    float exitDistance;
    int32_t sideNum;
    // The name is held inside the record, in bytes 52 to 67, so the record contains no pointers
    // and can be copied whole.
    char surfaceName[16];
    int32_t surfaceFlags;
    int32_t surfaceValue;
    int32_t contents;
    int32_t entityNum;
};
// The trace services take this record as a void pointer, so the compiler cannot compare the two
// sides' types. The sum is 24 bytes up to the plane, 20 for the plane with its padding, 8 for
// exitDistance and sideNum, 16 for the name and 16 for the last four integers: 84.
static_assert(sizeof(botTraceResult_t) == 84);
// The size alone would miss two fields that changed places, so these offsets pin the start of each
// group as well.
static_assert(offsetof(botTraceResult_t, planeNormal) == 24 && offsetof(botTraceResult_t, planeType) == 40 &&
              offsetof(botTraceResult_t, exitDistance) == 44 && offsetof(botTraceResult_t, surfaceName) == 52 &&
              offsetof(botTraceResult_t, surfaceFlags) == 68 && offsetof(botTraceResult_t, entityNum) == 80);

// Results of the library-level operations (set-up, map load, frame, entity update).
enum botLibResult_t : int {
    // Zero means success, so callers can test the result directly. The null library returns 1 from
    // the frame, map and entity operations, which equals BOTLIB_ERR_UNINITIALISED, yet its
    // BotLib_Init returns 0 like its other int operations. A successful set-up therefore does not
    // prove that a real library is present.
    BOTLIB_OK = 0,
    BOTLIB_ERR_UNINITIALISED = 1,
    BOTLIB_ERR_ENTITY_RANGE = 2,
    BOTLIB_ERR_NO_AREAS = 3,
    BOTLIB_ERR_AREA_FILE_OPEN = 4,
    BOTLIB_ERR_AREA_FILE_IDENT = 5,
    BOTLIB_ERR_AREA_FILE_VERSION = 6,
    BOTLIB_ERR_AREA_FILE_LUMP = 7,
    // The numbering goes from 7 to 9. Each code carries its own explicit value, so adding or
    // removing one does not renumber the rest.
    BOTLIB_ERR_ITEM_WEIGHTS = 9,
    BOTLIB_ERR_ITEM_CONFIG = 10,
    BOTLIB_ERR_WEAPON_WEIGHTS = 11,
    BOTLIB_ERR_WEAPON_CONFIG = 12,
};

// What the game tells the library about one entity each frame (slot 132).
struct botEntityUpdate_t {
    int32_t type;       // 4 marks a mover
    int32_t flags;
    float origin[3];
    float angles[3];
    float oldOrigin[3];
    float mins[3];      // relative to the origin, for solid kind 2
    float maxs[3];
    int32_t groundEntity;
    int32_t solid;      // 2 box, 3 brush model; others keep the tracked box
    int32_t modelIndex; // brush model for solid kind 3
    int32_t modelIndex2;
    int32_t frame;
    int32_t event;
    int32_t eventParm;
    int32_t powerups;
    int32_t weapon;
    int32_t legsAnim;
    int32_t torsoAnim;
};
// BotUpdateEntity receives this record as a void pointer, so the layout is the whole agreement.
// Two integers take 8 bytes, five vectors of 12 bytes bring it to 68, and the eleven integers from
// groundEntity on add 44, which makes 112.
static_assert(sizeof(botEntityUpdate_t) == 112);
static_assert(offsetof(botEntityUpdate_t, origin) == 8 && offsetof(botEntityUpdate_t, mins) == 44 &&
              offsetof(botEntityUpdate_t, groundEntity) == 68 && offsetof(botEntityUpdate_t, torsoAnim) == 108);

// One script token as modules read it through slot 128; strings lose their quotes.
struct precompToken_t {
    int32_t type;
    int32_t subtype;
    // The lexer keeps numbers as unsigned 64-bit values, so large ones change when narrowed:
    // 4294967295 arrives here as -1.
    int32_t intValue; // low 32 bits of the number
    float floatValue;
    // The size equals LEX_MAX_TOKEN in the lexer, so a token's text fits with its terminator. This
    // header does not include the lexer's, so the two numbers have to be changed together.
    char text[1024];
};
// Four 4-byte members and the 1024 bytes of text make 1040. Modules pass their own buffer by
// address to slot 128, and a record that grew on one side only would be written past the end of
// the other side's buffer.
static_assert(sizeof(precompToken_t) == 1040);
static_assert(offsetof(precompToken_t, floatValue) == 12 && offsetof(precompToken_t, text) == 16);

// The engine services, in slot order. Records the server fills for the
// library (trace results and the like) pass by address.
struct botLibImportTable_t {
    // The attribute's numbers count from one: the format is argument 2 and its values start at 3.
    // BotLib_FillExportTable tests this pointer before its version message and falls back to
    // Com_Print when it is null.
    void (*Report)(int type, const char *fmt, ...) VT_PRINTF(2, 3);
    void (*TraceBox)(void *trace, const float *start, const float *mins, const float *maxs, const float *end,
                     int passEntity, int contentMask);
    // This has the same parameter types as TraceBox, so exchanging the two slots would still
    // compile. Here the entity number comes sixth, where TraceBox takes passEntity.
    void (*TraceEntity)(void *trace, const float *start, const float *mins, const float *maxs, const float *end,
                        int entityNum, int contentMask);
    int (*ContentsAt)(const float *point);
    int (*PvsConnected)(const float *p1, const float *p2);
    const char *(*MapEntityText)();
    void (*InlineModelBounds)(int model, const float *angles, float *mins, float *maxs, float *origin);
    void (*IssueCommand)(int clientNum, const char *text);
    // Zone blocks have a matching release in ZoneFree. HunkAlloc further down has no counterpart
    // in this table, so the library cannot hand such memory back through it.
    void *(*ZoneAlloc)(int size);
    void (*ZoneFree)(void *block);
    int (*ZoneAvailable)();
    void *(*HunkAlloc)(int size);
    // The handle comes back through the pointer, leaving the return value free for another result.
    // Read and write then take that handle as their last argument.
    int (*FileOpen)(const char *path, int *handle, int mode);
    int (*FileRead)(void *buffer, int length, int handle);
    int (*FileWrite)(const void *buffer, int length, int handle);
    void (*FileClose)(int handle);
    // The width of long depends on the platform, 32 bits on 64-bit Windows and 64 bits on 64-bit
    // Linux, so both sides must be built for the same ABI.
    int (*FileSeek)(int handle, long offset, int origin);
    int (*DebugLineNew)();
    void (*DebugLineRemove)(int line);
    void (*DebugLineDraw)(int line, const float *start, const float *end, int colour);
    int (*DebugPolygonNew)(int colour, int numPoints, const float *points);
    void (*DebugPolygonRemove)(int id);
    int (*ClockMsec)();
};
// Catches a service added or removed without updating the count, but not two services that changed
// places. All members are pointers, so the table has no padding.
static_assert(sizeof(botLibImportTable_t) == 23 * sizeof(void *));

// The library's operations: X(slot, name, result, (arguments), game system
// call that reaches the slot). The order is the table's layout: the server's
// system-call dispatch and the library both depend on it.
#define BOTLIB_EXPORTS(X) \
    X(0, AAS_EntityInfo, void, (int, void *), 303) \
    X(1, AAS_WorldReady, int, (), 304) \
    X(2, AAS_PresenceTypeBoundingBox, void, (int, void *, void *), 305) \
    X(3, AAS_CurrentTime, float, (), 306) \
    X(4, AAS_PointAreaNum, int, (void *), 307) \
    X(5, AAS_ReachabilityAreaOrdinal, int, (void *), 577) \
    X(6, AAS_TraceAreas, int, (void *, void *, void *, void *, int), 308) \
    X(7, AAS_AreasInBox, int, (void *, void *, void *, int), 301) \
    X(8, AAS_AreaInfo, int, (int, void *), 302) \
    X(9, AAS_ContentsAtPoint, int, (void *), 309) \
    X(10, AAS_NextMapEntity, int, (int), 310) \
    X(11, AAS_MapEntityKeyString, int, (int, void *, void *, int), 311) \
    X(12, AAS_MapEntityKeyVector, int, (int, void *, void *), 312) \
    X(13, AAS_MapEntityKeyFloat, int, (int, void *, void *), 313) \
    X(14, AAS_MapEntityKeyInt, int, (int, void *, void *), 314) \
    X(15, AAS_AreaReachability, int, (int), 315) \
    X(16, AAS_AreaTravelTimeToGoalArea, int, (int, void *, int, int), 316) \
    X(17, AAS_EnableRoutingArea, int, (int, int), 300) \
    X(18, AAS_ForecastRoute, int, (void *, int, void *, int, int, int, int, int, int, int, int), 576) \
    X(19, AAS_MidrangeGoalAreas, int, (void *, int, void *, int, int, void *, int, int), 575) \
    X(20, AAS_PointInLiquid, int, (void *), 317) \
    X(21, AAS_SimulateClientMove, int, (void *, int, void *, int, int, void *, void *, int, int, float, int, int, int), 318) \
    X(22, Act_ClientCommand, void, (int, void *), 402) \
    X(23, Act_SayToAll, void, (int, void *), 400) \
    X(24, Act_SayToTeam, void, (int, void *), 401) \
    X(25, Act_AddFlags, void, (int, int), 403) \
    X(26, Act_PressGesture, void, (int), 404) \
    X(27, Act_PressTalk, void, (int), 405) \
    X(28, Act_PressAttack, void, (int), 406) \
    X(29, Act_PressUse, void, (int), 407) \
    X(30, Act_PressRespawn, void, (int), 408) \
    X(31, Act_PressUp, void, (int), 410) \
    X(32, Act_PressDown, void, (int), 411) \
    X(33, Act_PressForward, void, (int), 412) \
    X(34, Act_PressBack, void, (int), 413) \
    X(35, Act_PressLeft, void, (int), 414) \
    X(36, Act_PressRight, void, (int), 415) \
    X(37, Act_PressCrouch, void, (int), 409) \
    X(38, Act_ChooseWeapon, void, (int, int), 416) \
    X(39, Act_PressJump, void, (int), 417) \
    X(40, Act_PressJumpDelayed, void, (int), 418) \
    X(41, Act_SetMove, void, (int, void *, float), 419) \
    X(42, Act_SetViewAngles, void, (int, void *), 420) \
    X(43, Act_FrameEnd, void, (int, float), 421) \
    X(44, Act_FetchInput, void, (int, float, void *), 422) \
    X(45, Act_ClearInput, void, (int), 423) \
    X(46, BotReadCharacter, int, (void *, float), 500) \
    X(47, BotReleaseCharacter, void, (int), 501) \
    X(48, BotCharacteristicAsFloat, float, (int, int), 502) \
    X(49, BotCharacteristicClampedFloat, float, (int, int, float, float), 503) \
    X(50, BotCharacteristicAsInt, int, (int, int), 504) \
    X(51, BotCharacteristicClampedInt, int, (int, int, int, int), 505) \
    X(52, BotCharacteristicAsString, void, (int, int, void *, int), 506) \
    X(53, BotNewChatState, int, (), 507) \
    X(54, BotDeleteChatState, void, (int), 508) \
    X(55, BotAddConsoleText, void, (int, int, void *), 509) \
    X(56, BotDropConsoleText, void, (int, int), 510) \
    X(57, BotOldestConsoleText, int, (int, void *), 511) \
    X(58, BotCountConsoleTexts, int, (int), 512) \
    X(59, BotComposeChat, void, (int, void *, int, void *, void *, void *, void *, void *, void *, void *, void *), 513) \
    X(60, BotChatLineCount, int, (int, void *), 569) \
    X(61, BotComposeReply, int, (int, void *, int, int, void *, void *, void *, void *, void *, void *, void *, void *), 514) \
    X(62, BotPendingChatLength, int, (int), 515) \
    X(63, BotSendChat, void, (int, int, int), 516) \
    X(64, BotPendingChatText, void, (int, void *, int), 570) \
    X(65, BotFindSubstring, int, (void *, void *, int), 517) \
    X(66, BotMatchTemplates, int, (void *, void *, int), 518) \
    X(67, BotMatchVariable, void, (void *, int, void *, int), 519) \
    X(68, BotCollapseWhiteSpace, void, (void *), 520) \
    X(69, BotApplySynonyms, void, (void *, int, int), 521) \
    X(70, BotReadChatFile, int, (int, void *, void *), 522) \
    X(71, BotAssignChatGender, void, (int, int), 523) \
    X(72, BotAssignChatName, void, (int, void *, int), 524) \
    X(73, BotClearGoalState, void, (int), 525) \
    X(74, BotClearAvoidGoals, void, (int), 526) \
    X(75, BotForgetAvoidGoal, void, (int, int), 571) \
    X(76, BotGoalStackPush, void, (int, void *), 527) \
    X(77, BotGoalStackPop, void, (int), 528) \
    X(78, BotGoalStackClear, void, (int), 529) \
    X(79, BotPrintAvoidGoals, void, (int), 530) \
    X(80, BotPrintGoalStack, void, (int), 531) \
    X(81, BotItemGoalName, void, (int, void *, int), 532) \
    X(82, BotGoalStackTop, int, (int, void *), 533) \
    X(83, BotGoalStackSecond, int, (int, void *), 534) \
    X(84, BotPickLongTermItem, int, (int, void *, void *, int), 535) \
    X(85, BotPickNearbyItem, int, (int, void *, void *, int, void *, float), 536) \
    X(86, BotIsTouchingGoal, int, (void *, void *), 537) \
    X(87, BotItemGoalHiddenInVisibleArea, int, (int, void *, void *, void *), 538) \
    X(88, BotLevelItemGoal, int, (int, void *, void *), 539) \
    X(89, BotCampSpotGoal, int, (int, void *), 567) \
    X(90, BotMapLocationGoal, int, (void *, void *), 568) \
    X(91, BotAvoidGoalRemaining, float, (int, int), 540) \
    X(92, BotAvoidGoalForSeconds, void, (int, int, float), 573) \
    X(93, BotSetupLevelItems, void, (), 541) \
    X(94, BotTrackEntityItems, void, (), 542) \
    X(95, BotReadItemWeights, int, (int, void *), 543) \
    X(96, BotReleaseItemWeights, void, (int), 544) \
    X(97, BotCrossbreedGoalWeights, void, (int, int, int), 565) \
    X(98, BotStoreGoalWeights, void, (int, void *), 545) \
    X(99, BotMutateGoalWeights, void, (int, float), 566) \
    X(100, BotNewGoalState, int, (int), 546) \
    X(101, BotDeleteGoalState, void, (int), 547) \
    X(102, BotClearMoveState, void, (int), 548) \
    X(103, BotMoveTowardGoal, void, (void *, int, void *, int), 549) \
    X(104, BotMoveAlongDirection, int, (int, void *, float, int), 550) \
    X(105, BotClearAvoidReaches, void, (int), 551) \
    X(106, BotClearLastAvoidReach, void, (int), 552) \
    X(107, BotOriginReachArea, int, (void *, int), 553) \
    X(108, BotMoveLookTarget, int, (int, void *, int, float, void *), 554) \
    X(109, BotVisiblePositionAhead, int, (void *, int, void *, int, void *), 572) \
    X(110, BotNewMoveState, int, (), 555) \
    X(111, BotDeleteMoveState, void, (int), 556) \
    X(112, BotStartMoveState, void, (int, void *), 557) \
    X(113, BotMarkAvoidSpot, void, (int, void *, float, int), 574) \
    X(114, BotPickFightWeapon, int, (int, void *), 558) \
    X(115, BotWeaponInfoCopy, void, (int, int, void *), 559) \
    X(116, BotReadWeaponWeights, int, (int, void *), 560) \
    X(117, BotNewWeaponState, int, (), 561) \
    X(118, BotDeleteWeaponState, void, (int), 562) \
    X(119, BotClearWeaponState, void, (int), 563) \
    X(120, GeneticParentsAndChildSelection, int, (int, void *, void *, void *, void *), 564) \
    X(121, BotLib_Init, int, (), 200) \
    X(122, BotLib_Teardown, int, (), 201) \
    X(123, BotLib_SetVar, int, (void *, void *), 202) \
    X(124, BotLib_GetVarString, int, (void *, void *, int), 203) \
    X(125, Precomp_DefineGlobal, int, (void *), 204) \
    X(126, Precomp_OpenHandle, int, (void *), 578) \
    X(127, Precomp_CloseHandle, int, (int), 579) \
    X(128, Precomp_HandleToken, int, (int, void *), 580) \
    X(129, Precomp_HandleFileLine, int, (int, void *, void *), 581) \
    X(130, BotStartFrame, int, (float), 205) \
    X(131, BotLoadMap, int, (void *), 206) \
    X(132, BotUpdateEntity, int, (int, void *), 207) \
    X(133, BotLib_DebugProbe, int, (int, void *, void *, void *), 208)

// The members come straight from the list, in its order. The slot number is ignored by this
// expansion: an entry's position alone decides its place, so inserting one in the middle moves
// every later operation.
struct botLibExportTable_t {
// The argument list travels through the macro as one item because its commas sit inside
// parentheses. Slot 3, for example, becomes a member AAS_CurrentTime that points to a function
// taking nothing and returning float.
#define BOTLIB_EXPORT_MEMBER(slot, name, ret, args, syscall) ret(*name) args;
    BOTLIB_EXPORTS(BOTLIB_EXPORT_MEMBER)
#undef BOTLIB_EXPORT_MEMBER
};
// Slots 0 to 133 make 134 pointers. A missing or extra entry fails here, while a swapped pair or a
// wrong slot number in the list does not, so those have to be checked by eye.
static_assert(sizeof(botLibExportTable_t) == 134 * sizeof(void *));

// The game system call that reaches each operation, named after it: BLTRAP_<operation>.
enum botLibTrap_t : int {
// Pastes the prefix onto the operation's name: slot 7 gives BLTRAP_AAS_AreasInBox = 301. The call
// number cannot be computed from the slot, since slot 6 has 308 and slot 8 has 302. An enum
// accepts equal values without complaint, so a new entry needs a number that no other entry uses.
#define BOTLIB_EXPORT_TRAP(slot, name, ret, args, syscall) BLTRAP_##name = syscall,
    BOTLIB_EXPORTS(BOTLIB_EXPORT_TRAP)
#undef BOTLIB_EXPORT_TRAP
};

// Returns the library's table for the given interface version, or null
// when the version is not BOTLIB_API_VERSION. Slots never hold null.
botLibExportTable_t *BotLib_FillExportTable(int version, const botLibImportTable_t *imports);
// Outside the table, for the server's console: 1 while the loaded map's reachabilities and clusters
// are still being computed (no bot can play yet), 0 otherwise.
int BotLib_WorldComputing();
