// Bot match templates and reply chats through their readers: the input splits
// at zero bytes into a match file, a reply-chat file and a console text. The
// text is matched, its variables read, and replies composed for each gender;
// every read stays inside its record and every block must come back.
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
        if (data[i] == 0 && parts.size() < 3)
            parts.emplace_back();
        else
            parts.back() += (char)data[i];
    }
    parts.resize(3);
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
