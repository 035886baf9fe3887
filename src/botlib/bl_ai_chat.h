// Bot chat: chat states and their console messages, the chat text helpers,
// synonyms, random strings, match templates, chat files, reply chats and the
// composing and sending of chat lines. Shared by the chat units only.
#pragma once

#include "botlib/bl_local.h"
#include "botlib/bl_script.h"

#include <cstddef>
#include <string>
#include <vector>

constexpr int CHAT_STATE_SLOTS = 64;
constexpr int CHAT_LINE_SIZE = 256;
constexpr int CHAT_NAME_SIZE = 32;
constexpr int CHAT_CATEGORY_NAME = 32;
constexpr int CHAT_CACHE_SLOTS = 64;
constexpr int CHAT_CACHE_NAME = 64;
constexpr int MAX_MATCH_VARIABLES = 8;
// A match variable's offset is 8 signed bits: no variable begins at 128 or later.
constexpr int MATCH_VARIABLE_MAX_OFFSET = 127;
constexpr int CONSOLE_HANDLE_LIMIT = 8192;
constexpr float CHAT_REUSE_DELAY = 20;
constexpr float CHAT_LINE_FRESH_TIME = -40;
constexpr int CHAT_MAX_EXPANSION_PASSES = 10;
constexpr char CHAT_ESC_BYTE = 1;

enum chatGender_t : int { GENDER_NEUTER = 0, GENDER_FEMALE = 1, GENDER_MALE = 2 };

// -- records the game module owns ------------------------------------------------

struct botConsoleText_t {
    int32_t handle;
    float time;
    int32_t type;
    char text[CHAT_LINE_SIZE];
};
static_assert(sizeof(botConsoleText_t) == 268);
static_assert(offsetof(botConsoleText_t, type) == 8 && offsetof(botConsoleText_t, text) == 12);

//   one variable, 8 bytes
//   +--------+---------+-------------------+
//   | offset | padding | length (int32)    |
//   | int8   | 3 bytes |                   |
//   +--------+---------+-------------------+
struct botMatchVariable_t {
    int8_t offset; // -1: not set
    uint8_t pad[3];
    int32_t length;
};
struct botChatMatch_t {
    char text[CHAT_LINE_SIZE];
    int32_t type;
    int32_t subtype;
    botMatchVariable_t variables[MAX_MATCH_VARIABLES];
};
static_assert(sizeof(botMatchVariable_t) == 8 && offsetof(botMatchVariable_t, length) == 4);
static_assert(sizeof(botChatMatch_t) == 328);
static_assert(offsetof(botChatMatch_t, type) == 256 && offsetof(botChatMatch_t, variables) == 264);

// -- chat states ---------------------------------------------------------------------

struct botConsoleEntry_t {
    int handle;
    float time; // library time when queued
    int type;   // the caller's
    char text[CHAT_LINE_SIZE];
    botConsoleEntry_t *prev, *next;
};

struct botChatLine_t {
    char *text;  // encoded
    float time;  // recently used before this library time
    botChatLine_t *next;
};
struct botChatCategory_t {
    char name[CHAT_CATEGORY_NAME];
    int lineCount;
    botChatLine_t *lines; // reverse file order
    botChatCategory_t *next;
};
// One zone block: the section record first, then its categories, lines and texts.
struct botChatSection_t {
    botChatCategory_t *categories; // reverse file order
};

struct botChatStateRecord_t {
    // -- the bot --
    int gender;
    int client;
    char name[CHAT_NAME_SIZE];
    // -- what it is about to say --
    char pendingLine[CHAT_LINE_SIZE];
    // -- console messages, oldest first --
    int handleCounter;
    botConsoleEntry_t *head, *tail;
    int messageCount;
    // -- its chat file --
    botChatSection_t *chat;
    int ownsChat; // loaded while reloading: not in the cache, freed with the state
};

extern botChatStateRecord_t *botChatStates[CHAT_STATE_SLOTS + 1];

// Null with the handle messages.
botChatStateRecord_t *Chat_GetState(int handle);

// -- text helpers ---------------------------------------------------------------------

bool Chat_IsWhiteSpace(unsigned char c);
int BotFindSubstring(const char *text, const char *part, int caseSensitive);
// Index of the part as a whole word, trials from `from` on; -1 when none.
int Chat_FindWordFrom(const char *text, const char *part, int from);
int Chat_FindWord(const char *text, const char *part);
// Whether the part stands at exactly this position as a whole word.
bool Chat_WordAt(const char *text, int at, const char *part);
void Chat_ReplaceWords(char *text, int size, const char *word, const char *replacement);
void BotCollapseWhiteSpace(char *text);
void BotApplySynonyms(char *text, int size, uint64_t context);

// -- synonyms and random strings ----------------------------------------------------

struct botSynonymWord_t {
    char *text;
    float weight;
    botSynonymWord_t *next;
};
struct botSynonymGroup_t {
    uint64_t context;
    float totalWeight;
    botSynonymWord_t *words; // the first is the canonical text
    botSynonymGroup_t *next;
};
struct botRandomGroup_t {
    char *name;
    int count;
    char **strings; // reverse file order
    botRandomGroup_t *next;
};
extern botSynonymGroup_t *botSynonyms;
extern botRandomGroup_t *botRandomStrings;
const char *Chat_RandomString(const char *name);
void Chat_LoadSynonyms(const char *fileName);
void Chat_LoadRandomStrings(const char *fileName);

// -- match templates ----------------------------------------------------------------

enum patternPartKind_t : int { PART_VARIABLE = 1, PART_STRINGS = 2 };
struct botPatternPart_t {
    int kind;
    int variable; // PART_VARIABLE: 0..7
    int numAlternatives;
    char **alternatives; // PART_STRINGS, file order
    botPatternPart_t *next;
};
struct botMatchPattern_t {
    uint64_t context;
    int type;
    int subtype;
    botPatternPart_t *pieces;
    botMatchPattern_t *next;
};
extern botMatchPattern_t *botMatchTemplates;
void Chat_LoadMatchTemplates(const char *fileName);
int Chat_StringsMatch(const botPatternPart_t *pieces, botChatMatch_t *match);
int BotMatchTemplates(const char *text, botChatMatch_t *match, uint64_t context);
void BotMatchVariable(const botChatMatch_t *match, int variable, char *buffer, int size);
// The variable's text bounded by the record: the start and the length to copy (0 when unset).
int Chat_MatchVariableSpan(const botChatMatch_t *match, int variable, const char **start);

// -- parsing into one block ------------------------------------------------------------
//
// The file readers build plain vectors first and then lay the result out in one
// block: once to measure, once to fill, with the same code.
struct chatArena_t {
    char *base = nullptr; // null while measuring
    size_t used = 0;
    size_t size = 0;
    std::vector<std::vector<uint64_t>> measured; // where measuring writes go

    void *Take(size_t n);
    char *Copy(const std::string &text);
};

struct chatPieceDraft_t {
    int kind;
    int variable;
    std::vector<std::string> alternatives;
};
// Pieces up to the end text or the end of the source; false on an error.
bool Chat_LoadMatchPieces(precompSource_t *source, const char *endText, std::vector<chatPieceDraft_t> &out);
botPatternPart_t *Chat_LayOutPieces(chatArena_t &arena, const std::vector<chatPieceDraft_t> &pieces);
// Runs the layout twice into one zone block, handed out through *block for
// freeing; null when there is nothing to lay out or the block cannot be had.
template <typename F> auto Chat_LayOut(void **block, F &&layOut) -> decltype(layOut(std::declval<chatArena_t &>())) {
    *block = nullptr;
    chatArena_t measure;
    layOut(measure);
    if (!measure.used || measure.used > 0x7FFFFF00u)
        return nullptr;
    chatArena_t arena;
    arena.size = measure.used;
    arena.base = (char *)BotMem_AllocCleared((int)arena.size);
    if (!arena.base)
        return nullptr;
    *block = arena.base;
    return layOut(arena);
}

// -- chat lines ------------------------------------------------------------------------

// Components up to ";" into an encoded line of at most 255 characters.
bool Chat_ReadMessage(precompSource_t *source, std::string &out);
void Chat_LoadReplyChats(const char *fileName);
void Chat_FreeReplyChats();
void Chat_FreeMatchTemplates();
void Chat_FreeChatCache();
void Chat_FreeStateChat(botChatStateRecord_t *cs);
float Chat_Now();

void BotCheckChatMessageIntegrety(const char *line, std::vector<std::string> &reported);
void BotExpandChatMessage(botChatStateRecord_t *cs, const char *line, uint64_t messageContext,
                          const botChatMatch_t *match, uint64_t variableContext, bool reply);
void BotComposeChat(int handle, const char *category, int messageContext, const char *const variables[8]);
int BotChatLineCount(int handle, const char *category);
int BotComposeReply(int handle, const char *message, int messageContext, int variableContext,
                    const char *const variables[8]);
int BotPendingChatLength(int handle);
void BotSendChat(int handle, int target, int mode);
void BotPendingChatText(int handle, char *buffer, int size);
int BotReadChatFile(int handle, const char *chatFile, const char *chatName);

constexpr int BOTLIB_ERR_CHAT_FILE = 8;
