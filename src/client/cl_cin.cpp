// Cinematic playback: 16 handles sharing one decoder, paced at 30 frames a
// second by the client clock, drawn full screen or uploaded as textures.
#include "client/cl_cin.h"
#include "client/cl_connect.h"
#include "client/cl_console.h"
#include "client/cl_public.h"
#include "client/cl_renderer.h"
#include "client/cl_roq.h"
#include "client/cl_screen.h"
#include "client/cl_ui.h"
#include "filesystem/fs_public.h"
#include "sound/snd_public.h"

#include <cstring>

namespace {

// Plays films by name: a file is opened into a free slot, stepped through the chunk decoder, and
// its latest picture handed to the renderer. CIN_PlayCinematic claims the slot, CIN_RunFrame moves
// it along by the clock, and CIN_DrawHandle or CIN_UploadFrame shows what was decoded. Since the
// films share a decoder, cin.decoded names the one it currently holds; running a different handle
// takes it over and starts that film again from its beginning. A slot is in use while its fileName
// is not empty. The console's film goes through the same calls, with its handle kept in
// cin.consoleMovie.
constexpr int CIN_HANDLE_COUNT = 16;
constexpr int MOVIE_FLAG_SYSTEM = 1, MOVIE_FLAG_LOOP = 2, MOVIE_FLAG_HOLD = 4, MOVIE_FLAG_SILENT = 8,
              MOVIE_FLAG_SHADER = 16;
constexpr int MOVIE_IDLE = 0, MOVIE_PLAYING = 1, MOVIE_FINISHED = 2, MOVIE_LOOPED = 5;

// CIN_PlayCinematic clears a slot with memset, so a member that owns memory or needs a constructor
// cannot be added here as things stand.
struct cinHandle_t {
    char fileName[4096];
    int videoWidth, videoHeight;
    int x, y, w, h;
    int looping, holdAtEnd, dirty, system, silent, shader;
    fsHandle_t file;
    int status;
    int startTime, lastTime;
    int frameTarget;
    int playOnWalls;
    int drawWidth, drawHeight;
    roqState_t roq;
};

struct cinGlobals_t {
    cinHandle_t handles[CIN_HANDLE_COUNT];
    // -1 stands for no film in these three, and CIN_Valid refuses it, so they can be passed on
    // unchecked to calls that test the handle first.
    int current = -1, decoded = -1, consoleMovie = -1;
    // Scratch space shared by the handles: it is filled just before each use, so nothing in it may
    // be relied on afterwards.
    uint8_t reduced[ROQ_DRAW_LIMIT * ROQ_DRAW_LIMIT * 4];
};
cinGlobals_t cin;

int CIN_Read(void *context, void *dest, int length) {
    cinHandle_t &c = *(cinHandle_t *)context;
    return c.file ? FS_Read(dest, length, c.file) : 0;
}

// Sound before the picture size is known: the mixer catches up once, so the film's sound is not queued
// behind a stale clock.
void CIN_PrimeSound(void *) {
    S_CallFrameUpdate(333);
    S_RawEndToClock();
}

void CIN_Samples(void *context, int frames, const int16_t *stereo) {
    if (!((cinHandle_t *)context)->silent)
        S_CallRawSamples(frames, ROQ_SAMPLE_RATE, 2, 2, (const unsigned char *)stereo, Cvar_FloatValue("s_volume"));
}

bool CIN_Valid(int handle) { return handle >= 0 && handle < CIN_HANDLE_COUNT; }

// Releases the slot without the phase change or the nextmap command that CIN_Finish brings. The
// status stays as it was, so the empty name alone marks the slot as free.
void CIN_Free(cinHandle_t &c) {
    if (c.file)
        FS_CloseHandle(c.file);
    c.file = 0;
    c.fileName[0] = 0;
}

// Opens the file and takes its header; false when it cannot be played.
bool CIN_OpenFile(cinHandle_t &c) {
    // CIN_Restart comes here with the film's file still open; closing it first keeps that handle
    // from being lost.
    if (c.file)
        FS_CloseHandle(c.file);
    c.file = 0;
    int length = FS_FOpenFileRead(c.fileName, &c.file, true);
    if (length < 1) {
        Com_DevPrint("play(%s), ROQSize<=0\n", c.fileName);
        return false;
    }
    uint8_t header[ROQ_HEADER_BYTES];
    int got = FS_Read(header, ROQ_HEADER_BYTES, c.file);
    c.roq.read = CIN_Read;
    c.roq.readContext = &c;
    c.roq.samples = CIN_Samples;
    c.roq.soundPrime = c.silent ? nullptr : CIN_PrimeSound;
    c.roq.soundContext = &c;
    const rendererConfig_t *config = CL_RendererOwnConfig();
    // Only a positive texture limit counts: 256 sets the flag, 257 does not, and 0 is taken as no
    // limit given.
    c.roq.limitDraw256 =
        config->hardwareKind == 3 || (config->maxTextureSize > 0 && config->maxTextureSize < 257);
    if (got != ROQ_HEADER_BYTES || !RoQ_ReadHeader(c.roq, header)) {
        Com_DevPrint("trFMV::play(), invalid RoQ ID\n");
        return false;
    }
    // The film's clock begins at each opening, so a loop counts its frames from zero time again.
    // The reset flag is cleared so that CIN_Step does not move this start.
    c.startTime = c.lastTime = CL_ScaledTime();
    c.roq.clockReset = false;
    return true;
}

void CIN_Restart(int handle) {
    cinHandle_t &c = cin.handles[handle];
    RoQ_ResetDecoder();
    cin.current = cin.decoded = handle;
    if (!CIN_OpenFile(c)) {
        c.status = MOVIE_FINISHED;
        return;
    }
    // Not MOVIE_PLAYING, so the loop in CIN_Decode ends at a restart; CIN_RunFrame turns it back
    // into playing.
    c.status = MOVIE_LOOPED;
}

void CIN_Finish(int handle) {
    cinHandle_t &c = cin.handles[handle];
    if (!c.roq.frame || c.status == MOVIE_IDLE)
        return;
    Com_DevPrint("finished cinematic\n");
    c.status = MOVIE_IDLE;
    if (c.file)
        FS_CloseHandle(c.file);
    c.file = 0;
    if (c.system) {
        CL_PhaseRequest(CONNEV_MOVIE_OVER);
        const char *next = Cvar_StringValue("nextmap");
        if (next && *next) {
            // Queued once only: the cvar is emptied right after, so the end of a later film does
            // not run the same command again.
            Cbuf_AddText(Com_FormatTemp("%s\n", next));
            Cvar_Assign("nextmap", "");
        }
        cin.consoleMovie = -1;
    }
    cin.current = -1;
    c.fileName[0] = 0;
    // The slot keeps its frame pointer and an idle status, so it is this reset that stops
    // CIN_DrawHandle and CIN_UploadFrame from showing a released film.
    if (cin.decoded == handle)
        cin.decoded = -1;
}

// One step of the decoder, with what it found copied to the handle. The end
// of the file holds, restarts or finishes the movie by its flags.
void CIN_Step(int handle, int now) {
    cinHandle_t &c = cin.handles[handle];
    RoQ_ProcessChunks(c.roq);
    // The decoder's flag is consumed here, while the handle's own stays set until a draw or
    // upload, so several pictures decoded in between cost one transfer.
    if (c.roq.dirty) {
        c.roq.dirty = false;
        c.dirty = 1;
        c.videoWidth = c.roq.width;
        c.videoHeight = c.roq.height;
        c.drawWidth = c.roq.drawWidth;
        c.drawHeight = c.roq.drawHeight;
    }
    if (c.roq.clockReset) {
        c.roq.clockReset = false;
        c.startTime = now;
    }
    if (c.roq.status == ROQ_STATUS_END_OF_FILE) {
        // Holding is tested before looping and wins when both flags are set. A held film goes idle
        // with its file open and its last picture still drawable.
        if (c.holdAtEnd)
            c.status = MOVIE_IDLE;
        else if (c.looping)
            CIN_Restart(handle);
        else
            c.status = MOVIE_FINISHED;
    } else if (c.roq.status == ROQ_STATUS_FINISHED) {
        c.status = MOVIE_FINISHED;
    }
}

// Runs the decoder until the frame the clock points at (frame n from
// n / 30 s) is decoded, a bounded number of chunks a call; a film behind its
// clock catches up over the next frames. Only catching up: the first frame is
// decoded ahead of the clock, and "until equal" would then race through the
// whole file.
void CIN_Decode(int handle, int now) {
    cinHandle_t &c = cin.handles[handle];
    // 33 ms gives 99 / 100 = 0 and 34 ms gives 1; at 500 ms the target is 15, and decoding stops
    // once frameCount reaches 16. A clock reset inside a step moves startTime, so the target is
    // worked out again there.
    c.frameTarget = ((now - c.startTime) * 3) / 100;
    for (int n = 0; n < CIN_CHUNKS_PER_FRAME && c.roq.frameCount <= c.frameTarget && c.status == MOVIE_PLAYING; n++) {
        int start = c.startTime;
        CIN_Step(handle, now);
        if (c.startTime != start)
            c.frameTarget = ((now - c.startTime) * 3) / 100;
    }
}

} // namespace

int CIN_PlayCinematic(const char *name, int x, int y, int width, int height, int flags) {
    char path[4096];
    if (!RoQ_CinematicPath(name, path, sizeof(path))) {
        Com_Print("CIN_PlayCinematic: refused name \"%s\"\n", name ? name : "");
        return -1;
    }
    // A film already in a slot is shared by path: the caller gets the existing handle, and the new
    // rectangle and flags are ignored. A system film skips this and takes a slot of its own.
    if (!(flags & MOVIE_FLAG_SYSTEM))
        for (int i = 0; i < CIN_HANDLE_COUNT; i++)
            if (!strcmp(cin.handles[i].fileName, path))
                return i;
    Com_DevPrint("CIN_PlayCinematic( %s )\n", path);
    RoQ_ResetDecoder();
    int handle = -1;
    for (int i = 0; i < CIN_HANDLE_COUNT && handle < 0; i++)
        if (!cin.handles[i].fileName[0])
            handle = i;
    // This call must not return, since the next line would index the handles with -1.
    if (handle < 0)
        Com_RaiseError(ERROR_DROP, "CIN_HandleForVideo: none free");
    cinHandle_t &c = cin.handles[handle];
    memset(&c, 0, sizeof(c));
    cin.current = cin.decoded = handle;
    // Both buffers hold 4096 bytes, so the copy fits; keep the two sizes equal.
    strcpy(c.fileName, path);
    c.x = x, c.y = y, c.w = width, c.h = height;
    c.dirty = 1;
    c.looping = (flags & MOVIE_FLAG_LOOP) != 0;
    c.videoWidth = c.videoHeight = ROQ_MAX_SIDE;
    c.system = (flags & MOVIE_FLAG_SYSTEM) != 0;
    c.holdAtEnd = (flags & MOVIE_FLAG_HOLD) != 0;
    c.shader = (flags & MOVIE_FLAG_SHADER) != 0;
    c.silent = (flags & MOVIE_FLAG_SILENT) != 0;
    c.playOnWalls = 1;
    if (c.system) {
        if (uiModule)
            CL_UIOpenMenu(0);
    } else {
        c.playOnWalls = Cvar_IntValue("r_inGameVideo");
    }
    if (!CIN_OpenFile(c)) {
        CIN_Free(c);
        cin.current = -1;
        return -1;
    }
    c.status = MOVIE_PLAYING;
    Com_DevPrint("trFMV::play(), playing %s\n", path);
    // The phase changes only after the file has opened, so a film that cannot be played leaves the
    // client where it was.
    if (c.system)
        CL_PhaseRequest(CONNEV_MOVIE_STARTED);
    Con_CloseNow();
    if (!c.silent)
        S_RawEndToClock();
    return handle;
}

int CIN_RunFrame(int handle) {
    if (!CIN_Valid(handle) || cin.handles[handle].status == MOVIE_FINISHED)
        return MOVIE_FINISHED;
    cinHandle_t &c = cin.handles[handle];
    if (!c.fileName[0])
        return MOVIE_FINISHED;
    // Another film has used the decoder since, so this one cannot go on from its old position.
    if (cin.decoded != handle)
        CIN_Restart(handle);
    if (c.playOnWalls < -1)
        return c.status;
    cin.current = handle;
    if (c.system && clientPhase.state != PHASE_MOVIE)
        return c.status;
    if (c.status == MOVIE_IDLE)
        return c.status;
    int now = CL_ScaledTime();
    // A film on a surface may go unrun for a while. With lastTime 1000 and now 1500, the start
    // moves on by 500 ms, so the film resumes where it paused instead of racing through 15 frames.
    if (c.shader && (now - c.lastTime > 100 || c.lastTime - now > 100))
        c.startTime += now - c.lastTime;
    // A restart above, or at the end of the previous call, leaves the looped status, with which
    // CIN_Decode would do nothing.
    if (c.status == MOVIE_LOOPED)
        c.status = MOVIE_PLAYING;
    CIN_Decode(handle, now);
    c.lastTime = now;
    if (c.status == MOVIE_LOOPED) {
        c.status = MOVIE_PLAYING;
        return 1;
    }
    if (c.status == MOVIE_FINISHED) {
        if (c.looping) {
            CIN_Restart(handle);
            return c.status;
        }
        CIN_Finish(handle);
        return MOVIE_FINISHED;
    }
    return c.status;
}

int CIN_StopHandle(int handle) {
    if (!CIN_Valid(handle) || cin.handles[handle].status == MOVIE_FINISHED)
        return MOVIE_FINISHED;
    cinHandle_t &c = cin.handles[handle];
    cin.current = handle;
    Com_DevPrint("trFMV::stop(), closing %s\n", c.fileName);
    if (c.roq.frame) {
        if (c.system && clientPhase.state != PHASE_MOVIE)
            return c.status;
        // Set before the call because CIN_Finish ignores an idle handle, and a film held at its
        // end is idle.
        c.status = MOVIE_FINISHED;
        CIN_Finish(handle);
        return MOVIE_FINISHED;
    }
    // Stopped before its first frame: released too, so no handle is lost.
    CIN_Free(c);
    if (cin.decoded == handle)
        cin.decoded = -1;
    return MOVIE_FINISHED;
}

void CIN_StopAllHandles() {
    for (int i = 0; i < CIN_HANDLE_COUNT; i++)
        if (cin.handles[i].fileName[0])
            CIN_StopHandle(i);
}

void CIN_PlaceHandle(int handle, int x, int y, int width, int height) {
    if (!CIN_Valid(handle) || cin.handles[handle].status == MOVIE_FINISHED)
        return;
    cinHandle_t &c = cin.handles[handle];
    c.x = x, c.y = y, c.w = width, c.h = height;
    c.dirty = 1;
}

void CIN_DrawHandle(int handle) {
    if (!CIN_Valid(handle) || cin.handles[handle].status == MOVIE_FINISHED)
        return;
    cinHandle_t &c = cin.handles[handle];
    if (!c.roq.frame || cin.decoded != handle || !re.drawRawImage)
        return;
    float x = (float)c.x, y = (float)c.y, w = (float)c.w, h = (float)c.h;
    // Converted in local copies at each draw, so the handle keeps its unscaled rectangle.
    SCR_ToScreenRect(&x, &y, &w, &h);
    if (c.dirty && (c.drawWidth != c.videoWidth || c.drawHeight != c.videoHeight)) {
        RoQ_ReduceTo256(c.roq.frame, c.videoWidth, c.videoHeight, cin.reduced);
        re.drawRawImage((int)x, (int)y, (int)w, (int)h, ROQ_DRAW_LIMIT, ROQ_DRAW_LIMIT, cin.reduced, handle, 1);
    } else {
        re.drawRawImage((int)x, (int)y, (int)w, (int)h, c.drawWidth, c.drawHeight, c.roq.frame, handle, c.dirty);
    }
    c.dirty = 0;
}

void CIN_UploadFrame(int handle) {
    if (!CIN_Valid(handle))
        return;
    cinHandle_t &c = cin.handles[handle];
    if (!c.roq.frame || cin.decoded != handle || !re.uploadRawImage)
        return;
    if (!c.dirty) {
        re.uploadRawImage(c.videoWidth, c.videoHeight, c.drawWidth, c.drawHeight, c.roq.frame, handle, 0);
        return;
    }
    if (c.playOnWalls <= -2) {
        c.dirty = 0;
        re.uploadRawImage(c.videoWidth, c.videoHeight, c.drawWidth, c.drawHeight, c.roq.frame, handle, 0);
        return;
    }
    // Counts down to a freeze: started with r_inGameVideo at 0, a film uploads two new pictures (0
    // to -1, then -1 to -2). From -2 on, CIN_RunFrame stops decoding and the branch above passes
    // the last picture as unchanged.
    if (c.playOnWalls == 0 || c.playOnWalls == -1)
        c.playOnWalls--;
    if (c.drawWidth == c.videoWidth && c.drawHeight == c.videoHeight) {
        re.uploadRawImage(c.videoWidth, c.videoHeight, c.drawWidth, c.drawHeight, c.roq.frame, handle, 1);
    } else {
        RoQ_ReduceTo256(c.roq.frame, c.videoWidth, c.videoHeight, cin.reduced);
        re.uploadRawImage(c.videoWidth, c.videoHeight, ROQ_DRAW_LIMIT, ROQ_DRAW_LIMIT, cin.reduced, handle, 1);
    }
    c.dirty = 0;
    if (Cvar_IntValue("r_inGameVideo"))
        c.playOnWalls = 1;
    else if (c.playOnWalls == 1)
        c.playOnWalls = 0;
}

void SCR_StopMovie() {
    CIN_StopHandle(cin.consoleMovie);
    S_CallStopAll();
    cin.consoleMovie = -1;
}

void SCR_DrawMovie() {
    if (CIN_Valid(cin.consoleMovie))
        CIN_DrawHandle(cin.consoleMovie);
}

// The client frame runs the console's full-screen movie.
void CIN_RunFrames() {
    if (CIN_Valid(cin.consoleMovie))
        CIN_RunFrame(cin.consoleMovie);
}

void CL_PlayCinematic_f() {
    Com_DevPrint("CL_PlayCinematic_f\n");
    if (clientPhase.state == PHASE_MOVIE)
        SCR_StopMovie();
    const char *name = Cmd_ArgAt(1);
    const char *mode = Cmd_ArgAt(2);
    int flags = MOVIE_FLAG_SYSTEM;
    if (mode[0] == '1') {
        flags |= MOVIE_FLAG_HOLD;
    } else {
        // These two names hold their last picture even without a mode; adding mode 2 sets the loop
        // flag too, but holding wins in CIN_Step.
        if (!V_strcmpi(name, "demoend.roq") || !V_strcmpi(name, "end.roq"))
            flags |= MOVIE_FLAG_HOLD;
        if (mode[0] == '2')
            flags |= MOVIE_FLAG_LOOP;
    }
    S_CallStopAll();
    cin.consoleMovie = CIN_PlayCinematic(name, 0, 0, 640, 480, flags);
    if (!CIN_Valid(cin.consoleMovie))
        return;
    // The first picture at once when it comes soon; the frames decode on to it otherwise.
    cinHandle_t &c = cin.handles[cin.consoleMovie];
    // Steps the decoder directly, without regard to the clock, and gives up after the chunk limit
    // or as soon as the film stops playing.
    for (int n = 0; n < CIN_CHUNKS_PER_FRAME && !c.roq.frame && c.status == MOVIE_PLAYING; n++)
        CIN_Step(cin.consoleMovie, CL_ScaledTime());
}
