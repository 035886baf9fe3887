// The program's entry and the engine's one-time start-up, in a fixed order.
#include "shell/sh_public.h"

#include "client/cl_public.h"
#include "filesystem/fs_public.h"
#include "network/net_msg.h"
#include "network/net_public.h"
#include "platform/sys_public.h"
#include "server/sv_public.h"
#include "vm/vm_public.h"

#include <cstdlib>
#include <cstring>

// Brings the program up once and then runs frames until it ends. Com_Main checks and splits the
// command line, hands it to Com_Startup, opens the network and the terminal, and loops on
// Com_RunFrame. Com_StartupInner does the ordered work: memory, cvars and commands first, then the
// file system and the configuration files, then what depends on their values, such as the hunk,
// the server and the client. The command line's sets are applied during start-up, while its other
// commands are only queued for the first frame. An error thrown as comAbort_t during start-up ends
// the program, except while the client's modules start.
void (*com_startupTrace)(const char *step);

// Called just before a step runs, so when start-up fails the last name traced is the step that was
// under way or the last one passed. With no trace function set it does nothing.
static void Com_Step(const char *step) {
    if (com_startupTrace)
        com_startupTrace(step);
}

// -- start-up ----------------------------------------------------------------
static cvarEntry_t *Com_RangedCvar(const char *name, const char *def, uint32_t flags, const char *mins,
                                   const char *maxs, int type, const char *help) {
    cvarEntry_t *v = Cvar_Get(name, def, flags);
    // With CVAR_CHECK_NONE the bounds are ignored and no check is installed. Com_StartupProtocol
    // uses this to read the text before a range is put on it.
    if (type != CVAR_CHECK_NONE)
        Cvar_SetRange(v, mins, maxs, type);
    if (help)
        Cvar_SetHelp(v, help);
    return v;
}

// The frame's pacing and timing variables and the read-only state flags other
// parts test (cl_running, sv_running, cl_paused). Registered once the
// configuration files have run, so an archived value is already there and
// only the ranges and help are added here.
static const cvarDef_t frameCvars[] = {
    {"com_maxfps", "125", CVAR_NO_VM_CHANGE, "50", "250", 0, "Sets maximum frames per second.", nullptr,
     CVAR_CHECK_INTEGER},
    {"com_maxfpsUnfocused", "60", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, nullptr, nullptr, 0, nullptr},
    {"com_maxfpsUnfocused", "60", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, "0", "1000", 0,
     "Sets maximum frames per second in unfocused game window.", nullptr, CVAR_CHECK_INTEGER},
    {"com_yieldCPU", "1", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, "0", "16", 0,
     "Attempt to sleep specified amount of time between rendered frames when game is active, this will greatly "
     "reduce CPU load. Use 0 only if you're experiencing some lag.",
     nullptr, CVAR_CHECK_INTEGER},
    {"com_affinityMask", "", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED, nullptr, nullptr, 0,
     "Bind game process to bitmask-specified CPU core(s), special characters:\n A or a - all default cores\n P or "
     "p - performance cores\n E or e - efficiency cores\n 0x<value> - use hexadecimal notation\n + or - can be "
     "used to add or exclude particular cores"},
    {"timescale", "1", CVAR_CHEAT_PROTECTED | CVAR_TO_SYSTEMINFO, "0", nullptr, 0,
     "System timing factor:\n < 1: Slows the game down\n = 1: Regular speed\n > 1: Speeds the game up", nullptr,
     CVAR_CHECK_FLOAT},
    {"fixedtime", "0", CVAR_CHEAT_PROTECTED, nullptr, nullptr, 0,
     "Toggle the rendering of every frame the game will wait until each frame is completely rendered before "
     "sending the next frame."},
    {"com_showtrace", "0", CVAR_CHEAT_PROTECTED, nullptr, nullptr, 0,
     "Debugging tool that prints out trace information."},
    {"viewlog", "0", 0, nullptr, nullptr, 0, "Toggle the display of the startup console window over the game screen."},
    {"com_speeds", "0", 0, nullptr, nullptr, 0,
     "Prints speed information per frame to the console. Used for debugging."},
    {"com_cameraMode", "0", CVAR_CHEAT_PROTECTED, nullptr, nullptr, 0, nullptr},
    {"timedemo", "0", 0, "0", "1", 0, "When set to '1' times a demo and returns frames per second like a benchmark.",
     nullptr, CVAR_CHECK_INTEGER},
    {"cl_paused", "0", CVAR_ROM, nullptr, nullptr, 0,
     "Read-only CVAR to toggle functionality of paused games (the variable holds the status of the paused flag on "
     "the client side)."},
    {"cl_packetdelay", "0", CVAR_CHEAT_PROTECTED, nullptr, nullptr, 0,
     "Artificially set the client's latency. Simulates packet delay, which can lead to packet loss."},
    {"cl_running", "0", CVAR_ROM | CVAR_NO_COMPLETION, nullptr, nullptr, 0,
     "Can be used to check the status of the client game."},
    {"sv_paused", "0", CVAR_ROM, nullptr, nullptr, 0, nullptr},
    {"sv_packetdelay", "0", CVAR_CHEAT_PROTECTED, nullptr, nullptr, 0,
     "Simulates packet delay, which can lead to packet loss. Server side."},
    {"sv_running", "0", CVAR_ROM | CVAR_NO_COMPLETION, nullptr, nullptr, 0,
     "Communicates to game modules if there is a server currently running."},
    {"com_buildScript", "0", 0, nullptr, nullptr, 0,
     "Loads all game assets, regardless whether they are required or not."},
    {"com_errorMessage", "", CVAR_ROM | CVAR_KEEP_ON_RESTART, nullptr, nullptr, 0, nullptr},
    {"com_introplayed", "0", CVAR_ARCHIVE, nullptr, nullptr, 0, "Skips the introduction cinematic."},
    {"com_skipKrellLogo", "0", CVAR_ARCHIVE, nullptr, nullptr, 0, "Skips the studio logo cinematic at start-up."},
};

static void Com_StartupFrameCvars() {
    Cvar_RegisterTable(frameCvars);
    // Registration and the configuration files may have marked the mask as changed.
    // Com_StartupAffinity deals with it later in start-up, and a flag left set would make the
    // first frame call Com_ApplyAffinityMask again.
    if (cvarEntry_t *mask = Cvar_Find("com_affinityMask"))
        mask->modified = 0;
}

// Splits the text into a number and an optional suffix: "68-compat" leaves the cvar at "68" with
// protocolCompat true, while plain "68" leaves it false.
static void Com_StartupProtocol() {
    // The range comes after the suffix check, which needs the text as given.
    cvarEntry_t *protocol = Com_RangedCvar("protocol", "68", 0, nullptr, nullptr, CVAR_CHECK_NONE,
                                           "Specify network protocol version number, use -compat suffix for "
                                           "Ashgrove compatibility.");
    const char *text = protocol->string;
    const char *found = nullptr;
    // The search starts at the second character, so the suffix needs something before it:
    // "-compat" alone does not match. An empty string starts on its terminator instead of past it.
    for (const char *p = text + (text[0] ? 1 : 0); *p; p++) {
        if (!V_strncmpi(p, "-compat", 7)) {
            found = p;
            break;
        }
    }
    if (found) {
        // atoi stops at the first character that is not a digit, which drops the suffix. The
        // integer check set below then sees a plain number.
        Cvar_Assign("protocol", Com_FormatTemp("%i", atoi(text)));
        protocolCompat = true;
    } else {
        protocolCompat = false;
    }
    Cvar_SetRange(protocol, "0", nullptr, CVAR_CHECK_INTEGER);
    // The cvar was registered without flags and turns read-only only here, after its value has
    // been settled by the assignment above.
    protocol->flags &= ~CVAR_MADE_BY_USER;
    protocol->flags |= CVAR_ROM | CVAR_TO_SERVERINFO;
}

// The command line's commands ("+set" lines were applied before), for the first frame to run.
static bool Com_QueueCommandLine() {
    // Kept when an error empties the buffer: a "+quit" behind a failed connect still quits.
    cmdOriginScope_t origin(CMD_ORIGIN_COMMAND_LINE);
    // Tells the caller whether a command was queued. A command line holding only "set" lines
    // returns false, so the start-up cinematics still play.
    bool added = false;
    for (int i = 0; i < cmdlineLines.count; i++) {
        const char *line = cmdlineLines.line[i];
        if (!line[0] || !V_strncmpi(line, "set ", 4))
            continue;
        Cbuf_AddText(line);
        // The newline ends each command; without it two neighbouring lines would run together in
        // the buffer.
        Cbuf_AddText("\n");
        added = true;
    }
    return added;
}

static void Com_StartupInner(char *commandLine) {
    Com_Print("%s %s %s\n", VT_VERSION_TEXT, VT_PLATFORM_TEXT, VT_BUILD_DATE);
    Com_ResetPushedEvents();
    Com_Step("Z_StartupSmall");
    Z_StartupSmall();
    Com_Step("Cvar_Startup");
    Cvar_Startup();
    // Com_Main has split the line already. This serves a caller that enters through Com_Startup
    // directly.
    if (!cmdlineLines.split)
        Com_SplitCommandLine(commandLine);
    Com_Step("Cbuf_Reset");
    Cbuf_Reset();
    Com_Step("Com_ApplyCmdlineSets");
    Com_ApplyCmdlineSets(nullptr);

    // The upper bounds keep the byte counts inside 32 bits.
    cvarEntry_t *zoneMegs =
        Com_RangedCvar("com_zoneMegs", "12", CVAR_ARCHIVE | CVAR_ON_RESTART, "1", "1024", CVAR_CHECK_INTEGER,
                       "Initial amount of memory (RAM) allocated for the main block zone (in MB).");
    // The zone is sized before the configuration files run, so they cannot affect the size used
    // here. The hunk further down is sized after them.
    Com_Step("Z_StartupMain");
    if (!Z_StartupMain(zoneMegs->integer))
        Com_RaiseError(ERROR_FATAL, "Zone data failed to allocate %i megs", zoneMegs->integer);
    Com_Step("Cmd_Startup");
    Cmd_Startup();

    // The command line's value goes in right before each of these cvars is registered, ahead of
    // the flags and ranges that registration brings.
    Com_ApplyCmdlineSets("developer");
    Cvar_Get("developer", "0", CVAR_TRANSIENT);
    Cvar_SetRange(Cvar_Find("developer"), nullptr, nullptr, CVAR_CHECK_INTEGER);
    Com_ApplyCmdlineSets("vm_rtChecks");
    Com_RangedCvar("vm_rtChecks", "15", CVAR_WRITE_PROTECTED | CVAR_NO_VM_CHANGE, "0", "15", CVAR_CHECK_INTEGER,
                   "Runtime checks in compiled vm code, bitmask:\n 1 - program stack overflow\n 2 - opcode stack "
                   "overflow\n 4 - jump target range\n 8 - data read/write range");
    Com_ApplyCmdlineSets("journal");
    Com_RangedCvar("journal", "0", CVAR_WRITE_PROTECTED | CVAR_NO_VM_CHANGE, "0", "2", CVAR_CHECK_INTEGER,
                   "When enabled, writes events and its data to 'journal.dat' and 'journaldata.dat'.");
    // No master server is built in; operators name theirs.
    for (const char *master : {"sv_master1", "sv_master2", "sv_master3"}) {
        Com_ApplyCmdlineSets(master);
        Cvar_Get(master, "", CVAR_WRITE_PROTECTED);
    }
    Com_StartupProtocol();

    Com_Step("Key_AddBindCommands");
    Key_AddBindCommands();
    Com_Step("FS_FirstStartup");
    FS_FirstStartup();
    Com_RangedCvar("logfile", "0", CVAR_TRANSIENT, "0", "4", CVAR_CHECK_INTEGER,
                   "System console logging:\n 0 - disabled\n 1 - overwrite mode, buffered\n 2 - overwrite mode, "
                   "synced\n 3 - append mode, buffered\n 4 - append mode, synced\n");
    Com_Step("Com_OpenJournal");
    Com_OpenJournal();
    Com_Step("Com_ExecStartupConfigs");
    Com_ExecStartupConfigs();
    // Applied a second time because the configuration files have just run: a value given on the
    // command line wins over one a file has set.
    Com_ApplyCmdlineSets(nullptr);
    Com_RangedCvar("dedicated", "0", CVAR_ON_RESTART, "0", "2", CVAR_CHECK_INTEGER,
                   "Enables dedicated server mode.\n 0: Listen server\n 1: Unlisted dedicated server \n 2: Listed "
                   "dedicated server");

    // Checked before the hunk is created: a file load still open at this point is treated as
    // fatal.
    if (FS_LoadStackDepth() != 0)
        Com_RaiseError(ERROR_FATAL, "Hunk initialization failed. File system load stack not zero");
    cvarEntry_t *hunkMegs = Com_RangedCvar("com_hunkMegs", "128", CVAR_ARCHIVE | CVAR_ON_RESTART, "64", "1024",
                                           CVAR_CHECK_INTEGER, "The size of the hunk memory segment.");
    Com_Step("Hunk_Startup");
    if (!Hunk_Startup(hunkMegs->integer))
        Com_RaiseError(ERROR_FATAL, "Hunk data failed to allocate %i megs", hunkMegs->integer);
    Hunk_Clear();
    Cmd_AddCommand("meminfo", Com_MemInfo_f);
    // Archived cvars touched so far came from defaults, files and the command line, and are not to
    // count as new changes. Assignments after this, such as com_introplayed, can raise the flag
    // again.
    cvarChangedFlags &= ~CVAR_ARCHIVE;

    Com_StartupFrameCvars();
    // A dedicated start shows the console window unless viewlog is already on. The hidden flag
    // also matters to Com_WaitForFrame, which then sleeps the whole remaining time instead of
    // slicing it by com_yieldCPU.
    if (Cvar_IntValue("dedicated")) {
        if (!Cvar_IntValue("viewlog"))
            Cvar_Assign("viewlog", "1");
        appWindowHidden = 1;
    } else {
        appWindowHidden = 0;
    }

    // Tested once: turning developer on later does not add these commands.
    if (Cvar_IntValue("developer")) {
        Cmd_AddCommand("error", Com_Error_f);
        Cmd_AddCommand("crash", Com_Crash_f);
        Cmd_AddCommand("freeze", Com_Freeze_f);
    }
    Cmd_AddCommand("quit", Com_Quit_f);
    Cmd_AddCommand("changeVectors", MSG_ChangeVectorsCmd);
    Cmd_AddCommand("writeconfig", Com_WriteConfig_f);
    Cmd_SetCompleter("writeconfig", Com_WriteConfigCompleter);
    Cmd_SetModuleRule("writeconfig", CMD_MODULE_REFUSED); // it would write over the player's scripts
    Cmd_AddCommand("game_restart", Com_GameRestart_f);
    Cmd_SetModuleRule("game_restart", CMD_MODULE_REFUSED); // it switches the game folder

    Cvar_Get("version", Com_FormatTemp("%s %s %s", VT_VERSION_TEXT, VT_PLATFORM_TEXT, VT_BUILD_DATE),
             CVAR_ROM | CVAR_TO_SERVERINFO | CVAR_NO_VM_CHANGE);
    Cvar_SetHelp(Cvar_Find("version"), "Read-only CVAR to see the version of the game.");
    Cvar_Get("//trap_GetValue", "700", CVAR_ROM | CVAR_NO_VM_CHANGE | CVAR_NO_COMPLETION);
    Com_Step("Sys_SetArchCvar");
    Sys_SetArchCvar();
    Cvar_Get("sys_cpustring", "detect", CVAR_ROM | CVAR_KEEP_ON_RESTART | CVAR_NO_VM_CHANGE);
    Com_Step("Com_DetectCpuString");
    // "detect" is the default and stands for not yet known. Any other text is kept and detection
    // is skipped.
    if (!V_strcmpi(Cvar_StringValue("sys_cpustring"), "detect"))
        Com_DetectCpuString();
    Com_Print("%s\n", Cvar_StringValue("sys_cpustring"));
    Com_Step("Com_StartupAffinity");
    Com_StartupAffinity();

    uint8_t seed[4];
    Com_RandomBytes(seed, sizeof(seed));
    Com_Step("Netchan_Startup");
    // The first two bytes form a number from 0 to 65535, low byte first: 0x34 and 0x12 give
    // 0x1234, which is 4660.
    Netchan_Startup(seed[0] | (seed[1] << 8));
    Com_Step("VM_Startup");
    VM_Startup();
    Com_Step("SV_SetupServer");
    SV_SetupServer();

    cvarEntry_t *dedicated = Cvar_Find("dedicated");
    // A set flag means a mode switch to Com_RunFrameInner. Left on, the first frame of a listen
    // start would stop the server and call CL_InitClient a second time.
    dedicated->modified = 0;
    if (!dedicated->integer) {
        Com_Step("CL_InitClient");
        CL_InitClient();
    }

    Com_Step("Cmdline commands");
    bool added = Com_QueueCommandLine();
    // Any queued command suppresses the cinematics, so "+map" goes straight to its map. Otherwise
    // the logo is queued now and the intro is left in nextmap. The intro is arranged once, since
    // com_introplayed is archived.
    if (!added && !dedicated->integer) {
        if (!Cvar_IntValue("com_skipKrellLogo"))
            Cbuf_AddText("cinematic krelllogo.RoQ\n");
        if (!Cvar_IntValue("com_introplayed")) {
            Cvar_Assign("com_introplayed", "1");
            Cvar_Assign("nextmap", "cinematic intro.RoQ");
        }
    }

    Com_Step("CL_StartModulesIfRunning");
    try {
        CL_StartModulesIfRunning();
    } catch (const comAbort_t &) {
        // Reported, and the connection ended: a module that content makes fail (a downloaded package
        // stays in the game folder) must not keep the program from starting. The command line's text
        // stays queued through the error.
    }
    // Both times start equal, so the first frame does not count start-up as elapsed time. With a
    // minimum of 8 ms and no bias yet, Com_PaceTarget sees a last frame of 0 and returns 16.
    framePacing.frameEventTime = framePacing.prevFrameEventTime = Com_EventTime();
    if (!Com_ErrorInProgress())
        Sys_SetConsoleWindow(Cvar_IntValue("viewlog"), 0);
    Cvar_Assign("ui_singlePlayerActive", "0");
    // Set at the end, so a start-up that aborts earlier never reaches it.
    comFullyInitialised = true;
    Com_Print("--- Common Initialization Complete ---\n");
}

void Com_Startup(char *commandLine) {
    // Does nothing after Com_Main, because the installer runs once; it is needed when Com_Startup
    // is called on its own.
    Shell_InstallHooks();
    try {
        Com_StartupInner(commandLine);
    } catch (const comAbort_t &) {
        Sys_Error("Error during initialization");
    }
}

// -- entry -------------------------------------------------------------------
int Com_Main(int argc, char **argv) {
    // Before anything can call them: a refused command line and the signals already take the way down.
    Shell_InstallHooks();
    if (Sys_HandleVersionArg(argc, argv))
        return 0;
    Sys_InstallSignalHandlers();

    const char *problem = nullptr;
    char *commandLine = Com_JoinArguments(argc, argv, &problem);
    // A null command line skips the split and relies on the problem text from the join. The check
    // takes no argument, so the split has to come first.
    if (commandLine) {
        Com_SplitCommandLine(commandLine);
        problem = Com_CommandLineProblem();
    }
    // Run whole or not at all: a command line cut short would start something the user did not ask for.
    if (problem)
        Sys_Error("Refusing the command line: %s", problem);

    char conTitle[256] = "";
    int vidX = 0, vidY = 0;
    Com_EarlyOptions(commandLine, conTitle, sizeof(conTitle), &vidX, &vidY);
    // Comes after the join and the early options; from here on start-up works from commandLine,
    // not from argv.
    Com_ScrubPasswordArgs(argc, argv);
    Sys_ClockMsec();
    Com_Startup(commandLine);
    // Start-up has only queued the command line's commands. The network is opened before the loop
    // runs them, so a queued connect finds it started.
    NET_Startup();
    Com_Print("Working directory: %s\n", Sys_ProgramDirectory());

    cvarEntry_t *ttycon = Cvar_Get("ttycon", "1", 0);
    Cvar_SetHelp(ttycon, "Enable access to input/output console terminal.");
    Cvar_SetHelp(Cvar_Get("ttycon_ansicolor", "0", CVAR_ARCHIVE),
                 "Convert in-game color codes to ANSI color codes in console terminal.");
    switch (Sys_TermOpen()) {
    case 0:
        Com_Print("Started tty console (use +set ttycon 0 to disable)\n");
        break;
    case 2:
        Com_Print("stdin is not a tty, tty console mode failed\n");
        // The cvar is put back to 0 so that it shows there is no console. Results other than 0 and
        // 2 pass without a message.
        Cvar_Assign("ttycon", "0");
        break;
    default:
        break;
    }

    // The loop has no exit of its own; the program ends from inside a frame. Errors thrown as
    // comAbort_t are caught in Com_RunFrame, so the next pass still comes. A true result from
    // CL_SkipFrameSleep makes that frame skip its wait.
    for (;;) {
        IN_UpdateMouseGrab();
        Com_RunFrame(CL_SkipFrameSleep());
    }
}
