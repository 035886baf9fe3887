// What modules can and cannot do to cvars through their mirrors and the
// safe setter.
#include "../cmd/cmd_fixture.h"

#include <cstring>
#include <string>

using namespace cmd_test;

namespace {

class CvarModules : public ConsoleTest {};

constexpr uint32_t BYTECODE = CVAR_HIDDEN_FROM_VM; // a bytecode module's mask
constexpr uint32_t NATIVE = 0;

TEST_F(CvarModules, RegistrationFillsTheMirrorAndUpdatesFollowChanges) {
    vmCvarMirror_t m;
    memset(&m, 0x55, sizeof(m));
    Cvar_RegisterForVm(&m, "g_speed", "320", CVAR_ARCHIVE, BYTECODE);
    cvarEntry_t *v = Cvar_Find("g_speed");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->flags, (uint32_t)(CVAR_ARCHIVE | CVAR_MADE_BY_VM));
    EXPECT_STREQ(m.string, "320");
    EXPECT_EQ(m.integer, 320);
    EXPECT_EQ(m.modificationCount, v->modificationCount);

    Cvar_Assign("g_speed", "400.5");
    Cvar_Update(&m, BYTECODE);
    EXPECT_STREQ(m.string, "400.5");
    EXPECT_FLOAT_EQ(m.value, 400.5f);
    EXPECT_EQ(m.integer, 400);
}

TEST_F(CvarModules, RegistrationFlagRules) {
    Cvar_Assign("developer", "1");
    TakeOutput();
    Cvar_RegisterForVm(nullptr, "both", "1", CVAR_ROM | CVAR_ARCHIVE, BYTECODE);
    EXPECT_EQ(Cvar_FlagsOf("both") & (CVAR_ROM | CVAR_ARCHIVE), (uint32_t)CVAR_ARCHIVE);
    EXPECT_NE(TakeOutput().find("Unsetting CVAR_ROM from cvar 'both'"), std::string::npos);

    Cvar_RegisterForVm(nullptr, "greedy", "1", CVAR_NO_VM_CHANGE | CVAR_HIDDEN_FROM_VM | CVAR_MADE_BY_USER | CVAR_SECRET,
                       BYTECODE);
    EXPECT_EQ(Cvar_FlagsOf("greedy") & ~CVAR_QUERY_MODIFIED, (uint32_t)CVAR_MADE_BY_VM);
    EXPECT_NE(TakeOutput().find("VM tried to set invalid flags 0x4a080 on cvar 'greedy'"), std::string::npos);
}

TEST_F(CvarModules, HiddenCvarIsInvisibleToBytecode) {
    Cvar_Get("rconPassword", "s3cret", CVAR_SECRET);
    vmCvarMirror_t m;
    memset(&m, 0, sizeof(m));
    strcpy(m.string, "untouched");
    Cvar_RegisterForVm(&m, "rconPassword", "mine", CVAR_ARCHIVE, BYTECODE);
    EXPECT_STREQ(m.string, "untouched");
    EXPECT_STREQ(Cvar_StringValue("rconPassword"), "s3cret");
    EXPECT_EQ(Cvar_FlagsOf("rconPassword") & CVAR_ARCHIVE, 0u);

    // A handle guessed from the slot table gives nothing either.
    for (int h = 0; h < Cvar_IndexCount(); h++) {
        vmCvarMirror_t probe{};
        probe.handle = h;
        probe.modificationCount = -1;
        Cvar_Update(&probe, BYTECODE);
        EXPECT_STRNE(probe.string, "s3cret");
    }
    char buf[64];
    Cvar_StringToBufferMasked("rconPassword", buf, sizeof(buf), BYTECODE);
    EXPECT_STREQ(buf, "");

    // A native module (mask 0) is trusted with the value.
    vmCvarMirror_t native{};
    Cvar_RegisterForVm(&native, "rconPassword", "", 0, NATIVE);
    EXPECT_STREQ(native.string, "s3cret");
}

TEST_F(CvarModules, ProtectedCvarsCannotBeChangedByModules) {
    const struct {
        uint32_t flags;
    } cases[] = {{CVAR_NO_VM_CHANGE}, {CVAR_HIDDEN_FROM_VM}, {CVAR_SECRET}};
    int i = 0;
    for (const auto &c : cases) {
        std::string name = "guarded" + std::to_string(i++);
        Cvar_Get(name.c_str(), "safe", c.flags);
        TakeOutput();
        Cvar_AssignSafe(name.c_str(), "evil");
        EXPECT_STREQ(Cvar_StringValue(name.c_str()), "safe");
        EXPECT_EQ(TakeOutput(), "^3Restricted source tried to set \"" + name + "\" to \"evil\"\n");
        Cvar_AssignSafe(name.c_str(), nullptr);
        EXPECT_EQ(TakeOutput(), "^3Restricted source tried to modify \"" + name + "\"\n");
        Cvar_AssignFloatSafe(name.c_str(), 3.0f);
        EXPECT_STREQ(Cvar_StringValue(name.c_str()), "safe");
        // Re-registration does not change it either.
        Cvar_RegisterForVm(nullptr, name.c_str(), "evil", CVAR_ARCHIVE, BYTECODE);
        EXPECT_STREQ(Cvar_StringValue(name.c_str()), "safe");
        EXPECT_EQ(Cvar_FlagsOf(name.c_str()) & CVAR_ARCHIVE, 0u);
        if (c.flags != CVAR_HIDDEN_FROM_VM) {
            Run("varfunc add " + name + " 1\n");
            EXPECT_STREQ(Cvar_StringValue(name.c_str()), "safe");
        }
    }
}

TEST_F(CvarModules, SafeSetPassesOverUserRulesButRefusesLineBreakingValues) {
    Cvar_Get("romish", "a", CVAR_ROM);
    Cvar_AssignSafe("romish", "b");
    EXPECT_STREQ(Cvar_StringValue("romish"), "b");
    Cvar_AssignSafe("brand_new", "1");
    EXPECT_EQ(Cvar_FlagsOf("brand_new") & ~CVAR_QUERY_MODIFIED, 0u);

    for (const char *bad : {"x\"; quit", "a\nquit", "a\rquit"}) {
        TakeOutput();
        Cvar_AssignSafe("romish", bad);
        EXPECT_STREQ(Cvar_StringValue("romish"), "b") << bad;
        EXPECT_NE(TakeOutput().find("Restricted source"), std::string::npos) << bad;
    }
    Cvar_AssignSafe("romish", "a;b // c");
    EXPECT_STREQ(Cvar_StringValue("romish"), "a;b // c");
}

TEST_F(CvarModules, UpdateChecksHandlesAndCutsLongValues) {
    vmCvarMirror_t m{};
    m.handle = Cvar_IndexCount();
    EXPECT_THROW(Cvar_Update(&m, BYTECODE), comAbort_t);
    EXPECT_STREQ(Com_LastErrorText(), "Cvar_Update: handle out of range");
    m.handle = -1;
    EXPECT_THROW(Cvar_Update(&m, BYTECODE), comAbort_t);
    Recapture();

    std::string longValue(300, 'L');
    Cvar_Get("longish", longValue.c_str(), 0);
    vmCvarMirror_t l{};
    TakeOutput();
    Cvar_RegisterForVm(&l, "longish", "", 0, BYTECODE);
    EXPECT_EQ(strlen(l.string), 255u);
    EXPECT_NE(TakeOutput().find("length 300 exceeds MAX_CVAR_VALUE_STRING - truncate"), std::string::npos);

    // A deleted cvar leaves the mirror alone.
    Run("set gone_soon 5\n");
    vmCvarMirror_t g{};
    Cvar_RegisterForVm(&g, "gone_soon", "1", 0, BYTECODE);
    Cvar_Delete(Cvar_Find("gone_soon"));
    g.modificationCount = -5;
    Cvar_Update(&g, BYTECODE);
    EXPECT_EQ(g.modificationCount, -5);
}

} // namespace
