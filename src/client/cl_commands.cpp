// The client's small console commands: forwarding to the server, listings
// of what the server sent, the player model, the remote console, and the
// naming of video captures.
#include "client/cl_commands.h"
#include "client/cl_netchan.h"
#include "client/cl_state.h"
#include "client/cl_video.h"

#include "common/com_field.h"
#include "filesystem/fs_public.h"

#include <arpa/inet.h>

#include <cstring>

static void CL_ForwardToServer_f() {
    if (cls.state != PHASE_INGAME || clientLink.demo.demoPlaying) {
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
    if (cls.state != PHASE_INGAME) {
        Com_Print("Not connected to a server.\n");
        return;
    }
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++)
        if (cl.gameState.offsets[i])
            Com_Print("%4i: %s\n", i, CL_ConfigString(i));
}

static void CL_ClientInfo_f() {
    Com_Print("--------- Client Information ---------\n");
    Com_Print("state: %i\n", cls.state);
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

// The password travels only inside the packet; nothing here prints it.
static void CL_Rcon_f() {
    const char *password = Cvar_StringValue("rconPassword");
    if (!password[0]) {
        Com_Print("You must set 'rconpassword' before\nissuing an rcon command.\n");
        return;
    }
    if (cls.state < PHASE_LINKED) {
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
        rconTarget = clientLink.chan.netchan.remoteAddress;
    }
    const char *line = Cmd_LineText();
    const char *rest = strlen(line) > 5 ? line + 5 : "";
    char packet[4 + CL_RCON_TEXT_CHARS];
    memset(packet, 0xFF, 4);
    int n = strchr(password, ' ') ? Com_sprintf(packet + 4, CL_RCON_TEXT_CHARS, "rcon \"%s\" %s", password, rest)
                                  : Com_sprintf(packet + 4, CL_RCON_TEXT_CHARS, "rcon %s %s", password, rest);
    NET_RoutePacket(SIDE_CLIENT, 4 + n + 1, packet, &rconTarget);
    memset(packet, 0, sizeof(packet));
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
    if (!clientLink.demo.demoPlaying) {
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
    clientLink.videoFrameCarry = 0.0f;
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
