// Server-directed HTTP downloads: the missing package comes from the base URL
// the server announced, through libcurl opened at run time (the program never
// links it). The multi interface is driven from the client frame without
// waiting. Callbacks run inside libcurl's frames, so they never raise: they
// note the fault and stop the transfer, and the frame raises afterwards.
#include "client/cl_local.h"

#include "filesystem/fs_public.h"

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <climits>
#include <cstring>

namespace {

struct curlEntries_t {
    decltype(&curl_version) version;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_duphandle) easy_duphandle;
    decltype(&curl_easy_reset) easy_reset;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_fdset) multi_fdset;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_multi_strerror) multi_strerror;
};

struct curlSymbol_t {
    const char *name;
    size_t offset;
};

#define VT_CURL_SYMBOL(field, name) {name, offsetof(curlEntries_t, field)}
constexpr curlSymbol_t curlSymbols[] = {
    VT_CURL_SYMBOL(version, "curl_version"),
    VT_CURL_SYMBOL(easy_init, "curl_easy_init"),
    VT_CURL_SYMBOL(easy_setopt, "curl_easy_setopt"),
    VT_CURL_SYMBOL(easy_perform, "curl_easy_perform"),
    VT_CURL_SYMBOL(easy_cleanup, "curl_easy_cleanup"),
    VT_CURL_SYMBOL(easy_getinfo, "curl_easy_getinfo"),
    VT_CURL_SYMBOL(easy_duphandle, "curl_easy_duphandle"),
    VT_CURL_SYMBOL(easy_reset, "curl_easy_reset"),
    VT_CURL_SYMBOL(easy_strerror, "curl_easy_strerror"),
    VT_CURL_SYMBOL(multi_init, "curl_multi_init"),
    VT_CURL_SYMBOL(multi_add_handle, "curl_multi_add_handle"),
    VT_CURL_SYMBOL(multi_remove_handle, "curl_multi_remove_handle"),
    VT_CURL_SYMBOL(multi_fdset, "curl_multi_fdset"),
    VT_CURL_SYMBOL(multi_perform, "curl_multi_perform"),
    VT_CURL_SYMBOL(multi_cleanup, "curl_multi_cleanup"),
    VT_CURL_SYMBOL(multi_info_read, "curl_multi_info_read"),
    VT_CURL_SYMBOL(multi_strerror, "curl_multi_strerror"),
};
#undef VT_CURL_SYMBOL
static_assert(sizeof(curlSymbols) / sizeof(curlSymbols[0]) * sizeof(void *) == sizeof(curlEntries_t));

constexpr int SIGNATURE_BYTES = 22;
constexpr const char *TRANSFER_PROTOCOLS = "http,https,ftp,ftps";

struct httpDownload_t {
    void *library;
    curlEntries_t vcurl;
    CURL *easy;
    CURLM *multi;
    char remoteURL[4096];
    char localName[4096];
    char tempName[4100];
    fsHandle_t file;
    // The first bytes, gathered over as many write calls as they take.
    uint8_t head[SIGNATURE_BYTES];
    int headLength;
    char fault[MAX_STRING_CHARS]; // set by a callback that stopped the transfer
};

httpDownload_t http;

void CL_cURL_CloseFile() {
    if (http.file) {
        FS_CloseHandle(http.file);
        http.file = 0;
    }
}

void CL_cURL_RemoveTemp() {
    CL_cURL_CloseFile();
    if (http.tempName[0])
        FS_Remove(FS_JoinOSPath(Cvar_StringValue("fs_homepath"), http.tempName, nullptr));
}

size_t CL_cURL_CallbackWrite(char *data, size_t size, size_t count, void *) {
    size_t bytes = size * count;
    size_t used = 0;
    if (!http.file) {
        size_t take = bytes < (size_t)(SIGNATURE_BYTES - http.headLength) ? bytes : SIGNATURE_BYTES - http.headLength;
        memcpy(http.head + http.headLength, data, take);
        http.headLength += (int)take;
        used = take;
        if (http.headLength < SIGNATURE_BYTES)
            return bytes;
        if (!CL_CheckPakSignature(http.head, http.headLength)) {
            Com_sprintf(http.fault, sizeof(http.fault), "CL_cURL_CallbackWrite: invalid pak signature for %s",
                        http.localName);
            return 0; // a short count stops the transfer
        }
        http.file = FS_SV_FOpenFileWrite(http.tempName);
        if (!http.file) {
            Com_sprintf(http.fault, sizeof(http.fault), "CL_cURL_CallbackWrite: failed to open %s for writing",
                        http.tempName);
            return 0;
        }
        FS_Write(http.head, http.headLength, http.file);
    }
    if (bytes > used && FS_Write(data + used, (int)(bytes - used), http.file) != (int)(bytes - used)) {
        Com_sprintf(http.fault, sizeof(http.fault), "CL_cURL_CallbackWrite: failed to write %s", http.tempName);
        return 0;
    }
    return bytes;
}

int CL_cURL_ReportProgress(void *, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    clientLink.downloadSize = total > INT_MAX ? INT_MAX : (int)total;
    clientLink.downloadCount = now > INT_MAX ? INT_MAX : (int)now;
    Cvar_Assign("cl_downloadSize", Com_FormatTemp("%lld", (long long)total));
    Cvar_Assign("cl_downloadCount", Com_FormatTemp("%lld", (long long)now));
    return 0;
}

void CL_cURL_SetOption(CURLoption option, auto value) {
    CURLcode result = http.vcurl.easy_setopt(http.easy, option, value);
    if (result != CURLE_OK)
        Com_DevPrint("vcurl_easy_setopt failed: %s\n", http.vcurl.easy_strerror(result));
}

void *CL_cURL_OpenLibrary(const char *name) {
    // The loader refuses (fatally) anything without a library extension.
    if (FS_IsSafeExtension(name, true, nullptr)) {
        Com_Print("^3not a library name: '%s'\n", name);
        return nullptr;
    }
    void *lib = Sys_LoadLibrary(name);
    if (!lib) {
        char path[1024];
        Com_sprintf(path, sizeof(path), "%s/%s", Sys_ProgramDirectory(), name);
        lib = Sys_LoadLibrary(path);
    }
    if (!lib)
        lib = Sys_LoadLibrary("libcurl.so.3");
    return lib;
}

} // namespace

void CL_cURL_Cleanup() {
    if (http.multi && http.easy) {
        CURLMcode r = http.vcurl.multi_remove_handle(http.multi, http.easy);
        if (r != CURLM_OK)
            Com_DevPrint("vcurl_multi_remove_handle failed: %s\n", http.vcurl.multi_strerror(r));
        http.vcurl.easy_cleanup(http.easy);
        r = http.vcurl.multi_cleanup(http.multi);
        if (r != CURLM_OK)
            Com_DevPrint("CL_cURL_Cleanup: vcurl_multi_cleanup failed: %s\n", http.vcurl.multi_strerror(r));
    } else if (http.easy) {
        http.vcurl.easy_cleanup(http.easy);
    }
    http.easy = nullptr;
    http.multi = nullptr;
}

bool CL_cURL_Running() { return http.library && http.multi; }

bool CL_cURL_LoadLibrary() {
    if (http.library)
        return true;
    const char *name = Cvar_StringValue("cl_cURLLib");
    Com_Print("Loading \"%s\"...", name);
    void *lib = CL_cURL_OpenLibrary(name);
    if (!lib)
        return false;
    bool complete = true;
    for (const curlSymbol_t &s : curlSymbols) {
        void *entry = Sys_LibrarySymbol(lib, s.name);
        if (entry)
            Com_DevPrint("Loaded symbol %s (0x%p)\n", s.name, entry);
        else
            Com_Print("Can't load symbol %s\n", s.name);
        complete = complete && entry;
        memcpy((char *)&http.vcurl + s.offset, &entry, sizeof(entry));
    }
    Sys_TakeSymbolFailures();
    if (!complete) {
        Sys_CloseLibrary(lib);
        http.vcurl = {};
        Com_Print("FAIL One or more symbols not found\n");
        return false;
    }
    http.library = lib;
    Com_Print("OK\n");
    return true;
}

void CL_cURL_UnloadLibrary() {
    if (http.library) {
        CL_cURL_Cleanup();
        if (http.file)
            CL_cURL_RemoveTemp(); // a transfer that did not end leaves nothing behind
        Sys_CloseLibrary(http.library);
    }
    http = {};
}

void CL_cURL_BeginDownload(const char *localName, const char *remoteURL) {
    clientLink.httpUsed = 1;
    Com_Print("URL: %s\n", remoteURL);
    Com_DevPrint("***** CL_cURL_BeginDownload *****\nLocalname: %s\nRemoteURL: %s\n****************************\n",
                 localName, remoteURL);
    CL_cURL_Cleanup();
    V_strncpyz(http.remoteURL, remoteURL, sizeof(http.remoteURL));
    V_strncpyz(http.localName, localName, sizeof(http.localName));
    Com_sprintf(http.tempName, sizeof(http.tempName), "%s.tmp", localName);
    Cvar_Assign("cl_downloadName", localName);
    Cvar_Assign("cl_downloadSize", "0");
    Cvar_Assign("cl_downloadCount", "0");
    Cvar_Assign("cl_downloadTime", Com_FormatTemp("%i", Sys_ClockMsec()));
    CL_cURL_CloseFile();
    http.headLength = 0;
    http.fault[0] = 0;
    clientLink.downloadSize = 0;
    clientLink.downloadCount = 0;

    http.easy = http.vcurl.easy_init();
    if (!http.easy)
        Com_RaiseError(ERROR_DROP, "CL_cURL_BeginDownload: vcurl_easy_init() failed");
    if (Cvar_IntValue("developer"))
        CL_cURL_SetOption(CURLOPT_VERBOSE, 1L);
    CL_cURL_SetOption(CURLOPT_URL, http.remoteURL);
    CL_cURL_SetOption(CURLOPT_TRANSFERTEXT, 0L);
    char referer[128];
    Com_sprintf(referer, sizeof(referer), "exVT://%s", NET_HostText(&clientLink.serverAddress));
    CL_cURL_SetOption(CURLOPT_REFERER, referer);
    CL_cURL_SetOption(CURLOPT_USERAGENT, "VT 1.32e");
    CL_cURL_SetOption(CURLOPT_WRITEFUNCTION, CL_cURL_CallbackWrite);
    CL_cURL_SetOption(CURLOPT_WRITEDATA, (void *)nullptr);
    CL_cURL_SetOption(CURLOPT_NOPROGRESS, 0L);
    CL_cURL_SetOption(CURLOPT_XFERINFOFUNCTION, CL_cURL_ReportProgress);
    CL_cURL_SetOption(CURLOPT_XFERINFODATA, (void *)nullptr);
    CL_cURL_SetOption(CURLOPT_FAILONERROR, 1L);
    CL_cURL_SetOption(CURLOPT_FOLLOWLOCATION, 1L);
    CL_cURL_SetOption(CURLOPT_MAXREDIRS, 5L);
    CL_cURL_SetOption(CURLOPT_PROTOCOLS_STR, TRANSFER_PROTOCOLS);
    // A redirect may not reach a protocol the transfer itself may not use.
    CL_cURL_SetOption(CURLOPT_REDIR_PROTOCOLS_STR, TRANSFER_PROTOCOLS);
    CL_cURL_SetOption(CURLOPT_BUFFERSIZE, 10485760L);

    http.multi = http.vcurl.multi_init();
    if (!http.multi) {
        http.vcurl.easy_cleanup(http.easy);
        http.easy = nullptr;
        Com_RaiseError(ERROR_DROP, "CL_cURL_BeginDownload: vcurl_multi_init() failed");
    }
    CURLMcode added = http.vcurl.multi_add_handle(http.multi, http.easy);
    if (added != CURLM_OK) {
        char reason[256];
        V_strncpyz(reason, http.vcurl.multi_strerror(added), sizeof(reason));
        CL_cURL_Cleanup();
        Com_RaiseError(ERROR_DROP, "CL_cURL_BeginDownload: vcurl_multi_add_handle() failed: %s", reason);
    }
    if (!(clientLink.serverAllowDownload & 8) && !clientLink.httpDisconnected) {
        CL_QueueReliableCommand("disconnect", true);
        CL_SendPacketNow();
        CL_SendPacketNow();
        CL_SendPacketNow();
        clientLink.httpDisconnected = 1;
    }
}

void CL_cURL_DriveTransfer() {
    if (!CL_cURL_Running())
        return;
    int running = 0;
    CURLMcode r = http.vcurl.multi_perform(http.multi, &running);
    for (int i = 0; r == CURLM_CALL_MULTI_PERFORM && i < 100; i++)
        r = http.vcurl.multi_perform(http.multi, &running);
    if (r == CURLM_CALL_MULTI_PERFORM)
        return;
    int left = 0;
    CURLMsg *done = http.vcurl.multi_info_read(http.multi, &left);
    if (!done)
        return;
    CL_cURL_CloseFile();
    char osTemp[MAX_OSPATH];
    V_strncpyz(osTemp, FS_JoinOSPath(Cvar_StringValue("fs_homepath"), http.tempName, nullptr), sizeof(osTemp));
    bool transferred = done->msg == CURLMSG_DONE && done->data.result == CURLE_OK && !http.fault[0];
    if (transferred && http.headLength < SIGNATURE_BYTES)
        Com_sprintf(http.fault, sizeof(http.fault), "CL_cURL_CallbackWrite: invalid pak signature for %s",
                    http.localName);
    if (!transferred || http.fault[0]) {
        char reason[MAX_STRING_CHARS];
        if (http.fault[0]) {
            V_strncpyz(reason, http.fault, sizeof(reason));
        } else {
            long code = 0;
            http.vcurl.easy_getinfo(http.easy, CURLINFO_RESPONSE_CODE, &code);
            Com_sprintf(reason, sizeof(reason), "Download Error: %s Code: %ld URL: %s",
                        http.vcurl.easy_strerror(done->data.result), code, http.remoteURL);
        }
        FS_Remove(osTemp);
        CL_cURL_Cleanup();
        Com_RaiseError(ERROR_DROP, "%s", reason);
    }
    CL_cURL_Cleanup();
    // The checksum is judged before the file takes its place.
    if (!FS_PakChecksumListed(osTemp)) {
        FS_Remove(osTemp);
        Com_RaiseError(ERROR_DROP, "Incorrect checksum for file: %s", http.localName);
    }
    FS_SV_Rename(http.tempName, http.localName);
    Com_Print("%s downloaded\n", http.localName);
    clientLink.downloadRestart = 1;
    CL_ContinueDownloads();
}
