// SDL events pushed into the queue come out of the input layer as engine events.
#include "sdl_fixture.h"

#include <cstring>

namespace {

// The tests push hand-built SDL events into SDL's queue, let the input layer translate them, and
// compare the engine events that come out. SetUp starts the engine core, then SDL video, then
// input, and empties both queues; TearDown undoes input and video in reverse. Drain moves what a
// test pushed through the translation and takes the result. The input layer also reads global
// state (cvars, keys, inputState, sdlw, the key catcher mask), so tests set it up before draining.
// The UTF-8 and no-video tests at the end of their groups run without this fixture.
class SdlInput : public ::testing::Test {
  protected:
    void SetUp() override {
        // Must come before SDL_InitSubSystem, because SDL reads SDL_VIDEODRIVER from the
        // environment when video starts.
        VT_SdlStartCore("dummy");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        IN_Init();
        // Starting video and input can leave events behind. Pumping first brings waiting ones into
        // SDL's queue so the flush catches them, and the last call empties the engine's queue, so
        // a test sees only what it pushed.
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        VT_SdlTakeEvents();
    }
    void TearDown() override {
        IN_Teardown();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    static void PushKey(bool down, SDL_Scancode sc, SDL_Keycode sym, bool repeat = false) {
        SDL_Event e = {};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat;
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = sym;
        // SDL_PushEvent returns 1 when queued, 0 when a filter dropped the event and a negative
        // value on error. A failed ASSERT here leaves only this helper; the test goes on and fails
        // in its comparison.
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    static void PushText(const char *utf8) {
        SDL_Event e = {};
        e.type = SDL_TEXTINPUT;
        // The event was zeroed, so copying at most size - 1 bytes keeps the closing NUL. Longer
        // text is cut by bytes, possibly inside a UTF-8 sequence.
        strncpy(e.text.text, utf8, sizeof(e.text.text) - 1);
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    // What a and b carry depends on the event; for SDL_WINDOWEVENT_MOVED they are the new x and y.
    static void PushWindow(Uint8 event, int a = 0, int b = 0) {
        SDL_Event e = {};
        e.type = SDL_WINDOWEVENT;
        e.window.event = event;
        e.window.data1 = a;
        e.window.data2 = b;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    // Taking the events empties the engine queue, so a second call in the same test returns only
    // what was pushed after the first.
    static std::vector<vtEvent_t> Drain() {
        IN_DrainEvents();
        return VT_SdlTakeEvents();
    }
};

using ev = vtEvent_t;

// The backquote text that follows the key press must vanish, or opening the console would type
// into it. The later x shows that the swallowing ends and ordinary text passes again.
TEST_F(SdlInput, ConsoleKeyByScancodeSwallowsTheTextItTypes) {
    PushKey(true, SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE);
    PushText("`");
    PushKey(false, SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE);
    PushText("x");
    EXPECT_EQ(Drain(), (std::vector<ev>{{SE_KEY, K_CONSOLE, 1}, {SE_KEY, K_CONSOLE, 0}, {SE_CHAR, 'x', 0}}));
}

// Here the character arrives as text with no console key event before it. No release would follow
// by itself, so the press and the release are both queued at once, and no SE_CHAR is sent for it.
TEST_F(SdlInput, TildeTypedOtherwiseIsAConsoleKeyPressAndRelease) {
    PushText("a~");
    EXPECT_EQ(Drain(), (std::vector<ev>{{SE_CHAR, 'a', 0}, {SE_KEY, K_CONSOLE, 1}, {SE_KEY, K_CONSOLE, 0}}));
}

TEST_F(SdlInput, ConsoleKeysSettingTakesKeyNamesAndCharacters) {
    // One entry is a key name and the other a character code in hex: 0x31 is 49, the character
    // '1'.
    Cvar_Store("cl_consoleKeys", "F1 0x31", true);
    EXPECT_EQ(IN_MatchesConsoleKey(K_F1, 0), 1);
    EXPECT_EQ(IN_MatchesConsoleKey(0, '1'), 1);
    EXPECT_EQ(IN_MatchesConsoleKey(0, '~'), 0); // the default list is gone
    EXPECT_EQ(IN_MatchesConsoleKey(K_F1 + 1, 0), 0);
    // A key number equal to the character counts as no key.
    Cvar_Store("cl_consoleKeys", "a", true);
    EXPECT_EQ(IN_MatchesConsoleKey('a', 'a'), 0);
    EXPECT_EQ(IN_MatchesConsoleKey('a', 0), 1);
    // Unknown names and bad hex never match, and never crash the parser.
    const std::string odd = "NOSUCHKEY 0x 0xzz 0x0  " + std::string(300, 'q') + " 0x7e";
    Cvar_Store("cl_consoleKeys", odd.c_str(), true);
    // Entries such as 0x and 0x0 must not leave a zero in the list, since zero stands for no key
    // and no character here and would then match everything empty. The closing 0x7e (126, '~')
    // must still match, which shows that parsing goes on past the bad entries and the 300-letter
    // one.
    EXPECT_EQ(IN_MatchesConsoleKey(-1, 0), 0);
    EXPECT_EQ(IN_MatchesConsoleKey(0, 0), 0);
    EXPECT_EQ(IN_MatchesConsoleKey(0, '~'), 1);

    // The setting changes after the push but before the drain. Keys are translated while draining,
    // so the new list applies and F1 comes out as K_CONSOLE.
    PushKey(true, SDL_SCANCODE_F1, SDLK_F1);
    Cvar_Store("cl_consoleKeys", "F1", true);
    EXPECT_EQ(Drain(), (std::vector<ev>{{SE_KEY, K_CONSOLE, 1}}));
}

TEST_F(SdlInput, AltEnterTogglesFullscreenAndQueuesNoEnter) {
    // Alt is taken from the engine's own key table; the pushed event carries no modifier.
    keys[K_ALT].down = 1;
    sdlw.windowFullscreen = 0;
    PushKey(true, SDL_SCANCODE_RETURN, SDLK_RETURN);
    EXPECT_TRUE(Drain().empty());
    EXPECT_STREQ(Cvar_StringValue("r_fullscreen"), "1");
    // The restart is only queued as command text, and nothing here runs it. The buffer is copied
    // by its length, without counting on a closing NUL.
    EXPECT_NE(std::string(Cbuf_Data(), (size_t)Cbuf_Length()).find("vid_restart\n"), std::string::npos);
    keys[K_ALT].down = 0;
    PushKey(true, SDL_SCANCODE_RETURN, SDLK_RETURN);
    EXPECT_EQ(Drain(), (std::vector<ev>{{SE_KEY, K_ENTER, 1}}));
}

// A control letter types its place in the alphabet: 'c' - 'a' + 1 = 3. Backspace types 8 and
// escape 27, while delete gives a key event and no character.
TEST_F(SdlInput, ControlLettersBackspaceAndEscapeAlsoTypeCharacters) {
    keys[K_CTRL].down = 1;
    PushKey(true, SDL_SCANCODE_C, SDLK_c);
    // Drained while Ctrl is still down, because translation looks at the key table at that moment.
    // The engine events are left queued, so they head the list that Drain returns below.
    IN_DrainEvents();
    keys[K_CTRL].down = 0;
    PushKey(true, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
    PushKey(true, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    PushKey(true, SDL_SCANCODE_DELETE, SDLK_DELETE);
    EXPECT_EQ(Drain(), (std::vector<ev>{{SE_KEY, 'c', 1},
                                        {SE_CHAR, 3, 0},
                                        {SE_KEY, K_BACKSPACE, 1},
                                        {SE_CHAR, 8, 0},
                                        {SE_KEY, K_ESCAPE, 1},
                                        {SE_CHAR, 27, 0},
                                        {SE_KEY, K_DEL, 1}}));
}

TEST_F(SdlInput, RepeatsPassOnlyWhileSomethingCatchesKeys) {
    PushKey(true, SDL_SCANCODE_W, SDLK_w, true);
    EXPECT_TRUE(Drain().empty());
    Key_SetCatcherMask(INPUT_TO_CONSOLE);
    PushKey(true, SDL_SCANCODE_W, SDLK_w, true);
    EXPECT_EQ(Drain(), (std::vector<ev>{{SE_KEY, 'w', 1}}));
    // The mask is global and would let repeats through in later tests.
    Key_SetCatcherMask(0);
}

// An amount of 3 gives one press and release, 0 gives nothing, and -1 gives one pair for the other
// direction. SDL_PushEvent copies the event, so one variable serves for all three.
TEST_F(SdlInput, WheelGivesOnePressAndReleaseWhateverTheAmount) {
    SDL_Event e = {};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = 3;
    SDL_PushEvent(&e);
    e.wheel.y = 0;
    SDL_PushEvent(&e);
    e.wheel.y = -1;
    SDL_PushEvent(&e);
    EXPECT_EQ(Drain(), (std::vector<ev>{{SE_KEY, K_MWHEELUP, 1},
                                        {SE_KEY, K_MWHEELUP, 0},
                                        {SE_KEY, K_MWHEELDOWN, 1},
                                        {SE_KEY, K_MWHEELDOWN, 0}}));
}

// SDL counts middle as 2 and right as 3, but the engine's key numbers put right (179) before
// middle (180). Buttons 6 and 8 give 219 and 221, while 20 and 21 give 217 and 218, so the high
// buttons wrap round to numbers below those of button 6.
TEST_F(SdlInput, MouseButtonsMapToMouseAndAuxKeys) {
    const struct {
        int button, key;
    } cases[] = {{1, 178}, {2, 180}, {3, 179}, {4, 181}, {5, 182}, {6, 219}, {8, 221}, {20, 217}, {21, 218}};
    for (const auto &c : cases) {
        SDL_Event e = {};
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.button = (Uint8)c.button;
        SDL_PushEvent(&e);
        e.type = SDL_MOUSEBUTTONUP;
        SDL_PushEvent(&e);
        EXPECT_EQ(Drain(), (std::vector<ev>{{SE_KEY, c.key, 1}, {SE_KEY, c.key, 0}})) << "button " << c.button;
    }
}

TEST_F(SdlInput, MouseMotionOnlyWhileTheMouseIsActive) {
    SDL_Event e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.xrel = 4;
    e.motion.yrel = -2;
    SDL_PushEvent(&e);
    // Motion that arrives while the mouse is inactive is thrown away, not held back: the later
    // drain shows only the motion pushed after activation.
    EXPECT_TRUE(Drain().empty());
    inputState.mouseActive = 1;
    SDL_PushEvent(&e);
    // A motion of 0, 0 must queue no event.
    e.motion.xrel = 0;
    e.motion.yrel = 0;
    SDL_PushEvent(&e);
    EXPECT_EQ(Drain(), (std::vector<ev>{{SE_MOUSE, 4, -2}}));
    inputState.mouseActive = 0;
}

// Calls the translation directly, without a queue. With in_forceCharset 1 the scancode decides, so
// the key at Q gives 'q' even when the layout names it a; with 0 the layout's symbol decides.
// Digits and the console key ignore the setting, and a key the engine has no number for gives 0.
TEST_F(SdlInput, KeyTranslationTable) {
    const struct {
        SDL_Scancode sc;
        SDL_Keycode sym;
        int forceCharset;
        int key;
    } cases[] = {
        {SDL_SCANCODE_Q, SDLK_a, 1, 'q'},        // by position on a US keyboard
        {SDL_SCANCODE_Q, SDLK_a, 0, 'a'},        // by the layout's key
        {SDL_SCANCODE_1, SDLK_AMPERSAND, 0, '1'}, // digits always by position
        {SDL_SCANCODE_0, SDLK_AT, 1, '0'},
        {SDL_SCANCODE_SEMICOLON, SDLK_m, 1, ';'},
        {SDL_SCANCODE_NONUSBACKSLASH, SDLK_LESS, 1, '\\'},
        {SDL_SCANCODE_KP_MULTIPLY, SDLK_KP_MULTIPLY, 1, '*'},
        {SDL_SCANCODE_KP_7, SDLK_KP_7, 1, 160},
        {SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, 1, 171},
        {SDL_SCANCODE_F12, SDLK_F12, 1, 156},
        {SDL_SCANCODE_F15, SDLK_F15, 1, 159},
        {SDL_SCANCODE_RGUI, SDLK_RGUI, 1, 233},
        {SDL_SCANCODE_APPLICATION, SDLK_APPLICATION, 1, 241},
        {SDL_SCANCODE_PRINTSCREEN, SDLK_PRINTSCREEN, 1, 237},
        {SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE, 0, K_CONSOLE},
        {SDL_SCANCODE_VOLUMEUP, SDLK_VOLUMEUP, 1, 0},
    };
    for (const auto &c : cases) {
        Cvar_Store("in_forceCharset", c.forceCharset ? "1" : "0", true);
        SDL_KeyboardEvent e = {};
        e.keysym.scancode = c.sc;
        e.keysym.sym = c.sym;
        EXPECT_EQ(IN_KeyFromSDL(&e, 1), c.key) << SDL_GetScancodeName(c.sc);
    }
}

// The line is printed as a side effect of translating, so the return value is not needed. The plus
// sign marks a press, Sym shows SDL's name for the key (A), and V shows the engine key (a, 0x61).
TEST_F(SdlInput, KeyboardDebugLineNamesScancodeSymModifiersAndKey) {
    Cvar_Store("in_keyboardDebug", "1", true);
    SDL_KeyboardEvent e = {};
    e.keysym.scancode = SDL_SCANCODE_A;
    e.keysym.sym = SDLK_a;
    e.keysym.mod = KMOD_LSHIFT | KMOD_NUM;
    IN_KeyFromSDL(&e, 1);
    EXPECT_NE(VT_SdlOutput().find("+ Scancode: 0x04(A) Sym: 0x61(A) KMOD_LSHIFT KMOD_NUM V:0x61(a)\n"),
              std::string::npos)
        << VT_SdlOutput();
}

TEST_F(SdlInput, Utf8TextBecomesCodePoints) {
    // Two, three and four byte sequences. For the first, C3 gives 3 and A9 gives 41, so 3 * 64 +
    // 41 = 233.
    PushText("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(Drain(), (std::vector<ev>{{SE_CHAR, 233, 0}, {SE_CHAR, 0x20AC, 0}, {SE_CHAR, 0x1F600, 0}}));
    // The literal is split because a hex escape would otherwise take the b as another digit. The
    // bad byte is reported and skipped, and the text after it survives.
    PushText("\xFF" "b");
    EXPECT_EQ(Drain(), (std::vector<ev>{{SE_CHAR, 'b', 0}}));
    EXPECT_NE(VT_SdlOutput().find("Unrecognised UTF-8 lead byte: 0xff\n"), std::string::npos);
}

TEST(SdlUtf8, DecoderNeverReadsPastTheText) {
    const struct {
        const char *bytes;
        // Given apart from the bytes because one case holds a NUL in the middle, where strlen
        // would stop.
        size_t length;
        std::vector<int> expect;
    } cases[] = {
        {"\xC3", 1, {}},                 // a final lead byte stops at the end
        {"\xE2\x82", 2, {}},
        {"a\xF0\x9F", 3, {'a'}},
        {"\xC3" "a", 2, {'a'}},         // a byte that cannot continue starts over
        {"\xC3\xA9" "zzz", 2, {233}},   // the length bounds it, not the NUL
        {"x\0y", 3, {'x'}},              // NUL ends the text
        {"\x80" "a", 2, {'a'}},         // a stray continuation byte is skipped
    };
    for (const auto &c : cases) {
        // An exact-size heap copy lets the address checker see any over-read.
        std::vector<char> copy(c.bytes, c.bytes + c.length);
        int out[8];
        int n = IN_DecodeUtf8(copy.data(), copy.size(), out, 8);
        // The decoder returns how many code points it wrote, so 0 compares equal to an empty list.
        EXPECT_EQ(std::vector<int>(out, out + n), c.expect);
    }
}

TEST_F(SdlInput, WindowEventsKeepTheFocusAndVisibilityFlags) {
    // Static, because a lambda stored in a plain function pointer cannot capture a local variable.
    static int focusCalls;
    focusCalls = 0;
    cl_rendererFocusRegained = [] { focusCalls++; };
    // Both flags start at the opposite of what gaining focus must set, so an event that did
    // nothing would show.
    appWindowActive = 0;
    appWindowHidden = 1;
    PushWindow(SDL_WINDOWEVENT_FOCUS_GAINED);
    Drain();
    EXPECT_EQ(appWindowActive, 1);
    EXPECT_EQ(appWindowHidden, 0);
    EXPECT_EQ(focusCalls, 1);

    sdlw.windowFullscreen = 0;
    PushWindow(SDL_WINDOWEVENT_MOVED, 120, 77);
    PushWindow(SDL_WINDOWEVENT_ENTER);
    PushWindow(SDL_WINDOWEVENT_LEAVE); // kept in a window: only fullscreen clears it
    Drain();
    EXPECT_STREQ(Cvar_StringValue("vid_xpos"), "120");
    EXPECT_STREQ(Cvar_StringValue("vid_ypos"), "77");
    EXPECT_EQ(inputState.pointerInWindow, 1);

    PushWindow(SDL_WINDOWEVENT_MINIMIZED);
    PushWindow(SDL_WINDOWEVENT_MOVED, 5, 6); // not while minimised
    Drain();
    EXPECT_EQ(appWindowActive, 0);
    EXPECT_EQ(appWindowHidden, 1);
    EXPECT_STREQ(Cvar_StringValue("vid_xpos"), "120");

    // Restoring clears only the hidden flag, and losing focus clears only the active one: a window
    // can be visible and inactive.
    PushWindow(SDL_WINDOWEVENT_RESTORED);
    PushWindow(SDL_WINDOWEVENT_FOCUS_LOST);
    Drain();
    EXPECT_EQ(appWindowHidden, 0);
    EXPECT_EQ(appWindowActive, 0);
    cl_rendererFocusRegained = nullptr;
}

TEST_F(SdlInput, CommandsComeAndGoWithInput) {
    EXPECT_TRUE(Cmd_Exists("minimize"));
    EXPECT_TRUE(Cmd_Exists("in_restart"));
    // The command takes input down and up again while it is itself running, and must be registered
    // once more afterwards.
    Cmd_RunLine("in_restart");
    EXPECT_TRUE(Cmd_Exists("in_restart"));
    IN_Teardown();
    EXPECT_FALSE(Cmd_Exists("minimize"));
    // Input is started again so that the fixture's TearDown has something to tear down.
    IN_Init();
}

// Without video both calls must return quietly and must not start the subsystem themselves.
// IN_Init ends the process, so EXPECT_EXIT runs it in a child and matches its message and exit
// code 1.
TEST(SdlInputNoVideo, DrainDoesNothingAndInitIsFatalWithoutVideo) {
    VT_SdlStartCore("dummy");
    IN_DrainEvents();
    IN_UpdateMouseGrab();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    EXPECT_EXIT(IN_Init(), ::testing::ExitedWithCode(1), "IN_Init called before SDL_Init\\( SDL_INIT_VIDEO \\)");
}

} // namespace
