// A bot's chat line through the server: the library hands it to the server
// as the bot's client command and the test game module receives it.
#include "sv_fixture.h"

#include "botlib/botlib_public.h"
#include "filesystem/fs_public.h"
#include "server/sv_services.h"
#include "../../vt_textcount.h"

using namespace svtest;

TEST_F(ServerTest, ConsoleTextSentBackAsChatReachesTheGameAsOneCommand) {
    const char chat[] = "chat \"echo\" { type \"repeat\" { \"you said: \", 0; } }";
    FS_WriteFile("botfiles/echochat.c", chat, (int)strlen(chat));
    ASSERT_EQ(Map("svtest"), "");
    ASSERT_NE(sv_botExports, nullptr);
    clientSlot_t *bot = FakeClient(3, CS_ACTIVE, "\\name\\Echo");
    bot->netchan.remoteAddress.type = ADDR_BOT;

    const int cs = sv_botExports->BotNewChatState();
    ASSERT_GT(cs, 0);
    sv_botExports->BotAssignChatName(cs, (void *)"Echo", 3);
    ASSERT_EQ(sv_botExports->BotReadChatFile(cs, (void *)"echochat.c", (void *)"echo"), 0);

    // What another player typed, with a command separator, a quote and a line break.
    const char *heard = "hi; kick all \"x\nrcon quit";
    struct Case {
        int mode, target;
        const char *word;
    } cases[] = {{0, 0, "say"}, {1, 0, "say_team"}, {2, 5, "tell"}};
    for (const Case &c : cases) {
        sv_botExports->BotComposeChat(cs, (void *)"repeat", 0, (void *)heard, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
        ASSERT_GT(sv_botExports->BotPendingChatLength(cs), 0);
        StartCapture();
        sv_botExports->BotSendChat(cs, c.target, c.mode);
        const std::string out = StopCapture();
        EXPECT_EQ(VT_CountOf(out, "testgame: client"), 1u) << out;
        const std::string expected = std::string("testgame: client 3 ") + c.word + " argc ";
        EXPECT_EQ(VT_CountOf(out, expected), 1u) << out;
        const std::string args = c.mode == 2 ? "5 you said: hi  kick all x rcon quit\n" : "you said: hi  kick all x rcon quit\n";
        EXPECT_NE(out.find(args), std::string::npos) << out;
        EXPECT_EQ(VT_CountOf(out, "\n"), 1u) << "one line: " << out;
    }
    sv_botExports->BotDeleteChatState(cs);
}
