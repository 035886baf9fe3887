// File-system start-up, restarts and teardown: the cvars, the search path,
// the package cache, the commands and the "default.cfg" check with its
// fall-back to the last game folder that worked.
#include "filesystem/fs_local.h"
#include "common/com_field.h"
#include "platform/sys_public.h"

#include <cstring>

// Runs the file system's life cycle around FS_Startup, which tears down the old search path,
// registers cvars, builds the new path and then tests the result by reading "default.cfg". A start
// that passes is remembered as the last good one; a start that fails restores that one through a
// nested FS_Startup and raises a drop. FS_RestartIfNeeded decides whether a restart is due at all,
// and FS_Teardown serves restarts as well as the final shutdown.
static char fs_lastGoodBasePath[MAX_OSPATH];
static char fs_lastGoodGame[MAX_OSPATH];
// True from a failed start until the nested start that replaces it succeeds.
static bool fs_fallingBack;
static bool fs_startedOnce;
static bool fs_configAfterDrop;

void FS_FirstStartup() {
    // These values must be set before FS_Startup, which builds the search path from them at once.
    for (const char *name : {"fs_basepath", "fs_homepath", "fs_game", "fs_basegame", "fs_copyfiles", "fs_restrict"})
        Com_ApplyCmdlineSets(name);
    FS_Startup(0);
}

static void FS_RegisterCvars() {
    cvarEntry_t *v = Cvar_Get("fs_debug", "0", 0);
    Cvar_SetHelp(v, "Debugging tool for the filesystem. Run the game in debug mode. Prints additional information "
                    "regarding read files into the console.");
    v = Cvar_Get("fs_copyfiles", "0", CVAR_WRITE_PROTECTED);
    Cvar_SetHelp(v, "Whether or not to copy files when loading them into the game. Every file found in the cdpath "
                    "will be copied over.");
    const uint32_t rootFlags = CVAR_WRITE_PROTECTED | CVAR_NO_VM_CHANGE | CVAR_HIDDEN_FROM_VM;
    Cvar_Get("fs_basepath", Sys_InstallPath(), rootFlags);
    Cvar_Get("fs_downloadpath", "download", rootFlags);
    v = Cvar_Get("fs_basegame", "vtmod", CVAR_WRITE_PROTECTED | CVAR_NO_VM_CHANGE);
    Cvar_SetHelp(v, "Write-protected CVAR specifying the path to the base game folder.");
    if (!Cvar_StringValue("fs_basegame")[0])
        Com_RaiseError(ERROR_FATAL, "* fs_basegame is not set *");
    Cvar_Get("fs_steampath", Sys_SteamDirDefault(), rootFlags);
    // A home path given on the command line needs no usable HOME (a service account may have none).
    const cvarEntry_t *given = Cvar_Find("fs_homepath");
    // With a home path given, Sys_UserDataPath is not called. If it yields nothing, the base path
    // becomes the default, and FS_AddDefaultGameFolders then skips the duplicate root.
    const char *home = given && given->string[0] ? "" : Sys_UserDataPath();
    v = Cvar_Get("fs_homepath", home && home[0] ? home : Cvar_StringValue("fs_basepath"), rootFlags);
    Cvar_SetHelp(v, "Directory to store user configuration and downloaded files.");
    v = Cvar_Get("fs_game", "vtmod", CVAR_WRITE_PROTECTED | CVAR_TO_SYSTEMINFO);
    Cvar_SetRange(v, nullptr, nullptr, CVAR_CHECK_DIRNAME);
    Cvar_SetHelp(v, "Specify an alternate mod directory and run the game with this mod.");
    // Evens out spelling: with the base game "vtmod", an fs_game of "VTMOD" matches without case
    // but differs exactly, so the default "vtmod" is stored.
    if (!V_strcmpi(v->string, Cvar_StringValue("fs_basegame")) && strcmp(v->string, v->resetString))
        Cvar_Store("fs_game", v->resetString, true);
    v = Cvar_Get("fs_excludeReference", "", CVAR_ARCHIVE | CVAR_ON_RESTART | CVAR_SAVE_IF_CHANGED);
    Cvar_SetHelp(v, "Exclude specified pak files from download list on client side.\nFormat is <moddir>/<pakname> "
                    "(without .pkv suffix), you may list multiple entries separated by space.");
}

static void FS_CompleteWhich(const char *, int argNum) {
    if (argNum == 2)
        Field_CompleteFromFiles("", "", false, FS_LIST_DIRS | FS_LIST_PURE_PAKS | FS_LIST_ALL_PAKS);
}

void FS_Startup(int checksumFeed) {
    // Passing false leaves open file handles alone across a restart.
    FS_Teardown(false);
    fs_checksumFeed = checksumFeed;
    Com_Print("----- FS_Startup -----\n");
    FS_RegisterCvars();

    const int start = Sys_ClockMsec();
    fs_pakCache.freshReads = 0;
    fs_pakCache.released = 0;
    // The cache file is read once per process; later starts work with what is already in memory.
    if (!fs_startedOnce) {
        fs_startedOnce = true;
        FS_ReadPakCache();
    }
    FS_AddDefaultGameFolders();
    // Needs the finished search path, so it must follow the line above.
    FS_BuildLoadedPureChecksums();
    FS_AddCommands();
    Cmd_SetCompleter("which", FS_CompleteWhich);

    Com_Print("...loaded in %i milliseconds\n", Com_TimeDiff(Sys_ClockMsec(), start));
    Com_Print("----------------------\n");
    Com_Print("%d files in %d pkv files\n", fs_packFiles, fs_packCount);
    if (cvarEntry_t *game = Cvar_Find("fs_game"))
        game->modified = 0;
    FS_ReleaseUnusedPaks();
    FS_WritePakCacheIfNeeded();

    // No buffer is passed, as only the size matters. A missing and an empty file both count as an
    // unusable game folder.
    if (FS_ReadFile("default.cfg", nullptr) <= 0) {
        if (!fs_lastGoodBasePath[0])
            Com_RaiseError(ERROR_FATAL, "Couldn't load default.cfg");
        // The list goes first: its restrictions could otherwise hide files of the restored folder
        // too.
        FS_StoreServerPureList("", "");
        Cvar_Store("fs_basepath", fs_lastGoodBasePath, true);
        Cvar_Store("fs_game", fs_lastGoodGame, true);
        // Emptied before the nested start, so if that fails too it ends in the fatal error above
        // instead of recursing forever.
        fs_lastGoodBasePath[0] = 0;
        fs_lastGoodGame[0] = 0;
        Cvar_Store("fs_restrict", "0", true);
        fs_fallingBack = true;
        FS_Startup(checksumFeed);
        // The drop empties the command buffer before it unwinds: the restored
        // folder's configuration is queued on the way out, for the next frame.
        struct ConfigAfterDrop {
            ~ConfigAfterDrop() {
                if (fs_configAfterDrop)
                    Cbuf_AddText("exec vtconfig.cfg\n");
                fs_configAfterDrop = false;
            }
        } queueConfig;
        // The nested start has succeeded by now, so the file system works again while the drop
        // unwinds.
        Com_RaiseError(ERROR_DROP, "Invalid game folder");
    }
    // During a fall-back the last good game was emptied, so a set fs_game differs from it and the
    // restored folder's configuration is requested, unless a safe start is wanted.
    if (V_strcmpi(Cvar_StringValue("fs_game"), fs_lastGoodGame) && fs_fallingBack && !Com_WantsSafeStart())
        fs_configAfterDrop = true;
    fs_fallingBack = false;
    V_strncpyz(fs_lastGoodBasePath, Cvar_StringValue("fs_basepath"), sizeof(fs_lastGoodBasePath));
    V_strncpyz(fs_lastGoodGame, Cvar_StringValue("fs_game"), sizeof(fs_lastGoodGame));
}

void FS_RestartCmd() { FS_Startup(fs_checksumFeed); }

bool FS_RestartIfNeeded(int checksumFeed, bool restartClient) {
    cvarEntry_t *game = Cvar_Find("fs_game");
    // A changed game folder is left to the hook, which receives the feed, and the result is true
    // even if no hook is set.
    if (game && game->modified) {
        if (comHooks.restartForGameDir)
            comHooks.restartForGameDir(checksumFeed, restartClient);
        return true;
    }
    // With an unchanged feed the package checksums still hold, so at most the order has to follow
    // a newly received pure list.
    if (checksumFeed == fs_checksumFeed) {
        if (FS_PureListActive() && !fs_reorderDone)
            FS_ReorderPure();
        return false;
    }
    FS_Startup(checksumFeed);
    return true;
}

void FS_Teardown(bool closeFiles) {
    // Slot 0 is left out; a slot counts as open if it has a plain file or a zip.
    if (closeFiles && fs_searchPaths)
        for (int i = 1; i < FS_HANDLE_SLOTS; i++)
            if (fs_slots[i].file || fs_slots[i].zip)
                FS_CloseHandle(i);
    // Settings are written while the search path still exists, and not at the first start, when
    // there is none yet.
    if (fs_searchPaths)
        if (comHooks.writeSettings)
            comHooks.writeSettings();
    FS_ClearPakMarks();
    FS_FreeSearchPaths();
    fs_reorderDone = false; // the next start orders the new search path itself
    FS_RemoveCommands();
}

// Returns the file system to the state of a fresh process (tests use it to
// look at a second run's start).
void FS_ResetProcessState() {
    FS_Teardown(true);
    // Has to follow the teardown, because the search path nodes point at these packages.
    FS_FreeAllPaks();
    fs_pakCache = {};
    fs_startedOnce = false;
    fs_lastGoodBasePath[0] = 0;
    fs_lastGoodGame[0] = 0;
}
