// The client's small console commands: forwarding to the server, listings
// of what the server sent, the player model, the remote console, and the
// naming of video captures.
#include "client/cl_commands.h"
#include "client/cl_connect.h"
#include "client/cl_demo.h"
#include "client/cl_frame.h"
#include "client/cl_netchan.h"
#include "client/cl_state.h"
#include "client/cl_video.h"

#include "common/com_field.h"
#include "filesystem/fs_public.h"
#include "platform/sys_public.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

static void CL_ForwardToServer_f() {
    if (clientPhase.state != PHASE_INGAME || clientDemo.demoPlaying) {
        Com_Print("Not connected to a server.\n");
        return;
    }
    if (Cmd_ArgCount() < 2)
        return;
    // User info has its own path, which keeps the server's view consistent.
    if (!strcmp(Cmd_ArgAt(1), "userinfo"))
        return;
    CL_QueueReliableCommand(Cmd_JoinArgs(1), false);
}

static void CL_Configstrings_f() {
    if (clientPhase.state != PHASE_INGAME) {
        Com_Print("Not connected to a server.\n");
        return;
    }
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++)
        if (cl.gameState.offsets[i])
            Com_Print("%4i: %s\n", i, CL_ConfigString(i));
}

static void CL_ClientInfo_f() {
    Com_Print("--------- Client Information ---------\n");
    Com_Print("state: %i\n", clientPhase.state);
    Com_Print("Server: %s\n", cls.serverName);
    Com_Print("User info settings:\n");
    Info_PrintPairs(Cvar_InfoText(CVAR_TO_USERINFO, nullptr));
    Com_Print("--------------------------------------\n");
}

static void CL_ServerInfo_f() {
    if (!cl.gameState.offsets[CONFIG_SERVERINFO])
        return;
    Com_Print("Server info settings:\n");
    Info_PrintPairs(CL_ConfigString(CONFIG_SERVERINFO));
}

static void CL_SystemInfo_f() {
    if (!cl.gameState.offsets[CONFIG_SYSTEMINFO])
        return;
    Com_Print("System info settings:\n");
    Info_PrintPairs(CL_ConfigString(CONFIG_SYSTEMINFO));
}

static void CL_ShowIP_f() { NET_PrintLocalAddresses(); }

static void CL_OpenedPackages_f() { Com_Print("Opened PKV Names: %s\n", FS_LoadedNameString()); }

static void CL_ReferencedPackages_f() { Com_Print("Referenced PKV Names: %s\n", FS_ReferencedNameString()); }

static void CL_Model_f() {
    const char *arg = Cmd_ArgAt(1);
    if (arg[0]) {
        Cvar_Assign("model", arg);
        Cvar_Assign("headmodel", arg);
    } else {
        Com_Print("model is set to %s\n", Cvar_StringValue("model"));
    }
}

// -- remote console --
// A command goes with the challenge the server gives this client's address ("challenge <n>" after the
// line's end, which a server that does not look for it never reads): proof of where it comes from, so that
// requests forged in this address's name cannot hold it back. The challenge is fetched first and kept; a
// fresh one is asked for well before it runs out, so that a fetch that goes unanswered (forged requests
// may spend the address's budget for them) seldom holds a command up. A server that does not answer the
// fetch soon gets the commands without it. The password travels only inside the packets and is wiped from
// them once sent; nothing here prints it.

constexpr int CL_RCON_CHALLENGE_USE_MSEC = 15000;   // a challenge stays valid for 16 s at least
constexpr int CL_RCON_CHALLENGE_RENEW_MSEC = 8000;  // past this a new one is asked for beside it
constexpr int CL_RCON_FETCH_WAIT_MSEC = 1000;
constexpr int CL_RCON_WAITING = 8;
constexpr int CL_RCON_PACKET_BYTES = 4 + CL_RCON_TEXT_CHARS + 32; // the mark, the line, the challenge

static struct {
    netAddress_t target; // where the waiting commands go, whose challenge is kept
    bool known;          // challenge holds target's challenge, fetched at time (Sys_ClockMsec)
    int challenge, time;
    bool fetching;       // a getchallenge with our nonce went out at fetchTime
    int nonce, fetchTime;
    int waiting; // commands in packets
    char packets[CL_RCON_WAITING][CL_RCON_PACKET_BYTES];
    int lengths[CL_RCON_WAITING]; // each with its line's terminating zero
} clRcon;

static void CL_RconFetch(int now) {
    Com_RandomBytes((uint8_t *)&clRcon.nonce, sizeof(clRcon.nonce));
    clRcon.nonce = (clRcon.nonce & 0x3FFFFFFF) | 1; // never the connect's own challenge echo of 0
    clRcon.fetching = true;
    clRcon.fetchTime = now;
    NET_ConnectionlessPrint(SIDE_CLIENT, &clRcon.target, "getchallenge %d", clRcon.nonce);
}

static void CL_RconSend(int i, bool withChallenge) {
    char *packet = clRcon.packets[i];
    int n = clRcon.lengths[i];
    if (withChallenge)
        n += Com_sprintf(packet + n, CL_RCON_PACKET_BYTES - n, "challenge %d", clRcon.challenge) + 1;
    NET_RoutePacket(SIDE_CLIENT, n, packet, &clRcon.target);
    memset(packet, 0, CL_RCON_PACKET_BYTES);
}

static void CL_RconSendWaiting(bool withChallenge) {
    for (int i = 0; i < clRcon.waiting; i++)
        CL_RconSend(i, withChallenge);
    clRcon.waiting = 0;
}

static void CL_RconFlush(bool withChallenge) {
    CL_RconSendWaiting(withChallenge);
    clRcon.fetching = false;
}

bool CL_RconChallenge(const netAddress_t *from) {
    if (!clRcon.fetching || !NET_SameAddress(from, &clRcon.target) || Cmd_ArgCount() < 3 ||
        atoi(Cmd_ArgAt(2)) != clRcon.nonce)
        return false;
    clRcon.challenge = atoi(Cmd_ArgAt(1));
    clRcon.time = Sys_ClockMsec();
    clRcon.known = true;
    CL_RconFlush(true);
    return true;
}

void CL_RconFrame() {
    if (!clRcon.fetching || Sys_ClockMsec() - clRcon.fetchTime <= CL_RCON_FETCH_WAIT_MSEC)
        return;
    int age = Sys_ClockMsec() - clRcon.time;
    CL_RconFlush(clRcon.known && age < CL_RCON_CHALLENGE_USE_MSEC);
}

static void CL_Rcon_f() {
    const char *password = Cvar_StringValue("rconPassword");
    if (!password[0]) {
        Com_Print("You must set 'rconpassword' before\nissuing an rcon command.\n");
        return;
    }
    if (clientPhase.state < PHASE_LINKED) {
        const char *address = Cvar_StringValue("rconAddress");
        if (!address[0]) {
            Com_Print("You must either be connected,\nor set the 'rconAddress' cvar\nto issue rcon commands\n");
            return;
        }
        netAddress_t target;
        if (!NET_ParseAddress(address, &target, ADDR_EITHER_FAMILY))
            return;
        if (!target.port)
            target.port = htons(DEFAULT_GAME_PORT);
        rconTarget = target;
    } else {
        rconTarget = clientChannel.netchan.remoteAddress;
    }
    // Commands waiting for another target's challenge go to it as they are.
    if (clRcon.waiting && (!NET_SameAddress(&rconTarget, &clRcon.target) || clRcon.waiting == CL_RCON_WAITING))
        CL_RconFlush(false);
    if (!NET_SameAddress(&rconTarget, &clRcon.target)) {
        clRcon.target = rconTarget;
        clRcon.known = clRcon.fetching = false;
    }
    const char *line = Cmd_LineText();
    const char *rest = strlen(line) > 5 ? line + 5 : "";
    int i = clRcon.waiting++;
    char *packet = clRcon.packets[i];
    memset(packet, 0xFF, 4);
    int n = strchr(password, ' ') ? Com_sprintf(packet + 4, CL_RCON_TEXT_CHARS, "rcon \"%s\" %s", password, rest)
                                  : Com_sprintf(packet + 4, CL_RCON_TEXT_CHARS, "rcon %s %s", password, rest);
    clRcon.lengths[i] = 4 + n + 1;
    int now = Sys_ClockMsec();
    int age = now - clRcon.time;
    if (clRcon.known && age < CL_RCON_CHALLENGE_USE_MSEC) {
        // Sent at once; whatever waits for a fetch goes with it, and a renewal under way goes on.
        CL_RconSendWaiting(true);
        if (age >= CL_RCON_CHALLENGE_RENEW_MSEC && !clRcon.fetching)
            CL_RconFetch(now);
        return;
    }
    if (!clRcon.fetching)
        CL_RconFetch(now);
}

void CL_CompleteRestAsCommand(const char *args, int argNum) {
    if (argNum < 2)
        return;
    const char *p = strchr(args, ' ');
    if (p)
        Field_CompleteTokens(p + 1, true, true);
}

// -- video capture names -------------------------------------------------------------

// The first "videos/videoNNNN" with no file of that extension in the home path.
static bool CL_FreeVideoName(char *name, int size, const char *extension) {
    for (int i = 0; i <= 9999; i++) {
        char path[64];
        Com_sprintf(path, sizeof(path), "videos/video%04d.%s", i, extension);
        if (!FS_HomeHasFile(path)) {
            Com_sprintf(name, size, "videos/video%04d", i);
            return true;
        }
    }
    Com_Print("^1ERROR: no free file names to create video\n");
    return false;
}

// A typed name stays below "videos": no ".." part, no '\\', not absolute.
static bool CL_VideoNameAllowed(const char *name) {
    if (!name[0] || name[0] == '/' || strchr(name, '\\'))
        return false;
    for (const char *p = name; *p;) {
        const char *end = strchr(p, '/');
        const size_t length = end ? (size_t)(end - p) : strlen(p);
        if (length == 2 && p[0] == '.' && p[1] == '.')
            return false;
        p += length + (end ? 1 : 0);
    }
    return true;
}

static void CL_StartVideo(bool pipe) {
    if (!clientDemo.demoPlaying) {
        Com_Print("The %s command can only be used when playing back demos\n", Cmd_ArgAt(0));
        return;
    }
    char name[MAX_OSPATH];
    char extension[MAX_OSPATH];
    V_strncpyz(extension, pipe ? "mp4" : "avi", sizeof(extension));
    if (Cmd_ArgCount() == 2) {
        if (!CL_VideoNameAllowed(Cmd_ArgAt(1))) {
            Com_Print("^3Invalid video name: %s\n", Cmd_ArgAt(1));
            return;
        }
        Com_sprintf(name, sizeof(name), "videos/%s", Cmd_ArgAt(1));
        if (pipe) {
            char *slash = strrchr(name, '/');
            char *dot = strrchr(slash ? slash : name, '.');
            if (dot) {
                if (dot[1])
                    V_strncpyz(extension, dot + 1, sizeof(extension));
                *dot = 0;
            }
            char probe[MAX_OSPATH];
            Com_sprintf(probe, sizeof(probe), "%s.%s", name, extension);
            if (!FS_IsSafeExtension(probe, false, nullptr)) {
                Com_Print("^3Invalid video name: %s\n", Cmd_ArgAt(1));
                return;
            }
        }
    } else if (!CL_FreeVideoName(name, sizeof(name), extension)) {
        return;
    }
    CL_ForgetCaptureCarry();
    char kept[64];
    V_strncpyz(kept, name, sizeof(kept));
    CL_OpenVideoCapture(kept, extension, pipe);
}

static void CL_Video_f() { CL_StartVideo(false); }
static void CL_VideoPipe_f() { CL_StartVideo(true); }
static void CL_StopVideo_f() { CL_CloseVideoCapture(); }

static void CL_CompleteVideoName(const char *, int argNum) {
    if (argNum == 2)
        Field_CompleteFromFiles("videos", ".avi", true, FS_LIST_DIRS);
}

struct clSmallCommand_t {
    const char *name;
    cmdHandler_t handler;
    cmdCompleter_t completer;
};

static const clSmallCommand_t clSmallCommands[] = {
    {"cmd", CL_ForwardToServer_f, nullptr},
    {"configstrings", CL_Configstrings_f, nullptr},
    {"clientinfo", CL_ClientInfo_f, nullptr},
    {"serverinfo", CL_ServerInfo_f, nullptr},
    {"systeminfo", CL_SystemInfo_f, nullptr},
    {"showip", CL_ShowIP_f, nullptr},
    {"fs_openedList", CL_OpenedPackages_f, nullptr},
    {"fs_referencedList", CL_ReferencedPackages_f, nullptr},
    {"model", CL_Model_f, nullptr},
    {"rcon", CL_Rcon_f, CL_CompleteRestAsCommand},
    {"video", CL_Video_f, CL_CompleteVideoName},
    {"video-pipe", CL_VideoPipe_f, nullptr},
    {"stopvideo", CL_StopVideo_f, nullptr},
};

void CL_RegisterSmallCommands() {
    for (const clSmallCommand_t &c : clSmallCommands) {
        Cmd_AddCommand(c.name, c.handler);
        if (c.completer)
            Cmd_SetCompleter(c.name, c.completer);
    }
    // It sends the player's password.
    Cmd_SetModuleRule("rcon", CMD_MODULE_REFUSED);
}

void CL_UnregisterSmallCommands() {
    for (const clSmallCommand_t &c : clSmallCommands)
        Cmd_DeleteCommand(c.name);
}
