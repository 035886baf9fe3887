// What a connected client sends: acknowledgements, reliable client commands and blocks of user
// commands; the gamestate that opens a level for it and its entry into the world.
#include "server/sv_services.h"

#include "platform/sys_public.h"

#include "filesystem/fs_public.h"

#include <cstdlib>
#include <cstring>


// Carries a client from its first gamestate to play, and runs what it sends.
// SV_ExecuteClientMessage checks a message's acknowledgements and level id, runs its commands in
// sequence, then hands a block of moves to SV_UserMove. The slot's state steers this:
// SV_SendClientGameState makes it CS_PRIMED, and the first accepted moves make it CS_ACTIVE
// through SV_ClientEnterWorld. On a pure server a cp command must arrive between the two. The
// slot's index in svs.clients doubles as its game entity number.
static int SV_Num(const clientSlot_t *cl) { return (int)(cl - svs.clients); }

void SV_SendClientGameState(clientSlot_t *cl) {
    Com_DevPrint("SV_SendClientGameState() for %s\n", cl->name);
    if (cl->state != CS_PRIMED) {
        Com_DevPrint("Going from CS_CONNECTED to CS_PRIMED for %s\n", cl->name);
        // The map's first gamestate is a step towards the world; a resend the client asked for is not.
        cl->entryProgressTime = svs.time;
    }
    cl->state = CS_PRIMED;
    // Each gamestate voids the earlier pure verdict: while sv_pure is set, SV_UserMove keeps the
    // client out of the world until a new cp has come.
    cl->pureAuthentic = 0;
    cl->gotCP = 0;
    cl->gentity = SV_GameEntityByNum(SV_Num(cl));
    cl->gamestateMessageNum = cl->netchan.outgoingSequence;
    // The gamestate holds every configstring as it is now: none is still owed.
    memset(cl->csUpdated, 0, sizeof(cl->csUpdated));
    cl->csHeld = 0;

    // Static, so all calls share it: one gamestate must be sent before the next is built.
    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Setup(&msg, buffer, sizeof(buffer));
    MSG_SetBitMode(&msg);
    MSG_PutLong(&msg, cl->lastClientCommand);
    // Has to come before reliableSequence is written below: it may move held texts into the ring,
    // which raises that number.
    SV_WriteServerCommands(cl, &msg);
    MSG_PutByte(&msg, svc_gamestate);
    MSG_PutLong(&msg, cl->reliableSequence);
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
        const char *cs = serverLevel.configstrings[i];
        if (!cs || !cs[0])
            continue;
        MSG_PutByte(&msg, svc_configstring);
        MSG_PutShort(&msg, i);
        MSG_WriteBigString(&msg, cs);
    }
    static const entityState nullState{};
    for (int i = 0; i < MAX_GENTITIES; i++) {
        if (!serverLevel.baselineUsed[i])
            continue;
        MSG_PutByte(&msg, svc_baseline);
        // Written against a zeroed state, so a baseline depends on nothing the client received
        // earlier.
        MSG_WriteDeltaEntity(&msg, &nullState, &serverLevel.svEntities[i].baseline, true);
    }
    MSG_PutByte(&msg, svc_EOF);
    MSG_PutLong(&msg, SV_Num(cl));
    // The client needs this feed twice: it seeds the answer in cp, and it is part of the key for
    // its user commands.
    MSG_PutLong(&msg, serverLevel.checksumFeed);
    // An overflowed message is never sent. The local player gets an error, while a remote one is
    // told outside its channel and then dropped.
    if (msg.overflowed) {
        if (cl->netchan.remoteAddress.type == ADDR_LOOPBACK)
            Com_RaiseError(ERROR_DROP, "gamestate overflow");
        NET_ConnectionlessPrint(SIDE_SERVER, &cl->netchan.remoteAddress, "print\n^1SERVER ERROR: gamestate overflow\n");
        SV_DisconnectClient(cl, "gamestate overflow");
        return;
    }
    // Filed under the number this message goes out with. The mask works only while PACKET_BACKUP
    // is a power of two. A zero messageAcked means not acknowledged yet; SV_UserMove fills it in.
    clientFrame_t *frame = &cl->frames[cl->netchan.outgoingSequence & (PACKET_BACKUP - 1)];
    frame->messageSize = msg.size;
    frame->messageAcked = 0;
    frame->messageSent = Sys_ClockMsec();
    SV_Netchan_Transmit(cl, &msg);
}

void SV_ClientEnterWorld(clientSlot_t *cl, const userCommand_t *cmd) {
    Com_DevPrint("Going from CS_PRIMED to CS_ACTIVE for %s\n", cl->name);
    cl->state = CS_ACTIVE;
    // Changes made while the client was CS_PRIMED were only flagged. They go out now, ahead of
    // what the game queues on entry; those without room stay flagged and held.
    SV_SendPendingConfigstrings(cl);
    int n = SV_Num(cl);
    gameEntity_t *ent = SV_GameEntityByNum(n);
    ent->s.number = n;
    cl->gentity = ent;
    // One step further back than the frame ring reaches, so no stored frame can serve as the base
    // of a delta. With a ring of 32 and outgoing message 100 this gives 67.
    cl->deltaMessage = cl->netchan.outgoingSequence - (PACKET_BACKUP + 1);
    cl->lastSnapshotTime = svs.time - 9999;
    if (cmd)
        cl->lastUsercmd = *cmd;
    else
        cl->lastUsercmd = userCommand_t{};
    VM_Call(gvm, 1, GAMEENTRY_CLIENT_ENTER, n);
}

// Unlike SV_UserMove, this does not compare times: the command is stored in any state, but the
// game moves only a CS_ACTIVE client.
void SV_ThinkWithCommand(clientSlot_t *cl, const userCommand_t *cmd) {
    cl->lastUsercmd = *cmd;
    if (cl->state == CS_ACTIVE)
        VM_Call(gvm, 1, GAMEENTRY_CLIENT_MOVE, SV_Num(cl));
}

// -- pure check -------------------------------------------------------------------------

static void SV_PureCheck_f(clientSlot_t *cl) {
    if (!sv_pure || !sv_pure->integer)
        return;
    int cgame = 0, ui = 0;
    bool haveCgame = FS_LocateInPak("vm/cgame.vvm", &cgame, nullptr, 0);
    bool haveUi = FS_LocateInPak("vm/ui.vvm", &ui, nullptr, 0);
    int n = Cmd_ArgCount();
    // Keeps the count of pack sums at 506 or less, within sums[512].
    if (n > 512)
        n = 512;
    bool good = false;
    if (Cmd_ArgAt(1)[0]) {
        // A cp meant for an earlier gamestate gives no verdict: gotCP stays as it was, so the
        // right one can still follow. A cp without an id does not return here and fails the check.
        if (atoi(Cmd_ArgAt(1)) < serverLevel.checksumFeedServerId) {
            Com_DevPrint("ignoring outdated cp command from client %s\n", cl->name);
            return;
        }
        // atoi turns plain text into 0, so an argument that is absent or starts with '@' is
        // refused before the numbers are compared.
        auto checksumArg = [](int i, int expected) {
            const char *a = Cmd_ArgAt(i);
            return a[0] && a[0] != '@' && atoi(a) == expected;
        };
        // Expected order: cp, server id, cgame sum, ui sum, '@', pack sums, answer. With n = 8 the
        // two pack sums are arguments 5 and 6 and the answer is 7. Requiring n > 5 keeps c from
        // going negative.
        good = haveCgame && haveUi && n > 5 && checksumArg(2, cgame) && checksumArg(3, ui) && Cmd_ArgAt(4)[0] == '@';
        if (good) {
            int c = n - 6;
            int sums[512];
            for (int i = 0; i < c && good; i++) {
                sums[i] = atoi(Cmd_ArgAt(5 + i));
                // A sum may be named only once: under XOR a pair would cancel out.
                for (int j = 0; j < i; j++)
                    good &= sums[j] != sums[i];
                good &= FS_HasPureChecksum(sums[i]);
            }
            if (good) {
                // Ties the sums to this level's feed and to their number. Feed 100 with sums 7 and
                // 9 gives 100^7 = 99, 99^9 = 106, and 106^2 = 104, which the last argument must
                // equal.
                int answer = serverLevel.checksumFeed;
                for (int i = 0; i < c; i++)
                    answer ^= sums[i];
                answer ^= c;
                good = answer == atoi(Cmd_ArgAt(n - 1));
            }
        }
    }
    // The server's own player runs the modules installed here: purity is asked of other machines.
    if (cl->netchan.remoteAddress.type == ADDR_LOOPBACK)
        good = true;
    // Set for a failed check too: gotCP says that an answer came, pureAuthentic what it was worth.
    // SV_UserMove resends the gamestate for a missing answer but drops a remote client for a bad
    // one.
    cl->gotCP = 1;
    if (good) {
        cl->pureAuthentic = 1;
        return;
    }
    cl->pureAuthentic = 0;
    clientSlotState_t was = cl->state;
    cl->state = CS_ZOMBIE;
    cl->lastSnapshotTime = svs.time - 9999;
    SV_SendClientSnapshot(cl);
    // CS_ZOMBIE holds only while the last snapshot is sent. SV_DisconnectClient must not find the
    // slot in that state, so one that was a zombie before goes in as CS_ACTIVE.
    cl->state = was == CS_ZOMBIE ? CS_ACTIVE : was;
    SV_DisconnectClient(cl, haveCgame && haveUi ? "Unpure client detected. Invalid .PKV files referenced!"
                                                : "Unpure client detected. Invalid .PKV files referenced! This "
                                                  "server's packages hold no bytecode: it needs sv_pure 0");
}

// Positions the game stores keep the client's motion out of.
static void SV_SaveCommand_f(clientSlot_t *cl) {
    playerState *ps = SV_GameClientState(SV_Num(cl));
    if (!ps) {
        VM_Call(gvm, 1, GAMEENTRY_CLIENT_COMMAND, SV_Num(cl));
        return;
    }
    // The game's command runs inside the VM_Call below, so the motion can be set aside, cleared
    // for the call and put back afterwards.
    int type = ps->pm_type, flags = ps->pm_flags, ground = ps->groundEntityNum;
    float3_t velocity;
    memcpy(velocity, ps->velocity, sizeof(velocity));
    ps->pm_type = 0;
    ps->pm_flags &= ~1;
    memset(ps->velocity, 0, sizeof(ps->velocity));
    ps->groundEntityNum = 1022;
    VM_Call(gvm, 1, GAMEENTRY_CLIENT_COMMAND, SV_Num(cl));
    // Fetched again because the command may have changed what the slot points to; with no player
    // state left there is nothing to restore.
    ps = SV_GameClientState(SV_Num(cl));
    if (!ps)
        return;
    // Overwrites whatever the command itself wrote to these four fields.
    ps->pm_type = type;
    ps->pm_flags = flags;
    ps->groundEntityNum = ground;
    memcpy(ps->velocity, velocity, sizeof(velocity));
}

// Refusals and ignored commands spend this budget; a client that keeps sending past its budgets is
// dropped.
static void SV_CountFloodRefusal(clientSlot_t *cl) {
    // True from SV_RateLimitPass means the budget is spent, not that the client may pass. The
    // other calls here read it the same way.
    if (SV_RateLimitPass(&cl->refusalBucket, 64, CLIENT_REFUSAL_PERIOD_MSEC))
        SV_DisconnectClient(cl, "Client command flood");
}

struct clientCommandDef_t {
    const char *name;
    void (*handler)(clientSlot_t *cl);
    bool toGame; // reaches the game module: the flood check and the cleaning apply
};

// Names must match exactly, case included. save and savepos can share a handler because the game
// reads the command word from the tokenized arguments.
static const clientCommandDef_t sv_clientCommands[] = {
    {"userinfo", SV_Userinfo_f, false},      {"disconnect", SV_Disconnect_f, false},
    {"cp", SV_PureCheck_f, false},           {"vdr", SV_VerifyReload_f, false},
    {"download", SV_BeginDownload_f, false}, {"nextdl", SV_NextDownload_f, false},
    {"stopdl", SV_StopDownload_f, false},    {"donedl", SV_DoneDownload_f, false},
    {"locations", SV_ListLocations_f, false}, {"save", SV_SaveCommand_f, true},
    {"savepos", SV_SaveCommand_f, true},
};

// A null result sends the command down the game's path, flood check and cleaning included. That
// also happens to "locations" while sv_clientTLD is off.
static const clientCommandDef_t *SV_FindClientCommand(const char *word) {
    for (const clientCommandDef_t &c : sv_clientCommands) {
        if (strcmp(word, c.name))
            continue;
        if (c.handler == SV_ListLocations_f && !(sv_clientTLD && sv_clientTLD->integer))
            return nullptr; // the game may answer it
        return &c;
    }
    return nullptr;
}

// False means "not yet": the caller leaves the sequence number alone, so the command is tried
// again when resent. True means done with, even if the command was ignored.
bool SV_ExecuteClientCommand(clientSlot_t *cl, const char *text) {
    Cmd_Tokenize(text);
    // Every state that sends commands has the budgets: a client need not be in the world to make the
    // server write to every player.
    bool floodable = cl->state >= CS_CONNECTED && cl->netchan.remoteAddress.type != ADDR_BOT;
    const char *word = Cmd_ArgAt(0);
    const clientCommandDef_t *def = SV_FindClientCommand(word);
    if (def && !def->toGame) {
        // Five a second, so that a player renaming now and then is never held back.
        if (def->handler == SV_Userinfo_f && floodable &&
            SV_RateLimitPass(&cl->userinfoBucket, 5, CLIENT_USERINFO_PERIOD_MSEC)) {
            Com_DevPrint("userinfo held back for %s: too many changes\n", cl->name);
            return false;
        }
        def->handler(cl);
        return true;
    }
    // A command refused here is lost for good, unlike a userinfo held back above, because true
    // lets the sequence move on.
    if (!Cvar_RefInt(&svCoreCvars.clientRunning) && floodable && sv_floodProtect && sv_floodProtect->integer &&
        SV_RateLimitPass(&cl->commandBucket, 8, CLIENT_COMMAND_PERIOD_MSEC)) {
        Com_DevPrint("client text ignored for %s: %s\n", cl->name, word);
        SV_CountFloodRefusal(cl);
        return true;
    }
    // Without a running level, a primed or active client and a loaded module, the command is
    // dropped silently and still counts as done.
    if (serverLevel.state == LEVEL_RUNNING && (cl->state == CS_PRIMED || cl->state == CS_ACTIVE) && gvm) {
        // The module may hand these arguments to the command buffer: no separators get through.
        Cmd_ScrubArgChars("\n\r;");
        if (def)
            def->handler(cl);
        else
            VM_Call(gvm, 1, GAMEENTRY_CLIENT_COMMAND, SV_Num(cl));
    }
    return true;
}

// -- moves ---------------------------------------------------------------------------------

static void SV_UserMove(clientSlot_t *cl, msg_t *msg, bool delta) {
    cl->deltaMessage = delta ? cl->messageAcknowledge : cl->netchan.outgoingSequence - (PACKET_BACKUP + 1);
    int count = MSG_GetByte(msg);
    // From here on count is between 1 and MAX_PACKET_USERCMDS, which both the cmds array and
    // cmds[count - 1] rely on.
    if (count < 1) {
        NET_PrintLimited(&cl->netchan.remoteAddress, "cmdCount < 1\n");
        return;
    }
    if (count > MAX_PACKET_USERCMDS) {
        NET_PrintLimited(&cl->netchan.remoteAddress, "cmdCount > MAX_PACKET_USERCMDS\n");
        return;
    }
    // Both ends must derive the same key, so it is built from what both know: the feed, the
    // acknowledged message and the last acknowledged server command. The caller therefore has to
    // store both acknowledgements first.
    int key = serverLevel.checksumFeed ^ cl->messageAcknowledge ^
              MSG_StringKey(cl->reliableCommands[cl->reliableAcknowledge & (MAX_RELIABLE_COMMANDS - 1)], 32);
    userCommand_t cmds[MAX_PACKET_USERCMDS];
    // The first command is a delta from zero and each later one from its predecessor, so they must
    // be read in order.
    userCommand_t previous{};
    for (int i = 0; i < count; i++) {
        MSG_GetDeltaUserCommand(msg, key, &previous, &cmds[i]);
        previous = cmds[i];
    }
    clientFrame_t *acked = &cl->frames[cl->messageAcknowledge & (PACKET_BACKUP - 1)];
    // Only the first acknowledgement sets the time; later messages naming the same frame must not
    // lengthen the measured round trip.
    if (!acked->messageAcked)
        acked->messageAcked = Sys_ClockMsec();

    if (cl->state == CS_PRIMED) {
        if (sv_pure && sv_pure->integer && !cl->gotCP) {
            if (SV_RateLimitPass(&cl->gamestateBucket, 4, CLIENT_GAMESTATE_PERIOD_MSEC))
                return;
            Com_DevPrint("%s: didn't get cp command, resending gamestate\n", cl->name);
            SV_SendClientGameState(cl);
            return;
        }
        // The first command becomes lastUsercmd, so the loop below skips it as already seen.
        // Entering with times 100, 150 and 200 makes the game move the client for 150 and 200
        // only.
        SV_ClientEnterWorld(cl, &cmds[0]);
    }
    if (sv_pure && sv_pure->integer && !cl->pureAuthentic) {
        // Can happen when sv_pure is switched on during play: the local player gets a new
        // gamestate and is primed again, while a remote client without a valid cp is dropped.
        if (cl->state == CS_ACTIVE && cl->netchan.remoteAddress.type == ADDR_LOOPBACK && !cl->gotCP) {
            Com_DevPrint("%s: didn't get cp command, resending gamestate\n", cl->name);
            SV_SendClientGameState(cl);
        } else {
            SV_DisconnectClient(cl, "Cannot validate pure client!");
        }
        return;
    }
    if (cl->state != CS_ACTIVE) {
        cl->deltaMessage = cl->netchan.outgoingSequence - (PACKET_BACKUP + 1);
        return;
    }
    int lastTime = cmds[count - 1].time;
    for (int i = 0; i < count; i++) {
        // Blocks may repeat commands already run. With lastUsercmd at 150, a block of 100, 150 and
        // 200 runs only 200. A command dated later than the block's last one is skipped as well.
        if (cmds[i].time > lastTime || cmds[i].time <= cl->lastUsercmd.time)
            continue;
        cl->lastUsercmd = cmds[i];
        // Checked each round, since the game's move call may have ended the client's stay.
        if (cl->state != CS_ACTIVE)
            break;
        VM_Call(gvm, 1, GAMEENTRY_CLIENT_MOVE, SV_Num(cl));
    }
}

// -- the message -------------------------------------------------------------------------------

void SV_ExecuteClientMessage(clientSlot_t *cl, msg_t *msg) {
    MSG_SetBitMode(msg);
    int serverId = MSG_GetLong(msg);
    int messageAck = MSG_GetLong(msg);
    // Only messages already sent can be acknowledged. A read position past the size means the
    // message broke off inside its header.
    if (messageAck >= cl->netchan.outgoingSequence || msg->readPos > msg->size)
        return;
    cl->messageAcknowledge = messageAck;
    int reliableAck = MSG_GetLong(msg);
    if (reliableAck > cl->reliableSequence)
        return;
    // A peer's acknowledgement may be any 32-bit number: compare in 64 bits.
    if ((int64_t)cl->reliableSequence - reliableAck > MAX_RELIABLE_COMMANDS) {
        NET_PrintLimited(&cl->netchan.remoteAddress, "^3WARNING: dropping %lld commands from %s\n",
                         (long long)cl->reliableSequence - reliableAck, SV_ClientLabel(cl));
        // With a gap this wide the ring has already overwritten some of the missing commands. All
        // are counted as received, which empties the ring, and the message is discarded.
        cl->reliableAcknowledge = cl->reliableSequence;
        return;
    }
    cl->reliableAcknowledge = reliableAck;
    cl->awaitingFirstPacket = 0;

    if (serverId == serverLevel.serverId) {
        if (cl->timeOffset) {
            Com_DevPrint("%s acknowledged gamestate\n", cl->name);
            cl->timeOffset = 0;
        }
    } else {
        // During a download the message is read on despite its old level id, or the nextdl
        // commands in it would never run.
        if (cl->downloadStarted || strstr(cl->lastClientCommandString, "nextdl"))
            ; // a download goes on across levels
        else {
            // With restartedServerId 10 and serverId 12, ids 10 and 11 are from before a restart
            // and are ignored; 9 belongs to an older level and may lead to a new gamestate.
            if (serverId >= serverLevel.restartedServerId && serverId < serverLevel.serverId) {
                Com_DevPrint("%s: ignoring pre map_restart / outdated client message\n", cl->name);
                return;
            }
            if (cl->state == CS_ACTIVE)
                return;
            // If the gamestate went out as message 40, acknowledging 40 with an old id only means
            // it is still loading. Acknowledging 41 shows that 40 was lost, so it is sent again,
            // within the budget.
            if (messageAck > cl->gamestateMessageNum) {
                if (SV_RateLimitPass(&cl->gamestateBucket, 4, CLIENT_GAMESTATE_PERIOD_MSEC))
                    return;
                if (cl->gentity)
                    Com_DevPrint("%s: dropped gamestate, resending\n", cl->name);
                SV_SendClientGameState(cl);
            }
            return;
        }
    }

    // A message that stops without its end byte reads -1 and is reported as a bad command byte.
    for (;;) {
        int op = MSG_GetByte(msg);
        if (op == CLIENTOP_COMMAND) {
            int sequence = MSG_GetLong(msg);
            char text[MAX_STRING_CHARS];
            V_strncpyz(text, MSG_GetString(msg), sizeof(text));
            if (msg->readPos > msg->size)
                continue; // cut short by the end: not run
            // The client repeats commands until they are acknowledged, so numbers already run are
            // normal and skipped.
            if (sequence <= cl->lastClientCommand)
                continue;
            Com_DevPrint("clientCommand: %s : %i : %s\n", cl->name, sequence, text);
            // Commands must run without a gap. After 7, number 8 runs, but 10 means that 8 and 9
            // are lost (10 - 7 - 1 = 2) and the client is dropped.
            if (sequence > cl->lastClientCommand + 1) {
                Com_Print("Client %s lost %i clientCommands\n", cl->name, sequence - cl->lastClientCommand - 1);
                SV_DisconnectClient(cl, "Lost reliable commands");
                return;
            }
            if (!SV_ExecuteClientCommand(cl, text)) {
                // The client sends it again with every message until it passes: count it once.
                if (sequence != cl->lastRefusedCommand) {
                    cl->lastRefusedCommand = sequence;
                    SV_CountFloodRefusal(cl);
                }
                // The rest of the message, moves included, is left unread: a later command would
                // look like a gap while this one is outstanding.
                return;
            }
            cl->lastClientCommand = sequence;
            V_strncpyz(cl->lastClientCommandString, text, sizeof(cl->lastClientCommandString));
            // The command may have ended the connection, as disconnect does; nothing more may run
            // for such a slot.
            if (cl->state == CS_ZOMBIE || cl->state == CS_FREE)
                return;
        } else if (op == CLIENTOP_MOVES) {
            // A block of moves ends the message: whatever follows it is not read.
            SV_UserMove(cl, msg, true);
            return;
        } else if (op == CLIENTOP_MOVES_FULL) {
            SV_UserMove(cl, msg, false);
            return;
        } else if (op == CLIENTOP_END) {
            return;
        } else {
            NET_PrintLimited(&cl->netchan.remoteAddress, "WARNING: bad command byte %i for client %i\n", op,
                             SV_Num(cl));
            return;
        }
    }
}
