// Chat states with their console messages, the chat text helpers (white
// space, substrings, words, synonyms), the synonym and random-string files,
// the chat set-up and shutdown, and the character and chat export slots.
#include "botlib/bl_ai_chat.h"

#include "botlib/bl_ai_char.h"
#include "botlib/bl_aas.h"

#include <cstring>

// Keeps per-bot queues of incoming console messages and rewrites chat text for matching, using
// tables parsed from script files. A chat state is reached by its index in this array; index 0 is
// the invalid handle. The queues share one fixed pool of entries, so one busy bot can use up what
// the others need. Table files pass through three stages: tokens into draft vectors, a measuring
// pass, then a filling pass into a single block that is freed as a whole. Chat_Setup has to run
// before messages can be queued, and the export slots at the end turn the module's untyped
// pointers into typed arguments.
botChatStateRecord_t *botChatStates[CHAT_STATE_SLOTS + 1];
botSynonymGroup_t *botSynonyms;
botRandomGroup_t *botRandomStrings;

namespace {
// -- console-message heap: one zone block, unused entries on a free list --
// Chat data live in the zone, not the hunk: the library can be set up again
// while the server's hunk is marked (a map restart), when the hunk refuses.
botConsoleEntry_t *consoleHeap;
// Singly linked through next and shared by all chat states. Null means that the pool is used up or
// was never allocated.
botConsoleEntry_t *consoleFree;
void *synonymBlock, *randomBlock;

// Frees the previous pool before allocating a new one, so no chat state may still have entries
// queued when this runs: its head and tail would point into the freed block.
void Chat_BuildConsoleHeap() {
    BotMem_Free(consoleHeap);
    // Below 1 there would be no heap at all; above the cap the block size overflows.
    int count = (int)BotVar_ObtainValue("max_messages", "1024");
    if (count < 1)
        count = 1;
    constexpr int maxCount = 0x7FFFFF00 / (int)sizeof(botConsoleEntry_t);
    if (count > maxCount)
        count = maxCount;
    consoleHeap = (botConsoleEntry_t *)BotMem_AllocCleared(count * (int)sizeof(botConsoleEntry_t));
    consoleFree = nullptr;
    if (!consoleHeap)
        return;
    // Pushing from the last entry down leaves entry 0 on top, so a fresh pool is handed out in
    // ascending order.
    for (int i = count - 1; i >= 0; i--) {
        consoleHeap[i].next = consoleFree;
        consoleFree = &consoleHeap[i];
    }
}

// Overwrites next, so the entry must already be unlinked from its queue, and a caller walking that
// queue can't step on from it afterwards.
void Chat_ReleaseEntry(botConsoleEntry_t *e) {
    e->prev = nullptr;
    e->next = consoleFree;
    consoleFree = e;
}

// Where a neighbour is missing, the entry was at that end of the queue, so head or tail moves
// instead. A sole entry takes both branches and leaves both null. The entry's own links stay stale
// until Chat_ReleaseEntry resets them.
void Chat_Unlink(botChatStateRecord_t *cs, botConsoleEntry_t *e) {
    if (e->prev)
        e->prev->next = e->next;
    else
        cs->head = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        cs->tail = e->prev;
    cs->messageCount--;
}

// Indexes without a range check, so callers pass 1 to CHAT_STATE_SLOTS. An empty slot is skipped,
// which lets the shutdown loop call it for every handle.
void Chat_FreeState(int handle) {
    botChatStateRecord_t *cs = botChatStates[handle];
    if (!cs)
        return;
    Chat_FreeStateChat(cs);
    // Entries belong to the shared pool, not to the state. Freeing the state without handing them
    // back would shrink the pool for the other bots.
    while (botConsoleEntry_t *e = cs->head) {
        Chat_Unlink(cs, e);
        Chat_ReleaseEntry(e);
    }
    BotMem_Free(cs);
    botChatStates[handle] = nullptr;
}

// Folds ASCII letters only and ignores the locale; bytes above 127 compare as they are.
inline char Chat_Fold(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// The terminator counts as an end, so the last word of a text can match, and loops that skip
// separators must test for it themselves. Other punctuation doesn't count: "bob?" does not contain
// the word "bob".
inline bool Chat_IsWordEnd(char c) { return !c || c == ' ' || c == '!' || c == ',' || c == '.'; }

// Where the trial after a failed one at `at` begins: past the first run of separators after it (", "
// is one run, so the word after it is tried); -1 when none.
int Chat_NextTrial(const char *text, int at) {
    if (at < 0 || !text[at])
        return -1;
    for (int i = at + 1; text[i]; i++) {
        if (text[i] == ' ' || text[i] == '!' || text[i] == ',' || text[i] == '.') {
            // Stops on the last separator of the run, so i + 1 is the next word's first character.
            // In "hi, bob" a trial at 0 finds the comma at 2, moves to the space at 3 and returns
            // 4. With trailing separators the result is the terminator's index, from which the
            // next call returns -1.
            while (text[i + 1] && Chat_IsWordEnd(text[i + 1]))
                i++;
            return i + 1;
        }
    }
    return -1;
}
} // namespace

// -- chat states ---------------------------------------------------------------------

botChatStateRecord_t *Chat_GetState(int handle) {
    if (handle <= 0 || handle > CHAT_STATE_SLOTS) {
        BotLib_Print(BLPRINT_FATAL, "chat state handle %d out of range\n", handle);
        return nullptr;
    }
    if (!botChatStates[handle]) {
        BotLib_Print(BLPRINT_FATAL, "invalid chat state %d\n", handle);
        return nullptr;
    }
    return botChatStates[handle];
}

namespace {
// Hands out the lowest free slot, so the handle of a deleted state is soon used again. Returns 0
// when all slots are taken or the allocation fails. The cleared record starts with an empty queue,
// neuter gender and a message counter of 0.
int BotNewChatState() {
    for (int h = 1; h <= CHAT_STATE_SLOTS; h++) {
        if (botChatStates[h])
            continue;
        botChatStates[h] = (botChatStateRecord_t *)BotMem_AllocCleared(sizeof(botChatStateRecord_t));
        return botChatStates[h] ? h : 0;
    }
    return 0;
}

void BotDeleteChatState(int handle) {
    if (Chat_GetState(handle))
        Chat_FreeState(handle);
}

void BotAddConsoleText(int handle, int type, const char *text) {
    botChatStateRecord_t *cs = Chat_GetState(handle);
    if (!cs)
        return;
    // With the pool empty the new message is dropped and the queued ones stay. Space returns only
    // when messages are dropped by handle or a state is deleted.
    botConsoleEntry_t *e = consoleFree;
    if (!e) {
        BotLib_Print(BLPRINT_ERROR, "empty console message heap\n");
        return;
    }
    consoleFree = e->next;
    // Runs from 1 to 8192 and then starts again at 1. It skips 0 because BotOldestConsoleText
    // returns 0 for an empty queue.
    cs->handleCounter = cs->handleCounter >= CONSOLE_HANDLE_LIMIT ? 1 : cs->handleCounter + 1;
    e->handle = cs->handleCounter;
    e->time = AAS_CurrentTime();
    e->type = type;
    // Longer text is cut to 255 characters plus the terminator, and a null text is stored as an
    // empty one.
    V_strncpyz(e->text, text ? text : "", sizeof(e->text));
    e->next = nullptr;
    e->prev = cs->tail;
    if (cs->tail)
        cs->tail->next = e;
    else
        cs->head = e;
    cs->tail = e;
    cs->messageCount++;
}

void BotDropConsoleText(int handle, int messageHandle) {
    botChatStateRecord_t *cs = Chat_GetState(handle);
    if (!cs)
        return;
    for (botConsoleEntry_t *e = cs->head; e; e = e->next) {
        if (e->handle == messageHandle) {
            Chat_Unlink(cs, e);
            Chat_ReleaseEntry(e);
            // Must leave the loop here: after the release, e->next leads into the free list
            // instead of this queue.
            return;
        }
    }
}

// Only peeks: the message stays queued, and repeated calls return the same one until its handle is
// passed to BotDropConsoleText. The record is optional; the handle alone is returned when out is
// null.
int BotOldestConsoleText(int handle, botConsoleText_t *out) {
    botChatStateRecord_t *cs = Chat_GetState(handle);
    if (!cs || !cs->head)
        return 0;
    if (out) {
        out->handle = cs->head->handle;
        out->time = cs->head->time;
        out->type = cs->head->type;
        V_strncpyz(out->text, cs->head->text, sizeof(out->text));
    }
    return cs->head->handle;
}

int BotCountConsoleTexts(int handle) {
    const botChatStateRecord_t *cs = Chat_GetState(handle);
    return cs ? cs->messageCount : 0;
}

void BotAssignChatGender(int handle, int gender) {
    botChatStateRecord_t *cs = Chat_GetState(handle);
    if (!cs)
        return;
    // The caller's numbers are mapped explicitly, and a value other than 1 or 2 becomes neuter.
    cs->gender = gender == 1 ? GENDER_FEMALE : gender == 2 ? GENDER_MALE : GENDER_NEUTER;
}

void BotAssignChatName(int handle, const char *name, int client) {
    botChatStateRecord_t *cs = Chat_GetState(handle);
    if (!cs)
        return;
    cs->client = client;
    V_strncpyz(cs->name, name ? name : "", sizeof(cs->name));
}
} // namespace

// -- text helpers -----------------------------------------------------------------------

bool Chat_IsWhiteSpace(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return false;
    // Everything except letters, digits and the listed punctuation is white space, including '!',
    // quotes and bytes above 127. The test for zero is needed because strchr also finds the
    // terminator of its list and would report 0 as listed.
    return !strchr("'()+,-./:=?[]_", c) || !c;
}

int BotFindSubstring(const char *text, const char *part, int caseSensitive) {
    if (!text || !part)
        return -1;
    const int textLength = (int)strlen(text), partLength = (int)strlen(part);
    // The bound keeps text[i + j] inside the text. A part longer than the text gives a negative
    // bound and so -1, while an empty part matches at once and returns 0.
    for (int i = 0; i <= textLength - partLength; i++) {
        int j = 0;
        for (; part[j]; j++) {
            if (caseSensitive ? text[i + j] != part[j] : Chat_Fold(text[i + j]) != Chat_Fold(part[j]))
                break;
        }
        if (!part[j])
            return i;
    }
    return -1;
}

// Checks the end of the word but not its beginning, so the caller must choose a position where a
// word starts. "bob" fails on "bobcat" because 'c' follows it, and matches "BOB, hi". The position
// must not lie beyond the terminator.
bool Chat_WordAt(const char *text, int at, const char *part) {
    int j = 0;
    for (; part[j]; j++) {
        if (!text[at + j] || Chat_Fold(text[at + j]) != Chat_Fold(part[j]))
            return false;
    }
    return Chat_IsWordEnd(text[at + j]);
}

int Chat_FindWordFrom(const char *text, const char *part, int from) {
    if (!text || !part)
        return -1;
    const int textLength = (int)strlen(text), partLength = (int)strlen(part);
    if (from < 0 || from > textLength)
        return -1;
    // Positions advance word by word, not character by character, so "rl" is never found inside
    // "girl" when the search starts at that word. The trial count is zero or less when the part is
    // longer than the text, which ends the search before it begins.
    for (int trials = textLength - partLength + 1, at = from; trials > 0 && at >= 0; trials--) {
        if (Chat_WordAt(text, at, part))
            return at;
        at = Chat_NextTrial(text, at);
    }
    return -1;
}

int Chat_FindWord(const char *text, const char *part) { return Chat_FindWordFrom(text, part, 0); }

// Replaces whole words in place within a buffer of size bytes, terminator included. Neither string
// may be null. Text that was just inserted isn't searched again, so a replacement containing the
// word can't loop.
void Chat_ReplaceWords(char *text, int size, const char *word, const char *replacement) {
    const int wordLength = (int)strlen(word), replacementLength = (int)strlen(replacement);
    int at = Chat_FindWord(text, word);
    while (at >= 0) {
        bool inside = false;
        // Looks for an occurrence of the replacement that already covers the word. With "flag" to
        // "red flag", the text "red flag" has the word at 4 and the replacement at 0, and 0 + 8 >
        // 4, so it is left alone. Without this, each call would add another "red".
        for (int r = Chat_FindWord(text, replacement); r >= 0 && r <= at;
             r = Chat_FindWordFrom(text, replacement, Chat_NextTrial(text, r))) {
            if (r + replacementLength > at) {
                inside = true;
                break;
            }
        }
        int next = at + wordLength;
        if (!inside) {
            const int textLength = (int)strlen(text);
            // Gives up at the first replacement that doesn't fit; those already made remain and
            // the text stays terminated.
            if (textLength - wordLength + replacementLength + 1 > size)
                return;
            // Moves the tail together with its terminator before the gap is written. Changing "rl"
            // to "rocket launcher" in "get rl now" moves 10 - 4 - 2 + 1 = 5 bytes from 6 to 19,
            // and needs a buffer of at least 24 bytes.
            memmove(text + at + replacementLength, text + at + wordLength, (size_t)(textLength - at - wordLength + 1));
            memcpy(text + at, replacement, (size_t)replacementLength);
            next = at + replacementLength;
        }
        // The search goes on at the next word, past the separators that ended this one.
        while (text[next] && Chat_IsWordEnd(text[next]))
            next++;
        at = Chat_FindWordFrom(text, word, next);
    }
}

// Works in place because the write position never passes the read position. White space is what
// Chat_IsWhiteSpace says, so "  hi!!  bob " becomes "hi bob".
void BotCollapseWhiteSpace(char *text) {
    if (!text)
        return;
    char *out = text;
    const char *in = text;
    while (*in && Chat_IsWhiteSpace((unsigned char)*in))
        in++;
    while (*in) {
        if (Chat_IsWhiteSpace((unsigned char)*in)) {
            while (*in && Chat_IsWhiteSpace((unsigned char)*in))
                in++;
            // A space is written only when more text follows the run, which drops trailing white
            // space.
            if (*in)
                *out++ = ' ';
            continue;
        }
        *out++ = *in++;
    }
    *out = 0;
}

void BotApplySynonyms(char *text, int size, uint64_t context) {
    if (!text || size < 1)
        return;
    for (const botSynonymGroup_t *g = botSynonyms; g; g = g->next) {
        // One shared bit is enough for a group to apply. Groups run in list order on the same
        // buffer, so a later group sees what earlier ones have replaced.
        if (!(g->context & context))
            continue;
        // Starts at the second word because the first is the text the others are turned into. The
        // reader accepts no group with fewer than two words, so words is never null here.
        for (const botSynonymWord_t *w = g->words->next; w; w = w->next)
            Chat_ReplaceWords(text, size, w->text, g->words->text);
    }
}

const char *Chat_RandomString(const char *name) {
    for (const botRandomGroup_t *g = botRandomStrings; g; g = g->next) {
        if (strcmp(g->name, name))
            continue;
        int i = (int)(BotLib_Random() * (float)g->count);
        // Keeps the index in range if the random value reaches 1: with 4 strings, 1.0 * 4 gives 4,
        // which becomes 3.
        if (i > g->count - 1)
            i = g->count - 1;
        return g->count > 0 ? g->strings[i] : nullptr;
    }
    return nullptr;
}

// -- laying out parsed files ---------------------------------------------------------------

void *chatArena_t::Take(size_t n) {
    if (!base) {
        used = ((used + 7) & ~(size_t)7) + n;
        // The measuring pass also writes through the pointers it gets, so each request has its own
        // cleared buffer. Growth of the outer vector moves the inner vectors but not their
        // storage, so earlier pointers stay valid.
        measured.emplace_back(n / 8 + 1, 0);
        return measured.back().data();
    }
    const size_t at = (used + 7) & ~(size_t)7;
    if (at + n > size)
        Com_RaiseError(ERROR_FATAL, "chat layout outgrew its measure");
    used = at + n;
    return base + at;
}

char *chatArena_t::Copy(const std::string &text) {
    auto *p = (char *)Take(text.size() + 1);
    memcpy(p, text.c_str(), text.size() + 1);
    return p;
}

// -- synonyms --------------------------------------------------------------------------

namespace {
struct synonymDraft_t {
    uint64_t context;
    std::vector<std::pair<std::string, float>> words;
};

// Starts just after the "[" and reads entries such as ("text", 1) separated by commas up to the
// "]". The group is appended only when complete, and its first entry becomes the canonical text.
bool Chat_ReadSynonymGroup(precompSource_t *source, uint64_t context, std::vector<synonymDraft_t> &out) {
    synonymDraft_t group{context, {}};
    lexToken_t t;
    for (;;) {
        if (!Precomp_ExpectString(source, "(") || !Precomp_ExpectType(source, LEX_STRING, 0, &t))
            return false;
        Lex_StripDoubleQuotes(t.text);
        if (!t.text[0]) {
            Precomp_Error(source, "empty string");
            return false;
        }
        // Copied out now because the next token is read into the same t.
        std::string text = t.text;
        if (!Precomp_ExpectString(source, ",") || !Precomp_ExpectType(source, LEX_NUMBER, 0, &t))
            return false;
        group.words.emplace_back(std::move(text), t.floatValue);
        if (!Precomp_ExpectString(source, ")") || !Precomp_ExpectAny(source, &t))
            return false;
        if (!strcmp(t.text, "]"))
            break;
        if (strcmp(t.text, ",")) {
            Precomp_Error(source, "expected , or ], found %s", t.text);
            return false;
        }
    }
    // One entry would leave nothing to replace, and BotApplySynonyms relies on the first word
    // being there.
    if (group.words.size() < 2) {
        Precomp_Error(source, "synonym must have at least two entries");
        return false;
    }
    out.push_back(std::move(group));
    return true;
}

bool Chat_ReadSynonyms(precompSource_t *source, std::vector<synonymDraft_t> &out) {
    constexpr int maxLevels = 32;
    uint64_t levels[maxLevels];
    int depth = 0;
    uint64_t context = 0;
    lexToken_t t;
    while (Precomp_ReadToken(source, &t)) {
        if (t.type == LEX_NUMBER) {
            const uint64_t bits = t.intValue;
            if (!Precomp_ExpectString(source, "{"))
                return false;
            if (depth >= maxLevels) {
                Precomp_Error(source, "more than 32 context levels");
                return false;
            }
            // Each level remembers its own bits so that its closing brace can remove them. In 1 {
            // 2 { [...] } } the group gets context 3, and after the inner brace the context is 1
            // again.
            levels[depth++] = bits;
            context |= bits;
        } else if (!strcmp(t.text, "}")) {
            if (depth <= 0) {
                Precomp_Error(source, "too many }");
                return false;
            }
            context &= ~levels[--depth];
        } else if (!strcmp(t.text, "[")) {
            if (!Chat_ReadSynonymGroup(source, context, out))
                return false;
        } else if (t.type == LEX_PUNCT) {
            Precomp_Error(source, "unexpected %s", t.text);
            return false;
        }
    }
    if (depth > 0) {
        Precomp_Error(source, "missing }");
        return false;
    }
    return true;
}

botSynonymGroup_t *Chat_LayOutSynonyms(chatArena_t &a, const std::vector<synonymDraft_t> &drafts) {
    // link points at the pointer to fill next: first the list head, then the next field of the
    // latest group. This keeps file order without a special case for the first element; wordLink
    // does the same for words.
    botSynonymGroup_t *first = nullptr, **link = &first;
    for (const synonymDraft_t &d : drafts) {
        auto *g = (botSynonymGroup_t *)a.Take(sizeof(botSynonymGroup_t));
        g->context = d.context;
        g->totalWeight = 0;
        g->next = nullptr;
        botSynonymWord_t **wordLink = &g->words;
        for (const auto &[text, weight] : d.words) {
            auto *w = (botSynonymWord_t *)a.Take(sizeof(botSynonymWord_t));
            w->text = a.Copy(text);
            w->weight = weight;
            w->next = nullptr;
            g->totalWeight += weight;
            *wordLink = w;
            wordLink = &w->next;
        }
        *link = g;
        link = &g->next;
    }
    return first;
}

// -- random strings --
struct randomDraft_t {
    std::string name;
    std::vector<std::string> strings; // file order
};

bool Chat_ReadRandomStrings(precompSource_t *source, std::vector<randomDraft_t> &out) {
    lexToken_t t;
    while (Precomp_ReadToken(source, &t)) {
        if (t.type != LEX_NAME) {
            Precomp_Error(source, "unknown random %s", t.text);
            return false;
        }
        randomDraft_t group{t.text, {}};
        if (!Precomp_ExpectString(source, "=") || !Precomp_ExpectString(source, "{"))
            return false;
        // The closing brace is checked before each message, so a group may be empty;
        // Chat_RandomString then returns null for it.
        while (!Precomp_CheckString(source, "}")) {
            std::string line;
            if (!Chat_ReadMessage(source, line))
                return false;
            group.strings.push_back(std::move(line));
        }
        out.push_back(std::move(group));
    }
    return true;
}

botRandomGroup_t *Chat_LayOutRandomStrings(chatArena_t &a, const std::vector<randomDraft_t> &drafts) {
    botRandomGroup_t *first = nullptr, **link = &first;
    for (const randomDraft_t &d : drafts) {
        auto *g = (botRandomGroup_t *)a.Take(sizeof(botRandomGroup_t));
        g->name = a.Copy(d.name);
        g->count = (int)d.strings.size();
        // The extra element keeps the request above zero bytes for an empty group. It is never
        // filled or counted.
        g->strings = (char **)a.Take(sizeof(char *) * (d.strings.size() + 1));
        // Stored back to front: strings a, b, c in the file end up as c, b, a at indexes 0 to 2.
        for (size_t i = 0; i < d.strings.size(); i++)
            g->strings[i] = a.Copy(d.strings[d.strings.size() - 1 - i]);
        g->next = nullptr;
        *link = g;
        link = &g->next;
    }
    return first;
}

// Opens a chat data file from "botfiles"; null with the message.
precompSource_t *Chat_OpenFile(const char *fileName) {
    Precomp_SetBaseFolder("botfiles");
    precompSource_t *source = Precomp_LoadSource(fileName);
    if (!source)
        BotLib_Print(BLPRINT_ERROR, "couldn't load %s\n", fileName);
    return source;
}
} // namespace

// The old table goes first, so a file that is missing or fails to parse leaves no synonyms at all,
// not the previous set. The global is cleared along with the block because it points into it.
void Chat_LoadSynonyms(const char *fileName) {
    BotMem_Free(synonymBlock);
    synonymBlock = nullptr;
    botSynonyms = nullptr;
    precompSource_t *source = Chat_OpenFile(fileName);
    if (!source)
        return;
    std::vector<synonymDraft_t> drafts;
    const bool ok = Chat_ReadSynonyms(source, drafts);
    // Freed before the result is tested so that both outcomes release it. The drafts hold their
    // own string copies and don't need the source any more.
    Precomp_FreeSource(source);
    if (!ok)
        return;
    botSynonyms = Chat_LayOut(&synonymBlock, [&](chatArena_t &a) { return Chat_LayOutSynonyms(a, drafts); });
    BotLib_Print(BLPRINT_MESSAGE, "loaded %s\n", fileName);
}

void Chat_LoadRandomStrings(const char *fileName) {
    BotMem_Free(randomBlock);
    randomBlock = nullptr;
    botRandomStrings = nullptr;
    precompSource_t *source = Chat_OpenFile(fileName);
    if (!source)
        return;
    std::vector<randomDraft_t> drafts;
    const bool ok = Chat_ReadRandomStrings(source, drafts);
    Precomp_FreeSource(source);
    if (!ok)
        return;
    botRandomStrings = Chat_LayOut(&randomBlock, [&](chatArena_t &a) { return Chat_LayOutRandomStrings(a, drafts); });
    BotLib_Print(BLPRINT_MESSAGE, "loaded %s\n", fileName);
}

// -- set-up and shutdown -------------------------------------------------------------------

int Chat_Setup() {
    Chat_LoadSynonyms(BotVar_ObtainString("synfile", "syn.c"));
    Chat_LoadRandomStrings(BotVar_ObtainString("rndfile", "rnd.c"));
    Chat_LoadMatchTemplates(BotVar_ObtainString("matchfile", "match.c"));
    if (!BotVar_ObtainValue("nochat", "0"))
        Chat_LoadReplyChats(BotVar_ObtainString("rchatfile", "rchat.c"));
    Chat_BuildConsoleHeap();
    return 0;
}

void Chat_Shutdown() {
    // States go first: freeing one pushes its queued messages onto the free list, which writes
    // into the console pool released below.
    for (int h = 1; h <= CHAT_STATE_SLOTS; h++)
        Chat_FreeState(h);
    Chat_FreeChatCache();
    BotMem_Free(consoleHeap);
    consoleHeap = consoleFree = nullptr;
    BotMem_Free(synonymBlock);
    BotMem_Free(randomBlock);
    synonymBlock = randomBlock = nullptr;
    botSynonyms = nullptr;
    botRandomStrings = nullptr;
    Chat_FreeMatchTemplates();
    Chat_FreeReplyChats();
}

// -- export slots ---------------------------------------------------------------------------

namespace {
// The module passes plain addresses; none reads as an empty text.
const char *Chat_Text(const void *p) { return p ? (const char *)p : ""; }

int BotReadCharacterSlot(void *fileName, float skill) {
    return fileName ? BotReadCharacter((const char *)fileName, skill) : 0;
}
void BotCharacteristicAsStringSlot(int handle, int index, void *buffer, int size) {
    BotCharacteristicAsString(handle, index, (char *)buffer, size);
}
void BotAddConsoleTextSlot(int handle, int type, void *text) { BotAddConsoleText(handle, type, Chat_Text(text)); }
// Module records may sit at any address: they are copied, never accessed in place.
int BotOldestConsoleTextSlot(int handle, void *out) {
    botConsoleText_t text;
    const int result = BotOldestConsoleText(handle, &text);
    // Without a message the local record was never filled, so the module's record is left
    // untouched.
    if (result)
        BotSlot_Out(out, text);
    return result;
}
void BotComposeChatSlot(int handle, void *category, int context, void *v0, void *v1, void *v2, void *v3, void *v4,
                        void *v5, void *v6, void *v7) {
    // Unset variables are passed on as null, unlike the category, which becomes an empty text. The
    // array lives only for the duration of the call.
    const char *const vars[8] = {(const char *)v0, (const char *)v1, (const char *)v2, (const char *)v3,
                                 (const char *)v4, (const char *)v5, (const char *)v6, (const char *)v7};
    BotComposeChat(handle, Chat_Text(category), context, vars);
}
int BotChatLineCountSlot(int handle, void *category) { return BotChatLineCount(handle, Chat_Text(category)); }
int BotComposeReplySlot(int handle, void *message, int messageContext, int variableContext, void *v0, void *v1,
                        void *v2, void *v3, void *v4, void *v5, void *v6, void *v7) {
    const char *const vars[8] = {(const char *)v0, (const char *)v1, (const char *)v2, (const char *)v3,
                                 (const char *)v4, (const char *)v5, (const char *)v6, (const char *)v7};
    return BotComposeReply(handle, Chat_Text(message), messageContext, variableContext, vars);
}
void BotPendingChatTextSlot(int handle, void *buffer, int size) { BotPendingChatText(handle, (char *)buffer, size); }
int BotFindSubstringSlot(void *text, void *part, int caseSensitive) {
    return BotFindSubstring((const char *)text, (const char *)part, caseSensitive);
}
int BotMatchTemplatesSlot(void *text, void *match, int context) {
    if (!match)
        return 0;
    botChatMatch_t record;
    // The module's record is read first and written back whole, even without a match, so fields
    // the matching doesn't set keep the module's values.
    BotSlot_In(match, &record);
    // The cast to 32 unsigned bits prevents sign extension: a context with bit 31 set would
    // otherwise turn on bits 32 to 63 as well. BotApplySynonymsSlot does the same.
    const int result = BotMatchTemplates(Chat_Text(text), &record, (uint32_t)context);
    BotSlot_Out(match, record);
    return result;
}
void BotMatchVariableSlot(void *match, int variable, void *buffer, int size) {
    if (!buffer || size < 1)
        return;
    botChatMatch_t record = {};
    BotSlot_In(match, &record);
    BotMatchVariable(&record, variable, (char *)buffer, size);
}
void BotCollapseWhiteSpaceSlot(void *text) { BotCollapseWhiteSpace((char *)text); }
void BotApplySynonymsSlot(void *text, int size, int context) { BotApplySynonyms((char *)text, size, (uint32_t)context); }
int BotReadChatFileSlot(int handle, void *chatFile, void *chatName) {
    return BotReadChatFile(handle, Chat_Text(chatFile), Chat_Text(chatName));
}
void BotAssignChatNameSlot(int handle, void *name, int client) { BotAssignChatName(handle, Chat_Text(name), client); }
} // namespace

// Functions that take only numbers are entered directly, while those with pointer arguments go
// through a Slot wrapper that casts, replaces nulls or copies records. A new export with pointers
// needs such a wrapper too.
void BotLib_FillChatExports(botLibExportTable_t *t) {
    // -- characters, slots 46 to 52 --
    t->BotReadCharacter = BotReadCharacterSlot;
    t->BotReleaseCharacter = BotReleaseCharacter;
    t->BotCharacteristicAsFloat = BotCharacteristicAsFloat;
    t->BotCharacteristicClampedFloat = BotCharacteristicClampedFloat;
    t->BotCharacteristicAsInt = BotCharacteristicAsInt;
    t->BotCharacteristicClampedInt = BotCharacteristicClampedInt;
    t->BotCharacteristicAsString = BotCharacteristicAsStringSlot;
    // -- chat, slots 53 to 72 --
    t->BotNewChatState = BotNewChatState;
    t->BotDeleteChatState = BotDeleteChatState;
    t->BotAddConsoleText = BotAddConsoleTextSlot;
    t->BotDropConsoleText = BotDropConsoleText;
    t->BotOldestConsoleText = BotOldestConsoleTextSlot;
    t->BotCountConsoleTexts = BotCountConsoleTexts;
    t->BotComposeChat = BotComposeChatSlot;
    t->BotChatLineCount = BotChatLineCountSlot;
    t->BotComposeReply = BotComposeReplySlot;
    t->BotPendingChatLength = BotPendingChatLength;
    t->BotSendChat = BotSendChat;
    t->BotPendingChatText = BotPendingChatTextSlot;
    t->BotFindSubstring = BotFindSubstringSlot;
    t->BotMatchTemplates = BotMatchTemplatesSlot;
    t->BotMatchVariable = BotMatchVariableSlot;
    t->BotCollapseWhiteSpace = BotCollapseWhiteSpaceSlot;
    t->BotApplySynonyms = BotApplySynonymsSlot;
    t->BotReadChatFile = BotReadChatFileSlot;
    t->BotAssignChatGender = BotAssignChatGender;
    t->BotAssignChatName = BotAssignChatNameSlot;
}
