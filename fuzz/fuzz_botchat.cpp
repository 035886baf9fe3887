// Bot chat files through their readers: the input splits at zero bytes into a
// chat file, a random-string file, a synonym file and a variable text. Every
// category of the section "fuzz" is composed with the text; lines must stay
// within their 255 characters and every block must come back.
#include "fuzz_botlib.h"

#include "botlib/bl_ai_chat.h"

#include <vector>

namespace {
botLibExportTable_t *lib;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    botLibImportTable_t t = {};
    t.Report = blfuzz::Report;
    t.ZoneAlloc = blfuzz::ZoneAlloc;
    t.ZoneFree = blfuzz::ZoneFree;
    t.FileOpen = blfuzz::FileOpen;
    t.FileRead = blfuzz::FileRead;
    t.FileClose = blfuzz::FileClose;
    lib = BotLib_FillExportTable(BOTLIB_API_VERSION, &t);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0 && parts.size() < 4)
            parts.emplace_back();
        else
            parts.back() += (char)data[i];
    }
    parts.resize(4);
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
