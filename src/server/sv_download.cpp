// Package downloads over the game connection: the client commands, the window of blocks and resends.
#include "server/sv_services.h"

#include "filesystem/fs_public.h"
#include "network/net_msg.h"

#include <cstdlib>
#include <cstring>

// Sends a requested package to a client as numbered blocks and moves on as the client acknowledges
// them. A client command only stores the wanted name; SV_SendDownloads later checks it, opens the
// file, fills a ring of blocks and sends at most one message per client and call.
// SV_NextDownload_f takes acknowledgements strictly in order, which frees ring slots, and an empty
// block marks the end of the file. The state lives in the client slot, and SV_ReleaseDownload
// clears it after a refusal, a stop or a finished transfer and before a new request.
void SV_ReleaseDownload(clientSlot_t *cl) {
    if (cl->download) {
        FS_CloseHandle(cl->download);
        cl->download = 0;
    }
    cl->downloadStarted = 0;
    cl->downloadName[0] = 0;
    cl->downloadPath[0] = 0;
    for (int i = 0; i < DOWNLOAD_BLOCKS; i++) {
        if (cl->downloadBlocks[i]) {
            Z_Free(cl->downloadBlocks[i]);
            cl->downloadBlocks[i] = nullptr;
        }
    }
}

namespace {

// A file is cut into pieces of this size, the last one shorter: 2500 bytes travel as 1024, 1024
// and 452, followed by an empty block.
constexpr int DOWNLOAD_BLOCK_SIZE = 1024;
constexpr int DOWNLOAD_RESEND_MSEC = 1000;

int SV_SlotNumber(const clientSlot_t *cl) { return (int)(cl - svs.clients); }

// Finds the referenced package the name asks for; the name served is the server's own spelling.
bool SV_MatchReferencedPak(const char *name, char *matched, int matchedSize) {
    if (!name[0] || FS_HasTraversal(name) || strchr(name, ':'))
        return false;
    char base[MAX_VPATH];
    V_strncpyz(base, name, sizeof(base));
    char *dot = strrchr(base, '.');
    if (!dot || FS_ComparePaths(dot + 1, "pkv"))
        return false;
    *dot = 0;
    // Borrows the command tokenizer to split the list. That replaces the arguments of the command
    // before it, so a caller must not need its own arguments afterwards.
    Cmd_Tokenize(Cvar_StringValue("sv_referencedPakNames"));
    for (int i = 0; i < Cmd_ArgCount(); i++) {
        const char *token = Cmd_ArgAt(i);
        if (token[0] && !FS_ComparePaths(token, base) && !FS_HasTraversal(token)) {
            Com_sprintf(matched, matchedSize, "%s.pkv", token);
            return true;
        }
    }
    return false;
}

// Answers in the layout of block 0, with -1 where the file size would stand and the text after it.
// The release at the end clears the name, so the next send pass does not refuse the same request
// again.
void SV_RefuseDownload(clientSlot_t *cl, const char *text) {
    static uint8_t buffer[2 * DOWNLOAD_BLOCK_SIZE + MAX_STRING_CHARS];
    msg_t msg;
    MSG_Setup(&msg, buffer, sizeof(buffer));
    MSG_SetBitMode(&msg);
    MSG_PutLong(&msg, cl->lastClientCommand);
    MSG_PutByte(&msg, svc_download);
    MSG_PutShort(&msg, 0);
    MSG_PutLong(&msg, -1);
    MSG_WriteString(&msg, text);
    MSG_PutByte(&msg, svc_EOF);
    SV_Netchan_Transmit(cl, &msg);
    SV_ReleaseDownload(cl);
}

// The name as the log shows it: the client chose it.
const char *SV_ShownDownloadName(const clientSlot_t *cl) {
    // One buffer serves each call, so the result holds only until the next one.
    static char shown[MAX_VPATH];
    V_strncpyz(shown, cl->downloadName, sizeof(shown));
    SV_DropControlChars(shown);
    return shown;
}

// Refusal texts may hold the client's name: it goes in as an argument, never as a format. "download" has
// no budget of its own, so its lines are held to a few a second.
bool SV_BeginDownload(clientSlot_t *cl) {
    // Returns true when the request was refused and answered, false when the file is open and the
    // counters stand at block 0.
    int num = SV_SlotNumber(cl);
    const netAddress_t *from = &cl->netchan.remoteAddress;
    char text[MAX_STRING_CHARS];
    char matched[MAX_VPATH];
    if (!SV_MatchReferencedPak(cl->downloadName, matched, sizeof(matched))) {
        NET_PrintLimited(from, "clientDownload: %d : \"%s\" is not referenced and cannot be downloaded.\n", num,
                         SV_ShownDownloadName(cl));
        Com_sprintf(text, sizeof(text), "File \"%s\" is not referenced and cannot be downloaded.", cl->downloadName);
        SV_RefuseDownload(cl, text);
        return true;
    }
    // The bit of value 1 must be set and that of value 4 clear: 1 and 3 allow downloads, 0 and 5
    // refuse them.
    int allow = Cvar_IntValue("sv_allowDownload");
    if (!(allow & 1) || (allow & 4)) {
        NET_PrintLimited(from, "clientDownload: %d : \"%s\" download disabled\n", num, SV_ShownDownloadName(cl));
        if (Cvar_IntValue("sv_pure"))
            Com_sprintf(text, sizeof(text),
                        "Could not download \"%s\" because autodownloading is disabled on the server.\n\nYou will "
                        "need to get this file elsewhere before you can connect to this pure server.\n",
                        cl->downloadName);
        else
            Com_sprintf(text, sizeof(text),
                        "Could not download \"%s\" because autodownloading is disabled on the server.\n\nThe server "
                        "you are connecting to is not a pure server, set autodownload to No in your settings and "
                        "you might be able to join the game anyway.\n",
                        cl->downloadName);
        SV_RefuseDownload(cl, text);
        return true;
    }
    if (!FS_OwnerMayOpen(FS_OWNER_DOWNLOAD)) {
        NET_PrintLimited(from, "clientDownload: %d : \"%s\" refused: no file handle free\n", num,
                         SV_ShownDownloadName(cl));
        Com_sprintf(text, sizeof(text),
                    "Could not download \"%s\": the server has no file handle free for it now. Try again later.\n",
                    cl->downloadName);
        SV_RefuseDownload(cl, text);
        return true;
    }
    cl->downloadSize = FS_SV_FOpenFileReadAs(matched, &cl->download, FS_OWNER_DOWNLOAD);
    // A size of 0 passes: nothing is read then, and the client gets just the end block.
    if (cl->downloadSize < 0) {
        if (cl->download)
            FS_CloseHandle(cl->download);
        cl->download = 0;
        NET_PrintLimited(from, "clientDownload: %d : \"%s\" file not found on server\n", num,
                         SV_ShownDownloadName(cl));
        Com_sprintf(text, sizeof(text), "File \"%s\" not found on server for autodownloading.\n", cl->downloadName);
        SV_RefuseDownload(cl, text);
        return true;
    }
    NET_PrintLimited(from, "clientDownload: %d : beginning \"%s\"\n", num, SV_ShownDownloadName(cl));
    // The server's spelling is kept for opening the file again, while downloadName stays as the
    // client wrote it for messages.
    V_strncpyz(cl->downloadPath, matched, sizeof(cl->downloadPath));
    cl->downloadStarted = 1;
    cl->downloadCount = 0;
    cl->downloadClientBlock = cl->downloadCurrentBlock = cl->downloadXmitBlock = 0;
    cl->downloadEOF = 0;
    return false;
}

// The file is open only while the window is filled, so a client that stops acknowledging holds no
// handle: however many clients download, the engine keeps its own. It is filled again once half of it
// is acknowledged, the file opened anew at the bytes read so far.
bool SV_OpenDownloadAgain(clientSlot_t *cl) {
    if (cl->download)
        return true;
    if (!FS_OwnerMayOpen(FS_OWNER_DOWNLOAD))
        return false; // the next pass tries again
    int size = FS_SV_FOpenFileReadAs(cl->downloadPath, &cl->download, FS_OWNER_DOWNLOAD);
    // The same size and a successful seek let the transfer continue; with two full blocks read, it
    // goes on at offset 2048.
    if (cl->download && size == cl->downloadSize && FS_Seek(cl->download, cl->downloadCount, FS_SEEK_START) == 0)
        return true;
    // Gone or changed: as with a read error, the client gets what was read and checks it.
    Com_Print("clientDownload: %d : \"%s\" changed on the server: ended early\n", SV_SlotNumber(cl),
              SV_ShownDownloadName(cl));
    if (cl->download)
        FS_CloseHandle(cl->download);
    cl->download = 0;
    cl->downloadCount = cl->downloadSize;
    return false;
}

void SV_FillDownloadWindow(clientSlot_t *cl) {
    // Decided once per call. With a ring of 8, for example, a closed file is opened again only
    // when 4 or fewer blocks are unacknowledged, so one opening can read several blocks.
    const bool wanted = cl->downloadCount < cl->downloadSize &&
                        (cl->download || cl->downloadCurrentBlock - cl->downloadClientBlock <= DOWNLOAD_BLOCKS / 2);
    while (wanted && cl->downloadCurrentBlock - cl->downloadClientBlock < DOWNLOAD_BLOCKS &&
           cl->downloadCount < cl->downloadSize && SV_OpenDownloadAgain(cl)) {
        // Blocks share slots by remainder: with 8 slots, block 10 uses slot 2. The limit on
        // unacknowledged blocks means that block 2 was acknowledged before its slot is filled
        // again.
        int slot = cl->downloadCurrentBlock % DOWNLOAD_BLOCKS;
        if (!cl->downloadBlocks[slot])
            cl->downloadBlocks[slot] = (uint8_t *)Z_Malloc(DOWNLOAD_BLOCK_SIZE);
        int want = cl->downloadSize - cl->downloadCount;
        if (want > DOWNLOAD_BLOCK_SIZE)
            want = DOWNLOAD_BLOCK_SIZE;
        int got = FS_Read(cl->downloadBlocks[slot], want, cl->download);
        if (got <= 0) {
            cl->downloadCount = cl->downloadSize; // a read error ends the file early
            break;
        }
        // A read may return less than asked; block size and offset follow what really came, so the
        // next read goes on from there.
        cl->downloadBlockSize[slot] = got;
        cl->downloadCount += got;
        cl->downloadCurrentBlock++;
    }
    if (cl->download) {
        FS_CloseHandle(cl->download);
        cl->download = 0;
    }
    // The end block needs a free slot like the others, so with a full ring it waits for a later
    // pass. downloadEOF keeps it from being queued twice.
    if (cl->downloadCount >= cl->downloadSize && !cl->downloadEOF &&
        cl->downloadCurrentBlock - cl->downloadClientBlock < DOWNLOAD_BLOCKS) {
        cl->downloadBlockSize[cl->downloadCurrentBlock % DOWNLOAD_BLOCKS] = 0;
        cl->downloadCurrentBlock++;
        cl->downloadEOF = 1;
    }
}

} // namespace

int SV_NextDownloadBlocks(clientSlot_t *cl) {
    if (!cl->downloadName[0])
        return 0;
    if (!cl->downloadStarted && SV_BeginDownload(cl))
        return 1;
    SV_FillDownloadWindow(cl);
    if (cl->downloadClientBlock == cl->downloadCurrentBlock)
        return 0;
    // Everything queued has been sent. Once more than 1000 ms have passed since the last send or
    // acknowledgement, sending goes back to the oldest unacknowledged block and repeats from
    // there; at exactly 1000 it still waits.
    if (cl->downloadXmitBlock == cl->downloadCurrentBlock) {
        if (Com_TimeDiff(svs.time, cl->downloadSendTime) <= DOWNLOAD_RESEND_MSEC)
            return 0;
        cl->downloadXmitBlock = cl->downloadClientBlock;
    }
    int block = cl->downloadXmitBlock;
    int slot = block % DOWNLOAD_BLOCKS;
    int size = cl->downloadBlockSize[slot];
    static uint8_t buffer[2 * DOWNLOAD_BLOCK_SIZE];
    msg_t msg;
    MSG_Setup(&msg, buffer, sizeof(buffer));
    MSG_SetBitMode(&msg);
    MSG_PutLong(&msg, cl->lastClientCommand);
    MSG_PutByte(&msg, svc_download);
    // The number wraps on the wire, while the test for the file size uses the full count: block
    // 65536 goes out as 0 but carries no file size.
    MSG_PutShort(&msg, block & 0xFFFF);
    if (block == 0)
        MSG_PutLong(&msg, cl->downloadSize);
    MSG_PutShort(&msg, size);
    if (size)
        MSG_PutBytes(&msg, cl->downloadBlocks[slot], size);
    MSG_PutByte(&msg, svc_EOF);
    SV_Netchan_Transmit(cl, &msg);
    Com_DevPrint("clientDownload: %d : writing block %d\n", SV_SlotNumber(cl), block);
    cl->downloadXmitBlock++;
    cl->downloadSendTime = svs.time;
    return 1;
}

int SV_SendDownloads() {
    int sent = 0;
    if (!svs.clients)
        return 0;
    for (int i = 0; i < SV_MaxClients(); i++) {
        clientSlot_t *cl = &svs.clients[i];
        if (cl->state >= CS_CONNECTED && cl->downloadName[0] && cl->netchan.remoteAddress.type != ADDR_BOT)
            sent += SV_NextDownloadBlocks(cl);
    }
    return sent;
}

// Only notes the name; checks and opening wait for the next send pass. The release must come
// first, since it clears the name along with what an earlier request left.
void SV_BeginDownload_f(clientSlot_t *cl) {
    SV_ReleaseDownload(cl);
    V_strncpyz(cl->downloadName, Cmd_ArgAt(1), sizeof(cl->downloadName));
}

void SV_NextDownload_f(clientSlot_t *cl) {
    int num = SV_SlotNumber(cl);
    int block = atoi(Cmd_ArgAt(1));
    // The wire carries 16 bits of the block number.
    if (!cl->downloadName[0])
        return; // nothing in progress: a late acknowledgement
    // Both sides are cut to 16 bits, so with downloadClientBlock at 65537 an acknowledgement of 1
    // matches. A number out of order ends the connection.
    if ((uint16_t)block != (uint16_t)cl->downloadClientBlock) {
        SV_DisconnectClient(cl, "broken download");
        return;
    }
    Com_DevPrint("clientDownload: %d : client acknowledge of block %d\n", num, cl->downloadClientBlock);
    if (cl->downloadClientBlock >= cl->downloadCurrentBlock)
        return; // not sent yet
    int size = cl->downloadBlockSize[cl->downloadClientBlock % DOWNLOAD_BLOCKS];
    cl->entryProgressTime = svs.time; // a client fetching what it needs is on its way in
    // A block with data moves the window by one, and the new time gives the remaining blocks the
    // full wait before a resend.
    if (size) {
        cl->downloadClientBlock++;
        cl->downloadSendTime = svs.time;
        return;
    }
    // The acknowledged block was the empty one, so the client has all that was read. The log line
    // comes before the release, which clears the name.
    NET_PrintLimited(&cl->netchan.remoteAddress, "clientDownload: %d : file \"%s\" completed\n", num,
                     SV_ShownDownloadName(cl));
    SV_ReleaseDownload(cl);
}

void SV_StopDownload_f(clientSlot_t *cl) {
    if (cl->downloadName[0])
        Com_DevPrint("clientDownload: %d : file \"%s\" aborted\n", SV_SlotNumber(cl), cl->downloadName);
    SV_ReleaseDownload(cl);
}

void SV_DoneDownload_f(clientSlot_t *cl) {
    if (cl->state == CS_ACTIVE)
        return;
    // Each one builds a whole gamestate, many times the command's size: they share the budget of
    // the resends of lost gamestates.
    if (SV_RateLimitPass(&cl->gamestateBucket, 4, CLIENT_GAMESTATE_PERIOD_MSEC)) {
        Com_DevPrint("clientDownload: %s Done ignored, too soon after the last gamestate\n", cl->name);
        return;
    }
    Com_DevPrint("clientDownload: %s Done\n", cl->name);
    SV_SendClientGameState(cl);
}
