// What follows a gamestate: the check for missing packages, the UDP download
// of the map's own package block by block, and the pure checksum answer.
// A download is written to a temporary file and only renamed into place once
// its signature and checksum are known good, so a bad file never reaches the
// search path.
#include "client/cl_cgame.h"
#include "client/cl_commands.h"
#include "client/cl_connect.h"
#include "client/cl_demo.h"
#include "client/cl_download.h"
#include "client/cl_frame.h"
#include "client/cl_input.h"
#include "client/cl_main.h"
#include "client/cl_netchan.h"
#include "client/cl_parse.h"
#include "client/cl_public.h"
#include "client/cl_state.h"

#include "filesystem/fs_public.h"
#include "network/net_msg.h"
#include "platform/sys_public.h"

#include <climits>
#include <cstring>
#include <strings.h>

constexpr int MAX_DOWNLOAD_CHUNK = 16384;

clientDownload_t clientDownloads;

void CL_ForgetDownloads() { memset(&clientDownloads, 0, sizeof(clientDownloads)); }

bool CL_CheckPakSignature(const uint8_t *data, int length) {
    if (!data || length < 22)
        return false;
    return data[0] == 'P' && data[1] == 'K' && ((data[2] == 3 && data[3] == 4) || (data[2] == 5 && data[3] == 6));
}

const char *CL_BarePackageName(const char *name) {
    if (!name)
        return nullptr;
    const char *slash = strrchr(name, '/');
    const char *bare = slash ? slash + 1 : name;
    size_t length = strlen(bare);
    if (length <= 4 || bare[0] == '.' || strstr(bare, "..") || strcasecmp(bare + length - 4, ".pkv") != 0)
        return nullptr;
    for (const char *c = bare; *c; c++)
        if (*c < 32 || *c > 126 || *c == '\\' || *c == ':')
            return nullptr;
    return bare;
}

static const char *CL_HomeOSPath(const char *path) {
    return FS_JoinOSPath(Cvar_StringValue("fs_homepath"), path, nullptr);
}

static void CL_ClearDownloadNames() {
    clientDownloads.downloadName[0] = 0;
    clientDownloads.downloadTempName[0] = 0;
    Cvar_Assign("cl_downloadName", "");
}

static void CL_CloseDownloadFile() {
    if (clientDownloads.downloadFile) {
        FS_CloseHandle(clientDownloads.downloadFile);
        clientDownloads.downloadFile = 0;
    }
}

// A file left open would take the next download's blocks behind its own, past that one's signature check.
void CL_DropUdpDownload() {
    CL_CloseDownloadFile();
    if (clientDownloads.downloadTempName[0])
        FS_Remove(CL_HomeOSPath(clientDownloads.downloadTempName));
    CL_ClearDownloadNames();
}

const char *CL_DownloadLimitRefusal(const char *name, int64_t total, int64_t toWrite) {
    static char reason[MAX_STRING_CHARS];
    int maxMegs = Cvar_IntValue("cl_dlMaxSize");
    if (total > (int64_t)maxMegs << 20) {
        Com_sprintf(reason, sizeof(reason), "Download of %s refused: %lld bytes is more than cl_dlMaxSize (%i MB)",
                    name, (long long)total, maxMegs);
        return reason;
    }
    int keepMegs = Cvar_IntValue("cl_dlMinFreeSpace");
    int64_t freeBytes = Sys_FreeDiskBytes(Cvar_StringValue("fs_homepath"));
    if (freeBytes >= 0 && freeBytes - toWrite < (int64_t)keepMegs << 20) {
        Com_sprintf(reason, sizeof(reason),
                    "Download of %s refused: %lld MB free on the disk, and cl_dlMinFreeSpace keeps %i MB free", name,
                    (long long)(freeBytes >> 20), keepMegs);
        return reason;
    }
    return nullptr;
}

// The game connection carries sizes and counts as 32-bit numbers.
static void CL_CheckUdpDownloadLimit(int64_t total, int64_t toWrite) {
    const char *refusal = CL_DownloadLimitRefusal(clientDownloads.downloadName, total, toWrite);
    if (!refusal && total > INT_MAX)
        refusal = Com_FormatTemp("Download of %s refused: more than 2 GB", clientDownloads.downloadName);
    if (!refusal)
        return;
    char reason[MAX_STRING_CHARS];
    V_strncpyz(reason, refusal, sizeof(reason));
    CL_QueueReliableCommand("stopdl", false);
    CL_DropUdpDownload();
    Com_RaiseError(ERROR_DROP, "%s", reason);
}

// Whether the package was fetched already for this connection; when not, it is noted as fetched now. A
// second fetch would bring the same file again, and with it the same gamestate and the same fetch.
static bool CL_FetchedBefore(const char *bare) {
    const size_t length = strlen(bare);
    for (const char *at = clientDownloads.fetched; *at;) {
        const char *end = strchr(at, ' ');
        if ((size_t)(end - at) == length && !strncasecmp(at, bare, length))
            return true;
        at = end + 1;
    }
    // Past what the list holds a name goes unnoted: the fetch is allowed, never a word cut short.
    if (strlen(clientDownloads.fetched) + length + 2 <= sizeof(clientDownloads.fetched))
        V_strcat(clientDownloads.fetched, sizeof(clientDownloads.fetched), Com_FormatTemp("%s ", bare));
    return false;
}

// Keeps only the entry of the map's own package; the rest of the list is cut.
static void CL_KeepMapPackage() {
    char wanted[300];
    Com_sprintf(wanted, sizeof(wanted), "%s.pkv", clientDownloads.gameMapName);
    char *entry = clientDownloads.downloadList;
    while (*entry == '@') {
        char *remote = entry + 1;
        char *middle = strchr(remote, '@');
        if (!middle)
            break;
        char *next = strchr(middle + 1, '@');
        *middle = 0;
        const char *slash = strrchr(remote, '/');
        bool match = clientDownloads.gameMapName[0] && !strcasecmp(slash ? slash + 1 : remote, wanted);
        *middle = '@';
        if (match) {
            if (next)
                *next = 0;
            memmove(clientDownloads.downloadList, entry, strlen(entry) + 1);
            return;
        }
        if (!next)
            break;
        entry = next;
    }
    clientDownloads.downloadList[0] = 0;
}

void CL_BeginDownloadCheck() {
    int allow = Cvar_IntValue("cl_allowDownload");
    if (allow & 1) {
        if (FS_ListMissingPaks(clientDownloads.downloadList, sizeof(clientDownloads.downloadList), true)) {
            Com_Print("Need paks: %s\n", clientDownloads.downloadList);
            CL_PhaseRequest(CONNEV_DOWNLOADS_FIRST);
            CL_ClearDownloadNames();
            CL_KeepMapPackage();
            Com_DevPrint("Rewritten download list: %s\n", clientDownloads.downloadList);
            if (clientDownloads.downloadList[0])
                CL_ContinueDownloads();
            else
                CL_FinishDownloads();
            return;
        }
    } else {
        char missing[8192];
        if (FS_ListMissingPaks(missing, sizeof(missing), false))
            Com_Print("\nWARNING: You are missing some files referenced by the server:\n%sYou might not be able to "
                      "join the game\nGo to the setting menu to turn on autodownload, or get the file elsewhere\n\n",
                      missing);
    }
    if (Cvar_IntValue("cl_mapAutoDownload") && (!(clientDownloads.serverAllowDownload & 1) || clientDemo.demoPlaying)) {
        char map[MAX_VPATH];
        V_strncpyz(map, Info_ValueForKey(CL_ConfigString(CONFIG_SERVERINFO), "mapname"), sizeof(map));
        char mapFile[MAX_OSPATH];
        Com_MapFilePath(mapFile, sizeof(mapFile), map);
        if (FS_FOpenFileRead(mapFile, nullptr, false) < 0) {
            if (CL_FetchedBefore(Com_FormatTemp("%s.pkv", map)))
                Com_Print("^3%s.pkv was downloaded for this server already and holds no %s: it is not "
                          "fetched again\n",
                          map, mapFile);
            else if (CL_DownloadMap("dlmap", map, true)) {
                CL_PhaseRequest(CONNEV_DOWNLOADS_FIRST);
                return; // the download object carries on
            }
        }
    }
    CL_FinishDownloads();
}

void CL_ContinueDownloads() {
    CL_ClearDownloadNames();
    char *list = clientDownloads.downloadList;
    if (*list == '@')
        list++;
    char *middle = strchr(list, '@');
    if (!middle) {
        clientDownloads.downloadList[0] = 0;
        CL_FinishDownloads();
        return;
    }
    char remote[MAX_STRING_CHARS], given[MAX_STRING_CHARS];
    Com_sprintf(remote, sizeof(remote), "%.*s", (int)(middle - list), list);
    char *next = strchr(middle + 1, '@');
    Com_sprintf(given, sizeof(given), "%.*s", next ? (int)(next - middle - 1) : (int)strlen(middle + 1), middle + 1);
    // The rest of the list stays queued whatever happens to this entry.
    if (next)
        memmove(clientDownloads.downloadList, next, strlen(next) + 1);
    else
        clientDownloads.downloadList[0] = 0;

    // The server names the file we store: only a bare package name is taken.
    const char *bare = CL_BarePackageName(given);
    if (!bare) {
        Com_Print("^3Refusing to store a download under the name '%s'\n", given);
        CL_ContinueDownloads();
        return;
    }
    const char *remoteBare = strrchr(remote, '/') ? strrchr(remote, '/') + 1 : remote;
    if (CL_FetchedBefore(remoteBare)) {
        Com_Print("^3%s was downloaded for this server already: it is not fetched again\n", remote);
        CL_ContinueDownloads();
        return;
    }
    char local[sizeof(clientDownloads.downloadName)];
    Com_sprintf(local, sizeof(local), "%s/%s/%s", "vtmod", Cvar_StringValue("fs_downloadpath"), bare);

    int allow = Cvar_IntValue("cl_allowDownload");
    int serverAllow = clientDownloads.serverAllowDownload;
    if ((allow & 2) && !(serverAllow & 2)) {
        Com_Print("WARNING: server allows download redirection, but it disabled by client configuration "
                  "(cl_allowDownload is %d)\n",
                  allow);
    } else if (!(allow & 2)) {
        if (serverAllow & 2) {
            Com_Print("WARNING: server does not allow download redirection (sv_allowDownload is %d)\n", serverAllow);
        } else if (!clientDownloads.serverDownloadURL[0]) {
            Com_Print("WARNING: server allows download redirection, but does not have sv_dlURL set\n");
        } else if (!CL_cURL_LoadLibrary()) {
            Com_Print("WARNING: could not load cURL library\n");
        } else {
            CL_cURL_BeginDownload(local, Com_FormatTemp("%s/%s", clientDownloads.serverDownloadURL, remote));
            return;
        }
    }
    if (allow & 4)
        Com_RaiseError(ERROR_DROP, "UDP Downloads are disabled on your client. (cl_allowDownload is %d)", allow);
    Com_DevPrint("***** CL_BeginDownload *****\nLocalname: %s\nRemotename: %s\n****************************\n", local,
                 remote);
    V_strncpyz(clientDownloads.downloadName, local, sizeof(clientDownloads.downloadName));
    Com_sprintf(clientDownloads.downloadTempName, sizeof(clientDownloads.downloadTempName), "%s.tmp", local);
    Cvar_Assign("cl_downloadName", remote);
    Cvar_Assign("cl_downloadSize", "0");
    Cvar_Assign("cl_downloadCount", "0");
    Cvar_Assign("cl_downloadTime", Com_FormatTemp("%i", clientClock.elapsedMsec));
    clientDownloads.downloadBlock = 0;
    clientDownloads.downloadCount = 0;
    clientDownloads.downloadSize = 0;
    CL_QueueReliableCommand(Com_FormatTemp("download %s", remote), false);
}

void CL_AskForGamestate() {
    // The gamestate that asked for the files is spent. Until the next one arrives the packets name no level,
    // so the server sends it again when it is lost on the way (it would take the old level's number as
    // proof of arrival).
    cl.serverId = 0;
    CL_QueueReliableCommand("donedl", false);
}

void CL_FinishDownloads() {
    if (clientDownloads.httpUsed) {
        clientDownloads.httpUsed = 0;
        CL_cURL_UnloadLibrary();
        if (clientDownloads.httpDisconnected) {
            // The connection was given up for the transfer: join again.
            if (clientDownloads.downloadRestart) {
                FS_Startup(clientParse.checksumFeed);
                clientDownloads.downloadRestart = 0;
            }
            clientDownloads.httpDisconnected = 0;
            Cbuf_AddText("reconnect\n");
            return;
        }
    }
    if (clientDownloads.downloadRestart) {
        clientDownloads.downloadRestart = 0;
        FS_Startup(clientParse.checksumFeed);
        CL_AskForGamestate();
        return;
    }
    CL_PhaseRequest(CONNEV_GAMESTATE_COMPLETE);
    Com_EventLoop();
    if (clientPhase.state != PHASE_LOADING)
        return; // a new gamestate took over
    CL_StopModules();
    CL_ResetHunk();
    CL_StartModules();
    CL_StartCGame();
    if (!clientDemo.demoPlaying) {
        Cmd_AddCommand("callvote", nullptr);
        Cmd_SetCompleter("callvote", CL_CompleteRestAsCommand);
    }
    if (pureServer && !clientDemo.demoPlaying)
        CL_SendPureAnswer();
    CL_SendPacketNow();
    CL_SendPacketNow();
    CL_SendPacketNow();
}

void CL_SendPureAnswer() {
    char prefix[32];
    int n = Com_sprintf(prefix, sizeof(prefix), "cp %d ", cl.serverId);
    CL_QueueReliableCommand(Com_FormatTemp("%s%s", prefix, FS_PureChecksumString(1022 - n)), false);
}

// Gives the current file up: the server stops sending and the next one starts.
static void CL_AbandonDownload() {
    CL_CloseDownloadFile();
    if (clientDownloads.downloadTempName[0])
        FS_Remove(CL_HomeOSPath(clientDownloads.downloadTempName));
    CL_QueueReliableCommand("stopdl", false);
    CL_ContinueDownloads();
}

// The whole file is in the temporary file: it replaces nothing until the
// server's reference list vouches for its checksum.
static void CL_CompleteDownload() {
    CL_CloseDownloadFile();
    char temp[sizeof(clientDownloads.downloadTempName)], local[sizeof(clientDownloads.downloadName)];
    V_strncpyz(temp, clientDownloads.downloadTempName, sizeof(temp));
    V_strncpyz(local, clientDownloads.downloadName, sizeof(local));
    char osTemp[MAX_OSPATH];
    V_strncpyz(osTemp, CL_HomeOSPath(temp), sizeof(osTemp));
    if (!FS_PakChecksumListed(osTemp)) {
        FS_Remove(osTemp);
        CL_ClearDownloadNames();
        Com_RaiseError(ERROR_DROP, "Incorrect checksum for file: %s", local);
    }
    FS_SV_Rename(temp, local);
    // Only a file that arrived asks for the restart and "donedl"; a refused one
    // would bring the same gamestate and the same refusal round again.
    clientDownloads.downloadRestart = 1;
    Com_Print("%s downloaded\n", local);
    CL_SendPacketNow();
    CL_SendPacketNow();
    CL_ContinueDownloads();
}

void CL_ParseDownload(msg_t *msg) {
    if (!clientDownloads.downloadTempName[0]) {
        Com_Print("Server sending download, but no download was requested\n");
        CL_QueueReliableCommand("stopdl", false);
        return;
    }
    if (clientDemo.demoRecording)
        CL_StopRecord_f();
    int block = MSG_GetShort(msg) & 0xFFFF;
    if (block == 0 && clientDownloads.downloadBlock == 0) {
        clientDownloads.downloadSize = MSG_GetLong(msg);
        Cvar_Assign("cl_downloadSize", Com_FormatTemp("%i", clientDownloads.downloadSize));
        if (clientDownloads.downloadSize < 0) {
            char reason[MAX_STRING_CHARS];
            V_strncpyz(reason, MSG_GetString(msg), sizeof(reason));
            Com_RaiseError(ERROR_DROP, "%s", reason);
        }
        CL_CheckUdpDownloadLimit(clientDownloads.downloadSize, clientDownloads.downloadSize);
    }
    // A read past the end gives -1: as broken as an oversize count.
    int size = MSG_GetShort(msg);
    if (size < 0 || size > MAX_DOWNLOAD_CHUNK)
        Com_RaiseError(ERROR_DROP, "CL_ParseDownload: Invalid size %d for download chunk", size);
    static uint8_t data[MAX_DOWNLOAD_CHUNK];
    MSG_GetBytes(msg, data, size);
    if (block != (clientDownloads.downloadBlock & 0xFFFF)) {
        Com_DevPrint("CL_ParseDownload: Expected block %d, got %d\n", clientDownloads.downloadBlock, block);
        return; // the server sends it again
    }
    if (!clientDownloads.downloadFile) {
        if (!CL_CheckPakSignature(data, size)) {
            Com_Print("^3Invalid pak signature for %s\n", clientDownloads.downloadName);
            CL_AbandonDownload();
            return;
        }
        clientDownloads.downloadFile = FS_SV_FOpenFileWrite(clientDownloads.downloadTempName);
        if (!clientDownloads.downloadFile) {
            Com_Print("Could not create %s\n", clientDownloads.downloadTempName);
            CL_AbandonDownload();
            return;
        }
    }
    // A server may send more than it announced.
    if (size > 0)
        CL_CheckUdpDownloadLimit((int64_t)clientDownloads.downloadCount + size, size);
    CL_QueueReliableCommand(Com_FormatTemp("nextdl %d", block), false);
    clientDownloads.downloadBlock++;
    if (size > 0) {
        FS_Write(data, size, clientDownloads.downloadFile);
        clientDownloads.downloadCount += size;
        Cvar_Assign("cl_downloadCount", Com_FormatTemp("%i", clientDownloads.downloadCount));
        return;
    }
    CL_CompleteDownload();
}

bool CL_DownloadMap(const char *command, const char *name, bool automatic) {
    const char *urlTemplate = Cvar_StringValue("cl_dlURL");
    if (!urlTemplate[0]) {
        Com_Print("^3cl_dlURL cvar is not set\n");
        return false;
    }
    while (*name == '/' || *name == '\\')
        name++;
    const char *slash = strrchr(name, '/');
    const char *file = slash ? slash + 1 : name;
    if (!Com_DL_AcceptableName(file)) {
        Com_Print("^3invalid file name: '%s'.\n", file);
        return false;
    }
    if (!V_strcmpi(command, "dlmap")) {
        char map[256];
        V_strncpyz(map, file, sizeof(map));
        FS_TrimExtension(map, ".pkv");
        if (!map[0])
            return false;
        char mapFile[MAX_OSPATH];
        Com_MapFilePath(mapFile, sizeof(mapFile), map);
        char pak[256];
        // A download of another server's holds it too: it serves once a server runs that map.
        if (FS_LocateInAnyPak(mapFile, pak, sizeof(pak))) {
            Com_Print("^3 map %s already exists in %s.pkv\n", map, pak);
            return false;
        }
    }
    return Com_DL_Begin(&clDownload, file, urlTemplate, automatic);
}

void CL_Download_f() {
    const char *arg = Cmd_ArgAt(1);
    if (Cmd_ArgCount() < 2 || !arg[0]) {
        Com_Print("usage: %s <mapname>\n", Cmd_ArgAt(0));
        return;
    }
    if (!strcmp(arg, "-")) {
        Com_DL_Reset(&clDownload);
        return;
    }
    CL_DownloadMap(Cmd_ArgAt(0), arg, false);
}
