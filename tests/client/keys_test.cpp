// Key names, the binding store, its commands and running bindings.
#include <gtest/gtest.h>

#include "client/cl_public.h"
#include "common/common.h"

#include <string>
#include <vector>

namespace {
// gtest builds a fresh fixture for each test, so this whole startup runs again before each one.
class Keys : public testing::Test {
  protected:
    void SetUp() override {
        Z_StartupSmall();
        Z_StartupMain(4);
        Cvar_Startup();
        Cbuf_Reset();
        Cmd_Startup();
        Key_AddBindCommands();
    }
};
} // namespace

// A one-character name gives that character as a signed char: \xe9 is 233, so the result is 233 -
// 256 = -23, not the -1 of an unknown name. The hexadecimal prefix must be in lower case.
TEST_F(Keys, ParseNames) {
    struct {
        const char *text;
        int key;
    } cases[] = {
        {"0x41", 65}, {"0X41", -1}, {"a", 97}, {"mouse1", 178}, {"MOUSE1", 178}, {"SEMICOLON", 59},
        {"kp_numlock", 175}, {"KP_EQUALS", 177}, {"pad0_touchpad", 274}, {"F15", 159}, {"JOY32", 216},
        {"AUX16", 232}, {"", -1}, {nullptr, -1}, {"nosuchkey", -1}, {"\xe9", -23}, {"MWHEELUP", 184},
        {"POWER", 130}, {"EURO", 242}, {"0xzz", -1},
    };
    for (auto &c : cases)
        EXPECT_EQ(Key_ParseName(c.text), c.key) << (c.text ? c.text : "(null)");
}

// Key 275 is the last in range. A key without a name falls back to hexadecimal, as 176 to 0xb0.
TEST_F(Keys, NamesOfNumbers) {
    struct {
        int key;
        const char *name;
    } cases[] = {
        {126, "0x7e"}, {59, "SEMICOLON"}, {34, "0x22"}, {276, "<OUT OF RANGE>"}, {-1, "<KEY NOT FOUND>"},
        {97, "a"}, {9, "TAB"}, {178, "MOUSE1"}, {176, "0xb0"}, {275, "0x113"}, {160, "KP_HOME"}, {33, "!"},
    };
    for (auto &c : cases)
        EXPECT_STREQ(Key_NameOf(c.key), c.name) << c.key;
}

TEST_F(Keys, EveryNameRoundTrips) {
    // Static, so the lambda can count without a capture; it outlives the test and is therefore set
    // to 0 first.
    static int count;
    count = 0;
    Key_ForEachName([](const char *name) {
        int key = Key_ParseName(name);
        EXPECT_GE(key, 0) << name;
        count++;
    });
    // Pins the size of the name table, so a name added or removed changes this number.
    EXPECT_EQ(count, 189);
}

TEST_F(Keys, BindAndUnbindCommands) {
    Cmd_RunLine("bind x +forward; +moveup");
    EXPECT_STREQ(Key_BindingText('x'), "+forward; +moveup");
    EXPECT_TRUE(cvarChangedFlags & CVAR_ARCHIVE);
    Cmd_RunLine("bind MOUSE1 say hi");
    EXPECT_EQ(Key_FindBoundKey("SAY HI"), 178);
    Cmd_RunLine("unbind x");
    // An unbound key keeps an empty text and a number out of range gives one too, but a key never
    // bound gives a null pointer, so callers must expect both.
    EXPECT_STREQ(Key_BindingText('x'), "");
    EXPECT_EQ(Key_BindingText(500)[0], 0);
    Cmd_RunLine("unbindall");
    EXPECT_STREQ(Key_BindingText(178), "");
    EXPECT_EQ(Key_BindingText('q'), nullptr); // never bound
}

// A plus command gets the key number and the time appended, 'x' being 120, and its release queues
// the minus form. A plain command such as say runs on the press alone, so the release at 7100 adds
// nothing.
TEST_F(Keys, RunBindingQueuesPlusAndMinusCommands) {
    Key_StoreBinding('x', "+forward; +moveup");
    Key_StoreBinding(K_MOUSE1, "say hi");
    static std::vector<std::string> ran;
    Cmd_AddCommand("+forward", [] { ran.push_back(Cmd_LineText()); });
    Cmd_AddCommand("+moveup", [] { ran.push_back(Cmd_LineText()); });
    Cmd_AddCommand("-forward", [] { ran.push_back(Cmd_LineText()); });
    Cmd_AddCommand("-moveup", [] { ran.push_back(Cmd_LineText()); });
    Cmd_AddCommand("say", [] { ran.push_back(Cmd_LineText()); });
    Key_RunBinding('x', true, 5000);
    Key_RunBinding('x', false, 6000);
    Key_RunBinding(K_MOUSE1, true, 7000);
    Key_RunBinding(K_MOUSE1, false, 7100);
    Cbuf_Run();
    const std::vector<std::string> expected = {"+forward 120 5000", "+moveup 120 5000", "-forward 120 6000",
                                               "-moveup 120 6000", "say hi"};
    EXPECT_EQ(ran, expected);
}
