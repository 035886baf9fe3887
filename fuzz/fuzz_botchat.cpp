// Bot chat files through their readers: the input splits at zero bytes into a
// chat file, a random-string file, a synonym file and a variable text. Every
// category of the section "fuzz" is composed with the text; lines must stay
// within their 255 characters and every block must come back.
#include "fuzz_botlib.h"

#include "botlib/bl_ai_chat.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    blfuzz::Start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    botLibExportTable_t *lib = blfuzz::lib;
    const std::vector<std::string> parts = blfuzz::Split(data, size, 4);
    blfuzz::files["botfiles/chat.c"] = parts[0];
    blfuzz::files["botfiles/rnd.c"] = parts[1];
    blfuzz::files["botfiles/syn.c"] = parts[2];
    const char *text = parts[3].c_str();

    Chat_LoadRandomStrings("rnd.c");
    Chat_LoadSynonyms("syn.c");
    const int cs = lib->BotNewChatState();
    lib->BotAssignChatName(cs, (void *)"bot", 0);
    if (lib->BotReadChatFile(cs, (void *)"chat.c", (void *)"fuzz") == 0) {
        int n = 0;
        for (const botChatCategory_t *c = botChatStates[cs]->chat->categories; c && n < 64; c = c->next, n++) {
            for (int k = 0; k < 3; k++) {
                lib->BotComposeChat(cs, (void *)c->name, -1, (void *)text, (void *)text, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, (void *)text);
                if (lib->BotPendingChatLength(cs) > CHAT_LINE_SIZE - 1)
                    abort();
                char line[CHAT_LINE_SIZE];
                lib->BotPendingChatText(cs, line, sizeof(line));
            }
        }
    }
    char copy[CHAT_LINE_SIZE];
    V_strncpyz(copy, text, sizeof(copy));
    lib->BotApplySynonyms(copy, sizeof(copy), -1);
    if (strlen(copy) > sizeof(copy) - 1)
        abort();
    lib->BotCollapseWhiteSpace(copy);

    Chat_Shutdown();
    blfuzz::files.clear();
    blfuzz::CheckClean();
    return 0;
}
