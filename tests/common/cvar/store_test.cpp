// The cvar store: names, lookup, creation and merging, the setter's
// refusals and latching, validation, groups, deletion and the slot limit.
#include "../cmd/cmd_fixture.h"

#include <string>

using namespace cmd_test;

namespace {

// Drives the cvar store through its calls and checks the record's fields, the printed text and the
// global change flags after each step. Cvar_Get registers a cvar, merges with an existing one and
// applies a latched value; Cvar_Assign forces a value in, while Cvar_AssignAsUser can be refused
// or delayed by flags. TakeOutput returns the text printed so far and empties it, so a bare call
// before the checked step drops older messages. The fixture begins with developer and sv_cheats in
// the store; the tests near the end run without it and start memory themselves.
class CvarStore : public ConsoleTest {};

// The longest accepted name has 1022 characters. Braces pass although the tilde just after them in
// ASCII does not, so the refused characters are not one range. The empty name counts as valid.
TEST_F(CvarStore, NameRules) {
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain_name", true},
        {"with.dots-and+signs", true},
        {std::string(1022, 'n'), true},
        {std::string(1023, 'n'), false},
        {"has space", false},
        {"semi;colon", false},
        {"per%cent", false},
        {"quo\"te", false},
        {"back\\slash", false},
        {"tilde~", false},
        {"high\x7f", false},
        {"{braces}", true},
    };
    // Only the first 40 characters go into a failure message, which keeps the two very long names
    // readable.
    for (const auto &c : cases)
        EXPECT_EQ(Cvar_NameIsValid(c.name.c_str()), c.valid) << c.name.substr(0, 40);
    // Null is tested apart from the table because a std::string cannot be built from a null
    // pointer.
    EXPECT_FALSE(Cvar_NameIsValid(nullptr));
}

// An invalid name does not make registration fail. The caller still gets a usable record, under a
// substitute name.
TEST_F(CvarStore, BadNamesMapToBadname) {
    cvarEntry_t *v = Cvar_Get("bad name", "1", 0);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->name, "BADNAME");
    EXPECT_NE(TakeOutput().find("invalid cvar name string: bad name\n"), std::string::npos);
    // This name fails by length, the first one by its space, yet both end at one record. Callers
    // with different bad names therefore share a value.
    EXPECT_EQ(Cvar_Get(std::string(1023, 'x').c_str(), "2", 0), v);
}

// The spelling of the first registration stays on the record, and later calls in another case find
// it without renaming it.
TEST_F(CvarStore, LookupIgnoresCaseAndKeepsTheFirstSpelling) {
    EXPECT_NE(Cvar_Find("SV_CHEATS"), nullptr);
    cvarEntry_t *v = Cvar_Get("MixedCase", "1", 0);
    EXPECT_EQ(Cvar_Get("mixedcase", "1", 0), v);
    EXPECT_STREQ(v->name, "MixedCase");
    EXPECT_EQ(Cvar_Find(nullptr), nullptr);
}

// The float and the integer are read from the text separately. "1e999" overflows as a float and
// becomes 0, while its integer is 1 because whole-number reading stops at the letter. Integers
// beyond the range are held at its ends, so "99999999999" gives 2147483647.
TEST_F(CvarStore, CreationReadsValues) {
    const struct {
        const char *text;
        float value;
        int integer;
    } cases[] = {
        {"12", 12.0f, 12},     {"2.75", 2.75f, 2},         {"-3.5", -3.5f, -3},
        {"nan", 0.0f, 0},      {"1e999", 0.0f, 1},         {"abc", 0.0f, 0},
        {"99999999999", 1e11f, 2147483647}, {"-99999999999", -1e11f, -2147483647 - 1},
    };
    int i = 0;
    for (const auto &c : cases) {
        // Each row gets a name of its own, read0, read1 and so on, since a second registration
        // would merge instead of create.
        cvarEntry_t *v = Cvar_Get(Com_FormatTemp("read%d", i++), c.text, 0);
        EXPECT_FLOAT_EQ(v->value, c.value) << c.text;
        EXPECT_EQ(v->integer, c.integer) << c.text;
        // A new cvar already counts as changed once, so code that polls these fields sees its
        // first value.
        EXPECT_EQ(v->modificationCount, 1);
        EXPECT_EQ(v->modified, 1);
    }
}

// What a registration does to a cvar that already exists.
TEST_F(CvarStore, MergeTable) {
    // The existing columns create the cvar, the request columns register it a second time, and the
    // last three hold the result. In the first row a user's "7" meets the default "1": the string
    // stays "7", the reset string becomes "1" and the user flag gives way to CVAR_ARCHIVE. The
    // developer-only row relies on developer being 0 in the fixture.
    const struct {
        const char *what;
        uint32_t existingFlags;
        const char *existingValue;
        const char *requestDefault;
        uint32_t requestFlags;
        const char *string;
        const char *defaultAfter;
        uint32_t flagsAfter;
    } cases[] = {
        {"user cvar keeps value, takes default", CVAR_MADE_BY_USER, "7", "1", CVAR_ARCHIVE, "7", "1", CVAR_ARCHIVE},
        {"user cvar registered read-only gets default", CVAR_MADE_BY_USER, "7", "1", CVAR_ROM, "1", "1", CVAR_ROM},
        {"user cvar, developer-only while developer 0", CVAR_MADE_BY_USER, "7", "1", CVAR_DEV_MODE_ONLY, "1", "1",
         CVAR_DEV_MODE_ONLY},
        {"module flag dropped for an engine cvar", 0, "5", "5", CVAR_MADE_BY_VM, "5", "5", 0},
        {"engine registration removes module flag", CVAR_MADE_BY_VM, "5", "5", 0, "5", "5", 0},
        {"module keeps module flag", CVAR_MADE_BY_VM, "5", "5", CVAR_MADE_BY_VM, "5", "5", CVAR_MADE_BY_VM},
        {"user cvar becomes module cvar", CVAR_MADE_BY_USER, "9", "2", CVAR_MADE_BY_VM, "9", "2", CVAR_MADE_BY_VM},
        {"server flag not granted", 0, "5", "5", CVAR_MADE_BY_SERVER, "5", "5", 0},
        // The engine's own setting takes the engine's default and flags; one the server shares keeps its value.
        {"server cvar, engine registration", CVAR_MADE_BY_SERVER | CVAR_ROM, "s", "d", CVAR_CHEAT_PROTECTED, "d",
         "d", CVAR_CHEAT_PROTECTED},
        {"server cvar, engine registration read-only", CVAR_MADE_BY_SERVER | CVAR_ROM, "s", "d", CVAR_ROM, "d", "d",
         CVAR_ROM},
        {"server cvar, engine system-info registration", CVAR_MADE_BY_SERVER | CVAR_ROM, "s", "d",
         CVAR_TO_SYSTEMINFO, "s", "s", CVAR_ROM | CVAR_TO_SYSTEMINFO},
        {"server cvar, module registration", CVAR_MADE_BY_SERVER | CVAR_ROM | CVAR_MADE_BY_VM, "s", "d",
         CVAR_MADE_BY_VM, "d", "d", CVAR_MADE_BY_VM},
        {"server cvar, server data again", CVAR_MADE_BY_SERVER, "s", "d", CVAR_MADE_BY_SERVER, "s", "s",
         CVAR_MADE_BY_SERVER},
        {"flags only grow", CVAR_ARCHIVE, "1", "1", CVAR_TO_USERINFO, "1", "1", CVAR_ARCHIVE | CVAR_TO_USERINFO},
        {"secret adds module protection", 0, "pw", "", CVAR_SECRET, "pw", "pw",
         CVAR_SECRET | CVAR_HIDDEN_FROM_VM | CVAR_NO_VM_CHANGE},
    };
    int i = 0;
    for (const auto &c : cases) {
        const char *name = Com_FormatTemp("merge%d", i++);
        // Creation takes the flags as given and uses the text as both value and reset string, so
        // each row starts from a known record.
        cvarEntry_t *v = Cvar_Get(name, c.existingValue, c.existingFlags);
        cvarEntry_t *again = Cvar_Get(name, c.requestDefault, c.requestFlags);
        // Merging must return the same record, because callers keep the pointer from their first
        // registration.
        ASSERT_EQ(again, v) << c.what;
        EXPECT_STREQ(v->string, c.string) << c.what;
        EXPECT_STREQ(v->resetString, c.defaultAfter) << c.what;
        // The whole flag word is compared, so a flag that lingers fails the row just as a lost one
        // does.
        EXPECT_EQ(v->flags, c.flagsAfter) << c.what;
        // A value replaced by the default is in force at once and is not left waiting as a latch.
        EXPECT_EQ(v->latched, nullptr) << c.what;
    }
}

// The movement settings the server shares with prediction keep the server's value whoever registers them.
TEST_F(CvarStore, ServerCvarsTheSystemInfoMaySetKeepTheServersValue) {
    // The second name is in capitals to show that this list of names is matched without regard to
    // case.
    for (const char *name : {"pmove_fixed", "PMOVE_MSEC", "g_synchronousClients"}) {
        Cvar_Get(name, "7", CVAR_MADE_BY_SERVER | CVAR_ROM);
        // A plain engine registration like this replaces an ordinary server value with the
        // default, as in MergeTable. Here the name alone keeps the "7".
        cvarEntry_t *v = Cvar_Get(name, "0", 0);
        EXPECT_STREQ(v->string, "7") << name;
        // Only the value survives. The cvar belongs to the engine from now on and loses its server
        // mark.
        EXPECT_EQ(v->flags & CVAR_MADE_BY_SERVER, 0u) << name;
    }
    // Either of these two flags is enough for any ordinary name, while user and archive flags give
    // the server no right. The last name shows that a listed name must match as a whole, not as a
    // prefix.
    EXPECT_TRUE(Cvar_ServerMaySet("anything", CVAR_TO_SYSTEMINFO));
    EXPECT_TRUE(Cvar_ServerMaySet("anything", CVAR_MADE_BY_SERVER));
    EXPECT_FALSE(Cvar_ServerMaySet("anything", CVAR_MADE_BY_USER | CVAR_ARCHIVE));
    EXPECT_FALSE(Cvar_ServerMaySet("pmove_fixed_not", 0));
    // Whatever their flags, the cvars whose text runs as commands.
    for (const char *name : {"nextdemo", "NEXTMAP", "activeAction", "cl_mapConfig_default", "cl_mapconfig_lvl01",
                             "cl_mapConfig_"}) {
        EXPECT_TRUE(Cvar_RunsAsCommands(name)) << name;
        // The refusal by name comes before the flags: both flags that open other cvars are set
        // here and change nothing.
        EXPECT_FALSE(Cvar_ServerMaySet(name, CVAR_TO_SYSTEMINFO | CVAR_MADE_BY_SERVER)) << name;
    }
    // Near misses. Listed names match only in full, and the map config prefix needs its closing
    // underscore and must stand at the start of the name.
    for (const char *name : {"nextdemos", "cl_mapConfig", "my_cl_mapConfig_x", "sv_nextmap"})
        EXPECT_FALSE(Cvar_RunsAsCommands(name)) << name;
}

// Of two different defaults that are not empty the first stays. An empty one counts as not yet
// given, so a later registration may fill it in.
TEST_F(CvarStore, SecondDifferentDefaultKeepsTheFirst) {
    Cvar_Assign("developer", "1");
    Cvar_Get("twice", "a", 0);
    // Drops what the steps so far printed, so the warning found below comes from the second
    // registration.
    TakeOutput();
    cvarEntry_t *v = Cvar_Get("twice", "b", 0);
    EXPECT_STREQ(v->resetString, "a");
    EXPECT_NE(TakeOutput().find("Warning: cvar \"twice\" given initial values: \"a\" and \"b\""), std::string::npos);
    cvarEntry_t *empty = Cvar_Get("empty_default", "", 0);
    Cvar_Get("empty_default", "filled", 0);
    EXPECT_STREQ(empty->resetString, "filled");
}

// The way a new name is set decides its flags: an unforced set marks it as made by the user, a
// forced one leaves the flags at 0.
TEST_F(CvarStore, UnforcedSetOfNewNameIsUserMade) {
    cvarEntry_t *v = Cvar_AssignAsUser("newbie", "3");
    EXPECT_EQ(v->flags, CVAR_MADE_BY_USER);
    EXPECT_EQ(Cvar_Assign("forced_new", "3")->flags, 0u);
    // A null value for an unknown name creates nothing, and the lookup after it confirms that no
    // empty record was left behind.
    EXPECT_EQ(Cvar_Store("never", nullptr, false), nullptr);
    EXPECT_EQ(Cvar_Find("never"), nullptr);
}

// When several protections apply, one message is printed and read-only comes first, as the last
// row shows.
TEST_F(CvarStore, RefusalsOfUnforcedSets) {
    const struct {
        uint32_t flags;
        const char *message;
    } cases[] = {
        {CVAR_ROM, "is read only.\n"},
        {CVAR_WRITE_PROTECTED, "is write protected.\n"},
        {CVAR_CHEAT_PROTECTED, "is cheat protected.\n"},
        {CVAR_DEV_MODE_ONLY, "can be set only in developer mode.\n"},
        {CVAR_ROM | CVAR_WRITE_PROTECTED, "is read only.\n"},
    };
    // Cheat protection refuses only while sv_cheats is 0, so the test sets that itself.
    Cvar_Assign("sv_cheats", "0");
    int i = 0;
    for (const auto &c : cases) {
        const char *name = Com_FormatTemp("refuse%d", i++);
        cvarEntry_t *v = Cvar_Get(name, "orig", c.flags);
        TakeOutput();
        // A refused set still returns the record. The caller cannot tell a refusal from the
        // pointer and has to look at the string.
        EXPECT_EQ(Cvar_Store(name, "changed", false), v);
        EXPECT_STREQ(v->string, "orig");
        EXPECT_EQ(TakeOutput(), std::string(name) + " " + c.message);
        // A forced set passes every protection in the table, including the combined one.
        Cvar_Store(name, "forced", true);
        EXPECT_STREQ(v->string, "forced");
    }
    // The rules open up with their cvars.
    Cvar_Assign("sv_cheats", "1");
    Cvar_Assign("developer", "1");
    // The digits in these names are row positions: refuse2 is the cheat row and refuse3 the
    // developer row. A row inserted before them would shift the names.
    Cvar_AssignAsUser("refuse2", "cheat");
    Cvar_AssignAsUser("refuse3", "dev");
    EXPECT_STREQ(Cvar_StringValue("refuse2"), "cheat");
    EXPECT_STREQ(Cvar_StringValue("refuse3"), "dev");
}

// An unforced set of such a cvar is parked in latched while string stays in force. The next
// registration, a forced set or a return to the current value ends the wait.
TEST_F(CvarStore, LatchedValueWaitsForTheNextRegistration) {
    cvarEntry_t *v = Cvar_Get("latchy", "0", CVAR_ON_RESTART);
    int count = v->modificationCount;
    TakeOutput();
    Cvar_AssignAsUser("latchy", "1");
    EXPECT_EQ(TakeOutput(), "latchy will be changed upon restarting.\n");
    EXPECT_STREQ(v->string, "0");
    ASSERT_NE(v->latched, nullptr);
    EXPECT_STREQ(v->latched, "1");
    // Parking a value already counts as a modification, although the string in force has not
    // changed.
    EXPECT_EQ(v->modificationCount, count + 1);

    Cvar_AssignAsUser("latchy", "1"); // same as latched: nothing
    EXPECT_EQ(v->modificationCount, count + 1);
    EXPECT_EQ(TakeOutput(), "");

    Cvar_AssignAsUser("latchy", "0"); // back to the current string: latch dropped silently
    EXPECT_EQ(v->latched, nullptr);
    EXPECT_EQ(TakeOutput(), "");

    Cvar_AssignAsUser("latchy", "2");
    // The registration moves the waiting "2" into string. Its own default "0" does not win over
    // the latch.
    Cvar_Get("latchy", "0", CVAR_ON_RESTART);
    EXPECT_STREQ(v->string, "2");
    EXPECT_EQ(v->latched, nullptr);

    Cvar_AssignAsUser("latchy", "3");
    Cvar_Assign("latchy", "4"); // forced: set directly, latch gone
    EXPECT_STREQ(v->string, "4");
    EXPECT_EQ(v->latched, nullptr);
}

TEST_F(CvarStore, UnchangedValueIsNoChange) {
    cvarEntry_t *v = Cvar_Get("same", "x", CVAR_ARCHIVE);
    // Creation marks the cvar and the global flags as changed, so both are cleared by hand before
    // an unchanged set can be shown to leave them alone.
    v->modified = 0;
    cvarChangedFlags = 0;
    Cvar_Assign("same", "x");
    EXPECT_EQ(v->modified, 0);
    EXPECT_EQ(v->modificationCount, 1);
    EXPECT_EQ(cvarChangedFlags, 0u);
    Cvar_Assign("same", "y");
    EXPECT_EQ(v->modified, 1);
    EXPECT_EQ(v->modificationCount, 2);
    // A real change adds the cvar's own flags to the global word, which tells pollers what kind of
    // cvar changed.
    EXPECT_EQ(cvarChangedFlags, (uint32_t)CVAR_ARCHIVE);
}

// One assignment to a cvar named v whose default is "2". A null bound means no limit on that side,
// and a stored "2" after a bad value is the fallback to that default.
struct CheckCase {
    int type;
    const char *min, *max;
    const char *value;
    const char *stored;
    const char *warning; // "" when none
};

// An integer is cut to a whole number before the range check, and both findings share one warning:
// with 1 to 4, "0.5" becomes 0, lies below the minimum and is stored as "1". The text "nan" is
// raised to a minimum of 0.5 but kept within -1 to 1, in line with its reading as 0 at creation.
TEST_F(CvarStore, ValidationTable) {
    const CheckCase cases[] = {
        {CVAR_CHECK_INTEGER, "1", "4", "3", "3", ""},
        {CVAR_CHECK_INTEGER, "1", "4", "7", "4", "WARNING: cvar 'v' is out of range (max '4'), setting to '4'\n"},
        {CVAR_CHECK_INTEGER, "1", "4", "2.5", "2", "WARNING: cvar 'v' must be integral, setting to '2'\n"},
        {CVAR_CHECK_INTEGER, "1", "4", "0.5", "1",
         "WARNING: cvar 'v' must be integral and is out of range (min '1'), setting to '1'\n"},
        {CVAR_CHECK_INTEGER, "1", "4", "abc", "2", "WARNING: cvar 'v' must be numeric, setting to '2'\n"},
        {CVAR_CHECK_INTEGER, "1", "4", "", "2", "WARNING: cvar 'v' must be numeric, setting to '2'\n"},
        {CVAR_CHECK_INTEGER, nullptr, nullptr, "-12", "-12", ""},
        {CVAR_CHECK_FLOAT, nullptr, "1.5", "2", "1.5", "WARNING: cvar 'v' is out of range (max '1.5'), setting to '1.5'\n"},
        {CVAR_CHECK_FLOAT, "0.5", nullptr, "nan", "0.5",
         "WARNING: cvar 'v' is out of range (min '0.5'), setting to '0.5'\n"},
        {CVAR_CHECK_FLOAT, "-1", "1", "nan", "nan", ""},
        {CVAR_CHECK_FLOAT, nullptr, nullptr, "1.25", "1.25", ""},
        {CVAR_CHECK_FLOAT, nullptr, nullptr, "1.25x", "2", "WARNING: cvar 'v' must be numeric, setting to '2'\n"},
        {CVAR_CHECK_DIRNAME, nullptr, nullptr, "mymod", "mymod", ""},
        {CVAR_CHECK_DIRNAME, nullptr, nullptr, "../up", "2", "WARNING: cvar 'v' contains invalid patterns\n"},
        {CVAR_CHECK_DIRNAME, nullptr, nullptr, "a\\b", "2", "WARNING: cvar 'v' contains invalid patterns\n"},
        {CVAR_CHECK_DIRNAME, nullptr, nullptr, "..", "2", "WARNING: cvar 'v' contains invalid patterns\n"},
    };
    for (const CheckCase &c : cases) {
        // All rows use the same name because the warnings quote it. Restarting the store gives
        // each row a new record without the previous row's value and range.
        Cvar_Startup();
        cvarEntry_t *v = Cvar_Get("v", "2", 0);
        Cvar_SetRange(v, c.min, c.max, c.type);
        // Setting the range can itself print a warning: the default "2" is above the maximum 1.5
        // of one row. That text must not mix with the one checked.
        TakeOutput();
        Cvar_Assign("v", c.value);
        std::string what = std::string(c.value) + " type " + std::to_string(c.type);
        EXPECT_STREQ(v->string, c.stored) << what;
        EXPECT_EQ(TakeOutput(), c.warning) << what;
    }
}

// A range takes effect on the present value at once, so "10" becomes "5" without another set.
TEST_F(CvarStore, SetRangeReappliesAndRejectsBadTypes) {
    cvarEntry_t *v = Cvar_Get("ranged", "10", 0);
    Cvar_SetRange(v, "0", "5", CVAR_CHECK_INTEGER);
    EXPECT_STREQ(v->string, "5");
    TakeOutput();
    Cvar_SetRange(v, nullptr, nullptr, 9);
    EXPECT_EQ(TakeOutput(), "^3Invalid validation type 9 for ranged\n");
    // An unknown type is reported and the earlier check stays in place.
    EXPECT_EQ(v->validate, CVAR_CHECK_INTEGER);
    Cvar_SetRange(v, nullptr, nullptr, CVAR_CHECK_NONE);
    // With the check removed, a value beyond the old maximum passes.
    Cvar_Assign("ranged", "99");
    EXPECT_STREQ(v->string, "99");
}

// The one table form every subsystem registers its cvars with.
cvarEntry_t *vtStored;
// The columns are name, default, flags, minimum, maximum, group, help, place for the record
// pointer and check type. Trailing columns left out are null or zero. A row with bounds but no
// type gets the integer check, and an empty bound means no limit while the check still applies.
const cvarDef_t vtTable[] = {
    {"t_plain", "1", CVAR_ARCHIVE},
    {"t_ranged", "50", 0, "0", "10", 0, "A ranged one.", &vtStored},
    {"t_floor", "-3", 0, "0", "", 2},
    {"t_float", "2.5", 0, "0", "1.5", 0, nullptr, nullptr, CVAR_CHECK_FLOAT},
    {"t_wholeonly", "1.5", 0, "", ""},
    {"bad name", "1", 0, "0", "1", 0, nullptr, nullptr},
};

// Defaults pass through the row's own check during registration: "50" comes out as "10", "-3" as
// "0" and "1.5" without limits as "1".
TEST_F(CvarStore, TablesRegisterEveryRowWithItsRangeHelpGroupAndStore) {
    Cvar_RegisterTable(vtTable);
    const struct {
        const char *name, *value;
        int validate;
        const char *mins, *maxs, *help;
        int group;
    } want[] = {
        {"t_plain", "1", CVAR_CHECK_NONE, nullptr, nullptr, nullptr, 0},
        {"t_ranged", "10", CVAR_CHECK_INTEGER, "0", "10", "A ranged one.", 0},
        {"t_floor", "0", CVAR_CHECK_INTEGER, "0", nullptr, nullptr, 2},
        {"t_float", "1.5", CVAR_CHECK_FLOAT, "0", "1.5", nullptr, 0},
        {"t_wholeonly", "1", CVAR_CHECK_INTEGER, nullptr, nullptr, nullptr, 0},
    };
    for (const auto &w : want) {
        cvarEntry_t *v = Cvar_Find(w.name);
        ASSERT_NE(v, nullptr) << w.name;
        EXPECT_STREQ(v->string, w.value) << w.name;
        EXPECT_EQ(v->validate, w.validate) << w.name;
        // EXPECT_STREQ accepts two null pointers but not null against an empty string, so this
        // also proves that empty bounds are stored as null.
        EXPECT_STREQ(v->mins, w.mins) << w.name;
        EXPECT_STREQ(v->maxs, w.maxs) << w.name;
        EXPECT_STREQ(v->description, w.help) << w.name;
        EXPECT_EQ(v->group, w.group) << w.name;
    }
    EXPECT_EQ(vtStored, Cvar_Find("t_ranged"));
    // The row with the invalid name still gets its range, on the substitute record.
    EXPECT_EQ(Cvar_Find("BADNAME")->validate, CVAR_CHECK_INTEGER);
}

TEST_F(CvarStore, QueriesOfMissingAndPresentCvars) {
    // A missing cvar answers with a value of its own, which keeps it apart from a present cvar
    // whose flags are 0.
    EXPECT_EQ(Cvar_FlagsOf("missing"), 0x80000000u);
    EXPECT_EQ(Cvar_IntValue("missing"), 0);
    EXPECT_EQ(Cvar_FloatValue("missing"), 0.0f);
    EXPECT_STREQ(Cvar_StringValue("missing"), "");
    // Marking a missing cvar reports failure.
    EXPECT_FALSE(Cvar_SetModifiedFlag("missing", 1));
    cvarEntry_t *v = Cvar_Get("q", "5", CVAR_ARCHIVE);
    // The modified bit is added to the answer from the modified field and is not kept in flags,
    // which is why clearing that field removes it below.
    EXPECT_EQ(Cvar_FlagsOf("q"), (uint32_t)(CVAR_ARCHIVE | CVAR_QUERY_MODIFIED));
    EXPECT_TRUE(Cvar_SetModifiedFlag("q", 0));
    EXPECT_EQ(Cvar_FlagsOf("q"), (uint32_t)CVAR_ARCHIVE);
    // Three bytes hold two characters and the terminator, so "12345" is cut to "12". Only the copy
    // is cut, not the cvar.
    char buf[3];
    Cvar_Assign("q", "12345");
    Cvar_StringToBuffer("q", buf, sizeof(buf));
    EXPECT_STREQ(buf, "12");
    // A cvar that carries one of the masked flags is copied out as an empty string, so the
    // buffer's old text does not remain.
    Cvar_StringToBufferMasked("q", buf, sizeof(buf), CVAR_ARCHIVE);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(v->integer, 12345);
}

// Whole numbers are written without decimals even beyond the int range, where a plain cast to int
// would be undefined. 2147483648 is the first such value. Others get six decimals.
TEST_F(CvarStore, WholeFloatsAreWrittenAsNumbers) {
    const struct {
        float value;
        const char *text;
    } cases[] = {
        {3.0f, "3"},
        {-7.0f, "-7"},
        {0.5f, "0.500000"},
        {2147483648.0f, "2147483648"},
        {3e9f, "3000000000"},
        {-3e9f, "-3000000000"},
        {1e30f, "1000000015047466219876688855040"},
    };
    for (const auto &c : cases) {
        Cvar_AssignFloat("f", c.value);
        EXPECT_STREQ(Cvar_StringValue("f"), c.text) << c.text;
        EXPECT_FLOAT_EQ(Cvar_FloatValue("f"), c.value);
    }
    Cvar_AssignInt("i", -42);
    EXPECT_STREQ(Cvar_StringValue("i"), "-42");
}

// Groups 0 to 2 are valid and a cvar starts in group 0. A group has a changed mark of its own
// besides the modified field of its members.
TEST_F(CvarStore, GroupsTrackChanges) {
    cvarEntry_t *a = Cvar_Get("ga", "1", 0);
    cvarEntry_t *b = Cvar_Get("gb", "1", 0);
    Cvar_SetGroupIndex(a, 2);
    // With true the members' modified fields are cleared too. With false only the group's mark
    // goes, so b stays modified below.
    Cvar_ClearGroup(2, true);
    Cvar_ClearGroup(0, false);
    EXPECT_EQ(Cvar_GroupChanged(2), 0);
    EXPECT_EQ(a->modified, 0);
    EXPECT_EQ(b->modified, 1);
    Cvar_Assign("gb", "2");
    // The change of gb marks its own group and leaves group 2 untouched.
    EXPECT_EQ(Cvar_GroupChanged(2), 0);
    EXPECT_EQ(Cvar_GroupChanged(0), 1);
    Cvar_Assign("ga", "2");
    EXPECT_EQ(Cvar_GroupChanged(2), 1);
    Cvar_ClearGroup(2, true);
    EXPECT_EQ(a->modified, 0);
    EXPECT_EQ(b->modified, 1);
    // Asking about or clearing a group out of range does nothing, but assigning a cvar to one
    // raises an error.
    EXPECT_EQ(Cvar_GroupChanged(3), 0);
    Cvar_ClearGroup(3, true); // ignored
    EXPECT_THROW(Cvar_SetGroupIndex(b, 3), comAbort_t);
    EXPECT_NE(std::string(Com_LastErrorText()).find("Bad group index 3 for gb"), std::string::npos);
}

// The index count is a high mark: it does not fall on deletion and does not rise when a freed slot
// is used again.
TEST_F(CvarStore, DeleteFreesTheSlotButNotTheIndexCount) {
    Cvar_Get("keep1", "1", 0);
    cvarEntry_t *gone = Cvar_Get("gone", "1", 0);
    Cvar_Get("keep2", "1", 0);
    int indexes = Cvar_IndexCount();
    cvarChangedFlags = 0;
    // Set directly on the record so that the global word, cleared above, can only receive this bit
    // from the deletion. Removing a cvar has to be announced like a change.
    gone->flags |= CVAR_TO_USERINFO;
    Cvar_Delete(gone);
    EXPECT_EQ(Cvar_Find("gone"), nullptr);
    EXPECT_EQ(cvarChangedFlags, (uint32_t)CVAR_TO_USERINFO);
    EXPECT_EQ(Cvar_IndexCount(), indexes);
    cvarEntry_t *reused = Cvar_Get("fresh", "1", 0);
    EXPECT_EQ(reused, gone);
    EXPECT_EQ(Cvar_IndexCount(), indexes);
    // The neighbours must still be found, so deletion has to unlink its own record alone.
    EXPECT_NE(Cvar_Find("keep1"), nullptr);
    EXPECT_NE(Cvar_Find("keep2"), nullptr);
}

// Sorting heeds case although lookup does not, so the capital Z comes before a. "B" adds no entry
// because it finds "b".
TEST_F(CvarStore, SortOrdersByBytes) {
    Cvar_Get("b", "1", 0);
    Cvar_Get("B", "1", 0); // same cvar
    Cvar_Get("a", "1", 0);
    Cvar_Get("Z", "1", 0);
    Cvar_Sort();
    std::string order;
    for (cvarEntry_t *v = Cvar_ListHead(); v; v = v->next)
        order += std::string(v->name) + ",";
    EXPECT_EQ(order, "Z,a,b,developer,sv_cheats,");
    // Sorting relinks the list, and the backward links have to agree with the forward ones.
    for (cvarEntry_t *v = Cvar_ListHead(); v && v->next; v = v->next)
        EXPECT_EQ(v->next->prev, v);
}

TEST_F(CvarStore, CheatVarsReturnToDefaults) {
    cvarEntry_t *c = Cvar_Get("cheaty", "0", CVAR_CHEAT_PROTECTED);
    // The forced set gets past the cheat protection. The reset then goes back to the registered
    // default.
    Cvar_Assign("cheaty", "5");
    Cvar_ResetCheatVars();
    EXPECT_STREQ(c->string, "0");
}

// Only memory is started here. Registration and setting must work before Cvar_Startup has run.
TEST(CvarBeforeStartup, GetAndStoreWork) {
    Z_StartupSmall();
    cvarEntry_t *v = Cvar_Get("early", "1", 0);
    ASSERT_NE(v, nullptr);
    Cvar_AssignAsUser("early", "2");
    EXPECT_EQ(v->integer, 2);
}

TEST(CvarDeathTest, SlotExhaustionIsFatal) {
    // The statement runs in a child process, so the filled store does not reach other tests. The
    // loop has no end of its own and stops when the store exits.
    EXPECT_EXIT(
        {
            Z_StartupSmall();
            Cvar_Startup();
            for (int i = 0;; i++)
                Cvar_Get(Com_FormatTemp("fill%d", i), "1", 0);
        },
        ::testing::ExitedWithCode(1), "Too many cvars, cannot create a new one!");
}

TEST(CvarSlots, ExactlyAllSlotsFit) {
    Z_StartupSmall();
    Cvar_Startup();
    // Startup may have taken slots already, so filling begins at that count: live records plus new
    // ones make exactly CVAR_SLOT_COUNT.
    int live = 0;
    for (cvarEntry_t *v = Cvar_ListHead(); v; v = v->next)
        live++;
    for (int i = live; i < CVAR_SLOT_COUNT; i++)
        ASSERT_NE(Cvar_Get(Com_FormatTemp("fill%d", i), "1", 0), nullptr);
    EXPECT_EQ(Cvar_IndexCount(), CVAR_SLOT_COUNT);
}

} // namespace
