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

// A client module's set, reset and registration: the engine's protections and the cvars that run as commands
// stay as they are, and a cvar no subsystem registered gets only text a module could run itself; a menu's
// settings go through.
TEST_F(CvarModules, AModuleCannotSetWhatRunsAsCommandsNorTheProtections) {
    Cvar_Get("cl_mapConfig_default", "", CVAR_ARCHIVE);
    Cvar_Get("r_mode", "-2", CVAR_ARCHIVE);
    Cvar_Get("name", "player", CVAR_ARCHIVE | CVAR_TO_USERINFO);
    Cvar_Get("fs_game", "", 0);
    Run("seta myscript \"weapon 5\"\n");
    const struct {
        const char *name, *value;
        bool refused;
    } cases[] = {
        {"cl_mapConfig_default", "echo planted; quit", true},
        {"cl_mapConfig_svtest", "quit", true},
        {"nextdemo", "quit", true},
        {"cl_reconnectArgs", "x; quit", true},
        {"fs_game", "evil", true},
        {"vm_watchdog", "0", true},
        {"cl_allowDownload", "1", true},
        {"rconAddress", "10.0.0.1", true},
        {"net_socksServer", "10.0.0.1", true},
        {"myscript", "echo x; quit; writeconfig", false},
        {"myscript", "exec evil", true},
        {"newscript", "vstr myscript", true},
        // What a settings menu sets.
        {"r_mode", "3", false},
        {"name", "vstr myscript", false}, // an engine setting: no vstr runs it
        {"myscript", "weapon 6", false},
        {"cg_fov", "110", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.value);
        std::string before = Cvar_StringValue(c.name);
        bool existed = Cvar_Find(c.name) != nullptr;
        Cvar_AssignForModule(c.name, c.value);
        EXPECT_EQ(Cvar_StringValue(c.name) == std::string(c.value), !c.refused);
        if (c.refused) {
            EXPECT_EQ(Cvar_StringValue(c.name), before);
            EXPECT_EQ(Cvar_Find(c.name) != nullptr, existed);
            EXPECT_NE(TakeOutput().find("Restricted source tried to set"), std::string::npos);
        }
    }
    // Reset and registration are held the same way.
    Cvar_Assign("r_mode", "5");
    Cvar_RestoreDefaultForModule("r_mode");
    EXPECT_STREQ(Cvar_StringValue("r_mode"), "-2");
    Cvar_Get("vm_watchdog", "5", CVAR_ARCHIVE | CVAR_NO_VM_CHANGE);
    Cvar_Assign("vm_watchdog", "2");
    Cvar_RestoreDefaultForModule("vm_watchdog");
    EXPECT_STREQ(Cvar_StringValue("vm_watchdog"), "2");
    vmCvarMirror_t m{};
    Cvar_RegisterForModule(&m, "cl_mapConfig_lvl01", "quit", CVAR_ARCHIVE, BYTECODE);
    EXPECT_EQ(Cvar_Find("cl_mapConfig_lvl01"), nullptr);
    Cvar_RegisterForModule(&m, "ui_planted", "seta vm_watchdog 0", CVAR_ARCHIVE, BYTECODE);
    EXPECT_EQ(Cvar_Find("ui_planted"), nullptr);
    Cvar_RegisterForModule(&m, "vm_watchdog", "0", CVAR_ARCHIVE, BYTECODE);
    EXPECT_STREQ(Cvar_StringValue("vm_watchdog"), "2");
    EXPECT_STREQ(m.string, "2") << "the mirror still reads it";
    Cvar_RegisterForModule(&m, "ui_volume", "0.8", CVAR_ARCHIVE, BYTECODE);
    EXPECT_STREQ(m.string, "0.8");
    EXPECT_EQ(Cvar_FlagsOf("ui_volume") & CVAR_ARCHIVE, (uint32_t)CVAR_ARCHIVE);
}

// A module's life may make CVAR_MODULE_MADE_MAX cvars; past it the module is dropped by name, makes nothing
// more, and what it made goes when it is released. The engine's cvars and the other modules' stay.
TEST_F(CvarModules, AModulesFloodOfNamesIsBoundedAndRemovedWithIt) {
    constexpr int UI = 2, CG = 1;
    Cvar_ModuleStarted(UI, "ui");
    Cvar_ModuleStarted(CG, "cgame");
    int before = Cvar_SetCallingModule(UI);
    Cvar_RegisterForVm(nullptr, "ui_keeps", "1", CVAR_ARCHIVE, BYTECODE);
    Cvar_SetCallingModule(CG);
    std::string drop;
    int made = 0;
    try {
        for (; made < 4 * CVAR_MODULE_MADE_MAX; made++) {
            std::string name = "flood" + std::to_string(made);
            if (made % 2)
                Cvar_RegisterForVm(nullptr, name.c_str(), "1", CVAR_ARCHIVE, BYTECODE);
            else
                Cvar_AssignSafe(name.c_str(), "1");
            if (made == 10)
                Cvar_Get("engine_own", "1", 0); // registered by the engine while the module runs
        }
    } catch (const comAbort_t &) {
        drop = Com_LastErrorText();
    }
    Com_ResetErrorState();
    Recapture();
    EXPECT_EQ(made, CVAR_MODULE_MADE_MAX);
    EXPECT_EQ(drop, "cgame: the module made more than 1024 cvars (\"flood1024\" refused)");
    // Its stop entry makes nothing either, and raises nothing again.
    Cvar_AssignSafe("flood_in_stop", "1");
    Cvar_RegisterForVm(nullptr, "flood_in_stop2", "1", 0, BYTECODE);
    EXPECT_EQ(Cvar_Find("flood_in_stop"), nullptr);
    EXPECT_EQ(Cvar_Find("flood_in_stop2"), nullptr);
    Cvar_SetCallingModule(before);
    Cvar_ModuleEnded(CG);
    EXPECT_NE(TakeOutput().find("cgame: the 1024 cvars the module made were removed"), std::string::npos);
    EXPECT_EQ(Cvar_Find("flood0"), nullptr);
    EXPECT_EQ(Cvar_Find("flood1023"), nullptr);
    EXPECT_NE(Cvar_Find("engine_own"), nullptr);
    EXPECT_NE(Cvar_Find("ui_keeps"), nullptr);
    // The next life starts with a budget of its own.
    Cvar_ModuleStarted(CG, "cgame");
    Cvar_SetCallingModule(CG);
    Cvar_RegisterForVm(nullptr, "cg_honest", "1", CVAR_ARCHIVE, BYTECODE);
    Cvar_SetCallingModule(before);
    EXPECT_NE(Cvar_Find("cg_honest"), nullptr);
    Cvar_ModuleEnded(CG);
    EXPECT_NE(Cvar_Find("cg_honest"), nullptr) << "an honest module's cvars outlive it";
    Cvar_ModuleEnded(UI);
}

// A module's text makes cvars through "set": charged to the module all the same.
TEST_F(CvarModules, CvarsAModulesTextMakesAreCharged) {
    constexpr int CG = 1;
    Cvar_ModuleStarted(CG, "cgame");
    std::string text;
    for (int i = 0; i <= CVAR_MODULE_MADE_MAX; i++)
        text += "set textflood" + std::to_string(i) + " 1\n";
    {
        cmdOriginScope_t origin(Cmd_ModuleOrigin(CG, "cgame"));
        Cbuf_AddText(text.c_str());
    }
    EXPECT_THROW(Cbuf_Run(), comAbort_t);
    EXPECT_STREQ(Com_LastErrorText(), "cgame: the module made more than 1024 cvars (\"textflood1024\" refused)");
    Com_ResetErrorState();
    Recapture();
    EXPECT_TRUE(Cbuf_IsEmpty()) << "the module's text went with the error";
    Cvar_ModuleEnded(CG);
    EXPECT_EQ(Cvar_Find("textflood0"), nullptr);
    // The player's own "set" of new names is not the module's.
    Run("set mine 1\n");
    EXPECT_EQ(Cvar_FlagsOf("mine") & CVAR_MADE_BY_USER, (uint32_t)CVAR_MADE_BY_USER);
}

// The player's new cvars stop short of the slots kept for the engine, with a line instead of the end of the
// program; the engine's own registrations still find a slot.
TEST_F(CvarModules, ThePlayersNewCvarsLeaveTheEnginesSlots) {
    int made = 0;
    for (int i = 0; i < CVAR_SLOT_COUNT; i++) {
        Run("set mine" + std::to_string(i) + " 1\n");
        made += Cvar_Find(("mine" + std::to_string(i)).c_str()) != nullptr;
    }
    EXPECT_LT(made, CVAR_SLOT_COUNT - CVAR_SLOTS_RESERVED);
    EXPECT_NE(TakeOutput().find("Too many cvars: \"mine"), std::string::npos);
    EXPECT_NE(Cvar_Get("engine_late", "1", 0), nullptr);
}

} // namespace
