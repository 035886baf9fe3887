// Reachabilities that come from map entities rather than from the shape of
// the areas: jump pads, teleporters, func_plat elevators and func_bobbing.
#include "botlib/bl_aas_reach.h"

#include <cmath>

namespace {

// Exact, case-sensitive comparison; an entity without a classname is of no class.
bool AAS_EntityClassIs(int ent, const char *name) {
    char className[128];
    return AAS_MapEntityKeyString(ent, "classname", className, sizeof(className)) && !strcmp(className, name);
}
// Callers OR the result into a link's travel type. A missing key, or a value other than 1 and 2,
// gives 0, which leaves the travel type as it is.
int AAS_TeamBits(int ent) {
    int team = 0;
    if (!AAS_MapEntityKeyInt(ent, "bot_notteam", &team))
        return 0;
    return team == 1 ? TT_NOT_TEAM1 : team == 2 ? TT_NOT_TEAM2 : 0;
}
// The number after the model key's first character; 0 without a model.
int AAS_EntityModelNumber(int ent, bool *hasModel = nullptr) {
    char model[128];
    const bool has = AAS_MapEntityKeyString(ent, "model", model, sizeof(model)) && model[0];
    if (hasModel)
        *hasModel = has;
    // A key of "*12" gives 12. Text without digits after the first character also gives 0, so
    // callers that must tell a missing model from a bad number ask for hasModel.
    return has ? (int)strtol(model + 1, nullptr, 10) : 0;
}
// Returns the first entity in map order whose targetname equals the name, so a duplicate further
// on is never reached. A null className accepts any class. 0 serves both as the place to start the
// walk and as the answer for none.
int AAS_FindTargetNamed(const char *name, const char *className) {
    for (int ent = AAS_NextMapEntity(0); ent; ent = AAS_NextMapEntity(ent)) {
        char targetName[128];
        if (AAS_MapEntityKeyString(ent, "targetname", targetName, sizeof(targetName)) && !strcmp(targetName, name) &&
            (!className || AAS_EntityClassIs(ent, className)))
            return ent;
    }
    return 0;
}
// The list runs over the areas one box is linked in, chained through nextArea; a null list holds
// no area.
bool AAS_Listed(const aasLink_t *links, int area) {
    for (const aasLink_t *l = links; l; l = l->nextArea)
        if (l->areaNum == area)
            return true;
    return false;
}
bool AAS_AnyJumpPad(const aasLink_t *links) {
    for (const aasLink_t *l = links; l; l = l->nextArea)
        if (AAS_Contents(l->areaNum) & AC_JUMP_PAD)
            return true;
    return false;
}
// One link of the type from every linked jump pad area without one to the target.
bool AAS_LinkFromPads(const aasLink_t *links, int target, int known, int face, int edge, const float *start,
                      const float *end, int travelType, int time) {
    // The duplicate test asks about `known`, while the link made leads to `target`. They differ in
    // the steering pass, which asks about the area it aimed at but links to the area where the
    // simulated flight ended. False means only that no link could be made; pads passed over
    // because they are already linked do not count as failure.
    for (const aasLink_t *l = links; l; l = l->nextArea) {
        if (!(AAS_Contents(l->areaNum) & AC_JUMP_PAD) || AAS_AreaHasLinkTo(l->areaNum, known))
            continue;
        if (!AAS_MakeReachLink(l->areaNum, target, face, edge, start, end, travelType, time))
            return false;
    }
    return true;
}
// What ends a simulated flight without steering, for the throw of a pad and for the arrival from a
// teleporter: ground, any liquid, a hard landing, or a further pad or teleporter that would take
// over the movement.
constexpr int throwStops = MOVESTOP_HIT_GROUND | MOVESTOP_ENTER_WATER | MOVESTOP_ENTER_SLIME | MOVESTOP_ENTER_LAVA |
                           MOVESTOP_HARD_LANDING | MOVESTOP_TOUCH_JUMP_PAD | MOVESTOP_TOUCH_TELEPORTER;
} // namespace

// -- jump pads -----------------------------------------------------------------------

int AAS_JumpPadThrow(int ent, float *areaStart, float *absMins, float *absMaxs, float *velocity) {
    // Works out the throw that peaks at the height of the target entity. The start point and the
    // box are written even when the result is 0, but the velocity is complete only when it is 1,
    // so callers must check the result before using it.
    const float g = aasMoveSettings.phys_gravity;
    const int model = AAS_EntityModelNumber(ent);
    static constexpr float angles[3] = {0, 0, 0};
    float origin[3] = {0, 0, 0};
    AAS_MapEntityKeyVector(ent, "origin", origin);
    // The model's box is moved by the entity's origin to give its place in the map.
    AAS_BrushModelBounds(model, angles, absMins, absMaxs, nullptr);
    V3_Add(absMins, origin, absMins);
    V3_Add(absMaxs, origin, absMaxs);
    float centre[3];
    V3_Add(absMins, absMaxs, centre);
    V3_Scale(centre, 0.5f, centre);
    // A crouching body is swept from 64 units above the box's centre down to the centre, and where
    // it stops is the start of the flight. If it begins in solid, the centre itself is used.
    const float above[3] = {centre[0], centre[1], centre[2] + 64};
    const aasTraceResult_t t = AAS_TraceBoundingBox(above, centre, PT_CROUCH, -1);
    if (t.startSolid) {
        BotLib_Print(BLPRINT_MESSAGE, "trigger_push start solid\n");
        V3_Copy(centre, areaStart);
    } else {
        V3_Copy(t.endPos, areaStart);
    }
    // Lifts the start slightly off whatever stopped the sweep.
    areaStart[2] += 0.125f;
    char target[128] = "";
    AAS_MapEntityKeyString(ent, "target", target, sizeof(target));
    const int targetEnt = target[0] ? AAS_FindTargetNamed(target, nullptr) : 0;
    if (!targetEnt) {
        BotLib_Print(BLPRINT_MESSAGE, "trigger_push without target entity %s\n", target);
        return 0;
    }
    float targetOrigin[3] = {0, 0, 0};
    AAS_MapEntityKeyVector(targetEnt, "origin", targetOrigin);
    // Height is measured from the centre of the trigger box, not from areaStart, which the sweep
    // may have left higher.
    const float height = targetOrigin[2] - centre[2];
    // A target below the pad has no rising throw: the root would be of a negative number.
    if (height < 0) {
        BotLib_Print(BLPRINT_MESSAGE, "trigger_push target %s lies below the pad\n", target);
        return 0;
    }
    // The time to fall this height under gravity is also the time to rise to it and arrive with no
    // vertical speed left. With gravity 800 and a height of 100 it is sqrt(100 / 400) = 0.5
    // seconds, which makes the rising speed below 0.5 * 800 = 400.
    const float time = std::sqrt(height / (0.5f * g));
    // A target level with the centre gives a time of 0, and the horizontal speed below divides by
    // it. Written this way round, the test also turns away NaN.
    if (!(time > 0)) {
        BotLib_Print(BLPRINT_MESSAGE, "trigger_push without time\n");
        return 0;
    }
    V3_Sub(targetOrigin, centre, velocity);
    // The distance is three-dimensional, but multiplying the unit vector by it gives back the
    // plain x and y offsets, so the horizontal speed is offset / time, plus a tenth. A target 200
    // units away on x and 0.5 seconds of rise give 200 / 0.5 * 1.1 = 440. The z of the unit vector
    // is replaced by the rising speed.
    const float dist = V3_Normalize(velocity);
    velocity[2] = time * g;
    velocity[0] *= dist / time * 1.1f;
    velocity[1] *= dist / time * 1.1f;
    return 1;
}

namespace {
// A trigger_push that throws and stands in a jump pad area, with its throw and the areas its box is
// linked in; false when ent is none.
bool AAS_JumpPadOf(int ent, float *areaStart, float *absMins, float *absMaxs, float *velocity, aasLink_t **links) {
    // On true the caller owns the area links and must release them; on false nothing is left to
    // release. The class is tested first, so the messages of the throw appear only for real
    // trigger_push entities.
    if (!AAS_EntityClassIs(ent, "trigger_push") || !AAS_JumpPadThrow(ent, areaStart, absMins, absMaxs, velocity))
        return false;
    *links = AAS_LinkEntityPresenceBox(absMins, absMaxs, -1, PT_CROUCH);
    if (AAS_AnyJumpPad(*links))
        return true;
    BotLib_Print(BLPRINT_MESSAGE, "trigger_push not in any jump pad area\n");
    AAS_ReleaseAreaLinks(*links);
    return false;
}
// The next such trigger_push after ent; 0 when none is left.
int AAS_NextJumpPad(int ent, float *areaStart, float *absMins, float *absMaxs, float *velocity, aasLink_t **links) {
    // Each find overwrites the outputs, links included, so a caller must release the links of one
    // pad before asking for the next.
    for (ent = AAS_NextMapEntity(ent); ent; ent = AAS_NextMapEntity(ent))
        if (AAS_JumpPadOf(ent, areaStart, absMins, absMaxs, velocity, links))
            return ent;
    return 0;
}
} // namespace

// Makes the links of one pad in two stages. The first simulates the bare throw and links the pad's
// areas to where it ends. The second, for throws with little sideways speed, tries to steer the
// flight to each ground face above the start. Both share the list of areas the trigger box is
// linked in, which has to be released on every way out. Returns 0 only when no further link could
// be made.
int AAS_ReachJumpPad(int ent) {
    const aasMoveSettings_t &s = aasMoveSettings;
    const int visualize = (int)BotVar_ObtainValue("bot_visualizejumppads", "0");
    static constexpr float zero[3] = {0, 0, 0};
    float areaStart[3], absMins[3], absMaxs[3], velocity[3];
    aasLink_t *links;
    if (AAS_JumpPadOf(ent, areaStart, absMins, absMaxs, velocity, &links)) {
        BotLib_Print(BLPRINT_MESSAGE, "found a trigger_push with velocity %f %f %f\n", (double)velocity[0],
                     (double)velocity[1], (double)velocity[2]);
        const int team = AAS_TeamBits(ent);
        bool heapLeft = true;
        // A throw without any sideways speed is left entirely to the steering stage.
        if (velocity[0] != 0 || velocity[1] != 0) {
            aasMoveSimulation_t move = {};
            int throws = 0;
            // One simulation covers at most 30 frames of 0.1 seconds. While it ends in one of this
            // pad's own areas, the flight is carried on from the position and velocity reached, at
            // most 20 times. A count of 20 after the loop therefore means the body never got away,
            // and no link is made.
            for (; throws < 20; throws++) {
                AAS_SimulateClientMove(&move, -1, areaStart, PT_NORMAL, 0, velocity, zero, 0, 30, 0.1f, throwStops,
                                       0, visualize);
                if (!AAS_Listed(links, move.endArea) || !(AAS_Contents(move.endArea) & AC_JUMP_PAD))
                    break;
                V3_Copy(move.endPos, areaStart);
                V3_Copy(move.velocity, velocity);
            }
            if (throws < 20 && move.endArea) {
                // A jump pad link keeps speeds where others keep a face and an edge: the rising
                // speed in the face field and the horizontal speed in the edge field. Both are cut
                // to whole numbers, so 440.7 is kept as 440.
                const float horizontal = std::sqrt(velocity[0] * velocity[0] + velocity[1] * velocity[1]);
                heapLeft = AAS_LinkFromPads(links, move.endArea, move.endArea, AAS_TruncateToInt(velocity[2]), AAS_TruncateToInt(horizontal), areaStart,
                                            move.endPos, TT_JUMP_PAD | team, (int)s.rs_jumppad);
            }
        }
        if (!heapLeft) {
            AAS_ReleaseAreaLinks(links);
            return 0;
        }
        // More than 100 units a second on either axis counts as a directed throw, for which the
        // link above is the whole result. This is a success, so the result is 1 even if no link
        // was made.
        if (std::fabs(velocity[0]) > 100 || std::fabs(velocity[1]) > 100) {
            AAS_ReleaseAreaLinks(links);
            return 1;
        }
        // Pads that throw nearly straight up can be steered in the air.
        for (int a = 1; a < aasWorld.numAreas && heapLeft; a++) {
            // Passes over the pad's own areas and those that some area under the trigger box
            // already links to, which includes the landing area linked by the first stage. This
            // saves up to one simulation per ground face.
            bool skip = AAS_Listed(links, a) && (AAS_Contents(a) & AC_JUMP_PAD);
            for (const aasLink_t *l = links; l && !skip; l = l->nextArea)
                skip = AAS_AreaHasLinkTo(l->areaNum, a);
            if (skip)
                continue;
            const aasArea_t &area = aasWorld.areas[a];
            for (int i = 0; i < area.numFaces && heapLeft; i++) {
                const int entry = aasWorld.faceIndex[area.firstFace + i];
                const int faceNum = entry < 0 ? -entry : entry;
                if (!(aasWorld.faces[faceNum].faceFlags & FF_GROUND))
                    continue;
                float c[3];
                AAS_FaceMidpoint(faceNum, c);
                // Only faces at or above the start are aimed at.
                if (c[2] < areaStart[2])
                    continue;
                float speed;
                // Faces that the rise and fall cannot reach, or that need 150 units a second or
                // more sideways, are given up before the costly simulation. The negated comparison
                // also rejects a NaN speed.
                if (!AAS_JumpHorizontalSpeed(velocity[2], areaStart, c, &speed) || !(speed < 150))
                    continue;
                // The steering command is the horizontal speed the flight needs, towards the face: its
                // length is what the link's edge field keeps.
                float cmdMove[3] = {c[0] - areaStart[0], c[1] - areaStart[1], 0};
                V3_Normalize(cmdMove);
                V3_Scale(cmdMove, speed, cmdMove);
                aasMoveSimulation_t move;
                // The command is held for all 30 frames, so the body steers during the whole
                // flight, and the simulation also ends on landing in area a. Plain ground contact
                // is not among the stops.
                AAS_SimulateClientMove(&move, -1, areaStart, PT_NORMAL, 0, velocity, cmdMove, 30, 30, 0.1f,
                                       MOVESTOP_ENTER_WATER | MOVESTOP_ENTER_SLIME | MOVESTOP_ENTER_LAVA |
                                           MOVESTOP_HARD_LANDING | MOVESTOP_TOUCH_JUMP_PAD |
                                           MOVESTOP_TOUCH_TELEPORTER | MOVESTOP_LAND_IN_AREA,
                                       a, 0);
                // Reaching 30 frames means nothing ended the flight in time. Slime, lava and a
                // hard landing rule the flight out even if a wanted stop came with them. Entering
                // water ends the simulation, but on its own it is no arrival, so it makes no link.
                if (move.frames >= 30 ||
                    (move.stopEvent & (MOVESTOP_ENTER_SLIME | MOVESTOP_ENTER_LAVA | MOVESTOP_HARD_LANDING)) ||
                    !(move.stopEvent & (MOVESTOP_LAND_IN_AREA | MOVESTOP_TOUCH_JUMP_PAD | MOVESTOP_TOUCH_TELEPORTER)))
                    continue;
                // A flight that comes down in any area the trigger box touches has gone nowhere.
                if (AAS_Listed(links, move.endArea))
                    continue;
                const float command = std::sqrt(cmdMove[0] * cmdMove[0] + cmdMove[1] * cmdMove[1]);
                // The link ends at the middle of the face aimed at, not at the point where the
                // simulation stopped.
                heapLeft = AAS_LinkFromPads(links, move.endArea, a, AAS_TruncateToInt(velocity[2]), AAS_TruncateToInt(command), areaStart, c,
                                            TT_JUMP_PAD | team, (int)s.rs_aircontrolledjumppad);
            }
        }
        AAS_ReleaseAreaLinks(links);
        if (!heapLeft)
            return 0;
    }
    return 1;
}

// Finds a pad whose unsteered throw passes through the given box, placed around origin, and
// returns the jump pad area to enter for it. Pads are tried in map order and the first that fits
// decides; later ones are not compared. The result is 0 when no throw gets there.
int AAS_JumpPadAreaReaching(const float *origin, const float *mins, const float *maxs) {
    const int visualize = (int)BotVar_ObtainValue("bot_visualizejumppads", "0");
    static constexpr float zero[3] = {0, 0, 0};
    float boxMins[3], boxMaxs[3];
    V3_Add(origin, mins, boxMins);
    V3_Add(origin, maxs, boxMaxs);
    float areaStart[3], absMins[3], absMaxs[3], velocity[3];
    aasLink_t *links;
    for (int ent = 0; (ent = AAS_NextJumpPad(ent, areaStart, absMins, absMaxs, velocity, &links));) {
        aasMoveSimulation_t move;
        AAS_SimulateMoveToBox(&move, -1, areaStart, PT_NORMAL, 0, velocity, zero, 0, 30, 0.1f, boxMins, boxMaxs,
                              visualize);
        // Fewer than 30 frames means the simulation stopped early, which is taken as having met
        // the box.
        if (move.frames < 30) {
            int best = 0;
            float bestCapacity = 0;
            // Chooses the pad area with the largest capacity; on a tie the later one in the list
            // wins. AAS_NextJumpPad returns only pads with at least one such area, so the loop
            // finds something to return.
            for (const aasLink_t *l = links; l; l = l->nextArea) {
                if (!(AAS_Contents(l->areaNum) & AC_JUMP_PAD))
                    continue;
                const float capacity = AAS_AreaCapacity(l->areaNum);
                if (!best || capacity >= bestCapacity) {
                    best = l->areaNum;
                    bestCapacity = capacity;
                }
            }
            AAS_ReleaseAreaLinks(links);
            return best;
        }
        AAS_ReleaseAreaLinks(links);
    }
    return 0;
}

// -- teleporters ---------------------------------------------------------------------

namespace {
// The trigger's box and its destination name; false (with the message) when unusable.
bool AAS_TeleporterTrigger(int ent, float *absMins, float *absMaxs, char *dest, int destSize) {
    // Two arrangements lead to a destination. A trigger_teleport names it directly in its target
    // key. A trigger_multiple names a target_teleporter, whose own target key names the
    // destination. In both cases dest receives the targetname to search for.
    const bool multiple = AAS_EntityClassIs(ent, "trigger_multiple");
    if (!multiple && !AAS_EntityClassIs(ent, "trigger_teleport"))
        return false;
    const char *kind = multiple ? "trigger_multiple" : "trigger_teleport";
    char model[128] = "";
    AAS_MapEntityKeyString(ent, "model", model, sizeof(model));
    BotLib_Print(BLPRINT_MESSAGE, "%s model = \"%s\"\n", kind, model);
    static constexpr float angles[3] = {0, 0, 0};
    float origin[3] = {0, 0, 0};
    AAS_BrushModelBounds(AAS_EntityModelNumber(ent), angles, absMins, absMaxs, nullptr);
    AAS_MapEntityKeyVector(ent, "origin", origin);
    V3_Add(absMins, origin, absMins);
    V3_Add(absMaxs, origin, absMaxs);
    char target[128];
    if (!AAS_MapEntityKeyString(ent, "target", target, sizeof(target)) || !target[0]) {
        BotLib_Print(BLPRINT_ERROR, "%s at %1.0f %1.0f %1.0f without target\n", kind, (double)origin[0],
                     (double)origin[1], (double)origin[2]);
        return false;
    }
    if (!multiple) {
        V_strncpyz(dest, target, destSize);
        return true;
    }
    // A trigger_multiple can fire things other than teleporters, so one whose target is no
    // target_teleporter is passed over without a message.
    const int teleporter = AAS_FindTargetNamed(target, "target_teleporter");
    if (!teleporter)
        return false;
    if (!AAS_MapEntityKeyString(teleporter, "target", dest, destSize) || !dest[0]) {
        BotLib_Print(BLPRINT_ERROR, "target_teleporter without target\n");
        return false;
    }
    return true;
}
} // namespace

// Links every teleporter area under the trigger box to the place where a player ends up after
// arriving. That place is found by simulating the arrival, because the destination entity may hang
// in the air or push the player onwards.
int AAS_ReachTeleporter(int ent) {
    static constexpr float zero[3] = {0, 0, 0};
    float absMins[3], absMaxs[3];
    char dest[128];
    if (!AAS_TeleporterTrigger(ent, absMins, absMaxs, dest, sizeof(dest)))
        return 1;
    const int destEnt = AAS_FindTargetNamed(dest, nullptr);
    if (!destEnt) {
        BotLib_Print(BLPRINT_ERROR, "teleporter without misc_teleporter_dest (%s)\n", dest);
        return 1;
    }
    float destOrigin[3];
    if (!AAS_MapEntityKeyVector(destEnt, "origin", destOrigin)) {
        BotLib_Print(BLPRINT_ERROR, "teleporter destination (%s) without origin\n", dest);
        return 1;
    }
    int destArea = AAS_PointAreaNum(destOrigin);
    float destPoint[3];
    V3_Copy(destOrigin, destPoint);
    // A destination inside another teleporter or jump pad area is used as it stands, without
    // simulating a fall from it.
    if (!(AAS_Contents(destArea) & (AC_TELEPORTER | AC_JUMP_PAD))) {
        // Only startSolid is looked at: the trace asks whether a crouching body fits at the
        // destination, not how far below it the floor is.
        const float down[3] = {destOrigin[0], destOrigin[1], destOrigin[2] - 64};
        if (AAS_TraceBoundingBox(destOrigin, down, PT_CROUCH, -1).startSolid) {
            BotLib_Print(BLPRINT_ERROR, "teleporter destination (%s) in solid\n", dest);
            return 1;
        }
        // The angle is a yaw in degrees, turned into a horizontal push of 400 units a second. An
        // angle of 90 gives about (0, 400, 0).
        float angle = 0, velocity[3] = {0, 0, 0};
        AAS_MapEntityKeyFloat(destEnt, "angle", &angle);
        if (angle != 0) {
            const float yaw = angle * 3.14159265f / 180;
            V3_Set(velocity, std::cos(yaw) * 400, std::sin(yaw) * 400, 0);
        }
        aasMoveSimulation_t move;
        // No command is given, so the player only drifts and falls for at most 3 seconds. The area
        // and the end point of the link are taken from where this stops. Ending in slime or lava
        // brings a warning, but the link is still made.
        AAS_SimulateClientMove(&move, -1, destOrigin, PT_NORMAL, 0, velocity, zero, 0, 30, 0.1f, throwStops, 0,
                               0);
        destArea = AAS_PointAreaNum(move.endPos);
        if (move.stopEvent & (MOVESTOP_ENTER_SLIME | MOVESTOP_ENTER_LAVA))
            BotLib_Print(BLPRINT_WARNING, "teleported into slime or lava at dest %s\n", dest);
        V3_Copy(move.endPos, destPoint);
    }
    aasLink_t *links = AAS_LinkEntityPresenceBox(absMins, absMaxs, -1, PT_CROUCH);
    if (!links) {
        BotLib_Print(BLPRINT_MESSAGE, "trigger_multiple not in any area\n");
        return 1;
    }
    float centre[3];
    V3_Add(absMins, absMaxs, centre);
    V3_Scale(centre, 0.5f, centre);
    const int team = AAS_TeamBits(ent);
    // The box may also overlap ordinary areas; only those marked as teleporter areas get a link.
    // When a link cannot be made the loop ends early, and the area links are still released below.
    for (const aasLink_t *l = links; l; l = l->nextArea)
        if ((AAS_Contents(l->areaNum) & AC_TELEPORTER) &&
            !AAS_MakeReachLink(l->areaNum, destArea, 0, 0, centre, destPoint, TT_TELEPORT | team,
                               (int)aasMoveSettings.rs_teleport))
            break;
    AAS_ReleaseAreaLinks(links);
    return 1;
}

// -- elevators -----------------------------------------------------------------------

namespace {
// The eight points around a box, as offsets in x and y, in the order the links are tried.
void AAS_PointsAround(const float *mins, const float *maxs, float (*points)[2]) {
    // The middles of the four sides come first, then the corners. A box from -32 to 32 on both
    // axes gives (-32, 0), (0, 32), (32, 0), (0, -32) and then the four corners. The caller's
    // array must hold all eight pairs.
    const float mx = (mins[0] + maxs[0]) / 2, my = (mins[1] + maxs[1]) / 2;
    const float table[8][2] = {{mins[0], my},      {mx, maxs[1]},      {maxs[0], my},      {mx, mins[1]},
                               {mins[0], maxs[1]}, {maxs[0], maxs[1]}, {maxs[0], mins[1]}, {mins[0], mins[1]}};
    memcpy(points, table, sizeof(table));
}
// Raises the point by 4 up to 16 heights until it lies in a grounded or liquid area.
int AAS_GroundedAreaAbove(float *point) {
    // The point is changed in place. On success it stays at the height that was accepted, between
    // 0 and 60 above where it began, and the caller goes on using it; after a failure it is 64
    // higher.
    for (int k = 0; k < 16; k++, point[2] += 4) {
        const int area = AAS_PointAreaNum(point);
        if (area && (AAS_Flags(area) & (AF_GROUNDED | AF_LIQUID)))
            return area;
    }
    return 0;
}
} // namespace

// Pairs places around the plat at its lower position with places around it at its upper position,
// and links each usable pair. The boarding point is pushed outwards from the plat and the exit
// point must be clear to reach from above the plat's middle.
int AAS_ReachElevator(int ent) {
    const aasMoveSettings_t &s = aasMoveSettings;
    static constexpr float angles[3] = {0, 0, 0};
    if (!AAS_EntityClassIs(ent, "func_plat"))
        return 1;
    bool hasModel;
    const int model = AAS_EntityModelNumber(ent, &hasModel);
    if (!hasModel) {
        BotLib_Print(BLPRINT_ERROR, "func_plat without model\n");
        return 1;
    }
    if (model <= 0) {
        BotLib_Print(BLPRINT_ERROR, "func_plat with invalid model number\n");
        return 1;
    }
    float mins[3], maxs[3], origin[3] = {0, 0, 0};
    AAS_BrushModelBounds(model, angles, mins, maxs, nullptr);
    AAS_MapEntityKeyVector(ent, "origin", origin);
    float lip = 0, height = 0, speed = 0;
    AAS_MapEntityKeyFloat(ent, "lip", &lip);
    AAS_MapEntityKeyFloat(ent, "height", &height);
    AAS_MapEntityKeyFloat(ent, "speed", &speed);
    // A key that is missing or 0 takes its default. The order matters because the default height
    // uses the lip: a model 128 units tall with the default lip of 8 travels 120.
    if (lip == 0)
        lip = 8;
    if (height == 0)
        height = maxs[2] - mins[2] - lip;
    if (speed == 0)
        speed = 200;
    // The model's own top is taken as the raised position, and the lower one lies the travel
    // height below it. With a top of 0 and a height of 120, topZ is 2 and bottomZ is -118.
    const float bottomZ = maxs[2] - height + 2, topZ = maxs[2] + 2;
    const float middle[2] = {origin[0] + (mins[0] + maxs[0]) / 2, origin[1] + (mins[1] + maxs[1]) / 2};
    // Widened by one unit so that the points around the bottom lie just outside the plat's sides.
    for (int i = 0; i < 3; i++) {
        mins[i] -= 1;
        maxs[i] += 1;
    }
    float around[8][2];
    AAS_PointsAround(mins, maxs, around);
    const int team = AAS_TeamBits(ent);
    bool heapLeft = true;
    // Passes 0 to 7 take the points around the plat and need a grounded or liquid area there. Pass
    // 8 takes the plat's middle, looking up its area above the raised position while the start
    // point stays at the lower one.
    for (int i = 0; i <= 8 && heapLeft; i++) {
        float bottom[3];
        int areaA;
        if (i < 8) {
            V3_Set(bottom, origin[0] + around[i][0], origin[1] + around[i][1], bottomZ + 16);
            if (!(areaA = AAS_GroundedAreaAbove(bottom)))
                continue;
        } else {
            const float above[3] = {middle[0], middle[1], topZ + 24};
            if (!(areaA = AAS_PointAreaNum(above)))
                break;
            V3_Set(bottom, middle[0], middle[1], bottomZ + 24);
        }
        // Each ring moves the sides another 4 units out, so that a ledge a little away from the
        // plat is still found. For the first bottom point they lie 5, 9 and 13 units beyond the
        // model. The first ring that yields a link ends the search for this bottom point.
        for (int ring = 0; ring < 3 && heapLeft; ring++) {
            for (int k = 0; k < 3; k++) {
                mins[k] -= 4;
                maxs[k] += 4;
            }
            float top[8][2];
            AAS_PointsAround(mins, maxs, top);
            bool linked = false;
            for (int j = 0; j < 8 && heapLeft; j++) {
                // Climbs in steps of 4 from just above the raised plat until a height lies in a
                // grounded or liquid area and a crouching body can pass to it from above the
                // plat's middle. Without that trace, an area behind a wall would count as an exit.
                float point[3] = {origin[0] + top[j][0], origin[1] + top[j][1], topZ + 16};
                const float from[3] = {middle[0], middle[1], topZ + 32};
                int areaB = 0;
                for (int k = 0; k < 16 && !areaB; k++, point[2] += 4) {
                    const int area = AAS_PointAreaNum(point);
                    if (!area || !(AAS_Flags(area) & (AF_GROUNDED | AF_LIQUID)))
                        continue;
                    const float to[3] = {point[0], point[1], point[2] + 1};
                    if (AAS_TraceBoundingBox(from, to, PT_CROUCH, -1).fraction >= 1)
                        areaB = area;
                }
                if (!areaB)
                    continue;
                point[2] -= 4; // the loop stepped past the accepted height
                // The search accepts liquid, but an exit must be grounded. Several of the eight
                // points often fall in the same area, and the last test keeps them from making the
                // same link twice.
                if (areaB == areaA || !(AAS_Flags(areaB) & AF_GROUNDED) || AAS_AreaHasLinkTo(areaA, areaB))
                    continue;
                // Away from the plat's middle at its bottom height, normalised in three dimensions:
                // the point's height above the plat shortens the horizontal step.
                float dir[3] = {bottom[0] - middle[0], bottom[1] - middle[1], bottom[2] - bottomZ};
                V3_Normalize(dir);
                float start[3];
                // For a bottom point 33 units from the middle and 16 above bottomZ, the direction
                // has length 36.7, so the step of 24 moves 21.6 units outwards and the start lies
                // 54.6 from the middle. The vertical part of the step is undone on the next line.
                V3_MA(bottom, 24, dir, start);
                start[2] = bottom[2];
                // A start strictly inside the widened box on all three axes would put the waiting
                // player in the plat's way, so the pair is dropped.
                bool inside = true;
                for (int k = 0; k < 3; k++)
                    inside = inside && start[k] > origin[k] + mins[k] && start[k] < origin[k] + maxs[k];
                if (inside)
                    continue;
                // The face field holds the plat's model number and the edge field its travel
                // height. The ride is added to the starting time in hundredths of a second: a
                // height of 120 at speed 200 adds 120 * 100 / 200 = 60.
                heapLeft = AAS_MakeReachLink(areaA, areaB, model, AAS_TruncateToInt(height), start, point,
                                             TT_ELEVATOR | team,
                                             AAS_TruncateToInt(s.rs_startelevator + height * 100 / speed)) != nullptr;
                linked = true;
            }
            if (linked)
                break;
        }
    }
    return 1;
}

// -- func_bobbing --------------------------------------------------------------------

aasReachLink_t *AAS_EdgeLinksToPolygon(const float (*corners)[3], const aasPlane_t *plane, int towards) {
    // Finds, for each area, the closest approach between its ground edges and the four sides of
    // the polygon, and returns those a player could cross as a list, newest first. The entries
    // come from the shared link heap but are on no area's list: only areaNum, start, end and next
    // are filled, and the caller must give them back.
    const aasMoveSettings_t &s = aasMoveSettings;
    const float g = s.phys_gravity;
    // The longest crossing considered: twice the top speed, times the time to fall the greatest
    // jump height plus the time to rise to the peak of a jump.
    const float longest =
        2 * s.phys_maxvelocity * (std::sqrt(s.rs_maxjumpfallheight / (0.5f * g)) + s.phys_jumpvel / g);
    aasReachLink_t *list = nullptr;
    for (int a = 1; a < aasWorld.numAreas; a++) {
        const aasArea_t &area = aasWorld.areas[a];
        float best = 999999, start1[3] = {}, end1[3] = {}, start2[3] = {}, end2[3] = {};
        int bestFace = 0;
        const aasPlane_t *facePlane = nullptr;
        for (int i = 0; i < area.numFaces; i++) {
            const int entry = aasWorld.faceIndex[area.firstFace + i];
            const aasFace_t &f = aasWorld.faces[entry < 0 ? -entry : entry];
            if (!(f.faceFlags & FF_GROUND))
                continue;
            for (int k = 0; k < f.numEdges; k++) {
                const int e = aasWorld.edgeIndex[f.firstEdge + k];
                const aasEdge_t &edge = aasWorld.edges[e < 0 ? -e : e];
                for (int c = 0; c < 4; c++) {
                    // The remainder closes the polygon: after corner 3 the side runs back to
                    // corner 0. The best distance so far is handed in, and the face is remembered
                    // whenever a side comes closer.
                    const float d = AAS_NearestEdgePoints(aasWorld.vertexes[edge.v[0]], aasWorld.vertexes[edge.v[1]],
                                                          corners[c], corners[(c + 1) % 4], &aasWorld.planes[f.planeNum],
                                                          plane, start1, end1, start2, end2, best);
                    if (d < best) {
                        best = d;
                        bestFace = entry;
                        facePlane = &aasWorld.planes[f.planeNum];
                    }
                }
            }
        }
        // An area without ground faces still has the initial 999999 and leaves here too, so past
        // this line bestFace and facePlane are set.
        if (best > 192)
            continue;
        float start[3], end[3];
        // Two pairs of points come back for the closest approach; halfway between them lies the
        // middle of that stretch.
        for (int i = 0; i < 3; i++) {
            start[i] = (start1[i] + start2[i]) / 2;
            end[i] = (end1[i] + end2[i]) / 2;
        }
        // The points so far run from the area to the polygon. For getting off, they are exchanged
        // so that the link starts on the polygon and ends in the area.
        if (!towards)
            for (int i = 0; i < 3; i++)
                std::swap(start[i], end[i]);
        const float dx = end[0] - start[0], dy = end[1] - start[1];
        const float h = std::sqrt(dx * dx + dy * dy);
        // The end may be at most 32 units above the start and at most 128 below it.
        if (h > longest || end[2] - 32 > start[2] || end[2] < start[2] - 128)
            continue;
        float speed;
        // Gaps of up to 32 units are taken without a speed test. Wider ones must be crossable from
        // a level start, with no upward speed.
        if (h > 32 && !AAS_JumpHorizontalSpeed(0, start, end, &speed))
            continue;
        start[2] += 1;
        end[2] += 1;
        float test[3];
        V3_Copy(towards ? end : start, test);
        test[2] = facePlane ? (facePlane->dist - V3_Dot(facePlane->normal, test)) / facePlane->normal[2] : 0;
        if (!AAS_FaceContainsPoint(bestFace < 0 ? -bestFace : bestFace, test, 0.1f) && !(end[2] - 16 <= start[2]))
            continue;
        // When the heap is empty, the list gathered so far is returned rather than nothing, so the
        // caller cannot tell from it that areas were left out.
        aasReachLink_t *l = AAS_TakeReachLink();
        if (!l)
            return list;
        l->areaNum = a;
        V3_Copy(start, l->start);
        V3_Copy(end, l->end);
        l->next = list;
        list = l;
        AAS_DrawPermanentLine(start, end, towards ? 1 : 2);
    }
    return list;
}

namespace {
// The next pointer is read before the link goes back, because the free list reuses the link.
void AAS_GiveBackList(aasReachLink_t *list) {
    for (aasReachLink_t *l = list, *next; l; l = next) {
        next = l->next;
        AAS_GiveBackReachLink(l);
    }
}

// One pass of func_bobbing links: from areas near the first polygon to areas near the second.
bool AAS_FuncBobPass(const float (*from)[3], const float (*to)[3], const aasPlane_t *fromPlane,
                     const aasPlane_t *toPlane, const float *fromTop, int face, int edge, int travelType) {
    // Gathers places to get on at the first polygon and places to get off at the second, then
    // links every pair whose points lie in areas. The two lists are only working storage taken
    // from the link heap and are given back at the end, also when the heap ran out in between.
    // False means that it did.
    aasReachLink_t *starts = AAS_EdgeLinksToPolygon(from, fromPlane, 1);
    aasReachLink_t *ends = AAS_EdgeLinksToPolygon(to, toPlane, 0);
    bool heapLeft = true;
    for (aasReachLink_t *sl = starts; sl && heapLeft; sl = sl->next) {
        for (aasReachLink_t *el = ends; el && heapLeft; el = el->next) {
            BotLog_Write("funcbob reach from area %d to %d\n", sl->areaNum, el->areaNum);
            // Horizontal direction from the platform's centre to the boarding point; the trace
            // along it leads away from the platform.
            float dir[3] = {sl->start[0] - fromTop[0], sl->start[1] - fromTop[1], 0};
            V3_Normalize(dir);
            float p1[3], p2[3];
            V3_Add(sl->start, dir, p1);
            V3_MA(sl->start, 16, dir, p2);
            p1[2] += 1;
            p2[2] += 1;
            int areas[10];
            float points[10][3];
            // The trace runs from 1 to 16 units outwards, one unit raised. If it crosses into a
            // second area, the boarding point moves to where that area begins; within a single
            // area it moves the full 16 units.
            const int n = AAS_TraceAreas(p1, p2, areas, points, 10);
            if (n <= 0)
                continue;
            V3_Copy(n > 1 ? points[1] : p2, sl->start);
            const int src = AAS_PointAreaNum(sl->start);
            if (!src || !AAS_PointAreaNum(el->end))
                continue;
            heapLeft = AAS_MakeReachLink(sl->areaNum, el->areaNum, face, edge, sl->start, el->end, travelType,
                                         (int)aasMoveSettings.rs_funcbob) != nullptr;
        }
    }
    AAS_GiveBackList(starts);
    AAS_GiveBackList(ends);
    return heapLeft;
}

// The four corners of the platform's top at one end of its move, and their plane.
void AAS_BobPolygon(const float *moveEnd, const float *mins, const float *maxs, const float *mid, float (*poly)[3],
                    aasPlane_t *plane, float *top) {
    // moveEnd is the centre of the platform at that end, so half its thickness is added to reach
    // the top, and then 24 more. A platform 16 thick centred at height 40 gives 40 + 8 + 24 = 72.
    const float z = moveEnd[2] + (maxs[2] - mid[2]) + 24;
    // The corners go round the rectangle in order. AAS_EdgeLinksToPolygon joins each to the next,
    // so another order would turn two sides into diagonals.
    const float offsets[4][2] = {{maxs[0] - mid[0], maxs[1] - mid[1]},
                                 {maxs[0] - mid[0], mins[1] - mid[1]},
                                 {mins[0] - mid[0], mins[1] - mid[1]},
                                 {mins[0] - mid[0], maxs[1] - mid[1]}};
    for (int i = 0; i < 4; i++)
        V3_Set(poly[i], moveEnd[0] + offsets[i][0], moveEnd[1] + offsets[i][1], z);
    *plane = aasPlane_t{};
    plane->normal[2] = 1;
    plane->dist = z;
    V3_Set(top, moveEnd[0], moveEnd[1], z);
}
} // namespace

// Builds the platform's top at both ends of its move and links the areas beside one end to those
// beside the other. Returns 0 as soon as a pass runs out of links.
int AAS_ReachFuncBob(int ent) {
    static constexpr float angles[3] = {0, 0, 0};
    if (!AAS_EntityClassIs(ent, "func_bobbing"))
        return 1;
    float height = 0;
    AAS_MapEntityKeyFloat(ent, "height", &height);
    if (height == 0)
        height = 32;
    bool hasModel;
    const int model = AAS_EntityModelNumber(ent, &hasModel);
    if (!hasModel) {
        BotLib_Print(BLPRINT_ERROR, "func_bobbing without model\n");
        return 1;
    }
    if (model < 1) {
        BotLib_Print(BLPRINT_ERROR, "func_bobbing with invalid model number\n");
        return 1;
    }
    float origin[3] = {0, 0, 0}, mins[3], maxs[3], mid[3];
    AAS_MapEntityKeyVector(ent, "origin", origin);
    AAS_BrushModelBounds(model, angles, mins, maxs, nullptr);
    V3_Add(mins, origin, mins);
    V3_Add(maxs, origin, maxs);
    V3_Add(mins, maxs, mid);
    V3_Scale(mid, 0.5f, mid);
    int spawnFlags = 0;
    AAS_MapEntityKeyInt(ent, "spawnflags", &spawnFlags);
    // Bit 1 selects movement along x, bit 2 along y, and neither along z; if both are set, x wins.
    const int axis = (spawnFlags & 1) ? 0 : (spawnFlags & 2) ? 1 : 2;
    float moveStart[3], moveEnd[3];
    V3_Copy(mid, moveStart);
    V3_Copy(mid, moveEnd);
    // Height is the distance to each side of the resting place, not the whole path. Resting at 100
    // on its axis with a height of 32, the platform moves from 68 to 132, 64 units in all.
    moveStart[axis] -= height;
    moveEnd[axis] += height;
    BotLog_Write("funcbob model %d, start = {%1.1f, %1.1f, %1.1f} end = {%1.1f, %1.1f, %1.1f}\n", model,
                 (double)moveStart[0], (double)moveStart[1], (double)moveStart[2], (double)moveEnd[0],
                 (double)moveEnd[1], (double)moveEnd[2]);
    float startPoly[4][3], endPoly[4][3], startTop[3], endTop[3];
    aasPlane_t startPlane, endPlane;
    AAS_BobPolygon(moveStart, mins, maxs, mid, startPoly, &startPlane, startTop);
    AAS_BobPolygon(moveEnd, mins, maxs, mid, endPoly, &endPlane, endTop);
    // Both ends must lie in the area world, otherwise there is nothing to ride between.
    if (!AAS_PointAreaNum(startTop) || !AAS_PointAreaNum(endTop))
        return 1;
    const int team = AAS_TeamBits(ent);
    // The face field packs the spawn flags into the upper 16 bits and the model number into the
    // lower: flags 1 and model 5 give 0x10005. The shift is done unsigned to avoid signed
    // overflow. A model number must stay below 65536 or it would run into the flags.
    const int face = (int)(((uint32_t)spawnFlags << 16) | (uint32_t)model);
    const int startCoord = AAS_TruncateToInt(moveStart[axis]), endCoord = AAS_TruncateToInt(moveEnd[axis]);
    // The edge field packs both ends of the move on its axis, the one boarded at in the upper
    // half. From 68 to 132 it is 68 * 65536 + 132. The mask is needed for a negative lower half:
    // -32 becomes 0xFFE0 instead of filling the upper bits with ones.
    if (!AAS_FuncBobPass(startPoly, endPoly, &startPlane, &endPlane, startTop, face,
                         (int)(((uint32_t)startCoord << 16) | ((uint32_t)endCoord & 0xFFFF)), TT_FUNC_BOB | team))
        return 0;
    // A platform moving sideways can be boarded at either end, so a second pass goes the other way
    // with polygons, planes and packed coordinates exchanged. One moving up and down gets only the
    // first pass, from the low end to the high one.
    if ((spawnFlags & 3) && !AAS_FuncBobPass(endPoly, startPoly, &endPlane, &startPlane, endTop, face,
                                             (int)(((uint32_t)endCoord << 16) | ((uint32_t)startCoord & 0xFFFF)), TT_FUNC_BOB | team))
        return 0;
    return 1;
}
