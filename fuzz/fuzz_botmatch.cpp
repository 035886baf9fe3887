// Bot match templates and reply chats through their readers: the input splits
// at zero bytes into a match file, a reply-chat file and a console text. The
// text is matched, its variables read, and replies composed for each gender;
// every read stays inside its record and every block must come back.
#include "fuzz_botlib.h"

#include "botlib/bl_ai_chat.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    blfuzz::Start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    botLibExportTable_t *lib = blfuzz::lib;
    const std::vector<std::string> parts = blfuzz::Split(data, size, 3);
    blfuzz::files["botfiles/match.c"] = parts[0];
    blfuzz::files["botfiles/rchat.c"] = parts[1];
    const char *text = parts[2].c_str();

    Chat_LoadMatchTemplates("match.c");
    Chat_LoadReplyChats("rchat.c");
    botChatMatch_t match;
    lib->BotMatchTemplates((void *)text, &match, -1);
    for (int v = -1; v <= MAX_MATCH_VARIABLES; v++) {
        char buffer[CHAT_LINE_SIZE];
        lib->BotMatchVariable(&match, v, buffer, sizeof(buffer));
        if (strlen(buffer) > sizeof(buffer) - 1)
            abort();
    }
    const int cs = lib->BotNewChatState();
    lib->BotAssignChatName(cs, (void *)"bot", 0);
    for (int gender = 0; gender < 3; gender++) {
        lib->BotAssignChatGender(cs, gender);
        lib->BotComposeReply(cs, (void *)text, -1, -1, (void *)text, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, (void *)text);
        if (lib->BotPendingChatLength(cs) > CHAT_LINE_SIZE - 1)
            abort();
    }

    Chat_Shutdown();
    blfuzz::files.clear();
    blfuzz::CheckClean();
    return 0;
}
