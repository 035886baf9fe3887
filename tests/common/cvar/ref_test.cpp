// Kept cvar references: trusted while the store keeps its records, looked up
// again after a deletion or a restart of the store, and while the name is missing.
#include "../cmd/cmd_fixture.h"

using namespace cmd_test;

namespace {

class CvarRef : public ConsoleTest {};

TEST_F(CvarRef, FollowsTheRecordOfItsName) {
    cvarRef_t ref = {"ref_probe"};
    EXPECT_EQ(Cvar_Ref(&ref), nullptr);
    EXPECT_EQ(Cvar_RefInt(&ref), 0);
    cvarEntry_t *made = Cvar_Get("ref_probe", "7", 0);
    EXPECT_EQ(Cvar_Ref(&ref), made) << "a missing name is looked up again";
    EXPECT_EQ(Cvar_RefInt(&ref), 7);
    Cvar_Assign("ref_probe", "8");
    EXPECT_EQ(Cvar_RefInt(&ref), 8);

    // The slot is freed and taken by another cvar: the reference must not follow the slot.
    Cvar_Delete(made);
    cvarEntry_t *other = Cvar_Get("ref_other", "99", 0);
    EXPECT_EQ(other, made) << "the freed slot is reused";
    EXPECT_EQ(Cvar_Ref(&ref), nullptr);
    cvarEntry_t *again = Cvar_Get("ref_probe", "3", 0);
    EXPECT_EQ(Cvar_Ref(&ref), again);
    EXPECT_EQ(Cvar_RefInt(&ref), 3);
}

TEST_F(CvarRef, RestartOfTheStoreForgetsKeptRecords) {
    cvarRef_t ref = {"developer"};
    ASSERT_NE(Cvar_Ref(&ref), nullptr);
    uint32_t before = cvarGeneration;
    Cvar_Startup();
    EXPECT_NE(cvarGeneration, before);
    Cvar_Assign("developer", "1");
    EXPECT_EQ(Cvar_RefInt(&ref), 1);
    EXPECT_EQ(Cvar_Ref(&ref), Cvar_Find("developer"));
}

} // namespace
