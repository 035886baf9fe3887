// The console with our renderer drawing into memory: the ring, time stamps,
// filters, condump, the panel and notify lines; key events through the
// catchers with the edit lines; the screen's side bars, debug graph and
// frame throttle. Set VT_SHOT_DIR to write each pinned frame as a PNG.
#include "renderer_fixture.h"
#include "client/cl_connect.h"
#include "client/cl_console.h"
#include "client/cl_demo.h"
#include "client/cl_frame.h"
#include "client/cl_keyevents.h"
#include "client/cl_netchan.h"
#include "client/cl_public.h"
#include "client/cl_renderer.h"
#include "client/cl_screen.h"
#include "client/cl_state.h"
#include "client/cl_ui.h"

#include "common/com_field.h"
#include "platform/sys_public.h"
#include "vm/vm_public.h"

#include <cmath>
#include <ctime>
#include <map>

using rtest::RendererTest;
using rtest::Rgb;

namespace {

int32_t FixedClock(struct tm *out) {
    *out = {};
    out->tm_hour = 12, out->tm_min = 34, out->tm_sec = 56;
    return 0;
}

class Console : public RendererTest {
  protected:
    void SetUp() override {
        RendererTest::SetUp();
        con_localTime = FixedClock;
        Start("+set con_timestamp 0");
        ASSERT_NE(View(), nullptr);
        ASSERT_EQ(clientPhase.state, PHASE_OFFLINE);
        Con_CloseNow();
        Key_SetCatcherMask(0);
        // Prints reach the console only without the capture.
        StopCapture();
        Run("clear");
        mark = Con_CurrentLine();
    }
    int mark = 0;
    // The lines printed since the last call, each ended by a newline.
    std::string Output() {
        std::string text;
        for (int l = mark + 1; l <= Con_CurrentLine(); l++)
            text += LineAt(l) + "\n";
        mark = Con_CurrentLine();
        return text;
    }
    void TearDown() override {
        Con_CloseNow();
        Key_SetCatcherMask(0);
        uiModule = nullptr;
        clHooks = {};
        clientPhase.state = PHASE_OFFLINE;
        RendererTest::TearDown();
    }
    // Held line n counted back from the newest (1), trailing blanks removed.
    std::string Line(int back) { return LineAt(Con_CurrentLine() - back + 1); }
    std::string LineAt(int line) {
        char text[256];
        Con_LineText(line, text, sizeof(text));
        std::string s = text;
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }
    void Key(int key) {
        CL_KeyTransition(key, true, 100);
        CL_KeyTransition(key, false, 101);
    }
    void Type(const std::string &text) {
        for (char c : text)
            CL_TypedChar((unsigned char)c);
    }
    void Draw() {
        re.frameStart(0);
        Con_DrawOverlay();
        re.frameFinish(nullptr, nullptr);
    }
    // The glyphs of the last frame by pixel row, each at its column of cell width.
    std::map<int, std::string> Shown() {
        std::map<int, std::string> rows;
        const reFrameRecord_t *f = View()->lastFrame;
        for (int i = 0; i < f->drawCount; i++) {
            const reDrawCall_t &d = f->draws[i];
            if (d.shader != clr.charSetShader)
                continue;
            int ch = (int)lroundf(d.t1 * 16) * 16 + (int)lroundf(d.s1 * 16);
            std::string &row = rows[(int)d.y];
            size_t col = (size_t)(d.x / Con_CellWidth());
            if (row.size() <= col)
                row.resize(col + 1, ' ');
            row[col] = (char)ch;
        }
        return rows;
    }
    void Shot(const char *name) { rtest::Shot(View(), name); }
    // The colour the glyph at pixel (x, y) of the last frame was drawn in.
    std::string GlyphColour(int x, int y) {
        const reFrameRecord_t *f = View()->lastFrame;
        for (int i = 0; i < f->drawCount; i++) {
            const reDrawCall_t &d = f->draws[i];
            if (d.shader == clr.charSetShader && (int)d.x == x && (int)d.y == y)
                return std::to_string((int)(d.rgba[0] * 100)) + "," + std::to_string((int)(d.rgba[1] * 100)) +
                       "," + std::to_string((int)(d.rgba[2] * 100));
        }
        return "none";
    }
};

// -- the ring ----------------------------------------------------------------------

TEST_F(Console, WordsWrapWholeAndLongWordsBreakAtTheEdge) {
    ASSERT_EQ(Con_LineWidth(), 78);
    std::string first(75, 'a');
    Com_Print("%s wordy\n", first.c_str());
    EXPECT_EQ(Line(2), first) << "the word that would pass the edge moved whole";
    EXPECT_EQ(Line(1), "wordy");
    std::string huge(100, 'b');
    Com_Print("\n");
    Com_Print("%s\n", huge.c_str());
    // A word as long as the line breaks at the edge rather than moving.
    EXPECT_EQ(Line(1), huge.substr(78));
    EXPECT_EQ(Line(2), huge.substr(0, 78));
}

TEST_F(Console, ANewScaleReflowsTheHeldTextAndLinesStayAt120) {
    Com_Print("^1keep me\n");
    Com_Print("and me\n");
    Cvar_Assign("con_scale", "0.5");
    Draw();
    EXPECT_EQ(Con_CellWidth(), 4);
    EXPECT_EQ(Con_LineWidth(), 120) << "640 / 4 - 2 cells are cut to 120";
    EXPECT_EQ(Line(2), "keep me");
    EXPECT_EQ(Line(1), "and me");
    Cvar_Assign("con_scale", "1");
    Draw();
    EXPECT_EQ(Con_LineWidth(), 78);
    EXPECT_EQ(Line(1), "and me");
    Draw();
    EXPECT_EQ(GlyphColour(8, 480 - 3 * 16 - 16), "100,0,0") << "colours survive the reflow";
}

TEST_F(Console, CaretsColourOrStayAsText) {
    Com_Print("^1red ^^7white end^^");
    Com_Print("^\n");
    EXPECT_EQ(Line(1), "red ^white end^^^") << "carets before a caret or the end are characters";
    Draw();
    // Offline the console covers the screen; the newest line sits three cells above the bottom.
    int y = 480 - 3 * 16;
    EXPECT_EQ(Shown()[y].substr(1, 17), "red ^white end^^^");
    EXPECT_EQ(GlyphColour(8, y), "100,0,0");
    EXPECT_EQ(GlyphColour(5 * 8, y), "100,0,0") << "the caret of \"^^7\" is a character";
    EXPECT_EQ(GlyphColour(6 * 8, y), "100,100,100") << "and the second caret starts white";
}

TEST_F(Console, ATimeStampStartsEachLineOnce) {
    Cvar_Assign("con_timestamp", "1");
    Com_Print("hello ");
    Com_Print("world\n");
    Com_Print("next\n");
    EXPECT_EQ(Line(2), "12:34:56 hello world");
    EXPECT_EQ(Line(1), "12:34:56 next");
    Draw();
    int y = 480 - 3 * 16 - 16;
    EXPECT_EQ(GlyphColour(8, y), "60,60,100") << "the stamp in colour 9";
    EXPECT_EQ(GlyphColour(10 * 8, y), "100,100,100") << "the text in white";
}

TEST_F(Console, FiltersDropMatchingMessagesAndABadPatternIsRefused) {
    Run("set con_filter 1");
    Run("set con_filter1 \"^spam\"");
    Com_Print("spam ^1eggs\n");
    Com_Print("ham\n");
    EXPECT_EQ(Line(1), "ham");
    EXPECT_NE(Line(2), "spam eggs");
    // Colour codes are gone before matching.
    Run("set con_filter2 \"^red alert$\"");
    Com_Print("^1red ^7alert");
    EXPECT_EQ(Line(1), "ham");
    Output();
    Run("set con_filter0 \"(unclosed\"");
    Com_Print("still here\n");
    std::string out = Output();
    EXPECT_NE(out.find("Failed to compile con_filter0 at character 9: missing closing parenthesis\n"),
              std::string::npos)
        << out;
    EXPECT_STREQ(Cvar_StringValue("con_filter0"), "");
    EXPECT_EQ(Line(1), "still here");
    Com_Print("spam again\n");
    EXPECT_EQ(Line(1), "still here") << "the other filters stay in force";
    // A pattern that backtracks without end gives up at the match limit; the message is kept.
    Run("set con_filter3 \"^(a|aa)+$\"");
    std::string hostile(60, 'a');
    Com_Print("%sb\n", hostile.c_str());
    EXPECT_EQ(Line(1), hostile + "b");
    Run("set con_filter 0");
    Com_Print("spam eggs\n");
    EXPECT_EQ(Line(1), "spam eggs");
}

TEST_F(Console, SkipNotifyLinesAreHeldButNeverNotified) {
    clientPhase.state = PHASE_INGAME;
    clientClock.elapsedMsec = 5000;
    Com_Print("shown\n");
    Com_Print("also\n");
    Com_Print("[skipnotify]quiet\n");
    EXPECT_EQ(Line(1), "quiet");
    Draw();
    // The quiet line is held but not shown, and the line before it lost its notify time.
    auto rows = Shown();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.begin()->second.substr(1), "shown");
    EXPECT_EQ(rows.begin()->first, 0);
    clientClock.elapsedMsec = 5000 + 3000;
    Draw();
    EXPECT_TRUE(Shown().empty()) << "con_notifytime 3 has passed";

    // With time stamps (the default) the mark is still the message's own: neither shown nor held as text.
    Cvar_Assign("con_timestamp", "1");
    Com_Print("stamped\n");
    Com_Print("[skipnotify]quiet too\n");
    EXPECT_EQ(Line(1), "12:34:56 quiet too");
    Draw();
    rows = Shown();
    ASSERT_EQ(rows.size(), 0u) << rows.begin()->second;
    Cvar_Assign("con_timestamp", "0");
}

TEST_F(Console, CondumpWritesWhatTheConsoleHoldsInsideTheHomePath) {
    Com_Print("^2first line   \nsecond\n");
    Run("condump dump");
    EXPECT_NE(Output().find("Dumped console text to dump.txt.\n"), std::string::npos);
    void *data = nullptr;
    int length = FS_ReadFile("dump.txt", &data);
    ASSERT_GT(length, 0);
    std::string file((const char *)data, (size_t)length);
    FS_FreeFile(data);
    EXPECT_NE(file.find("\nfirst line\nsecond\n"), std::string::npos) << file;
    EXPECT_EQ(file.find('^'), std::string::npos);

    struct refused_t {
        const char *line, *message;
    } cases[] = {
        {"condump", "usage: condump <filename>\n"},
        {"condump a b", "usage: condump <filename>\n"},
        {"condump evil.so", "Con_Dump_f: Invalid filename extension 'so'.\n"},
        {"condump evil.pkv", "Con_Dump_f: Invalid filename extension 'pkv'.\n"},
        {"condump lib.so.1", "Con_Dump_f: Invalid filename extension 'so.1'.\n"},
        {"condump ../../escape.txt", "ERROR: couldn't open ../../escape.txt: Invalid argument\n"},
    };
    for (const refused_t &c : cases) {
        Run(c.line);
        EXPECT_NE(Output().find(c.message), std::string::npos) << c.line;
    }
    EXPECT_FALSE(FS_HomeHasFile("evil.so"));
}

TEST_F(Console, PcreVersionPrintsTheLibrarysVersion) {
    Run("pcre_version");
    std::string out = Output();
    EXPECT_EQ(out.rfind("10.", 0), 0u) << out;
    EXPECT_EQ(out.back(), '\n');
}

// -- the panel and keys ------------------------------------------------------------

TEST_F(Console, TheConsoleKeyOpensItAndTypedCommandsRunWithCompletionAndHistory) {
    clientPhase.state = PHASE_LINKED; // a menu-less connection, so the console can close again
    Key(K_CONSOLE);
    EXPECT_EQ(Key_CatcherMask(), INPUT_TO_CONSOLE);
    clientClock.realFrameMsec = 1000;
    Con_AdvanceSlide();
    EXPECT_EQ(Con_DisplayFraction(), 0.5f);
    Type("set vt_probe 7");
    Key(K_ENTER);
    Cbuf_Run();
    EXPECT_EQ(Cvar_IntValue("vt_probe"), 7);
    EXPECT_NE(Output().find("]\\set vt_probe 7\n"), std::string::npos) << "echoed with the backslash";

    Type("pcre_v");
    Key(K_TAB);
    EXPECT_STREQ(conField.buffer, "\\pcre_version ");
    CL_TypedChar(3); // CTRL+C
    Key(K_UPARROW);
    EXPECT_STREQ(conField.buffer, "\\set vt_probe 7");

    Key(K_CONSOLE);
    EXPECT_EQ(Key_CatcherMask(), 0);
    Con_AdvanceSlide();
    EXPECT_EQ(Con_DisplayFraction(), 0.0f);
    // CTRL held opens the short console.
    CL_KeyTransition(K_CTRL, true, 0);
    CL_KeyTransition(K_CONSOLE, true, 0);
    CL_KeyTransition(K_CONSOLE, false, 0);
    Con_AdvanceSlide();
    EXPECT_EQ(Con_DisplayFraction(), 0.25f);
    EXPECT_EQ(keys[K_CTRL].down, 0) << "the console key released every key";
}

TEST_F(Console, OfflineTheConsoleCannotCloseAndScrollsBackWithMarks) {
    Cvar_Assign("cl_conColor", "0 0 64 255");
    Key(K_CONSOLE);
    EXPECT_EQ(Key_CatcherMask(), INPUT_TO_CONSOLE);
    Run("toggleconsole");
    EXPECT_EQ(Key_CatcherMask(), INPUT_TO_CONSOLE) << "disconnected with no menu nothing happens";
    for (int i = 0; i < 40; i++)
        Com_Print("^%dline %d\n", i % 8, i);
    Draw();
    int bottom = 480 - 3 * 16;
    auto rows = Shown();
    EXPECT_EQ(rows[bottom].substr(1), "line 39");
    EXPECT_EQ(rows[480 - 2 * 16].substr(0, 2), " ]");
    EXPECT_EQ(rows[480 - 16].substr(71), "VT 1.32e");
    Key(K_PGUP);
    Key(K_PGUP);
    Draw();
    rows = Shown();
    EXPECT_EQ(rows[bottom].substr(0, 10), " ^   ^   ^") << "marks while scrolled back";
    EXPECT_EQ(rows[bottom - 16].substr(1), "line 37");
    CL_KeyTransition(K_CTRL, true, 0);
    Key(K_HOME);
    EXPECT_EQ(Con_DisplayLine(), 13) << "the oldest page keeps page rows on screen";
    Key(K_END);
    EXPECT_EQ(Con_DisplayLine(), Con_CurrentLine());
    CL_KeyTransition(K_CTRL, false, 0);
    Type("echo ^1not a colour");
    Draw();
    Shot("console");
    rows = Shown();
    EXPECT_EQ(rows[480 - 2 * 16].substr(2), "echo ^1not a colour\n") << "codes shown, the cursor after";
}

TEST_F(Console, TheChatLineShowsUnderTheNotifyLinesAndSendsOnEnter) {
    clientPhase.state = PHASE_INGAME;
    clientClock.elapsedMsec = 1024; // the cursor's on phase
    netAddressType_t kept = clientConnection.serverAddress.type;
    clientConnection.serverAddress.type = ADDR_LOOPBACK;
    Com_Print("^3notify one\n");
    Run("messagemode");
    EXPECT_EQ(Key_CatcherMask(), INPUT_TO_CHAT);
    Type("gg ^2all");
    Draw();
    Shot("chat");
    auto rows = Shown();
    EXPECT_EQ(rows[0].substr(1), "notify one");
    // The prompt stands in big characters under the one notify line: 16 pixels down.
    const reFrameRecord_t *f = View()->lastFrame;
    int prompt = 0;
    for (int i = 0; i < f->drawCount; i++)
        if (f->draws[i].shader == clr.charSetShader && f->draws[i].y == 16 && f->draws[i].height == 16)
            prompt++;
    EXPECT_EQ(prompt, 4 + 7 + 1) << "\"say:\", the text but its space with its code shown, the cursor";
    Key(K_ENTER);
    EXPECT_EQ(Key_CatcherMask(), 0);
    EXPECT_STREQ(clientChannel.reliableCommands[clientChannel.reliableSequence & (MAX_RELIABLE_COMMANDS - 1)],
                 "say \"gg ^2all\"\n");
    clientConnection.serverAddress.type = kept;
}

TEST_F(Console, KeysReachTheirCatcherAndBindingsRunOnPressAndRelease) {
    clientPhase.state = PHASE_LINKED;
    Run("bind k +vtprobe");
    Run("bind j set vt_bound 1");
    Cbuf_Reset();
    CL_KeyTransition('k', true, 500);
    EXPECT_EQ(std::string(Cbuf_Data(), Cbuf_Length()), "+vtprobe 107 500\n");
    Cbuf_Reset();
    // The chat line takes the mask: the held key is released now, its "-" command with it.
    Cmd_RunLine("messagemode");
    EXPECT_EQ(std::string(Cbuf_Data(), Cbuf_Length()), "-vtprobe 107 0\n");
    EXPECT_EQ(keys[(int)'k'].down, 0);
    Cbuf_Reset();
    Key('j');
    CL_TypedChar('j');
    EXPECT_TRUE(Cbuf_IsEmpty()) << "the chat line has the key";
    EXPECT_STREQ(chatField.buffer, "j");
    Key(K_ESCAPE);
    EXPECT_EQ(Key_CatcherMask(), 0);
    Key('j');
    EXPECT_EQ(std::string(Cbuf_Data(), Cbuf_Length()), "set vt_bound 1\n");
    Cbuf_Reset();
    // SHIFT+ESCAPE opens the console; the console then takes keys and characters.
    CL_KeyTransition(K_SHIFT, true, 0);
    Key(K_ESCAPE);
    EXPECT_EQ(Key_CatcherMask(), INPUT_TO_CONSOLE);
    Field_Reset(&conField);
    Key('j');
    CL_TypedChar('j');
    EXPECT_TRUE(Cbuf_IsEmpty());
    EXPECT_STREQ(conField.buffer, "j");
    // ALT+ENTER flips fullscreen in any state and goes no further.
    CL_KeyTransition(K_ALT, true, 0);
    int before = Cvar_IntValue("r_fullscreen");
    CL_KeyTransition(K_ENTER, true, 0);
    EXPECT_EQ(Cvar_IntValue("r_fullscreen"), before ? 0 : 1);
    EXPECT_EQ(std::string(Cbuf_Data(), Cbuf_Length()), "vid_restart\n");
    EXPECT_STREQ(conField.buffer, "j");
    Cbuf_Reset();
    Key_ReleaseAll();
    Cvar_AssignInt("r_fullscreen", before);
    // The client game's catcher takes presses; releases still run "-" commands; Escape hands the keys back.
    Key_SetCatcherMask(INPUT_TO_CGAME);
    Cbuf_Reset();
    CL_KeyTransition('k', true, 700);
    EXPECT_TRUE(Cbuf_IsEmpty());
    CL_KeyTransition('k', false, 701);
    EXPECT_EQ(std::string(Cbuf_Data(), Cbuf_Length()), "-vtprobe 107 701\n");
    Cbuf_Reset();
    Key(K_ESCAPE);
    EXPECT_EQ(Key_CatcherMask(), 0);
    // PRINT asks for a screenshot to the clipboard; SHIFT+PRINT for a file.
    Key(K_PRINT);
    EXPECT_EQ(std::string(Cbuf_Data(), Cbuf_Length()), "screenshotBMP clipboard\n");
    Cbuf_Reset();
}

TEST_F(Console, EditLinesRefuseThe511thCharacterAndMoveByWords) {
    editField_t f = {};
    f.widthInChars = 20;
    for (int i = 0; i < 600; i++)
        Field_TypeChar(&f, 'x');
    EXPECT_EQ(strlen(f.buffer), 510u);
    Field_Reset(&f);
    for (char c : std::string("/say hello  world"))
        Field_TypeChar(&f, c);
    keys[K_CTRL].down = 1;
    Field_KeyPress(&f, K_LEFTARROW);
    EXPECT_EQ(f.cursor, 12);
    Field_KeyPress(&f, K_LEFTARROW);
    EXPECT_EQ(f.cursor, 5);
    Field_KeyPress(&f, K_LEFTARROW);
    EXPECT_EQ(f.cursor, 1) << "a leading slash is not a word";
    Field_KeyPress(&f, K_RIGHTARROW);
    EXPECT_EQ(f.cursor, 5);
    keys[K_CTRL].down = 0;
    Field_KeyPress(&f, K_DEL);
    EXPECT_STREQ(f.buffer, "/say ello  world");
    Field_TypeChar(&f, 8);
    EXPECT_STREQ(f.buffer, "/sayello  world");
    EXPECT_EQ(f.cursor, 4);
}

// -- the screen --------------------------------------------------------------------

TEST_F(Console, WideMenusGetSideBarsAndTheGameViewNone) {
    CL_StopUI(); // the screen is driven by hand below
    int w = clRendererConfig.videoWidth, h = clRendererConfig.videoHeight;
    static int covers;
    clHooks.uiCoversScreen = [] { return covers; };
    static vmSlot_t fakeModule; // the screen asks only whether one runs; its entries stay unhooked
    uiModule = &fakeModule;
    clRendererConfig.videoWidth = 1920;
    clRendererConfig.videoHeight = 1080;
    auto Bars = [&]() {
        re.frameStart(0);
        SCR_DrawScreenField(0);
        re.frameFinish(nullptr, nullptr);
        std::vector<std::string> bars;
        const reFrameRecord_t *f = View()->lastFrame;
        for (int i = 0; i < f->drawCount; i++) {
            const reDrawCall_t &d = f->draws[i];
            if (d.shader == clr.whiteShader && d.height == 1080 && d.width < 1920 && d.rgba[0] == 0)
                bars.push_back(std::to_string((int)d.x) + "+" + std::to_string((int)d.width));
        }
        return bars;
    };
    Cvar_Assign("cl_conColor", "0 0 64 255");
    covers = 1;
    EXPECT_EQ(Bars(), (std::vector<std::string>{"0+240", "1680+240"}));
    covers = 0;
    clientPhase.state = PHASE_INGAME;
    EXPECT_TRUE(Bars().empty());
    clientPhase.state = PHASE_LINKED;
    EXPECT_EQ(Bars().size(), 2u) << "the connection screen";
    clRendererConfig.videoWidth = w;
    clRendererConfig.videoHeight = h;
    // On our 4:3 window the bars are drawn scaled into a picture to look at.
    Con_FitLayout();
}

// While a demo is recorded the game view carries the note: with the demo's name, shorter, or none.
TEST_F(Console, TheRecordingNoteIsDrawnOverTheGameView) {
    CL_StopUI(); // the screen is driven by hand below
    static vmSlot_t fakeModule; // the screen asks only whether one runs; its entries stay unhooked
    uiModule = &fakeModule;
    clientPhase.state = PHASE_INGAME;
    clientDemo.demoRecordFile = FS_FOpenFileWrite("demos/note.tmp");
    ASSERT_NE(clientDemo.demoRecordFile, 0);
    std::string bytes(3000, 'd');
    FS_Write(bytes.data(), (int)bytes.size(), clientDemo.demoRecordFile);
    clientDemo.demoRecording = 1;
    V_strncpyz(clientDemo.demoRecordShort, "demos/note", sizeof(clientDemo.demoRecordShort));
    auto NoteRow = [&]() {
        re.frameStart(0);
        SCR_DrawScreenField(0);
        re.frameFinish(nullptr, nullptr);
        auto rows = Shown();
        auto at = rows.find(20);
        std::string row = at == rows.end() ? "" : at->second;
        size_t first = row.find_first_not_of(' ');
        return first == std::string::npos ? std::string() : row.substr(first);
    };
    const struct {
        const char *setting;
        std::string note;
    } cases[] = {{"1", "RECORDING demos/note: 2k"}, {"2", "RECORDING: 2k"}, {"0", ""}};
    for (const auto &c : cases) {
        Cvar_Assign("cl_drawRecording", c.setting);
        EXPECT_EQ(NoteRow(), c.note) << c.setting;
    }
    Cvar_Assign("cl_drawRecording", "1");
    clientDemo.demoQuietRecord = 1; // started with ui_recordSPDemo: no note
    EXPECT_EQ(NoteRow(), "");
    Shot("recording");
    clientDemo.demoQuietRecord = 0;
    clientDemo.demoRecording = 0;
    FS_CloseHandle(clientDemo.demoRecordFile);
    clientDemo.demoRecordFile = 0;
}

TEST_F(Console, TheDebugGraphStandsOnTheBottomEdge) {
    CL_StopUI(); // the screen is driven by hand below
    static vmSlot_t fakeModule; // the screen asks only whether one runs; its entries stay unhooked
    uiModule = &fakeModule;
    clientPhase.state = PHASE_LINKED;
    SCR_Startup(); // the engine restarted for this test with the screen still registered
    Cvar_Store("debuggraph", "1", true);
    for (int i = 0; i < 640; i++)
        SCR_PushGraphValue((float)(i % 40));
    SCR_PushGraphValue(-5);
    clientClock.frameCount++;
    SCR_UpdateScreen();
    Shot("debuggraph");
    ASSERT_GT(View()->lastFrame->drawCount, 600) << "the band and a bar per column of non-zero height";
    // -5 with graphheight 32 wraps to 27 pixels at the right edge.
    EXPECT_EQ(Rgb(Pixel(639, 479)), "255,255,255");
    EXPECT_EQ(Rgb(Pixel(639, 480 - 27)), "255,255,255");
    EXPECT_EQ(Rgb(Pixel(639, 480 - 28)), "0,0,0");
    // The column before it holds the last value of the ramp, 39 wrapped to 7.
    EXPECT_EQ(Rgb(Pixel(638, 480 - 7)), "255,255,255");
    EXPECT_EQ(Rgb(Pixel(638, 480 - 8)), "0,0,0");
    Cvar_Store("debuggraph", "0", true);
}

TEST_F(Console, UpdatesWithinOneFrameAreThrottledAndNothingIsDrawnWithoutMenus) {
    CL_StopUI(); // the screen is driven by hand below
    const reFrameRecord_t *f = View()->lastFrame;
    int frames = f->frameNumber;
    clientClock.frameCount++;
    SCR_UpdateScreen();
    EXPECT_EQ(View()->lastFrame->frameNumber, frames) << "no user-interface module: no frame";
    static vmSlot_t fakeModule; // the screen asks only whether one runs; its entries stay unhooked
    uiModule = &fakeModule;
    clientPhase.state = PHASE_LINKED;
    // The deadline is 16 ms of the real clock: a try the machine stalled past it shows nothing, so the
    // check stands on the tries that stayed within.
    int within = 0;
    for (int attempt = 0; attempt < 200 && within < 3; attempt++) {
        clientClock.frameCount++;
        SCR_UpdateScreen();
        const int before = Sys_ClockMsec();
        SCR_UpdateScreen(); // sets the 16 ms deadline
        const int deadlineSet = View()->lastFrame->calls[31];
        SCR_UpdateScreen(); // within it, when the clock says so
        if (Sys_ClockMsec() - before >= 16)
            continue;
        within++;
        EXPECT_EQ(deadlineSet, 0) << "no frameThrottle before the deadline is set";
        EXPECT_EQ(View()->lastFrame->calls[31], 1) << "frameThrottle before the third draw";
    }
    ASSERT_GT(within, 0) << "no try of three draws took under 16 ms";
}

} // namespace
