// "cinematic" plays a writer-made movie full screen through our renderer's
// raw-frame draws and hands the client back when the movie ends or on Escape.
#include "renderer_fixture.h"
#include "client/cl_cin.h"
#include "client/cl_connect.h"
#include "client/cl_public.h"
#include "client/cl_renderer.h"
#include "client/cl_screen.h"
#include "client/cl_ui.h"
#include "roqwriter.h"
#include "sound/snd_public.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using rtest::RendererTest;

namespace {

class Cinematic : public RendererTest {
  protected:
    void SetUp() override {
        RendererTest::SetUp();
        Start();
        ASSERT_TRUE(CL_RendererLoaded());
        ASSERT_NE(uiModule, nullptr) << "the screen draws only while a user interface runs";
        Run("timescale 50");   // a frame every 0.6 ms of real time
    }
    void TearDown() override {
        // A full-screen movie stops only in the movie phase, and each stop leaves it.
        for (int i = 0; i < 16; i++) {
            clientPhase.state = PHASE_MOVIE;
            CIN_StopAllHandles();
        }
        CL_StopUI();
        Key_SetCatcherMask(0);
        clientPhase.state = PHASE_OFFLINE;
        Run("timescale 1");
        RendererTest::TearDown();
    }
    void Write(const std::string &name, const std::string &bytes) {
        FS_WriteFile(name.c_str(), bytes.data(), (int)bytes.size());
    }
    void Write(const std::string &name, const roqw::Movie &m) { Write(name, m.bytes); }
    // One client frame's movie work: run, then draw the screen.
    const reFrameRecord_t *Frame() {
        CIN_RunFrames();
        re.frameStart(0);
        SCR_DrawScreenField(0);
        re.frameFinish(nullptr, nullptr);
        return View()->lastFrame;
    }
    static int RawDraws(const reFrameRecord_t *f) {
        int n = 0;
        for (int i = 0; i < f->drawCount; i++)
            n += f->draws[i].kind == RE_DRAW_RAW;
        return n;
    }
};

TEST_F(Cinematic, PlaysFullScreenThroughRawDrawsAndEndsOffline) {
    roqw::Movie m = roqw::Demo(64, 32, 60);
    Write("video/intro.roq", m);
    Run("timescale 1");
    Run("cinematic intro.roq");
    ASSERT_EQ(clientPhase.state, PHASE_MOVIE);

    const reFrameRecord_t *f = Frame();
    ASSERT_EQ(RawDraws(f), 1) << "the first frame is decoded at once and drawn";
    const reDrawCall_t *raw = nullptr;
    for (int i = 0; i < f->drawCount; i++)
        if (f->draws[i].kind == RE_DRAW_RAW)
            raw = &f->draws[i];
    EXPECT_EQ(raw->x, 0);
    EXPECT_EQ(raw->y, 0);
    EXPECT_EQ(raw->width, (float)clRendererConfig.videoWidth);
    EXPECT_EQ(raw->height, (float)clRendererConfig.videoHeight);
    // The first frame's picture reaches the screen: the writer's own pixel at the top-left.
    const uint8_t *want = (const uint8_t *)&m.frames[0].pixels[0];
    EXPECT_EQ(rtest::Rgb(Pixel(0, 0)), rtest::Rgb(want));

    Run("timescale 50"); // the rest in a fraction of its real length
    int frames = 0;
    while (clientPhase.state == PHASE_MOVIE && frames < 20000) {
        Frame();
        frames++;
        usleep(200);
    }
    EXPECT_EQ(clientPhase.state, PHASE_OFFLINE) << "the movie's end gives the client back";
    EXPECT_EQ(RawDraws(Frame()), 0) << "nothing is drawn once it ended";
    // Its handle was freed: the same name opens again as a fresh movie.
    Run("cinematic intro.roq");
    EXPECT_EQ(clientPhase.state, PHASE_MOVIE);
}

// The second argument and the name choose what the end of the file does.
// A film of empty chunks before its first picture decodes a bounded number of chunks a frame: the
// picture comes after as many frames as the chunks ask, each of them short.
TEST_F(Cinematic, EmptyChunksAreDecodedABoundedNumberAFrame) {
    constexpr int EMPTY = 100 * CIN_CHUNKS_PER_FRAME;
    roqw::Movie m;
    roqw::Begin(m);
    roqw::Info(m, 64, 32);
    for (int i = 0; i < EMPTY; i++)
        roqw::Empty(m);
    std::vector<roqw::Yuv> e2(256);
    std::vector<roqw::Quad> e4(256);
    roqw::Codebook(m, e2, e4);
    std::vector<roqw::Cell> cells(roqw::CellPositions(64, 32).size());
    for (roqw::Cell &c : cells)
        c.code = roqw::CODE_BOOK;
    roqw::Frame(m, 0, 0, cells);
    Write("video/flood.roq", m);
    Run("timescale 1");
    Run("cinematic flood.roq 1");
    ASSERT_EQ(clientPhase.state, PHASE_MOVIE);
    int frames = 1;
    while (RawDraws(Frame()) == 0 && frames < 4 * EMPTY / CIN_CHUNKS_PER_FRAME)
        frames++;
    EXPECT_GE(frames, EMPTY / CIN_CHUNKS_PER_FRAME - 1);
    EXPECT_LE(frames, EMPTY / CIN_CHUNKS_PER_FRAME + 2) << "the picture came";
    CL_KeyTransition(K_ESCAPE, true, 0);
    CL_KeyTransition(K_ESCAPE, false, 0);
    EXPECT_EQ(clientPhase.state, PHASE_OFFLINE);
}

TEST_F(Cinematic, EndOfFileFinishesHoldsOrLoopsByModeAndName) {
    struct modeCase_t {
        const char *command;
        int phaseAtEnd;
        bool drawsAtEnd;
    } cases[] = {
        {"cinematic plain.roq", PHASE_OFFLINE, false},
        {"cinematic plain.roq 1", PHASE_MOVIE, true}, // held on its last frame
        {"cinematic DemoEnd.roq", PHASE_MOVIE, true}, // the name holds, in any case
        {"cinematic plain.roq 2", PHASE_MOVIE, false}, // loops (its picture between restarts is not checked)
    };
    roqw::Movie m = roqw::Demo(32, 32, 4);
    Write("video/plain.roq", m);
    Write("video/DemoEnd.roq", m);
    for (const modeCase_t &c : cases) {
        Run("timescale 100");
        Run(c.command);
        ASSERT_EQ(clientPhase.state, PHASE_MOVIE) << c.command;
        // Four frames are 133 ms of movie time: 1.3 ms of real time here.
        for (int i = 0; i < 40; i++) {
            Frame();
            usleep(500);
        }
        EXPECT_EQ(clientPhase.state, c.phaseAtEnd) << c.command;
        // A loop restarting shows no picture until its first frame is decoded
        // again; at real speed a run no longer spans the whole movie.
        Run("timescale 1");
        int draws = 0;
        for (int i = 0; i < 3 && !draws; i++, usleep(500))
            draws = RawDraws(Frame());
        if (c.drawsAtEnd || c.phaseAtEnd != PHASE_MOVIE) {
            EXPECT_EQ(draws, c.drawsAtEnd ? 1 : 0) << c.command;
        }
        CL_KeyTransition(K_ESCAPE, true, 0);
        CL_KeyTransition(K_ESCAPE, false, 0);
        EXPECT_EQ(clientPhase.state, PHASE_OFFLINE) << c.command;
    }
    // Every movie above gave its handle back: sixteen more still open, not seventeen.
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(CIN_PlayCinematic("plain.roq", 0, 0, 10, 10, 1), i);
    EXPECT_EQ(DropOf([] { CIN_PlayCinematic("plain.roq", 0, 0, 10, 10, 1); }), "CIN_HandleForVideo: none free");
}

TEST_F(Cinematic, AnyKeyActsAsEscapeAndEndsTheMovie) {
    Write("video/long.roq", roqw::Demo(32, 32, 200));
    Run("timescale 1");
    Run("cinematic long.roq");
    ASSERT_EQ(clientPhase.state, PHASE_MOVIE);
    EXPECT_EQ(RawDraws(Frame()), 1);
    EXPECT_FALSE(Key_CatcherMask() & INPUT_TO_UI) << "a full-screen movie closes the menu";
    CL_KeyTransition('a', true, 0); // any key acts as Escape during a movie
    CL_KeyTransition('a', false, 0);
    EXPECT_EQ(clientPhase.state, PHASE_OFFLINE);
    EXPECT_TRUE(Key_CatcherMask() & INPUT_TO_UI) << "the main menu opens after the movie";
    EXPECT_EQ(RawDraws(Frame()), 0);
}

TEST_F(Cinematic, NamesThatLeaveTheGameFoldersOrAreMissingAreRefused) {
    Write("video/ok.roq", roqw::Demo(32, 32, 2));
    Write("notroq.roq", std::string("not a movie at all, no signature"));
    for (const char *name : {"../ok.roq", "video/../video/ok.roq", "/video/ok.roq", "missing.roq", "../notroq.roq"}) {
        Run(std::string("cinematic ") + name);
        EXPECT_EQ(clientPhase.state, PHASE_OFFLINE) << name;
        EXPECT_EQ(RawDraws(Frame()), 0) << name;
    }
    // Sanity: the same movie under an acceptable name plays.
    Run("cinematic ok.roq");
    EXPECT_EQ(clientPhase.state, PHASE_MOVIE);
}


// A movie on a wall keeps its texture fresh only while r_inGameVideo is set; otherwise it is refreshed twice
// more and then no longer decoded.
struct uploadCall_t {
    int columns, rows, width, height, dirty;
};
std::vector<uploadCall_t> uploads;
void RecordUpload(int columns, int rows, int width, int height, const uint8_t *, int, int dirty) {
    uploads.push_back({columns, rows, width, height, dirty});
}

TEST_F(Cinematic, WallTexturesRefreshWhileInGameVideoIsSet) {
    Write("video/wall.roq", roqw::Demo(64, 64, 40));
    const struct {
        const char *what;
        const char *before, *after; // r_inGameVideo for the first 20 uploads, then for the rest
        int refreshesAfter;         // -1: many
    } cases[] = {
        {"kept on", "1", "1", -1},
        {"off from the start: two frames", "0", "0", 0},
        {"turned off while playing: three more", "1", "0", 3},
    };
    auto upload = re.uploadRawImage;
    re.uploadRawImage = RecordUpload;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Run(std::string("set r_inGameVideo ") + c.before);
        Run("timescale 20");
        uploads.clear();
        int handle = CIN_PlayCinematic("wall.roq", 0, 0, 64, 64, 16 | 2); // a looping shader movie, as modules ask
        ASSERT_GE(handle, 0);
        int refreshedBefore = 0, refreshedAfter = 0;
        for (int i = 0; i < 60; i++) {
            if (i == 20)
                Run(std::string("set r_inGameVideo ") + c.after);
            size_t had = uploads.size();
            CIN_RunFrame(handle);
            CIN_UploadFrame(handle);
            if (uploads.size() > had)
                (i < 20 ? refreshedBefore : refreshedAfter) += uploads.back().dirty;
            usleep(1000);
        }
        for (const uploadCall_t &u : uploads) {
            // The movie's own size fits a texture: no reduction to 256.
            EXPECT_EQ(u.width, 64);
            EXPECT_EQ(u.height, 64);
        }
        if (!strcmp(c.before, "1")) {
            EXPECT_GT(refreshedBefore, 5) << "a new frame per upload while it is set";
        } else {
            EXPECT_EQ(refreshedBefore, 2) << "the first frame and one more";
        }
        if (c.refreshesAfter < 0) {
            EXPECT_GT(refreshedAfter, 10) << "a new frame per upload, movie after movie";
        } else {
            EXPECT_EQ(refreshedAfter, c.refreshesAfter);
        }
        CIN_StopHandle(handle);
    }
    re.uploadRawImage = upload;
}


// Sound that comes before the picture size makes the mixer catch up once first; a silent movie sends no sound.
std::vector<int> mixerRuns;
int rawFrames;
float rawVolume;
void RecordMixerRun(int msec) { mixerRuns.push_back(msec); }
void RecordRaw(int frames, int, int, int, const unsigned char *, float volume) {
    rawFrames += frames;
    rawVolume = volume;
}

TEST_F(Cinematic, SoundBeforeThePictureSizePrimesTheMixerAndSilentMoviesSendNone) {
    roqw::Movie m;
    roqw::Begin(m);
    roqw::Stereo(m, 0, std::vector<uint8_t>(400, 3));
    roqw::Info(m, 32, 32);
    roqw::Codebook(m, std::vector<roqw::Yuv>(256), std::vector<roqw::Quad>(256));
    for (int f = 0; f < 3; f++) {
        std::vector<roqw::Cell> cells(roqw::CellPositions(32, 32).size());
        for (roqw::Cell &c : cells)
            c.code = roqw::CODE_BOOK;
        roqw::Frame(m, 0, 0, cells);
    }
    Write("video/early.roq", m);
    const soundOps_t saved = soundOps;
    soundOps.frameUpdate = RecordMixerRun;
    soundOps.rawSamples = RecordRaw;
    const struct {
        int flags;
        bool sound;
    } cases[] = {{0, true}, {8, false}}; // 8: silent, as modules ask
    Cvar_Get("s_volume", "0.8", 0);
    Cvar_Assign("s_volume", "0.25");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sound ? "with sound" : "silent");
        mixerRuns.clear();
        rawFrames = 0;
        rawVolume = -1;
        int handle = CIN_PlayCinematic("early.roq", 0, 0, 32, 32, c.flags);
        ASSERT_GE(handle, 0);
        CIN_RunFrame(handle);
        EXPECT_EQ(std::count(mixerRuns.begin(), mixerRuns.end(), 333), c.sound ? 1 : 0);
        EXPECT_EQ(rawFrames, c.sound ? 200 : 0) << "the stereo chunk's frames";
        EXPECT_FLOAT_EQ(rawVolume, c.sound ? 0.25f : -1) << "a film plays at the master volume";
        CIN_StopHandle(handle);
    }
    soundOps = saved;
}

// The size limit for old hardware is read from the renderer's own record: its hardware type 3 shrinks the
// picture even where the client's copy says nothing of it.
TEST_F(Cinematic, TheRenderersOwnRecordSetsTheOldHardwareLimit) {
    Write("video/wide.roq", roqw::Demo(64, 32, 2));
    ASSERT_NE(re.configRecord, nullptr);
    rendererConfig_t *own = const_cast<rendererConfig_t *>(re.configRecord());
    const int kept = own->hardwareKind;
    for (int kind : {0, 3}) {
        SCOPED_TRACE(kind);
        own->hardwareKind = kind;
        EXPECT_EQ(clRendererConfig.hardwareKind, 0);
        Output();
        Run("cinematic wide.roq");
        Frame();
        std::string out = Output();
        EXPECT_EQ(out.find("HACK: approxmimating cinematic for Rage Pro or Voodoo") != std::string::npos, kind == 3)
            << out;
        CIN_StopAllHandles();
        clientPhase.state = PHASE_OFFLINE;
    }
    own->hardwareKind = kept;
}

} // namespace
