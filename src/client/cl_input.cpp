// Input buttons, mouse and joystick accumulators, the per-frame user command
// and the command packet that carries it to the server.
#include "client/cl_cgame.h"
#include "client/cl_connect.h"
#include "client/cl_demo.h"
#include "client/cl_download.h"
#include "client/cl_frame.h"
#include "client/cl_input.h"
#include "client/cl_keyevents.h"
#include "client/cl_main.h"
#include "client/cl_netchan.h"
#include "client/cl_parse.h"
#include "client/cl_public.h"
#include "client/cl_screen.h"
#include "client/cl_state.h"
#include "vt_wireops.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Turns key, mouse and joystick events into one user command per built frame, and packs recent
// commands into packets for the server. Console commands and event calls only update button states
// and accumulators; CL_SendCommands then has CL_BuildCommand consume them into the command ring,
// and CL_WriteCommandPacket sends what the packet history shows is due. View angles persist
// between commands, while held time and mouse counts are used up as they are read.
// CL_RegisterInput must run first, because the cvar pointers used throughout are filled there.
clientInput_t clientInput;

void CL_ForgetInput() { memset(&clientInput, 0, sizeof(clientInput)); }
// Clears the command ring alone; the command number, view angles and packet history carry on,
// unlike in CL_ForgetInput.
void CL_ForgetUserCmds() { memset(clientInput.cmds, 0, sizeof(clientInput.cmds)); }

// State of one button, which up to two keys may hold at once. A key slot of 0 means free, so the
// button is released only when both slots are back to 0.
struct inputButton_t {
    int keys[2]; // key numbers holding it down; -1 for a command typed without one
    // Start of the time not yet counted: the press time at first, then moved up by each
    // CL_ButtonFraction call. 0 means the press came without a time.
    int downTime;
    // Milliseconds from finished presses since the last read, so several taps within one frame add
    // up.
    int heldMsec;
    int active;
    int pressed; // went down since the last command, so a short tap still counts
};

// BTN_ACTION0 comes last because 16 consecutive slots start there, one for each low bit of the
// command's button mask; that makes BTN_COUNT 12 + 16 = 28.
enum : int {
    BTN_UP, BTN_DOWN, BTN_LEFT, BTN_RIGHT, BTN_FORWARD, BTN_BACK, BTN_LOOKUP, BTN_LOOKDOWN,
    BTN_STRAFE, BTN_MOVELEFT, BTN_MOVERIGHT, BTN_SPEED, BTN_ACTION0, BTN_COUNT = BTN_ACTION0 + 16,
};

static inputButton_t buttons[BTN_COUNT];
// Milliseconds covered by the latest command, kept within 1 to 200 by CL_BuildCommand. It starts
// at 1 because it is used as a divisor.
static int frameSpan = 1;
static int lastBuildTime;
static int mouseLook;
static float menuCarryX, menuCarryY;

static int CL_EngineFrameTime() { return framePacing.frameEventTime; }

// Handles a "+" command, whose arguments are the key number and the event time. A press with no
// key takes a slot as -1, and one with no time leaves downTime at 0.
static void CL_ButtonDown(inputButton_t *b) {
    const char *a = Cmd_ArgAt(1);
    int k = a[0] ? atoi(a) : -1;
    if (k == b->keys[0] || k == b->keys[1])
        return; // auto-repeat
    if (!b->keys[0])
        b->keys[0] = k;
    else if (!b->keys[1])
        b->keys[1] = k;
    else {
        Com_Print("Three keys down for a button!\n");
        return;
    }
    // A second key on a held button only takes its slot; restarting downTime here would lose time
    // already held.
    if (b->active)
        return;
    b->downTime = atoi(Cmd_ArgAt(2));
    b->active = 1;
    b->pressed = 1;
}

// Handles a "-" command. A key that holds neither slot is ignored, and while the other slot is
// still taken the button stays down and keeps its timing.
static void CL_ButtonUp(inputButton_t *b) {
    const char *a = Cmd_ArgAt(1);
    if (!a[0]) {
        // Typed at the console: release whatever holds it.
        b->keys[0] = b->keys[1] = 0;
        b->active = 0;
        return;
    }
    int k = atoi(a);
    if (b->keys[0] == k) {
        b->keys[0] = 0;
        if (b->keys[1])
            return;
    } else if (b->keys[1] == k) {
        b->keys[1] = 0;
        if (b->keys[0])
            return;
    } else {
        return;
    }
    b->active = 0;
    int up = atoi(Cmd_ArgAt(2));
    // Without a release time the true duration is unknown, so half of the last command's span is
    // credited.
    if (up)
        b->heldMsec += up - b->downTime;
    else
        b->heldMsec += frameSpan / 2;
}

// Returns the share of the frame the button was down, from 0 to 1, and consumes it: heldMsec is
// zeroed and downTime moves to now. A second call in the same frame would therefore read about 0,
// so each button must be read once per command. With a span of 16, a key pressed 4 ms ago and
// still held gives 0.25.
static float CL_ButtonFraction(inputButton_t *b) {
    int now = CL_EngineFrameTime();
    int m = b->heldMsec;
    b->heldMsec = 0;
    if (b->active) {
        // With no press time, the whole clock value is used, which normally exceeds the span and
        // is clamped to 1, a full frame.
        m = b->downTime ? m + now - b->downTime : now;
        b->downTime = now;
    }
    float f = (float)m / (float)frameSpan;
    return f < 0 ? 0.0f : f > 1 ? 1.0f : f;
}

// One handler pair per button; the table keeps names, handlers and buttons together.
template <int N> static void CL_Down_f() { CL_ButtonDown(&buttons[N]); }
template <int N> static void CL_Up_f() { CL_ButtonUp(&buttons[N]); }

// Handlers take no arguments, so the button index is baked in as a template parameter and each
// button gets its own pair of functions.
struct buttonCommand_t {
    const char *down, *up;
    cmdHandler_t downHandler, upHandler;
};

#define CL_BUTTON(name, n) {"+" name, "-" name, CL_Down_f<n>, CL_Up_f<n>}
// Used for both adding and deleting commands, so the two stay matched. "attack" and "button0"
// share one button state, including its two key slots.
static const buttonCommand_t buttonCommands[] = {
    CL_BUTTON("moveup", BTN_UP),          CL_BUTTON("movedown", BTN_DOWN),
    CL_BUTTON("left", BTN_LEFT),          CL_BUTTON("right", BTN_RIGHT),
    CL_BUTTON("forward", BTN_FORWARD),    CL_BUTTON("back", BTN_BACK),
    CL_BUTTON("lookup", BTN_LOOKUP),      CL_BUTTON("lookdown", BTN_LOOKDOWN),
    CL_BUTTON("strafe", BTN_STRAFE),      CL_BUTTON("moveleft", BTN_MOVELEFT),
    CL_BUTTON("moveright", BTN_MOVERIGHT), CL_BUTTON("speed", BTN_SPEED),
    CL_BUTTON("button0", BTN_ACTION0 + 0),   CL_BUTTON("button1", BTN_ACTION0 + 1),
    CL_BUTTON("button2", BTN_ACTION0 + 2),   CL_BUTTON("button3", BTN_ACTION0 + 3),
    CL_BUTTON("button4", BTN_ACTION0 + 4),   CL_BUTTON("button5", BTN_ACTION0 + 5),
    CL_BUTTON("button6", BTN_ACTION0 + 6),   CL_BUTTON("button7", BTN_ACTION0 + 7),
    CL_BUTTON("button8", BTN_ACTION0 + 8),   CL_BUTTON("button9", BTN_ACTION0 + 9),
    CL_BUTTON("button10", BTN_ACTION0 + 10), CL_BUTTON("button11", BTN_ACTION0 + 11),
    CL_BUTTON("button12", BTN_ACTION0 + 12), CL_BUTTON("button13", BTN_ACTION0 + 13),
    CL_BUTTON("button14", BTN_ACTION0 + 14), CL_BUTTON("button15", BTN_ACTION0 + 15),
    CL_BUTTON("attack", BTN_ACTION0 + 0),
};
#undef CL_BUTTON

// Sets pitch to the negative of the snapshot's delta angle, converted from 65536 units per turn to
// degrees, so that the two cancel out. A delta of 8192 gives -45.
static void CL_CenterView_f() { clientInput.viewAngles[0] = -(float)cl.snap.ps.delta_angles[0] * 360.0f / 65536.0f; }
static void CL_MLookDown_f() { mouseLook = 1; }
static void CL_MLookUp_f() {
    mouseLook = 0;
    // With freelook off, mouse movement stops steering pitch once the key is up, so the view is
    // levelled instead of staying tilted.
    if (!clCvars.freelook->integer)
        CL_CenterView_f();
}

// One row per cvar: check is 0 when no range applies, otherwise the kind of check passed along
// with mins and maxs. store points at the clCvars field that receives the handle.
struct inputCvarDef_t {
    const char *name, *value;
    uint32_t flags;
    int check;
    const char *mins, *maxs;
    cvarEntry_t **store;
};

static const inputCvarDef_t inputCvars[] = {
    {"cl_nodelta", "0", CVAR_DEV_MODE_ONLY, 0, nullptr, nullptr, &clCvars.nodelta},
    {"cl_debugMove", "0", 0, CVAR_CHECK_INTEGER, "0", "2", &clCvars.debugMove},
    {"cl_showSend", "0", CVAR_TRANSIENT, 0, nullptr, nullptr, &clCvars.showSend},
    {"cl_yawspeed", "140", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, 0, nullptr, nullptr, &clCvars.yawspeed},
    {"cl_pitchspeed", "140", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, 0, nullptr, nullptr, &clCvars.pitchspeed},
    {"cl_anglespeedkey", "1.5", 0, 0, nullptr, nullptr, &clCvars.anglespeedkey},
    {"cl_maxpackets", "60", CVAR_ARCHIVE, CVAR_CHECK_INTEGER, "15", "125", &clCvars.maxpackets},
    {"cl_packetdup", "1", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, CVAR_CHECK_INTEGER, "0", "5", &clCvars.packetdup},
    {"cl_run", "1", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, 0, nullptr, nullptr, &clCvars.run},
    {"sensitivity", "5", CVAR_ARCHIVE, 0, nullptr, nullptr, &clCvars.sensitivity},
    {"m_menuSensitivity", "1", CVAR_ARCHIVE, 0, nullptr, nullptr, &clCvars.menuSensitivity},
    {"cl_mouseAccel", "0", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, 0, nullptr, nullptr, &clCvars.mouseAccel},
    {"cl_freelook", "1", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, 0, nullptr, nullptr, &clCvars.freelook},
    {"cl_mouseAccelStyle", "0", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, 0, nullptr, nullptr, &clCvars.mouseAccelStyle},
    {"cl_mouseAccelOffset", "5", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, CVAR_CHECK_FLOAT, "0.001", "50000",
     &clCvars.mouseAccelOffset},
    {"cl_showMouseRate", "0", 0, 0, nullptr, nullptr, &clCvars.showMouseRate},
    {"m_pitch", "0.022", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, 0, nullptr, nullptr, &clCvars.mPitch},
    {"m_yaw", "0.022", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, 0, nullptr, nullptr, &clCvars.mYaw},
    {"m_forward", "0.25", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, 0, nullptr, nullptr, &clCvars.mForward},
    {"m_side", "0.25", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, 0, nullptr, nullptr, &clCvars.mSide},
    {"m_filter", "0", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, 0, nullptr, nullptr, &clCvars.mFilter},
};

void CL_RegisterInput() {
    for (const inputCvarDef_t &d : inputCvars) {
        cvarEntry_t *v = Cvar_Get(d.name, d.value, d.flags);
        if (v && d.check)
            Cvar_SetRange(v, d.mins, d.maxs, d.check);
        *d.store = v;
    }
    Cmd_AddCommand("centerview", CL_CenterView_f);
    for (const buttonCommand_t &b : buttonCommands) {
        Cmd_AddCommand(b.down, b.downHandler);
        Cmd_AddCommand(b.up, b.upHandler);
    }
    Cmd_AddCommand("+mlook", CL_MLookDown_f);
    Cmd_AddCommand("-mlook", CL_MLookUp_f);
}

// Removes the commands only; the cvars and the pointers stored in clCvars stay as they are.
void CL_UnregisterInput() {
    Cmd_DeleteCommand("centerview");
    for (const buttonCommand_t &b : buttonCommands) {
        Cmd_DeleteCommand(b.down);
        Cmd_DeleteCommand(b.up);
    }
    Cmd_DeleteCommand("+mlook");
    Cmd_DeleteCommand("-mlook");
}

// Routes mouse motion to one consumer: the UI first, then cgame, and the view accumulators only
// when neither has claimed it.
void CL_MouseDelta(int dx, int dy) {
    int catchers = Key_CatcherMask();
    if (catchers & INPUT_TO_UI) {
        float x = (float)dx * clCvars.menuSensitivity->value + menuCarryX;
        float y = (float)dy * clCvars.menuSensitivity->value + menuCarryY;
        // The cast drops the fraction, which is carried to the next event so slow motion isn't
        // lost at low sensitivity. At 0.4, three events of 1 count give 0.4, 0.8 and 1.2: the
        // pointer moves 0, 0, then 1, and 0.2 carries over.
        int ix = (int)x, iy = (int)y;
        menuCarryX = x - (float)ix;
        menuCarryY = y - (float)iy;
        CL_UIMouse(ix, iy);
    } else if (catchers & INPUT_TO_CGAME) {
        CL_CGameMouse(dx, dy);
    } else {
        clientInput.mouseAccumX[clientInput.mouseIndex] += dx;
        clientInput.mouseAccumY[clientInput.mouseIndex] += dy;
    }
}

// Keeps the latest position of the axis instead of summing it like the mouse, so a stick held
// still goes on acting on every command. CL_BuildCommand reads axes 0 to 2.
void CL_JoystickEvent(int axis, int value, int) {
    if (axis < 0 || axis > 5)
        Com_RaiseError(ERROR_DROP, "CL_JoystickEvent: bad axis %i", axis);
    clientInput.joyAxes[axis] = value;
}

// Keeps movement within what the int8_t fields of the command can hold, the same on both sides.
static int CL_ClampMove(int v) { return v < -127 ? -127 : v > 127 ? 127 : v; }

// Builds the next command from all input since the last one and stores it in the ring. It consumes
// button time and mouse counts, so running it twice in a frame would split that input over two
// commands.
static void CL_BuildCommand() {
    int now = CL_EngineFrameTime();
    // Unsigned, so a clock that steps backwards becomes a huge span and falls under the 200 cap
    // rather than going negative; 0 becomes 1 to keep the divisions valid.
    unsigned span = (unsigned)(now - lastBuildTime);
    frameSpan = span > 200 ? 200 : span == 0 ? 1 : (int)span;
    lastBuildTime = now;
    clientInput.cmdNumber++;

    float oldPitch = clientInput.viewAngles[0];
    float oldYaw = clientInput.viewAngles[1];
    // Frame length in seconds, which turns the degrees-per-second cvars into a step: 16 ms at 140
    // is 2.24 degrees, or 3.36 with the speed key at 1.5.
    float speed = (float)clientClock.frameMsec * 0.001f;
    if (buttons[BTN_SPEED].active)
        speed *= clCvars.anglespeedkey->value;
    bool strafe = buttons[BTN_STRAFE].active != 0;
    // Left and right either turn the view or, under strafe, add to sideways movement further down.
    // The two branches exclude each other, so their fractions are read once.
    if (!strafe) {
        clientInput.viewAngles[1] -= speed * clCvars.yawspeed->value * CL_ButtonFraction(&buttons[BTN_RIGHT]);
        clientInput.viewAngles[1] += speed * clCvars.yawspeed->value * CL_ButtonFraction(&buttons[BTN_LEFT]);
    }
    clientInput.viewAngles[0] -= speed * clCvars.pitchspeed->value * CL_ButtonFraction(&buttons[BTN_LOOKUP]);
    clientInput.viewAngles[0] += speed * clCvars.pitchspeed->value * CL_ButtonFraction(&buttons[BTN_LOOKDOWN]);

    int bits = 0;
    for (int n = 0; n < 16; n++) {
        inputButton_t *b = &buttons[BTN_ACTION0 + n];
        // pressed catches a tap that began and ended between two commands, when active is already
        // back to 0. It is cleared after use so the tap counts once.
        if (b->active || b->pressed)
            bits |= 1 << n;
        b->pressed = 0;
    }
    if (Key_CatcherMask())
        bits |= 2;
    else if (Key_AnyDownCount())
        bits |= 2048;

    int moveSpeed = 127;
    // The speed key inverts cl_run. With cl_run 1, holding it makes both sides 1 and the player
    // walks; with cl_run 0, not holding it makes both 0 and the player walks.
    if (clCvars.run->integer == buttons[BTN_SPEED].active) {
        bits |= 16; // walking
        moveSpeed = 64;
    }
    int side = 0, up = 0, forward = 0;
    if (strafe) {
        side += (int)((float)moveSpeed * CL_ButtonFraction(&buttons[BTN_RIGHT]));
        side -= (int)((float)moveSpeed * CL_ButtonFraction(&buttons[BTN_LEFT]));
    }
    side += (int)((float)moveSpeed * CL_ButtonFraction(&buttons[BTN_MOVERIGHT]));
    side -= (int)((float)moveSpeed * CL_ButtonFraction(&buttons[BTN_MOVELEFT]));
    up += (int)((float)moveSpeed * CL_ButtonFraction(&buttons[BTN_UP]));
    up -= (int)((float)moveSpeed * CL_ButtonFraction(&buttons[BTN_DOWN]));
    forward += (int)((float)moveSpeed * CL_ButtonFraction(&buttons[BTN_FORWARD]));
    forward -= (int)((float)moveSpeed * CL_ButtonFraction(&buttons[BTN_BACK]));
    side = CL_ClampMove(side);
    up = CL_ClampMove(up);
    forward = CL_ClampMove(forward);

    float mx, my;
    // Filtering averages this frame's counts with the previous frame's, which are still in the
    // other slot.
    if (clCvars.mFilter->integer) {
        mx = (float)(clientInput.mouseAccumX[0] + clientInput.mouseAccumX[1]) * 0.5f;
        my = (float)(clientInput.mouseAccumY[0] + clientInput.mouseAccumY[1]) * 0.5f;
    } else {
        mx = (float)clientInput.mouseAccumX[clientInput.mouseIndex];
        my = (float)clientInput.mouseAccumY[clientInput.mouseIndex];
    }
    // Switches to the older slot and clears it for new events. The slot just read is left intact
    // because the filter needs it next time.
    clientInput.mouseIndex ^= 1;
    clientInput.mouseAccumX[clientInput.mouseIndex] = 0;
    clientInput.mouseAccumY[clientInput.mouseIndex] = 0;
    if (mx != 0.0f || my != 0.0f) {
        float sens = clCvars.sensitivity->value;
        float accel = clCvars.mouseAccel->value;
        if (accel == 0.0f) {
            mx *= sens;
            my *= sens;
        } else if (clCvars.mouseAccelStyle->integer) {
            // Power-curve style, worked out per axis: the offset is the rate in counts per
            // millisecond at which the power term equals 1. With 100 counts over 10 ms, offset 5
            // and acceleration 2, the rate is 10, the power 4, and the result (100 + 4 * 5) times
            // sensitivity. The floor keeps the divisor above zero.
            float o = clCvars.mouseAccelOffset->value > 0.001f ? clCvars.mouseAccelOffset->value : 0.001f;
            float rx = fabsf(mx) / (float)frameSpan, ry = fabsf(my) / (float)frameSpan;
            float px = powf(rx / o, accel), py = powf(ry / o, accel);
            mx = (mx + (mx < 0 ? -px : px) * o) * sens;
            my = (my + (my < 0 ? -py : py) * o) * sens;
            if (clCvars.showMouseRate->integer)
                Com_Print("ratex: %f, ratey: %f, powx: %f, powy: %f\n", rx, ry, px, py);
        } else {
            // Linear style: one scale from the combined speed, so direction is preserved. Counts
            // of 30 and 40 over 10 ms give rate 5; with acceleration 0.1 and sensitivity 5 both
            // axes are scaled by 5.5.
            float rate = sqrtf(mx * mx + my * my) / (float)frameSpan;
            float scale = sens + rate * accel;
            mx *= scale;
            my *= scale;
            if (clCvars.showMouseRate->integer)
                Com_Print("rate: %f, accelSensitivity: %f\n", rate, scale);
        }
        float s = clientGame.cgameMouseScale;
        if (strafe)
            side = CL_ClampMove(side + (int)(mx * s * clCvars.mSide->value));
        else
            clientInput.viewAngles[1] -= mx * s * clCvars.mYaw->value;
        // Vertical motion steers pitch only in a look mode and without strafe; otherwise it
        // becomes forward movement.
        if ((mouseLook || clCvars.freelook->integer) && !strafe)
            clientInput.viewAngles[0] += my * s * clCvars.mPitch->value;
        else
            forward = CL_ClampMove(forward - (int)(my * s * clCvars.mForward->value));
    }

    if (strafe)
        side = CL_ClampMove(side + clientInput.joyAxes[0]);
    else
        clientInput.viewAngles[1] += speed * clCvars.yawspeed->value * (float)clientInput.joyAxes[0];
    // The stick needs the mlook key to steer pitch; freelook alone leaves this axis on forward
    // movement.
    if (mouseLook)
        clientInput.viewAngles[0] += speed * clCvars.pitchspeed->value * (float)clientInput.joyAxes[1];
    else
        forward = CL_ClampMove(forward + clientInput.joyAxes[1]);
    up = CL_ClampMove(up + clientInput.joyAxes[2]);

    // Limits the pitch change of one command to 90 degrees either way, after buttons, mouse and
    // stick have all been applied. It is relative to the old pitch, not a limit on the pitch
    // itself.
    if (clientInput.viewAngles[0] - oldPitch > 90)
        clientInput.viewAngles[0] = oldPitch + 90;
    if (oldPitch - clientInput.viewAngles[0] > 90)
        clientInput.viewAngles[0] = oldPitch - 90;
    if (clCvars.debugMove->integer == 1)
        SCR_PushGraphValue(fabsf(clientInput.viewAngles[1] - oldYaw));
    else if (clCvars.debugMove->integer == 2)
        SCR_PushGraphValue(fabsf(clientInput.viewAngles[0] - oldPitch));

    // The mask picks the ring slot, which needs CMD_BACKUP to be a power of two. Older commands
    // stay in place so later packets can repeat them.
    userCommand_t *cmd = &clientInput.cmds[clientInput.cmdNumber & (CMD_BACKUP - 1)];
    memset(cmd, 0, sizeof(*cmd));
    cmd->time = clientGame.serverTime;
    // Degrees become 16-bit units, and the mask wraps negative or multi-turn angles: 90 gives
    // 16384, and -90 gives 49152.
    for (int i = 0; i < 3; i++)
        cmd->viewAngles[i] = (int)(clientInput.viewAngles[i] * 65536.0f / 360.0f) & 0xFFFF;
    cmd->buttons = bits;
    cmd->weapon = (uint8_t)clientGame.cgameWeaponValue;
    cmd->forwardMove = (int8_t)forward;
    cmd->rightMove = (int8_t)side;
    cmd->upMove = (int8_t)up;
}

// Whether the packet rate lets a packet go now.
static bool CL_ReadyToSend() {
    if (NET_IsLoopback(&clientChannel.netchan.remoteAddress))
        return true;
    if (clCvars.lanForcePackets->integer && clientChannel.netchan.isLANAddress)
        return true;
    // outgoingSequence numbers the packet still to be sent, so the last one sent is one below it.
    const sentPacket_t *last = &clientInput.sentPackets[(clientChannel.netchan.outgoingSequence - 1) & (PACKET_BACKUP - 1)];
    // cl_maxpackets is registered with a range of 15 to 125, so the divisor isn't zero and the gap
    // runs from 66 down to 8 ms; the default 60 gives 16.
    return clientClock.elapsedMsec - last->sentTime >= 1000 / clCvars.maxpackets->integer;
}

// Decides for the frame whether to build a command and whether to send. Being built doesn't mean
// being sent: a command held back by the rate limit waits in the ring for a later packet.
void CL_SendCommands() {
    if (clientPhase.state < PHASE_LINKED)
        return;
    if (CL_LocalServerRunning() && Cvar_IntValue("sv_paused") && clCvars.paused->integer)
        return;
    bool sent = false;
    if (clientPhase.state == PHASE_LINKED || clientPhase.state == PHASE_LOADING) {
        // While linking or loading no commands are built, so packets just keep the connection
        // going: one per second, or one every 50 ms during a download.
        int gap = clientDownloads.downloadTempName[0] ? 50 : 1000;
        if (!clientDemo.demoPlaying && clientClock.elapsedMsec - clientConnection.lastSendTime >= gap && CL_ReadyToSend()) {
            CL_WriteCommandPacket();
            sent = true;
        }
    } else {
        // Built before the send checks, and during demos and movies too, so view angles and
        // accumulators keep up even when nothing goes out.
        CL_BuildCommand();
        bool allowed = !clientDemo.demoPlaying && clientPhase.state != PHASE_MOVIE;
        if (allowed && clientDownloads.downloadTempName[0] && clientClock.elapsedMsec - clientConnection.lastSendTime < 50)
            allowed = false;
        if (allowed && CL_ReadyToSend()) {
            CL_WriteCommandPacket();
            sent = true;
        }
    }
    if (!sent && clCvars.showSend->integer)
        Com_Print(". ");
}

// Sends at once, skipping the rate limit and the download gap. No new command is built, so the
// packet carries only those already in the ring.
void CL_SendPacketNow() {
    if (clientDemo.demoPlaying || clientPhase.state == PHASE_MOVIE)
        return;
    CL_WriteCommandPacket();
}

// Writes the acknowledgements, the unacknowledged reliable commands and then the user commands,
// and records the packet in the history before transmitting. That record is what CL_ReadyToSend
// and the duplicate count of later packets rely on.
void CL_WriteCommandPacket() {
    uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Setup(&msg, buffer, sizeof(buffer));
    MSG_SetBitMode(&msg);
    MSG_PutLong(&msg, cl.serverId);
    MSG_PutLong(&msg, clientChannel.serverMessageSequence);
    MSG_PutLong(&msg, clientChannel.serverCommandSequence);
    // Every reliable command not yet acknowledged goes into each packet again, oldest first and
    // with its own number, so a lost packet doesn't lose it.
    const int pending = CL_SeqDiff(clientChannel.reliableSequence, clientChannel.reliableAcknowledge);
    for (int k = 1; k <= pending; k++) {
        const int i = CL_SeqAdd(clientChannel.reliableAcknowledge, k);
        MSG_PutByte(&msg, CLIENTOP_COMMAND);
        MSG_PutLong(&msg, i);
        MSG_WriteString(&msg, clientChannel.reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
    }
    int outgoing = clientChannel.netchan.outgoingSequence;
    // Counts commands from an older packet so that recent ones are sent again. With outgoing 100
    // and cl_packetdup 1, the base is packet 98, so everything packet 99 added is repeated along
    // with the new commands, and losing packet 99 costs nothing.
    int dupBase = (outgoing - 1 - clCvars.packetdup->integer) & (PACKET_BACKUP - 1);
    int count = clientInput.cmdNumber - clientInput.sentPackets[dupBase].cmdNumber;
    if (count > MAX_PACKET_USERCMDS) {
        count = MAX_PACKET_USERCMDS;
        Com_Print("MAX_PACKET_USERCMDS\n");
    }
    int lastTime = 0;
    if (count >= 1) {
        if (clCvars.showSend->integer)
            Com_Print("(%i)", count);
        // Full moves are requested when there is no valid snapshot, when delta is turned off, when
        // a demo is waiting, or when the newest server message isn't the one the snapshot came
        // from.
        bool full = !cl.snap.valid || clCvars.nodelta->integer || clientDemo.demoWaiting ||
                    clientChannel.serverMessageSequence != cl.snap.messageNum;
        MSG_PutByte(&msg, full ? CLIENTOP_MOVES_FULL : CLIENTOP_MOVES);
        MSG_PutByte(&msg, count);
        // The message and command sequences mixed in here are the same values written at the head
        // of the packet.
        int key = clientParse.checksumFeed ^ clientChannel.serverMessageSequence ^
                  MSG_StringKey(clientChannel.serverCommands[clientChannel.serverCommandSequence & (MAX_RELIABLE_COMMANDS - 1)],
                                32);
        // The first command is a delta from an all-zero one and each later one from its
        // predecessor, so decoding doesn't depend on an earlier packet.
        userCommand_t previous{};
        for (int i = 0; i < count; i++) {
            // Runs from oldest to newest and ends at cmdNumber: with cmdNumber 50 and count 3 it
            // sends 48, 49 and 50. When the count was capped, the oldest commands are the ones
            // left out.
            const userCommand_t *cmd = &clientInput.cmds[(clientInput.cmdNumber - count + 1 + i) & (CMD_BACKUP - 1)];
            MSG_PutDeltaUserCommand(&msg, key, &previous, cmd);
            previous = *cmd;
        }
        lastTime = previous.time;
    }
    // Uses the sequence number read earlier, before the transmit call. serverTime stays 0 for a
    // packet without user commands.
    sentPacket_t *packet = &clientInput.sentPackets[outgoing & (PACKET_BACKUP - 1)];
    packet->cmdNumber = clientInput.cmdNumber;
    packet->serverTime = lastTime;
    packet->sentTime = clientClock.elapsedMsec;
    clientConnection.lastSendTime = clientClock.elapsedMsec;
    if (clCvars.showSend->integer)
        Com_Print("%i ", msg.size);
    CL_Netchan_Transmit(&clientChannel.netchan, &msg);
}
