// Downloads of missing packages and maps: over the channel (UDP blocks) or,
// when the server names a URL, over HTTP.
#pragma once

#include "filesystem/fs_public.h"
#include "vt_types.h"

#include <cstddef>

struct msg_t;

// clientDownloads: zeroed with the connection. Owner cl_download.cpp; the
// writers of each field are named beside it, every other unit only reads.
struct clientDownload_t {
    // -- the file being received --
    fsHandle_t downloadFile;    // open while a UDP download writes: cl_download.cpp (cl_parse.cpp on a block)
    char downloadTempName[256]; // set while a UDP download runs: cl_download.cpp
    char downloadName[256];     // the file asked for: cl_download.cpp
    int downloadBlock, downloadCount, downloadSize; // progress: cl_download.cpp; cl_http.cpp for HTTP
    // -- the queue and its end --
    char downloadList[8192]; // "@remote@local" per queued file: cl_download.cpp
    int downloadRestart;     // something arrived, restart the file system: cl_download.cpp, cl_http.cpp
    int httpUsed;            // the current file comes over HTTP: cl_download.cpp, cl_http.cpp
    int httpDisconnected;    // left the server to download over HTTP: cl_download.cpp, cl_http.cpp
    char fetched[1024];      // the packages fetched for this connection, each followed by a blank: cl_download.cpp
    // -- what the gamestate said: cl_parse.cpp --
    int serverAllowDownload;     // the server's sv_allowDownload bits
    char serverDownloadURL[256]; // the server's sv_dlURL
    char gameMapName[256];       // the map the server runs
};

extern clientDownload_t clientDownloads;
// The connection ended: its download names and progress are forgotten.
void CL_ForgetDownloads();

// The check that follows a gamestate, and download blocks.
void CL_BeginDownloadCheck();
void CL_ContinueDownloads();
void CL_FinishDownloads();
bool CL_CheckPakSignature(const uint8_t *data, int length);
// The part of a name after its last '/' when it is a bare package name; null otherwise.
const char *CL_BarePackageName(const char *name);
// Why a download of `total` bytes, `toWrite` of them still to be written, may not go on (cl_dlMaxSize,
// cl_dlMinFreeSpace); null when it may. The text lives until the next call.
const char *CL_DownloadLimitRefusal(const char *name, int64_t total, int64_t toWrite);
// Closes the UDP download's file, removes what it wrote and forgets its names.
void CL_DropUdpDownload();
// cl_http.cpp: server-directed HTTP downloads.
bool CL_cURL_LoadLibrary();
void CL_cURL_UnloadLibrary();
void CL_cURL_BeginDownload(const char *localName, const char *remoteURL);
bool CL_cURL_Running();
void CL_cURL_DriveTransfer();
// The download object of "download", "dlmap" and the automatic map download.
struct downloadJob_t;
extern downloadJob_t clDownload;
bool Com_DL_Begin(downloadJob_t *job, const char *localName, const char *urlTemplate, bool mapAuto);
int Com_DL_DriveTransfer(downloadJob_t *job); // 0 when a transfer ended well
bool Com_DL_IsActive(const downloadJob_t *job);
bool Com_DL_IsMapDownload(const downloadJob_t *job); // active and started for a map the server named
void Com_DL_Reset(downloadJob_t *job);
bool Com_DL_AcceptableName(const char *name);
const char *Com_DL_ProgressText(const downloadJob_t *job);
// The name a Content-Disposition header line gives, without ".pkv": 1 when it is a bare package
// name, -1 when it is not (name holds it for the message), 0 when the line names none.
int Com_DL_DispositionName(const char *line, size_t length, char *name, int size);
bool CL_DownloadMap(const char *command, const char *name, bool automatic);
void CL_Download_f();
void CL_SendPureAnswer();
// "donedl": the files are in, the server is to send the gamestate again.
void CL_AskForGamestate();
void CL_ParseDownload(msg_t *msg);
