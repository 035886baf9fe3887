// Server-directed HTTP downloads: the missing package comes from the base URL
// the server announced, through libcurl opened at run time (the program never
// links it). The multi interface is driven from the client frame without
// waiting. Callbacks run inside libcurl's frames, so they never raise: they
// note the fault and stop the transfer, and the frame raises afterwards.
#include "client/cl_connect.h"
#include "client/cl_demo.h"
#include "client/cl_download.h"
#include "client/cl_input.h"
#include "client/cl_netchan.h"
#include "client/cl_public.h"
#include "client/cl_state.h"

#include "filesystem/fs_public.h"
#include "platform/sys_public.h"

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <climits>
#include <cstring>
#include <strings.h>
#include <unistd.h>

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

// Pairs an exported name with the place of its pointer inside a table of entries. Both libcurl
// tables in this unit are described with it.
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
// A field without a row, or a row without a field, stops the build: 17 rows of 8-byte pointers
// must equal a 136-byte struct. A row naming the wrong symbol for its field is not noticed here.
static_assert(sizeof(curlSymbols) / sizeof(curlSymbols[0]) * sizeof(void *) == sizeof(curlEntries_t));

constexpr int SIGNATURE_BYTES = 22;
constexpr const char *TRANSFER_PROTOCOLS = "http,https,ftp,ftps";

// The one server-directed transfer. The library and vcurl outlast single transfers; the handles,
// file and counters belong to the current one. While file is 0 the write callback is still
// gathering head, so the handle also tells which stage the body has reached.
struct httpDownload_t {
    void *library;
    curlEntries_t vcurl;
    CURL *easy;
    CURLM *multi;
    char remoteURL[4096];
    char localName[4096];
    // Four bytes more than localName, so the longest name of 4095 characters still has room for
    // ".tmp" and the terminator.
    char tempName[4100];
    fsHandle_t file;
    // The first bytes, gathered over as many write calls as they take.
    uint8_t head[SIGNATURE_BYTES];
    int headLength;
    int64_t received;             // body bytes taken so far
    bool lengthChecked;           // the announced length was judged
    char fault[MAX_STRING_CHARS]; // set by a callback that stopped the transfer
};

httpDownload_t http;

// The announced length is judged before the first byte is kept, and the bytes as they come, for a body
// longer than announced or of no announced length.
const char *CL_cURL_LimitRefusal(decltype(&curl_easy_getinfo) getinfo, CURL *easy, bool *lengthChecked,
                                 const char *name, int64_t received, size_t bytes) {
    // The flag is set before the question is asked, so the announced length is judged once per
    // transfer, with the whole body as both total and still to write. A length that is unknown or
    // 0 is skipped and left to the running check.
    if (!*lengthChecked) {
        *lengthChecked = true;
        curl_off_t announced = -1;
        if (getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0)
            if (const char *refusal = CL_DownloadLimitRefusal(name, announced, announced))
                return refusal;
    }
    // Here the total grows while only this chunk counts as unwritten: with 16384 bytes received
    // and 16384 more arriving, the total is 32768 and the bytes to write are 16384.
    return CL_DownloadLimitRefusal(name, received + (int64_t)bytes, (int64_t)bytes);
}

// May be called repeatedly: the handle is zeroed on closing, so a second call does nothing.
void CL_cURL_CloseFile() {
    if (http.file) {
        FS_CloseHandle(http.file);
        http.file = 0;
    }
}

// The file is closed before it is removed. The name is kept, and an empty one means there is
// nothing to remove.
void CL_cURL_RemoveTemp() {
    CL_cURL_CloseFile();
    if (http.tempName[0])
        FS_Remove(FS_JoinOSPath(Cvar_StringValue("fs_homepath"), http.tempName, nullptr));
}

// Takes one chunk of the body from libcurl. Nothing is created on disk until the first 22 bytes
// have passed the signature check; they are then written from head, followed by the rest of the
// chunk. Chunks of 10 and 30 bytes give 10 to head, then 12 more, and the remaining 18 go straight
// to the file. Any return other than the full count makes libcurl end the transfer with an error.
size_t CL_cURL_CallbackWrite(char *data, size_t size, size_t count, void *) {
    size_t bytes = size * count;
    size_t used = 0;
    if (const char *refusal = CL_cURL_LimitRefusal(http.vcurl.easy_getinfo, http.easy, &http.lengthChecked,
                                                   http.localName, http.received, bytes)) {
        V_strncpyz(http.fault, refusal, sizeof(http.fault));
        return 0;
    }
    http.received += (int64_t)bytes;
    if (!http.file) {
        size_t take = bytes < (size_t)(SIGNATURE_BYTES - http.headLength) ? bytes : SIGNATURE_BYTES - http.headLength;
        memcpy(http.head + http.headLength, data, take);
        http.headLength += (int)take;
        used = take;
        // Reached only when the whole chunk went into head, so reporting all of its bytes as taken
        // is correct.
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
    // A chunk that ended exactly at the signature leaves nothing over, and the write is skipped.
    if (bytes > used && FS_Write(data + used, (int)(bytes - used), http.file) != (int)(bytes - used)) {
        Com_sprintf(http.fault, sizeof(http.fault), "CL_cURL_CallbackWrite: failed to write %s", http.tempName);
        return 0;
    }
    return bytes;
}

int CL_cURL_ReportProgress(void *, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    // The int fields are capped while the cvars carry the full number: a body of 3000000000 bytes
    // shows as 2147483647 in downloadSize and unchanged in cl_downloadSize. libcurl passes a total
    // of 0 while the length is unknown.
    clientDownloads.downloadSize = total > INT_MAX ? INT_MAX : (int)total;
    clientDownloads.downloadCount = now > INT_MAX ? INT_MAX : (int)now;
    Cvar_Assign("cl_downloadSize", Com_FormatTemp("%lld", (long long)total));
    Cvar_Assign("cl_downloadCount", Com_FormatTemp("%lld", (long long)now));
    return 0;
}

// curl_easy_setopt is variadic, so the value travels with exactly the type it has here. Numeric
// options need a long, hence the L on the literals; a char array decays to a pointer on the way
// in.
void CL_cURL_SetOption(CURLoption option, auto value) {
    CURLcode result = http.vcurl.easy_setopt(http.easy, option, value);
    if (result != CURLE_OK)
        Com_DevPrint("vcurl_easy_setopt failed: %s\n", http.vcurl.easy_strerror(result));
}

// Tries the name as given, then the same name in the program's directory, then "libcurl.so.3". A
// name refused by the extension check ends the search at once, without the fallbacks. Both loaders
// in this unit use it, and the caller owns the handle returned.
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

// Frees the handles in the order libcurl asks for: detach the easy handle, free it, then free the
// multi handle. Both pointers are cleared, so calling it again is harmless. The file, the names
// and the fault text are left alone, and the library must still be open.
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

// The multi handle exists from CL_cURL_BeginDownload until CL_cURL_Cleanup, so it marks a transfer
// in progress.
bool CL_cURL_Running() { return http.library && http.multi; }

bool CL_cURL_LoadLibrary() {
    if (http.library)
        return true;
    const char *name = Cvar_StringValue("cl_cURLLib");
    Com_Print("Loading \"%s\"...", name);
    void *lib = CL_cURL_OpenLibrary(name);
    if (!lib)
        return false;
    // The loop goes on after a missing symbol so that the console lists every one of them, not
    // just the first.
    bool complete = true;
    for (const curlSymbol_t &s : curlSymbols) {
        void *entry = Sys_LibrarySymbol(lib, s.name);
        if (entry)
            Com_DevPrint("Loaded symbol %s (0x%p)\n", s.name, entry);
        else
            Com_Print("Can't load symbol %s\n", s.name);
        complete = complete && entry;
        // The address is copied as bytes because the fields have different function pointer types
        // and are reached by offset alone.
        memcpy((char *)&http.vcurl + s.offset, &entry, sizeof(entry));
    }
    Sys_TakeSymbolFailures();
    // All or nothing: with one symbol missing the table is cleared, since its pointers would lead
    // into a closed library. http.library is set only past this point, so a later call tries
    // again.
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
        // The handles go first, because freeing them calls into the library about to be closed. An
        // open file marks a transfer cut short, and its name is needed before http is cleared
        // below.
        CL_cURL_Cleanup();
        if (http.file)
            CL_cURL_RemoveTemp(); // a transfer that did not end leaves nothing behind
        Sys_CloseLibrary(http.library);
    }
    http = {};
}

// Sets up one transfer and returns; the bytes arrive later through CL_cURL_DriveTransfer. The
// library must be loaded already, as vcurl is used unchecked. Any earlier transfer's handles and
// file are released first, and the per-transfer counters start from zero, or the new body would be
// judged by the old one's signature and length.
void CL_cURL_BeginDownload(const char *localName, const char *remoteURL) {
    clientDownloads.httpUsed = 1;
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
    http.received = 0;
    http.lengthChecked = false;
    http.fault[0] = 0;
    clientDownloads.downloadSize = 0;
    clientDownloads.downloadCount = 0;

    // The code after each raise in this function uses the handle without a further test, so it
    // relies on Com_RaiseError not returning.
    http.easy = http.vcurl.easy_init();
    if (!http.easy)
        Com_RaiseError(ERROR_DROP, "CL_cURL_BeginDownload: vcurl_easy_init() failed");
    if (Cvar_IntValue("developer"))
        CL_cURL_SetOption(CURLOPT_VERBOSE, 1L);
    CL_cURL_SetOption(CURLOPT_URL, http.remoteURL);
    CL_cURL_SetOption(CURLOPT_TRANSFERTEXT, 0L);
    char referer[128];
    Com_sprintf(referer, sizeof(referer), "exVT://%s", NET_HostText(&clientConnection.serverAddress));
    CL_cURL_SetOption(CURLOPT_REFERER, referer);
    CL_cURL_SetOption(CURLOPT_USERAGENT, "VT 1.32e");
    CL_cURL_SetOption(CURLOPT_WRITEFUNCTION, CL_cURL_CallbackWrite);
    CL_cURL_SetOption(CURLOPT_WRITEDATA, (void *)nullptr);
    CL_cURL_SetOption(CURLOPT_NOPROGRESS, 0L);
    CL_cURL_SetOption(CURLOPT_XFERINFOFUNCTION, CL_cURL_ReportProgress);
    CL_cURL_SetOption(CURLOPT_XFERINFODATA, (void *)nullptr);
    // An HTTP status of 400 or above becomes a failed transfer instead of an error page delivered
    // as the body.
    CL_cURL_SetOption(CURLOPT_FAILONERROR, 1L);
    CL_cURL_SetOption(CURLOPT_FOLLOWLOCATION, 1L);
    CL_cURL_SetOption(CURLOPT_MAXREDIRS, 5L);
    CL_cURL_SetOption(CURLOPT_PROTOCOLS_STR, TRANSFER_PROTOCOLS);
    // A redirect may not reach a protocol the transfer itself may not use.
    CL_cURL_SetOption(CURLOPT_REDIR_PROTOCOLS_STR, TRANSFER_PROTOCOLS);
    CL_cURL_SetOption(CURLOPT_BUFFERSIZE, 10485760L);

    http.multi = http.vcurl.multi_init();
    if (!http.multi) {
        // The easy handle is released before the raise, since nothing after the raise would do it.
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
    // Unless bit 8 of the server's setting is on, the client leaves the server for the length of
    // the transfer. The command goes out in three packets, as a single one may be lost. Once
    // httpDisconnected is set CL_RunFrame runs only screen, sound and console during the transfer,
    // and a following file does not send the command again.
    if (!(clientDownloads.serverAllowDownload & 8) && !clientDownloads.httpDisconnected) {
        CL_QueueReliableCommand("disconnect", true);
        CL_SendPacketNow();
        CL_SendPacketNow();
        CL_SendPacketNow();
        clientDownloads.httpDisconnected = 1;
    }
}

// Moves the transfer on by one frame's worth without waiting. While it is unfinished the function
// returns early; once libcurl reports the end, the file is closed, judged, and either removed with
// an error raised or renamed into place.
void CL_cURL_DriveTransfer() {
    if (!CL_cURL_Running())
        return;
    int running = 0;
    CURLMcode r = http.vcurl.multi_perform(http.multi, &running);
    // This code asks for another call at once. The count is bounded so that a frame cannot be held
    // here; the next frame carries on.
    for (int i = 0; r == CURLM_CALL_MULTI_PERFORM && i < 100; i++)
        r = http.vcurl.multi_perform(http.multi, &running);
    if (r == CURLM_CALL_MULTI_PERFORM)
        return;
    int left = 0;
    // A message appears only when a transfer has ended. The multi handle carries a single easy
    // handle, so one read is enough.
    CURLMsg *done = http.vcurl.multi_info_read(http.multi, &left);
    if (!done)
        return;
    // Closed before the file is removed, checked or renamed, so that everything written has left
    // the buffers.
    CL_cURL_CloseFile();
    char osTemp[MAX_OSPATH];
    V_strncpyz(osTemp, FS_JoinOSPath(Cvar_StringValue("fs_homepath"), http.tempName, nullptr), sizeof(osTemp));
    bool transferred = done->msg == CURLMSG_DONE && done->data.result == CURLE_OK && !http.fault[0];
    // A body shorter than 22 bytes never reaches the signature check in the write callback.
    // libcurl calls such a transfer a success, so it is refused here.
    if (transferred && http.headLength < SIGNATURE_BYTES)
        Com_sprintf(http.fault, sizeof(http.fault), "CL_cURL_CallbackWrite: invalid pak signature for %s",
                    http.localName);
    if (!transferred || http.fault[0]) {
        char reason[MAX_STRING_CHARS];
        // A callback's own fault is preferred, because libcurl would only report that writing
        // failed. The other text must be built before the cleanup: both the response code and the
        // message in done are gone once the handles are freed.
        if (http.fault[0]) {
            V_strncpyz(reason, http.fault, sizeof(reason));
        } else {
            long code = 0;
            http.vcurl.easy_getinfo(http.easy, CURLINFO_RESPONSE_CODE, &code);
            Com_sprintf(reason, sizeof(reason), "Download Error: %s Code: %ld URL: %s",
                        http.vcurl.easy_strerror(done->data.result), code, http.remoteURL);
        }
        // File and handles are released before the raise, which leaves this function.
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
    // The queue goes on from here. The call stays last because a CL_cURL_BeginDownload made under
    // it would overwrite the names and state in http.
    clientDownloads.downloadRestart = 1;
    CL_ContinueDownloads();
}

// -- the download object: "download", "dlmap" and the automatic map download -------------

namespace {

// The download object's own set of entries, separate from curlEntries_t because it also needs
// escaping and loads and closes the library for each job.
struct dlEntries_t {
    decltype(&curl_version) version; // also marks the library as loaded
    decltype(&curl_easy_escape) easy_escape;
    decltype(&curl_free) free;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_multi_strerror) multi_strerror;
};

#define VT_DL_SYMBOL(field, name) {name, offsetof(dlEntries_t, field)}
constexpr curlSymbol_t dlSymbols[] = {
    VT_DL_SYMBOL(version, "curl_version"),
    VT_DL_SYMBOL(easy_escape, "curl_easy_escape"),
    VT_DL_SYMBOL(free, "curl_free"),
    VT_DL_SYMBOL(easy_init, "curl_easy_init"),
    VT_DL_SYMBOL(easy_setopt, "curl_easy_setopt"),
    VT_DL_SYMBOL(easy_perform, "curl_easy_perform"),
    VT_DL_SYMBOL(easy_cleanup, "curl_easy_cleanup"),
    VT_DL_SYMBOL(easy_getinfo, "curl_easy_getinfo"),
    VT_DL_SYMBOL(easy_strerror, "curl_easy_strerror"),
    VT_DL_SYMBOL(multi_init, "curl_multi_init"),
    VT_DL_SYMBOL(multi_add_handle, "curl_multi_add_handle"),
    VT_DL_SYMBOL(multi_remove_handle, "curl_multi_remove_handle"),
    VT_DL_SYMBOL(multi_perform, "curl_multi_perform"),
    VT_DL_SYMBOL(multi_cleanup, "curl_multi_cleanup"),
    VT_DL_SYMBOL(multi_info_read, "curl_multi_info_read"),
    VT_DL_SYMBOL(multi_strerror, "curl_multi_strerror"),
};
#undef VT_DL_SYMBOL
// The same count check as for the first table: 16 rows against 16 pointers.
static_assert(sizeof(dlSymbols) / sizeof(dlSymbols[0]) * sizeof(void *) == sizeof(dlEntries_t));

} // namespace

// One user or map download. Com_DL_Begin fills it, Com_DL_DriveTransfer advances it and
// Com_DL_Reset empties it, closing the library too. name is the package without ".pkv" and may be
// replaced by a response header; tempName is fixed at the start, so such a change does not disturb
// the file being written.
struct downloadJob_t {
    char url[4096];
    char name[4096];
    char folder[4096];
    char tempName[8206];
    char progressText[4162];
    CURL *easy;
    CURLM *multi;
    fsHandle_t file;
    int64_t size, count;
    // Set when the URL came from a template with "%1"; only then are response headers searched for
    // a name.
    int headerCheck;
    int mapAuto;
    dlEntries_t vcurl;
    void *library;
    uint8_t head[SIGNATURE_BYTES];
    int headLength;
    int64_t received;   // body bytes taken so far
    bool lengthChecked; // the announced length was judged
};

downloadJob_t clDownload;

// Finds the file name in one header line, ignoring case. A line ending in filename="foo.pkv" loses
// its line end and quotes and yields "foo" with 1; filename="a/foo.pkv" yields -1 and keeps the
// text for the message. name is emptied first, so a result of 0 leaves it empty.
int Com_DL_DispositionName(const char *line, size_t length, char *name, int size) {
    name[0] = 0;
    char text[1024];
    if (length >= sizeof(text))
        return 0;
    // libcurl does not terminate header lines, so the string functions below need a terminated
    // copy.
    memcpy(text, line, length);
    text[length] = 0;
    char *field = strcasestr(text, "content-disposition:");
    char *value = field ? strcasestr(field, "filename=") : nullptr;
    if (!value)
        return 0;
    value += strlen("filename=");
    value[strcspn(value, "\r\n")] = 0;
    if (*value == '"' || *value == '\'') {
        char quote = *value++;
        if (char *end = strchr(value, quote))
            *end = 0;
    }
    // Copied before it is judged, so that a refusal can still show it. The slash is tested
    // separately because CL_BarePackageName looks only at the part after the last one.
    V_strncpyz(name, value, size);
    // The server picks the name we store under: only a bare package name will do.
    if (strchr(value, '/') || !CL_BarePackageName(value))
        return -1;
    FS_TrimExtension(name, ".pkv");
    return 1;
}

namespace {

const char *Com_DL_HomeOSPath(const char *path) {
    return FS_JoinOSPath(Cvar_StringValue("fs_homepath"), path, nullptr);
}

void Com_DL_CloseFile(downloadJob_t *job) {
    if (job->file) {
        FS_CloseHandle(job->file);
        job->file = 0;
    }
}

bool Com_DL_LoadLibrary(downloadJob_t *job) {
    const char *name = Cvar_StringValue("cl_cURLLib");
    Com_Print("Loading \"%s\"...", name);
    void *lib = CL_cURL_OpenLibrary(name);
    if (!lib) {
        Com_Print("FAIL: could not open the library\n");
        return false;
    }
    // Discards failures counted earlier, so that the test after the loop speaks only for these
    // symbols.
    Sys_TakeSymbolFailures();
    for (const curlSymbol_t &s : dlSymbols) {
        void *entry = Sys_LibrarySymbol(lib, s.name);
        memcpy((char *)&job->vcurl + s.offset, &entry, sizeof(entry));
    }
    if (Sys_TakeSymbolFailures()) {
        Sys_CloseLibrary(lib);
        job->vcurl = {};
        Com_Print("FAIL: One or more symbols not found\n");
        return false;
    }
    job->library = lib;
    Com_Print("OK\n");
    return true;
}

// Gives bytes below 1024, whole KB below 1048576, and MB with one decimal above: 1572864 becomes
// "1.5MB", as 1572864 / 104857 is 15 and its last digit is the decimal. The text is static, so the
// next call overwrites it.
const char *Com_DL_SizeText(int64_t n) {
    static char text[32];
    if (n < 1024)
        Com_sprintf(text, sizeof(text), "%iB", (int)n);
    else if (n < 1048576)
        Com_sprintf(text, sizeof(text), "%iKB", (int)(n >> 10));
    else
        Com_sprintf(text, sizeof(text), "%i.%iMB", (int)(n >> 20), (int)((n / 104857) % 10));
    return text;
}

// Called by libcurl for each header line. An accepted name replaces job->name and so decides the
// final file name; a refused one stops the transfer.
size_t Com_DL_HeaderCallback(char *line, size_t size, size_t count, void *data) {
    auto *job = (downloadJob_t *)data;
    size_t length = size * count;
    if (length >= 1024) {
        Com_Print("^1Com_DL_HeaderCallback: header is too large.");
        return 0; // libcurl stops on any other count
    }
    char name[4096];
    int found = Com_DL_DispositionName(line, length, name, sizeof(name));
    if (found < 0) {
        Com_Print("^1Com_DL_HeaderCallback: bad file name '%s'\n", name);
        return 0;
    }
    if (found > 0)
        V_strncpyz(job->name, name, sizeof(job->name));
    return length;
}

// Works like CL_cURL_CallbackWrite, with the state in the job passed as userData. It keeps no
// fault text: the reason is printed here, and the zero count reaches Com_DL_DriveTransfer as a
// failed result.
size_t Com_DL_CallbackWrite(char *data, size_t size, size_t count, void *userData) {
    auto *job = (downloadJob_t *)userData;
    size_t bytes = size * count;
    size_t used = 0;
    if (const char *refusal = CL_cURL_LimitRefusal(job->vcurl.easy_getinfo, job->easy, &job->lengthChecked,
                                                   job->name, job->received, bytes)) {
        Com_Print("^1%s\n", refusal);
        return 0;
    }
    job->received += (int64_t)bytes;
    if (!job->file) {
        size_t want = (size_t)(SIGNATURE_BYTES - job->headLength);
        size_t take = bytes < want ? bytes : want;
        memcpy(job->head + job->headLength, data, take);
        job->headLength += (int)take;
        used = take;
        if (job->headLength < SIGNATURE_BYTES)
            return bytes;
        if (!CL_CheckPakSignature(job->head, job->headLength)) {
            Com_Print("^3Com_DL_CallbackWrite(): invalid pak signature for %s.\n", job->name);
            return 0;
        }
        job->file = FS_SV_FOpenFileWrite(job->tempName);
        if (!job->file)
            return 0;
        FS_Write(job->head, job->headLength, job->file);
    }
    if (bytes > used && FS_Write(data + used, (int)(bytes - used), job->file) != (int)(bytes - used))
        return 0;
    return bytes;
}

int Com_DL_ReportProgress(void *userData, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto *job = (downloadJob_t *)userData;
    job->size = total;
    job->count = now;
    // Only the automatic map download at this phase listens for the escape key. The nonzero return
    // makes libcurl abort, after which Com_DL_DriveTransfer resets the job and raises the error.
    if (job->mapAuto && clientPhase.state == PHASE_LINKED) {
        if (Key_IsPressed(K_ESCAPE)) {
            Com_Print("%s: aborted\n", job->name);
            return 1;
        }
        Cvar_Assign("cl_downloadSize", Com_FormatTemp("%lld", (long long)total));
        Cvar_Assign("cl_downloadCount", Com_FormatTemp("%lld", (long long)now));
    }
    char received[32];
    // Copied out because the speed below is formatted in the same static buffer. With 1572864 of
    // 3145728 bytes in, the line reads "1.5MB (50%)" after the name; without a known total the
    // percentage is left out, which also avoids dividing by zero.
    V_strncpyz(received, Com_DL_SizeText(now), sizeof(received));
    if (total > 0)
        Com_sprintf(job->progressText, sizeof(job->progressText), " downloading %s: %s (%i%%)", job->name, received,
                    (int)(now * 100 / total));
    else
        Com_sprintf(job->progressText, sizeof(job->progressText), " downloading %s: %s", job->name, received);
    curl_off_t speed = 0;
    if (job->vcurl.easy_getinfo(job->easy, CURLINFO_SPEED_DOWNLOAD_T, &speed) == CURLE_OK && speed > 0) {
        size_t at = strlen(job->progressText);
        Com_sprintf(job->progressText + at, (int)(sizeof(job->progressText) - at), " %s/s", Com_DL_SizeText(speed));
    }
    return 0;
}

template <typename T> void Com_DL_SetOption(downloadJob_t *job, CURLoption option, T value) {
    job->vcurl.easy_setopt(job->easy, option, value);
}

} // namespace

// The URL is written only after the easy handle exists, and Com_DL_Reset clears both, so the two
// together mark a job under way.
bool Com_DL_IsActive(const downloadJob_t *job) { return job->easy && job->url[0]; }

bool Com_DL_IsMapDownload(const downloadJob_t *job) { return Com_DL_IsActive(job) && job->mapAuto; }

const char *Com_DL_ProgressText(const downloadJob_t *job) { return job->progressText; }

// Returns the job to idle from any stage, including a half-finished Com_DL_Begin or an already
// empty job. The handles are freed while the library is open, and the file is closed before its
// temporary name is removed. Callers that still need the name or mapAuto must copy them first.
void Com_DL_Reset(downloadJob_t *job) {
    if (job->multi && job->easy) {
        job->vcurl.multi_remove_handle(job->multi, job->easy);
        job->vcurl.easy_cleanup(job->easy);
    } else if (job->easy) {
        job->vcurl.easy_cleanup(job->easy);
    }
    if (job->multi)
        job->vcurl.multi_cleanup(job->multi);
    job->easy = nullptr;
    job->multi = nullptr;
    Com_DL_CloseFile(job);
    if (job->mapAuto) {
        Cvar_Assign("cl_downloadName", "");
        Cvar_Assign("cl_downloadSize", "0");
        Cvar_Assign("cl_downloadCount", "0");
        Cvar_Assign("cl_downloadTime", "0");
    }
    job->url[0] = 0;
    job->name[0] = 0;
    job->size = job->count = 0;
    job->headLength = 0;
    job->received = 0;
    job->lengthChecked = false;
    if (job->tempName[0])
        FS_Remove(Com_DL_HomeOSPath(job->tempName));
    job->tempName[0] = 0;
    job->progressText[0] = 0;
    if (job->library)
        Sys_CloseLibrary(job->library);
    job->library = nullptr;
    job->vcurl = {};
    job->mapAuto = 0;
}

// Accepts printable ASCII from 32 to 126 except slash, backslash and colon. Bytes above 127 fail
// whether char is signed or not. An empty name passes.
bool Com_DL_AcceptableName(const char *name) {
    for (const char *c = name; *c; c++)
        if (*c < 32 || *c > 126 || *c == '/' || *c == ':' || *c == '\\')
            return false;
    return true;
}

// Prepares a job and returns true once it is attached to libcurl; no data moves until
// Com_DL_DriveTransfer. Every failure after the library is loaded goes through Com_DL_Reset, so a
// false result leaves no handle, file or library behind. A busy job is refused and left untouched.
bool Com_DL_Begin(downloadJob_t *job, const char *localName, const char *urlTemplate, bool mapAuto) {
    if (Com_DL_IsActive(job)) {
        Com_Print("^3 already downloading %s\n", job->name);
        return false;
    }
    Com_DL_Reset(job);
    if (!Com_DL_LoadLibrary(job)) {
        Com_Print("^3Error initializing cURL library\n");
        return false;
    }
    job->easy = job->vcurl.easy_init();
    if (!job->easy) {
        Com_Print("^1Com_DL_Begin: easy_init() failed\n");
        Com_DL_Reset(job);
        return false;
    }
    // Escaping needs the easy handle, and a length of 0 lets libcurl measure the name itself. The
    // result belongs to libcurl and goes back through its own free.
    char *escaped = job->vcurl.easy_escape(job->easy, localName, 0);
    if (!escaped) {
        Com_Print("^1Com_DL_Begin: easy_escape() failed\n");
        Com_DL_Reset(job);
        return false;
    }
    V_strncpyz(job->url, urlTemplate, sizeof(job->url));
    job->headerCheck = 0;
    // For the name "my map", the template "base/get?f=%1" becomes "base/get?f=my%20map", while
    // "base/maps" has no marker and becomes "base/maps/my%20map".
    if (V_strreplace("%1", escaped, job->url, sizeof(job->url)) > 0) {
        job->headerCheck = 1;
    } else {
        size_t n = strlen(job->url);
        if (n && job->url[n - 1] != '/')
            V_strcat(job->url, sizeof(job->url), "/");
        V_strcat(job->url, sizeof(job->url), escaped);
    }
    job->vcurl.free(escaped);
    Com_Print("URL: %s\n", job->url);

    const char *game = Cvar_IntValue("cl_dlDirectory") ? FS_BaseGameFolder() : FS_ActiveGameFolder();
    // Only the last element of the game folder is kept, so the folder is relative, as the home
    // path is put in front of it later.
    const char *lastElement = strrchr(game, '/');
    Com_sprintf(job->folder, 1024, "%s/%s", lastElement ? lastElement + 1 : game,
                Cvar_StringValue("fs_downloadpath"));
    // "maps/foo.pkv", "foo.pkv" and "foo" all end as "foo". The extension is put back for the
    // check below and again for the final name.
    const char *slash = strrchr(localName, '/');
    V_strncpyz(job->name, slash ? slash + 1 : localName, sizeof(job->name));
    FS_TrimExtension(job->name, ".pkv");
    if (!job->name[0]) {
        Com_Print("^3 empty filename after extension strip.\n");
        Com_DL_Reset(job);
        return false;
    }
    if (!CL_BarePackageName(Com_FormatTemp("%s.pkv", job->name))) {
        Com_Print("^3invalid file name: '%s'.\n", job->name);
        Com_DL_Reset(job);
        return false;
    }
    uint8_t random[4];
    Com_RandomBytes(random, sizeof(random));
    // The random tag keeps temporary names of separate downloads apart. The first byte is the
    // lowest: 12, 34, 56, 78 in hex give "foo.78563412.tmp".
    uint32_t tag = (uint32_t)random[0] | (uint32_t)random[1] << 8 | (uint32_t)random[2] << 16 |
                   (uint32_t)random[3] << 24;
    Com_sprintf(job->tempName, sizeof(job->tempName), "%s%c%s.%08x.tmp", job->folder, '/', job->name, tag);

    if (Cvar_IntValue("developer"))
        Com_DL_SetOption(job, CURLOPT_VERBOSE, 1L);
    Com_DL_SetOption(job, CURLOPT_URL, job->url);
    Com_DL_SetOption(job, CURLOPT_TRANSFERTEXT, 0L);
    Com_DL_SetOption(job, CURLOPT_REFERER, job->url);
    Com_DL_SetOption(job, CURLOPT_USERAGENT, "VT 1.32e");
    Com_DL_SetOption(job, CURLOPT_WRITEFUNCTION, Com_DL_CallbackWrite);
    Com_DL_SetOption(job, CURLOPT_WRITEDATA, (void *)job);
    if (job->headerCheck) {
        Com_DL_SetOption(job, CURLOPT_HEADERFUNCTION, Com_DL_HeaderCallback);
        Com_DL_SetOption(job, CURLOPT_HEADERDATA, (void *)job);
    }
    Com_DL_SetOption(job, CURLOPT_NOPROGRESS, 0L);
    Com_DL_SetOption(job, CURLOPT_XFERINFOFUNCTION, Com_DL_ReportProgress);
    Com_DL_SetOption(job, CURLOPT_XFERINFODATA, (void *)job);
    Com_DL_SetOption(job, CURLOPT_FAILONERROR, 1L);
    Com_DL_SetOption(job, CURLOPT_FOLLOWLOCATION, 1L);
    Com_DL_SetOption(job, CURLOPT_MAXREDIRS, 5L);
    Com_DL_SetOption(job, CURLOPT_PROTOCOLS_STR, TRANSFER_PROTOCOLS);
    Com_DL_SetOption(job, CURLOPT_REDIR_PROTOCOLS_STR, TRANSFER_PROTOCOLS);
    Com_DL_SetOption(job, CURLOPT_BUFFERSIZE, 10485760L);

    job->multi = job->vcurl.multi_init();
    if (!job->multi) {
        Com_Print("^1Com_DL_Begin: multi_init() failed\n");
        Com_DL_Reset(job);
        return false;
    }
    if (job->vcurl.multi_add_handle(job->multi, job->easy) != CURLM_OK) {
        Com_Print("^1Com_DL_Begin: multi_add_handle() failed\n");
        Com_DL_Reset(job);
        return false;
    }
    // Set only after the last step that can fail. Until then Com_DL_Reset sees 0 and leaves the
    // cl_download cvars alone.
    job->mapAuto = mapAuto;
    if (mapAuto) {
        Cvar_Assign("cl_downloadName", job->name);
        Cvar_Assign("cl_downloadSize", "0");
        Cvar_Assign("cl_downloadCount", "0");
        Cvar_Assign("cl_downloadTime", Com_FormatTemp("%i", Sys_ClockMsec()));
    }
    return true;
}

// Advances the job without waiting. The result 1 covers an idle job, one still running and one
// that failed; only a package moved into place gives 0.
int Com_DL_DriveTransfer(downloadJob_t *job) {
    if (!Com_DL_IsActive(job))
        return 1;
    int running = 0;
    CURLMcode r = job->vcurl.multi_perform(job->multi, &running);
    for (int i = 0; r == CURLM_CALL_MULTI_PERFORM && i < 128; i++)
        r = job->vcurl.multi_perform(job->multi, &running);
    if (r == CURLM_CALL_MULTI_PERFORM)
        return 1;
    int left = 0;
    CURLMsg *done = job->vcurl.multi_info_read(job->multi, &left);
    if (!done)
        return 1;
    // The file must be complete on disk before it is renamed or removed.
    Com_DL_CloseFile(job);
    bool good = done->msg == CURLMSG_DONE && done->data.result == CURLE_OK;
    // As in CL_cURL_DriveTransfer, a body too short for the signature check counts as a failure
    // although libcurl reports success.
    if (good && job->headLength < SIGNATURE_BYTES) {
        Com_Print("^3Com_DL_CallbackWrite(): invalid pak signature for %s.\n", job->name);
        good = false;
    } else if (!good) {
        long code = 0;
        job->vcurl.easy_getinfo(job->easy, CURLINFO_RESPONSE_CODE, &code);
        Com_Print("^1Download Error: %s Code: %ld\n", job->vcurl.easy_strerror(done->data.result), code);
    }
    if (!good) {
        // Kept aside because the reset clears it, and the reset must come before the raise, which
        // does not come back.
        bool mapAuto = job->mapAuto;
        Com_DL_Reset(job); // removes the temporary file
        if (mapAuto && clientPhase.state == PHASE_LINKED)
            Com_RaiseError(ERROR_DROP, "%s\n", "download error");
        return 1;
    }
    char target[8300];
    Com_sprintf(target, sizeof(target), "%s%c%s.pkv", job->folder, '/', job->name);
    if (FS_SV_HasFile(target)) {
        // A package of that name stays; the new one is told apart by the old one's checksum.
        char existing[MAX_OSPATH];
        // The existing package may lie under the home path or the base path; home is tried first.
        // If "foo.pkv" there has the checksum 0000abcd, the new file becomes "foo.0000abcd.pkv",
        // and an older file of that name is removed from the home path to make room.
        V_strncpyz(existing, Com_DL_HomeOSPath(target), sizeof(existing));
        if (access(existing, F_OK) != 0)
            V_strncpyz(existing, FS_JoinOSPath(Cvar_StringValue("fs_basepath"), target, nullptr), sizeof(existing));
        int checksum = FS_PakFileChecksum(existing);
        Com_sprintf(target, sizeof(target), "%s%c%s.%08x.pkv", job->folder, '/', job->name, (uint32_t)checksum);
        if (FS_SV_HasFile(target))
            FS_Remove(Com_DL_HomeOSPath(target));
    }
    FS_SV_Rename(job->tempName, target);
    // The temporary file now has its final name, so the reset below has nothing to delete.
    job->tempName[0] = 0;
    char name[4096];
    // Name and mapAuto are copied because the reset clears them, while the message and the steps
    // after the restart still need them.
    V_strncpyz(name, job->name, sizeof(name));
    bool mapAuto = job->mapAuto;
    Com_DL_Reset(job);
    // Makes the file system look again, so the new package is known before the gamestate is asked
    // for or the video restarts.
    FS_RestartCmd();
    Com_Print("^2%s downloaded\n", name);
    if (!mapAuto)
        return 0;
    // On a live connection still at this phase the server is asked for the gamestate again. A demo
    // has no server to ask, so the client game is marked to start and a video restart is queued
    // instead.
    if (!clientDemo.demoPlaying) {
        if (clientPhase.state == PHASE_LINKED)
            CL_AskForGamestate();
    } else {
        cgameStartPending = 1;
        Cbuf_AddText("vid_restart\n");
    }
    return 0;
}
