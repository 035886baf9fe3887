// The null bot library hands out a complete table.
#include <gtest/gtest.h>

#include "botlib/botlib_public.h"

#include <cstring>

// Asks the null library for its export table and checks that the right API version gets one
// without empty slots, that a wrong version gets null and one error through the caller's Report,
// and that chosen entries sit at fixed slots.
TEST(NullBotLib, TableIsCompleteForTheRightVersion) {
    botLibImportTable_t imports = {};
    botLibExportTable_t *t = BotLib_FillExportTable(BOTLIB_API_VERSION, &imports);
    ASSERT_NE(t, nullptr);
    void *slots[134];
    // Viewing the table as plain pointers works because each entry is one pointer wide;
    // BotLib_DebugProbe, at slot 133, is the last of the 134.
    memcpy(slots, t, sizeof(slots));
    for (int i = 0; i < 134; i++)
        EXPECT_NE(slots[i], nullptr) << "slot " << i;
    EXPECT_EQ(t->BotStartFrame(0.5f), 1);
    EXPECT_EQ(t->BotLoadMap(nullptr), 1);
    EXPECT_EQ(t->BotUpdateEntity(3, nullptr), 1);
    EXPECT_EQ(t->AAS_WorldReady(), 0);
    EXPECT_EQ(t->BotNewMoveState(), 0);
    EXPECT_EQ(t->AAS_CurrentTime(), 0.0f);
}

namespace {
int reports;
void Report(int type, const char *, ...) {
    EXPECT_EQ(type, BLPRINT_ERROR);
    reports++;
}
} // namespace

TEST(NullBotLib, WrongVersionIsRefusedThroughReport) {
    botLibImportTable_t imports = {};
    imports.Report = Report;
    EXPECT_EQ(BotLib_FillExportTable(1, &imports), nullptr);
    EXPECT_EQ(reports, 1);
}

TEST(NullBotLib, SlotOrderMatchesTheSystemCallMap) {
    // Spot checks of the layout the server's dispatch depends on.
    EXPECT_EQ(offsetof(botLibExportTable_t, AAS_EntityInfo), 0u);
    EXPECT_EQ(offsetof(botLibExportTable_t, BotLib_Init), 121 * sizeof(void *));
    EXPECT_EQ(offsetof(botLibExportTable_t, BotLib_DebugProbe), 133 * sizeof(void *));
}
