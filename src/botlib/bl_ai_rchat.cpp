// Chat lines: the encoded line reader, chat files and the cache of loaded
// sections, the reply-chat file, the expansion of variables, random strings
// and synonyms, choosing lines with their reuse time, and sending.
//
// Sections: reading lines; chat files; reply chats; expansion; composing;
// pending lines and sending.
#include "botlib/bl_ai_chat.h"

#include "botlib/bl_aas.h"
#include "botlib/bl_ea.h"

#include <cstring>

namespace {
// One loaded section, filed under the file and chat names that were asked for. A null section
// marks a free slot, so the names mean something only when the section is set. States borrow the
// section pointer and the cache keeps ownership.
struct chatCacheEntry_t {
    botChatSection_t *section;
    char fileName[CHAT_CACHE_NAME];
    char chatName[CHAT_CACHE_NAME];
};
chatCacheEntry_t chatCache[CHAT_CACHE_SLOTS];

// The first two bits are prefixes that say how a key's result counts; the remaining bits say what
// the key tests. Chat_ReadCondition gives a key at most one prefix and exactly one kind.
constexpr int REPLYKEY_AND = 0x1;
constexpr int REPLYKEY_NOT = 0x2;
constexpr int REPLYKEY_NAME = 0x4;
constexpr int REPLYKEY_STRING = 0x8;
constexpr int REPLYKEY_TEMPLATE = 0x10;
constexpr int REPLYKEY_BOTNAMES = 0x20;
constexpr int REPLYKEY_FEMALE = 0x40;
constexpr int REPLYKEY_MALE = 0x80;
constexpr int REPLYKEY_IT = 0x100;
// Masks off the prefixes, so that Chat_ConditionHolds can switch on the kind alone.
constexpr int REPLYKEY_KINDS = REPLYKEY_NAME | REPLYKEY_STRING | REPLYKEY_TEMPLATE | REPLYKEY_BOTNAMES |
                               REPLYKEY_FEMALE | REPLYKEY_MALE | REPLYKEY_IT;

// One key of a rule, laid out in the same block as the rule itself. Which of text and pieces
// matters depends on the kind bit; the name and gender kinds use neither and test the bot's state.
struct botReplyCondition_t {
    int flags;
    char *text;               // string and bot-name keys
    botPatternPart_t *pieces; // template keys
    botReplyCondition_t *next;
};
struct botReplyRule_t {
    botReplyCondition_t *conditions; // reverse file order
    float priority;
    int lineCount;
    botChatLine_t *lines; // reverse file order
    botReplyRule_t *next;
};
// Points into replyBlock and is null when no reply chats are loaded, which makes BotComposeReply
// find nothing. Because the list is reversed, the rule written last in the file is tried first.
botReplyRule_t *replyRules; // reverse file order
// The single allocation behind all rules, keys and lines. It is the only pointer to free; the
// records inside must not be freed one by one.
void *replyBlock;

// While this is true, BotReadChatFile neither looks in the cache nor fills it, so every read
// parses the file again.
bool Chat_Reload() { return BotVar_Value("bot_reloadcharacters") != 0; }

// Squeezes the text in place: the write position never passes the read position, so no second
// buffer is needed. "~a~b" becomes "ab".
void Chat_RemoveTildes(char *text) {
    char *out = text;
    for (const char *in = text; *in; in++) {
        if (*in != '~')
            *out++ = *in;
    }
    *out = 0;
}
} // namespace

float Chat_Now() { return AAS_CurrentTime(); }

// -- reading lines ---------------------------------------------------------------------------

bool Chat_ReadMessage(precompSource_t *source, std::string &out) {
    // Builds one encoded line from comma-separated components up to the semicolon. Strings go in
    // as they are, an integer becomes a "v" reference and a bare name an "r" reference, each
    // between two escape bytes. For example, "hi ", 0, smile; gives the text "hi " followed by the
    // references v0 and rsmile, which Chat_ExpandPass later decodes.
    out.clear();
    lexToken_t t;
    for (;;) {
        if (!Precomp_ExpectAny(source, &t))
            return false;
        if (t.type == LEX_STRING) {
            Lex_StripDoubleQuotes(t.text);
            out += t.text;
        } else if (t.type == LEX_NUMBER && (t.subtype & NUM_INTEGER)) {
            // A 64-bit number has at most 20 digits, so with two escape bytes, the letter and the
            // terminator it takes 24 bytes and fits.
            char reference[32];
            snprintf(reference, sizeof(reference), "%cv%llu%c", CHAT_ESC_BYTE, (unsigned long long)t.intValue,
                     CHAT_ESC_BYTE);
            out += reference;
        } else if (t.type == LEX_NAME) {
            out += CHAT_ESC_BYTE;
            out += 'r';
            out += t.text;
            out += CHAT_ESC_BYTE;
        } else {
            Precomp_Error(source, "unknown message component %s", t.text);
            return false;
        }
        // Checked after each component, on the encoded form, so escape bytes and reference names
        // count too. The limit leaves room for the terminator when BotExpandChatMessage copies the
        // line into a buffer of CHAT_LINE_SIZE.
        if (out.size() > CHAT_LINE_SIZE - 1) {
            Precomp_Error(source, "chat message too long");
            return false;
        }
        if (!Precomp_ExpectAny(source, &t))
            return false;
        if (!strcmp(t.text, ";"))
            return true;
        if (strcmp(t.text, ",")) {
            Precomp_Error(source, "expected , or ;, found %s", t.text);
            return false;
        }
    }
}

namespace {
// Copies the lines into the arena and links each in front of the last, so "a", "b", "c" end up as
// c, b, a. An empty list gives null and a count of 0.
botChatLine_t *Chat_LayOutLines(chatArena_t &a, const std::vector<std::string> &lines, int *count) {
    botChatLine_t *first = nullptr;
    for (const std::string &text : lines) {
        auto *l = (botChatLine_t *)a.Take(sizeof(botChatLine_t));
        l->text = a.Copy(text);
        // Chat_ChooseLine treats a line as usable once its time is not later than the current
        // time; composing moves this value forward.
        l->time = CHAT_LINE_FRESH_TIME;
        l->next = first;
        first = l;
    }
    *count = (int)lines.size();
    return first;
}

// -- chat files ------------------------------------------------------------------------------

struct categoryDraft_t {
    std::string name;
    std::vector<std::string> lines;
};

bool Chat_SkipSection(precompSource_t *source) {
    lexToken_t t;
    // Starts at 1 because the caller has already consumed the section's opening brace. Nested
    // categories raise it to 2 and back. The end of the file also ends the skip, without an error.
    for (int depth = 1; depth > 0;) {
        if (!Precomp_ReadToken(source, &t))
            return true;
        if (!strcmp(t.text, "{"))
            depth++;
        else if (!strcmp(t.text, "}"))
            depth--;
    }
    return true;
}

// Reads the categories up to the section's closing brace, which it consumes. Unlike skipping,
// running out of tokens here is a failure. Results are appended, so categories from an earlier
// section of the same name stay in the list.
bool Chat_ReadSection(precompSource_t *source, std::vector<categoryDraft_t> &out) {
    lexToken_t t;
    for (;;) {
        if (!Precomp_ExpectAny(source, &t))
            return false;
        if (!strcmp(t.text, "}"))
            return true;
        if (strcmp(t.text, "type")) {
            Precomp_Error(source, "expected type found %s", t.text);
            return false;
        }
        if (!Precomp_ExpectType(source, LEX_STRING, 0, &t) || !Precomp_ExpectString(source, "{"))
            return false;
        Lex_StripDoubleQuotes(t.text);
        // The name is cut here to leave one byte for the terminator; Chat_LayOutSection copies it
        // into a fixed array without checking the length again.
        categoryDraft_t category{std::string(t.text).substr(0, CHAT_CATEGORY_NAME - 1), {}};
        while (!Precomp_CheckString(source, "}")) {
            std::string line;
            if (!Chat_ReadMessage(source, line))
                return false;
            category.lines.push_back(std::move(line));
        }
        out.push_back(std::move(category));
    }
}

// Every section named `chatName` of the file; false on an error or when there is none.
bool Chat_ReadChatFile(precompSource_t *source, const char *chatName, std::vector<categoryDraft_t> &out,
                       bool *found) {
    // The return value tells only whether parsing went well. A missing section is reported by
    // leaving *found untouched, so the caller has to set it to false beforehand.
    lexToken_t t;
    while (Precomp_ReadToken(source, &t)) {
        if (strcmp(t.text, "chat")) {
            Precomp_Error(source, "unknown definition %s", t.text);
            return false;
        }
        if (!Precomp_ExpectType(source, LEX_STRING, 0, &t) || !Precomp_ExpectString(source, "{"))
            return false;
        Lex_StripDoubleQuotes(t.text);
        // Names are compared without regard to case. Sections that don't match are skipped by
        // counting braces, so mistakes in their contents don't stop the wanted one from loading.
        if (V_strcmpi(t.text, chatName)) {
            Chat_SkipSection(source);
            continue;
        }
        *found = true;
        if (!Chat_ReadSection(source, out))
            return false;
    }
    return true;
}

botChatSection_t *Chat_LayOutSection(chatArena_t &a, const std::vector<categoryDraft_t> &drafts) {
    // This must stay the first piece taken from the arena: the section pointer is later handed to
    // BotMem_Free as if it were the block itself.
    auto *section = (botChatSection_t *)a.Take(sizeof(botChatSection_t));
    section->categories = nullptr;
    for (const categoryDraft_t &d : drafts) {
        auto *c = (botChatCategory_t *)a.Take(sizeof(botChatCategory_t));
        memset(c->name, 0, sizeof(c->name));
        // Copies no terminator; the memset above supplies it, given that Chat_ReadSection has
        // already cut the name to CHAT_CATEGORY_NAME - 1 characters.
        memcpy(c->name, d.name.c_str(), d.name.size());
        c->lines = Chat_LayOutLines(a, d.lines, &c->lineCount);
        // Categories are linked in reverse, so when two share a name Chat_FindCategory returns the
        // one that came later in the file.
        c->next = section->categories;
        section->categories = c;
    }
    return section;
}

// Runs the line check over the whole section with one shared list, so a random string missing from
// many lines is logged once.
void Chat_CheckSection(const botChatSection_t *section) {
    std::vector<std::string> reported;
    for (const botChatCategory_t *c = section->categories; c; c = c->next)
        for (const botChatLine_t *l = c->lines; l; l = l->next)
            BotCheckChatMessageIntegrety(l->text, reported);
}

// Parses first and allocates afterwards: the drafts hold their own strings, so the source can be
// released before the block is laid out. Null means that the file could not be opened, had an
// error, lacked the section or could not be laid out. On success the caller decides who owns the
// result.
botChatSection_t *Chat_LoadChatFile(const char *fileName, const char *chatName) {
    Precomp_SetBaseFolder("botfiles");
    precompSource_t *source = Precomp_LoadSource(fileName);
    if (!source) {
        BotLib_Print(BLPRINT_ERROR, "couldn't load %s\n", fileName);
        return nullptr;
    }
    std::vector<categoryDraft_t> drafts;
    bool found = false;
    const bool ok = Chat_ReadChatFile(source, chatName, drafts, &found);
    Precomp_FreeSource(source);
    if (!ok)
        return nullptr;
    if (!found) {
        BotLib_Print(BLPRINT_ERROR, "couldn't find chat %s in %s\n", chatName, fileName);
        return nullptr;
    }
    // The section record comes first in its block: freeing the section frees the block.
    void *block;
    botChatSection_t *section = Chat_LayOut(&block, [&](chatArena_t &a) { return Chat_LayOutSection(a, drafts); });
    if (!section)
        return nullptr;
    BotLib_Print(BLPRINT_MESSAGE, "loaded %s from %s\n", chatName, fileName);
    if (botLib.developer)
        Chat_CheckSection(section);
    return section;
}
} // namespace

void Chat_FreeStateChat(botChatStateRecord_t *cs) {
    // A section from the cache is shared; only one read while reloading belongs to the state.
    if (cs->ownsChat)
        BotMem_Free(cs->chat);
    // Clearing both fields makes a second call harmless to the cache, since ownsChat is then 0 and
    // the free is skipped.
    cs->chat = nullptr;
    cs->ownsChat = 0;
}

// States that took their section from the cache still hold plain pointers into it, so none of them
// may compose from such a section after this call.
void Chat_FreeChatCache() {
    for (chatCacheEntry_t &e : chatCache) {
        BotMem_Free(e.section);
        e = chatCacheEntry_t{};
    }
}

int BotReadChatFile(int handle, const char *chatFile, const char *chatName) {
    botChatStateRecord_t *cs = Chat_GetState(handle);
    if (!cs)
        return BOTLIB_ERR_CHAT_FILE;
    // The old chat goes first, so after any failure below the state has no chat at all, and
    // composing finds no category.
    Chat_FreeStateChat(cs);
    const bool reload = Chat_Reload();
    chatCacheEntry_t *slot = nullptr;
    if (!reload) {
        for (chatCacheEntry_t &e : chatCache) {
            // Both names must match exactly here, case included, although the section lookup
            // inside the file ignores case. "Grunt" and "grunt" therefore fill two slots.
            if (e.section && !strcmp(e.fileName, chatFile) && !strcmp(e.chatName, chatName)) {
                cs->chat = e.section;
                return 0;
            }
        }
        for (chatCacheEntry_t &e : chatCache) {
            if (!e.section) {
                slot = &e;
                break;
            }
        }
        // Tested before loading, so a full table costs no parsing and leaves no section without an
        // owner. Slots are not reused for other files until Chat_FreeChatCache empties them.
        if (!slot) {
            BotLib_Print(BLPRINT_FATAL, "ichatdata table full; couldn't load chat %s from %s\n", chatName, chatFile);
            return BOTLIB_ERR_CHAT_FILE;
        }
    }
    botChatSection_t *section = Chat_LoadChatFile(chatFile, chatName);
    if (!section) {
        BotLib_Print(BLPRINT_FATAL, "couldn't load chat %s from %s\n", chatName, chatFile);
        return BOTLIB_ERR_CHAT_FILE;
    }
    cs->chat = section;
    // A slot was picked only when the cache is in use, so the cache becomes the owner. With
    // reloading on there is no slot, and ownsChat makes Chat_FreeStateChat release the section
    // later.
    if (slot) {
        slot->section = section;
        V_strncpyz(slot->fileName, chatFile, sizeof(slot->fileName));
        V_strncpyz(slot->chatName, chatName, sizeof(slot->chatName));
    } else {
        cs->ownsChat = 1;
    }
    return 0;
}

// -- reply chats -------------------------------------------------------------------------------

namespace {
struct conditionDraft_t {
    int flags;
    std::string text;
    std::vector<chatPieceDraft_t> pieces;
};
struct ruleDraft_t {
    std::vector<conditionDraft_t> conditions; // file order
    float priority;
    std::vector<std::string> lines;
};

// Takes the key's first token already read in t and reuses t for the rest. A leading & or ! is
// stored as a flag and the next token decides the kind, so !"bot" becomes a string key with the
// NOT bit.
bool Chat_ReadCondition(precompSource_t *source, lexToken_t &t, conditionDraft_t &c) {
    c.flags = 0;
    if (!strcmp(t.text, "&") || !strcmp(t.text, "!")) {
        c.flags = t.text[0] == '&' ? REPLYKEY_AND : REPLYKEY_NOT;
        if (!Precomp_ExpectAny(source, &t))
            return false;
    }
    // The token type matters: a bare name is a keyword, while "name" in quotes falls through to
    // the string case and is searched for in the message.
    if (t.type == LEX_NAME && !strcmp(t.text, "name")) {
        c.flags |= REPLYKEY_NAME;
    } else if (t.type == LEX_NAME && !strcmp(t.text, "female")) {
        c.flags |= REPLYKEY_FEMALE;
    } else if (t.type == LEX_NAME && !strcmp(t.text, "male")) {
        c.flags |= REPLYKEY_MALE;
    } else if (t.type == LEX_NAME && !strcmp(t.text, "it")) {
        c.flags |= REPLYKEY_IT;
    } else if (!strcmp(t.text, "(")) {
        c.flags |= REPLYKEY_TEMPLATE;
        if (!Chat_LoadMatchPieces(source, ")", c.pieces))
            return false;
    } else if (!strcmp(t.text, "<")) {
        c.flags |= REPLYKEY_BOTNAMES;
        for (;;) {
            if (!Precomp_ExpectType(source, LEX_STRING, 0, &t))
                return false;
            Lex_StripDoubleQuotes(t.text);
            // The names are joined with backslashes because Chat_ConditionHolds searches the whole
            // list as one text. Without a separator "Al" and "ice" would join to "Alice" and match
            // a bot of that name.
            if (!c.text.empty())
                c.text += '\\';
            c.text += t.text;
            if (c.text.size() > 4096) {
                Precomp_Error(source, "bot names too long");
                return false;
            }
            if (!Precomp_ExpectAny(source, &t))
                return false;
            if (!strcmp(t.text, ">"))
                break;
            if (strcmp(t.text, ",")) {
                Precomp_Error(source, "expected , or >, found %s", t.text);
                return false;
            }
        }
    } else if (t.type == LEX_STRING) {
        c.flags |= REPLYKEY_STRING;
        Lex_StripDoubleQuotes(t.text);
        c.text = t.text;
    } else {
        Precomp_Error(source, "unknown reply chat key %s", t.text);
        return false;
    }
    return true;
}

// Templates without a variable consist of fixed alternatives only, which is what lets
// Chat_WarnAboutKeys reason about the text they can match.
bool Chat_HasVariable(const conditionDraft_t &c) {
    for (const chatPieceDraft_t &p : c.pieces)
        if (p.kind == PART_VARIABLE)
            return true;
    return false;
}

bool Chat_ContainsNoCase(const std::string &text, const std::string &part) {
    return BotFindSubstring(text.c_str(), part.c_str(), 0) >= 0;
}

// Keys that can never hold together, or that leave the reply's variables unset.
void Chat_WarnAboutKeys(precompSource_t *source, const std::vector<conditionDraft_t> &keys) {
    // These checks only print warnings; the rule is kept and loaded either way.
    bool allPrefixed = true;
    for (const conditionDraft_t &k : keys)
        allPrefixed &= (k.flags & (REPLYKEY_AND | REPLYKEY_NOT)) != 0;
    // Chat_RuleIsCandidate needs at least one plain key that holds, so a rule with nothing but
    // prefixed keys is never chosen. An empty key list triggers the warning as well.
    if (allPrefixed)
        Precomp_Warning(source, "all keys have a & or ! prefix");
    for (const conditionDraft_t &k : keys) {
        // Only prefixed string keys are compared with the other keys; the pair loop below then
        // looks for a contradiction between the two.
        if (!(k.flags & REPLYKEY_STRING) || !(k.flags & (REPLYKEY_AND | REPLYKEY_NOT)))
            continue;
        for (const conditionDraft_t &other : keys) {
            if (&other == &k || (other.flags & REPLYKEY_NOT))
                continue;
            // A required word needs somewhere to appear. A template with a variable can absorb any
            // words, so it is passed over; one made only of fixed text must contain the word in
            // one of its alternatives.
            if (k.flags & REPLYKEY_AND) {
                if (!(other.flags & REPLYKEY_TEMPLATE) || Chat_HasVariable(other))
                    continue;
                bool room = false;
                for (const chatPieceDraft_t &p : other.pieces)
                    for (const std::string &alt : p.alternatives)
                        room |= Chat_ContainsNoCase(alt, k.text);
                if (!room)
                    Precomp_Warning(source,
                                    "one of the match templates does not leave space for the key %s with the & prefix",
                                    k.text.c_str());
            } else if (other.flags & REPLYKEY_STRING) {
                // With !"bot" and the key "the bot", a message that satisfies the second also
                // contains the forbidden text, so the second key can hardly ever help the rule.
                if (Chat_ContainsNoCase(other.text, k.text))
                    Precomp_Warning(source, "the key %s with prefix ! is inside the key %s", k.text.c_str(),
                                    other.text.c_str());
            } else if (other.flags & REPLYKEY_TEMPLATE) {
                for (const chatPieceDraft_t &p : other.pieces)
                    for (const std::string &alt : p.alternatives)
                        if (Chat_ContainsNoCase(alt, k.text))
                            Precomp_Warning(source, "the key %s with prefix ! is inside the match template string %s",
                                            k.text.c_str(), alt.c_str());
            }
        }
    }
    // Either kind of plain key can make the rule a candidate alone. If the string key holds and
    // the template doesn't, the lines are used without the template's variables being filled in.
    bool templateWithVariables = false, plainString = false;
    for (const conditionDraft_t &k : keys) {
        if (k.flags & (REPLYKEY_AND | REPLYKEY_NOT))
            continue;
        templateWithVariables |= (k.flags & REPLYKEY_TEMPLATE) && Chat_HasVariable(k);
        plainString |= (k.flags & REPLYKEY_STRING) != 0;
    }
    if (templateWithVariables && plainString)
        Precomp_Warning(source, "variables from the match template(s) could be invalid when outputting one of the "
                                "chat messages");
}

// Reads the keys, the priority and the lines of one rule. The opening bracket has already been
// consumed by Chat_ReadReplyChats.
bool Chat_ReadReplyRule(precompSource_t *source, ruleDraft_t &rule) {
    lexToken_t t;
    for (;;) {
        if (!Precomp_ExpectAny(source, &t))
            return false;
        if (!strcmp(t.text, "]"))
            break;
        conditionDraft_t c;
        if (!Chat_ReadCondition(source, t, c))
            return false;
        rule.conditions.push_back(std::move(c));
        // The result is ignored, so the comma between keys is optional and one before the closing
        // bracket is accepted.
        Precomp_CheckString(source, ",");
    }
    Chat_WarnAboutKeys(source, rule.conditions);
    if (!Precomp_ExpectString(source, "=") || !Precomp_ExpectType(source, LEX_NUMBER, 0, &t))
        return false;
    rule.priority = t.floatValue;
    if (!Precomp_ExpectString(source, "{"))
        return false;
    while (!Precomp_CheckString(source, "}")) {
        std::string line;
        if (!Chat_ReadMessage(source, line))
            return false;
        rule.lines.push_back(std::move(line));
    }
    return true;
}

bool Chat_ReadReplyChats(precompSource_t *source, std::vector<ruleDraft_t> &out) {
    lexToken_t t;
    while (Precomp_ReadToken(source, &t)) {
        if (strcmp(t.text, "[")) {
            Precomp_Error(source, "expected [, found %s", t.text);
            return false;
        }
        ruleDraft_t rule;
        if (!Chat_ReadReplyRule(source, rule))
            return false;
        out.push_back(std::move(rule));
    }
    return true;
}

// Rules, and the keys within each rule, are both linked in front of the previous one.
// BotComposeReply therefore meets the rules from the end of the file, which decides ties in
// priority.
botReplyRule_t *Chat_LayOutReplyChats(chatArena_t &a, const std::vector<ruleDraft_t> &drafts) {
    botReplyRule_t *first = nullptr;
    for (const ruleDraft_t &d : drafts) {
        auto *r = (botReplyRule_t *)a.Take(sizeof(botReplyRule_t));
        r->conditions = nullptr;
        for (const conditionDraft_t &cd : d.conditions) {
            auto *c = (botReplyCondition_t *)a.Take(sizeof(botReplyCondition_t));
            c->flags = cd.flags;
            c->text = a.Copy(cd.text);
            c->pieces = Chat_LayOutPieces(a, cd.pieces);
            c->next = r->conditions;
            r->conditions = c;
        }
        r->priority = d.priority;
        r->lines = Chat_LayOutLines(a, d.lines, &r->lineCount);
        r->next = first;
        first = r;
    }
    return first;
}
} // namespace

void Chat_LoadReplyChats(const char *fileName) {
    // The old rules are released before the new file is opened, so a failed load leaves no reply
    // chats rather than the previous ones.
    Chat_FreeReplyChats();
    Precomp_SetBaseFolder("botfiles");
    precompSource_t *source = Precomp_LoadSource(fileName);
    if (!source) {
        BotLib_Print(BLPRINT_ERROR, "couldn't load %s\n", fileName);
        return;
    }
    std::vector<ruleDraft_t> drafts;
    const bool ok = Chat_ReadReplyChats(source, drafts);
    Precomp_FreeSource(source);
    // A single parse error discards all the rules read so far, because nothing is laid out unless
    // the whole file was accepted.
    if (ok && !drafts.empty())
        replyRules = Chat_LayOut(&replyBlock, [&](chatArena_t &a) { return Chat_LayOutReplyChats(a, drafts); });
    BotLib_Print(BLPRINT_MESSAGE, "loaded %s\n", fileName);
    if (botLib.developer) {
        std::vector<std::string> reported;
        for (const botReplyRule_t *r = replyRules; r; r = r->next)
            for (const botChatLine_t *l = r->lines; l; l = l->next)
                BotCheckChatMessageIntegrety(l->text, reported);
    }
    if (!replyRules)
        BotLib_Print(BLPRINT_MESSAGE, "no rchats\n");
}

void Chat_FreeReplyChats() {
    BotMem_Free(replyBlock);
    // Both pointers are reset together, since replyRules points into the block just released.
    replyBlock = nullptr;
    replyRules = nullptr;
}

// -- expansion -----------------------------------------------------------------------------------

void BotCheckChatMessageIntegrety(const char *line, std::vector<std::string> &reported) {
    for (const char *p = line; *p; p++) {
        if (*p != CHAT_ESC_BYTE)
            continue;
        const char kind = p[1];
        if (!kind)
            break;
        const char *arg = p + 2;
        const char *close = strchr(arg, CHAT_ESC_BYTE);
        // A reference without its closing escape byte takes the rest of the line as its name, as
        // in Chat_ExpandPass.
        const std::string name(arg, close ? (size_t)(close - arg) : strlen(arg));
        if (kind == 'r') {
            bool known = false;
            for (const botRandomGroup_t *g = botRandomStrings; g && !known; g = g->next)
                known = name == g->name;
            bool seen = false;
            for (const std::string &r : reported)
                seen |= r == name;
            // The caller passes the same list for many lines, so each missing name is written to
            // the log once.
            if (!known && !seen) {
                BotLog_Write("%s = {\"%s\"} //MISSING RANDOM\r\n", name.c_str(), name.c_str());
                reported.push_back(name);
            }
        } else if (kind != 'v') {
            BotLib_Print(BLPRINT_FATAL, "BotCheckChatMessageIntegrety: message \"%s\" invalid escape char\n", line);
        }
        if (!close)
            break;
        // Continues from the closing byte; the loop's increment steps past it, so it isn't taken
        // for the start of another reference.
        p = close;
    }
}

namespace {
// Appends within the 255 characters of a chat line.
bool Chat_Append(char *out, int *length, const char *text, int count) {
    // When the text doesn't fit, as much as possible is still copied. With 250 characters used and
    // 10 to add, 5 go in, the text ends at 255 and the false result tells the caller to stop.
    if (*length + count > CHAT_LINE_SIZE - 1) {
        const int room = CHAT_LINE_SIZE - 1 - *length;
        memcpy(out + *length, text, (size_t)room);
        *length += room;
        out[*length] = 0;
        return false;
    }
    memcpy(out + *length, text, (size_t)count);
    *length += count;
    out[*length] = 0;
    return true;
}

// In a reply, a variable's words are swapped one at a time for the canonical word.
void Chat_ReplySynonyms(char *text, uint64_t context) {
    for (int at = 0; text[at];) {
        // Substitution starts only at the beginning of a word: at the start of the text or after a
        // space or control character. The unsigned cast makes bytes above 127 count as part of a
        // word instead of as negative values.
        if (at > 0 && (unsigned char)text[at - 1] > 32) {
            at++;
            continue;
        }
        int skip = 1;
        for (const botSynonymGroup_t *g = botSynonyms; g; g = g->next) {
            // The first word of a group is the canonical one. If it already stands here, this
            // group has nothing to change and the search goes on with the next group.
            if (!(g->context & context) || Chat_WordAt(text, at, g->words->text))
                continue;
            const botSynonymWord_t *w = g->words->next;
            while (w && !Chat_WordAt(text, at, w->text))
                w = w->next;
            if (!w)
                continue;
            const int wordLength = (int)strlen(w->text), canonicalLength = (int)strlen(g->words->text);
            const int textLength = (int)strlen(text);
            // A replacement that would overflow the line buffer is dropped and the word stays as
            // it is. This relies on the text living in a buffer of CHAT_LINE_SIZE.
            if (textLength - wordLength + canonicalLength + 1 <= CHAT_LINE_SIZE) {
                // Moves the tail together with its terminator before writing the new word. In "a
                // dude b", replacing "dude" at 2 with "man" moves 3 bytes from 6 to 5 and gives "a
                // man b".
                memmove(text + at + canonicalLength, text + at + wordLength, (size_t)(textLength - at - wordLength + 1));
                memcpy(text + at, g->words->text, (size_t)canonicalLength);
                // Steps over the inserted word, so it isn't examined again and one replacement
                // can't set off another at the same place.
                skip = canonicalLength;
            }
            break;
        }
        at += skip;
    }
}

// For each group allowed in this context, draws one word by weight and turns the group's other
// words in the text into it. The draw is made once per group, so all occurrences in a line change
// to the same word.
void Chat_WeightedSynonyms(char *text, uint64_t context) {
    for (const botSynonymGroup_t *g = botSynonyms; g; g = g->next) {
        if (!(g->context & context))
            continue;
        const float w = BotLib_Random() * g->totalWeight;
        if (w == 0)
            continue;
        const botSynonymWord_t *choice = g->words;
        float sum = 0;
        // Walks the running sum until it exceeds the draw. With weights 1 and 3 and a draw of 2,
        // the sums are 1 and 4, so the second word wins. Assigning choice first means that the
        // last word is used if rounding keeps the sum from exceeding the draw.
        for (const botSynonymWord_t *s = g->words; s; s = s->next) {
            choice = s;
            sum += s->weight;
            if (sum > w)
                break;
        }
        for (const botSynonymWord_t *s = g->words; s; s = s->next) {
            if (s != choice)
                Chat_ReplaceWords(text, CHAT_LINE_SIZE, s->text, choice->text);
        }
    }
}

// One pass over the source; false when the expansion must end. Sets *expanded for a random reference.
bool Chat_ExpandPass(char *out, const char *source, const char *line, const botChatMatch_t *match,
                     uint64_t variableContext, bool reply, bool *expanded) {
    static const char *const self = "BotExpandChatMessage";
    int length = 0;
    out[0] = 0;
    for (const char *p = source; *p;) {
        if (*p != CHAT_ESC_BYTE) {
            if (!Chat_Append(out, &length, p, 1)) {
                BotLib_Print(BLPRINT_ERROR, "%s(): message \"%s\" too long\n", self, line);
                return false;
            }
            p++;
            continue;
        }
        const char kind = p[1];
        // Only the escape byte is dropped; the characters after it are then copied as ordinary
        // text. This also covers an escape byte at the very end, where kind is the terminator.
        if (kind != 'r' && kind != 'v') {
            BotLib_Print(BLPRINT_FATAL, "%s(): message \"%s\" invalid escape char\n", self, line);
            p++;
            continue;
        }
        const char *arg = p + 2;
        const char *close = strchr(arg, CHAT_ESC_BYTE);
        const size_t argLength = close ? (size_t)(close - arg) : strlen(arg);
        char name[CHAT_LINE_SIZE];
        // The size passed includes the terminator, hence the added 1: a name of 3 characters is
        // copied with size 4. Longer names are cut to the buffer.
        V_strncpyz(name, arg, (int)std::min(argLength + 1, sizeof(name)));
        p = close ? close + 1 : arg + argLength;
        const char *text = nullptr;
        char variable[CHAT_LINE_SIZE];
        if (kind == 'r') {
            text = Chat_RandomString(name);
            if (!text) {
                BotLib_Print(BLPRINT_ERROR, "%s(): unknown random string \"%s\"\n", self, name);
                return false;
            }
            *expanded = true;
        } else {
            // Reading stops at the first character that isn't a digit. The bound keeps the number
            // from overflowing: the largest value that still grows is 99999999, which becomes at
            // most 999999999.
            int number = 0;
            for (const char *d = name; *d >= '0' && *d <= '9' && number < 100000000; d++)
                number = number * 10 + (*d - '0');
            if (number >= MAX_MATCH_VARIABLES) {
                BotLib_Print(BLPRINT_ERROR, "%s(): message \"%s\" variable %d out of range\n", self, line, number);
                return false;
            }
            const char *start;
            const int span = Chat_MatchVariableSpan(match, number, &start);
            // An unset variable contributes nothing, and the rest of the line is still expanded.
            if (match->variables[number].offset < 0)
                continue;
            memcpy(variable, start, (size_t)span);
            variable[span] = 0;
            if (reply)
                Chat_ReplySynonyms(variable, variableContext);
            else
                BotApplySynonyms(variable, sizeof(variable), variableContext);
            text = variable;
        }
        if (!Chat_Append(out, &length, text, (int)strlen(text))) {
            BotLib_Print(BLPRINT_ERROR, "%s(): message \"%s\" too long\n", self, line);
            return false;
        }
    }
    return true;
}
} // namespace

void BotExpandChatMessage(botChatStateRecord_t *cs, const char *line, uint64_t messageContext,
                          const botChatMatch_t *match, uint64_t variableContext, bool reply) {
    char source[CHAT_LINE_SIZE];
    // Each pass writes to pendingLine from the start, so it has to read from a separate copy.
    V_strncpyz(source, line, sizeof(source));
    // A random string may itself contain references, so passes repeat until one inserts no random
    // string. The limit stops strings that refer to each other in a circle; what has been expanded
    // by then stays in pendingLine.
    for (int passes = 0;;) {
        bool expanded = false;
        const bool ok = Chat_ExpandPass(cs->pendingLine, source, line, match, variableContext, reply, &expanded);
        // On failure pendingLine keeps whatever was written before the problem, and no weighted
        // synonyms are applied to it in this pass.
        if (!ok)
            return;
        Chat_WeightedSynonyms(cs->pendingLine, messageContext);
        if (!expanded)
            return;
        if (++passes >= CHAT_MAX_EXPANSION_PASSES) {
            BotLib_Print(BLPRINT_WARNING, "too many expansions in chat message\n");
            BotLib_Print(BLPRINT_WARNING, "%s\n", line);
            return;
        }
        V_strncpyz(source, cs->pendingLine, sizeof(source));
    }
}

// -- composing ---------------------------------------------------------------------------------------

namespace {
// A line not used recently, or with none the one used longest ago; null for no lines.
botChatLine_t *Chat_ChooseLine(botChatLine_t *lines, bool fallBack) {
    const float now = Chat_Now();
    int fresh = 0;
    botChatLine_t *oldest = nullptr;
    for (botChatLine_t *l = lines; l; l = l->next) {
        if (l->time <= now)
            fresh++;
        // Strictly smaller, so among equally old lines the first in the list is kept.
        if (!oldest || l->time < oldest->time)
            oldest = l;
    }
    if (!fresh)
        return fallBack ? oldest : nullptr;
    int pick = (int)(BotLib_Random() * (float)fresh);
    // Guards against a random value of 1. With 4 usable lines, 0.6 gives 2 and thus the third one,
    // while 1.0 gives 4 and is pulled back to 3.
    if (pick > fresh - 1)
        pick = fresh - 1;
    for (botChatLine_t *l = lines; l; l = l->next) {
        // The countdown is evaluated only for usable lines because of the && order, so pick counts
        // those and ignores the others.
        if (l->time <= now && pick-- == 0)
            return l;
    }
    return nullptr;
}

// The given texts go behind the record's text and become its variables.
void Chat_AddVariables(botChatMatch_t *match, const char *const variables[8]) {
    if (!variables)
        return;
    for (int i = 0; i < MAX_MATCH_VARIABLES; i++) {
        if (!variables[i])
            continue;
        const int used = (int)strlen(match->text);
        const int length = (int)strnlen(variables[i], CHAT_LINE_SIZE);
        // A text that doesn't fit whole is left out rather than cut, and the variable keeps its
        // earlier value. Otherwise "Bob" behind "hello" gives "helloBob" with offset 5 and length
        // 3.
        if (used + length >= CHAT_LINE_SIZE)
            continue;
        memcpy(match->text + used, variables[i], (size_t)length);
        match->text[used + length] = 0;
        botMatchVariable_t &v = match->variables[i];
        // The offset is kept in a signed byte, so a text starting beyond the limit can't be
        // referred to. It is marked unset, which makes expansion leave it out.
        if (used > MATCH_VARIABLE_MAX_OFFSET) {
            v.offset = -1;
            v.length = 0;
        } else {
            v.offset = (int8_t)used;
            v.length = length;
        }
    }
}

botChatCategory_t *Chat_FindCategory(const botChatStateRecord_t *cs, const char *name) {
    if (!cs->chat)
        return nullptr;
    for (botChatCategory_t *c = cs->chat->categories; c; c = c->next) {
        if (!V_strcmpi(c->name, name))
            return c;
    }
    return nullptr;
}

void Chat_ClearMatch(botChatMatch_t *match) {
    memset(match, 0, sizeof(*match));
    // Zero is a valid offset, the start of the text, so clearing the memory isn't enough; -1 is
    // what marks a variable as unset.
    for (botMatchVariable_t &v : match->variables)
        v.offset = -1;
}
} // namespace

void BotComposeChat(int handle, const char *category, int messageContext, const char *const variables[8]) {
    botChatStateRecord_t *cs = Chat_GetState(handle);
    if (!cs)
        return;
    botChatCategory_t *c = Chat_FindCategory(cs, category);
    if (!c)
        return;
    const float now = Chat_Now();
    // Worked out before choosing, since Chat_ChooseLine doesn't say whether it returned a usable
    // line or its fallback.
    bool anyFresh = false;
    for (const botChatLine_t *l = c->lines; l; l = l->next)
        anyFresh |= l->time <= now;
    botChatLine_t *line = Chat_ChooseLine(c->lines, true);
    if (!line)
        return;
    // A fallback line keeps its old time, so repeating it doesn't postpone the moment when it
    // becomes usable again.
    if (anyFresh)
        line->time = now + CHAT_REUSE_DELAY;
    botChatMatch_t match;
    Chat_ClearMatch(&match);
    Chat_AddVariables(&match, variables);
    // The cast to unsigned comes before the widening to 64 bits. Without it a context with its top
    // bit set, such as 0x80000000, would be extended with ones in the upper half and match
    // unrelated synonym groups.
    BotExpandChatMessage(cs, line->text, (uint32_t)messageContext, &match, 0, false);
}

int BotChatLineCount(int handle, const char *category) {
    botChatStateRecord_t *cs = Chat_GetState(handle);
    if (!cs)
        return 0;
    const botChatCategory_t *c = Chat_FindCategory(cs, category);
    if (BotVar_Value("bot_testichat")) {
        BotLib_Print(BLPRINT_MESSAGE, "%s has %d chat lines\n", category, c ? c->lineCount : 0);
        BotLib_Print(BLPRINT_MESSAGE, "-------------------\n");
    }
    return c ? c->lineCount : 0;
}

namespace {
bool Chat_ConditionHolds(const botReplyCondition_t *c, const botChatStateRecord_t *cs, botChatMatch_t *match) {
    // Not a pure test: a template key gets the whole match record and can fill in its variables,
    // which is why match isn't const.
    switch (c->flags & REPLYKEY_KINDS) {
    case REPLYKEY_NAME: return BotFindSubstring(match->text, cs->name, 0) >= 0;
    case REPLYKEY_BOTNAMES: return BotFindSubstring(c->text, cs->name, 0) >= 0;
    case REPLYKEY_FEMALE: return cs->gender == GENDER_FEMALE;
    case REPLYKEY_MALE: return cs->gender == GENDER_MALE;
    case REPLYKEY_IT: return cs->gender == GENDER_NEUTER;
    case REPLYKEY_TEMPLATE: return Chat_StringsMatch(c->pieces, match) != 0;
    case REPLYKEY_STRING: return Chat_FindWord(match->text, c->text) >= 0;
    default: return false;
    }
}

// A failing "&" key or a holding "!" key rejects; a holding plain key makes a candidate.
bool Chat_RuleIsCandidate(const botReplyRule_t *r, const botChatStateRecord_t *cs, botChatMatch_t *match) {
    bool candidate = false;
    // Keys are tried in reverse file order, and a rejecting key ends the loop at once. A plain key
    // that holds doesn't, because a later prefixed key may still reject the rule.
    for (const botReplyCondition_t *c = r->conditions; c; c = c->next) {
        const bool holds = Chat_ConditionHolds(c, cs, match);
        if (c->flags & REPLYKEY_AND) {
            if (!holds)
                return false;
        } else if (c->flags & REPLYKEY_NOT) {
            if (holds)
                return false;
        } else if (holds) {
            candidate = true;
        }
    }
    return candidate;
}
} // namespace

int BotComposeReply(int handle, const char *message, int messageContext, int variableContext,
                    const char *const variables[8]) {
    botChatStateRecord_t *cs = Chat_GetState(handle);
    if (!cs)
        return 0;
    botChatMatch_t match, best;
    Chat_ClearMatch(&match);
    V_strncpyz(match.text, message, sizeof(match.text));
    int bestPriority = -1;
    const botReplyRule_t *bestRule = nullptr;
    botChatLine_t *bestLine = nullptr;
    for (const botReplyRule_t *r = replyRules; r; r = r->next) {
        // The comparison is strict, so of two rules with priority 5 the one met first stays, which
        // is the later one in the file. Starting from -1 lets priority 0 qualify.
        if (!Chat_RuleIsCandidate(r, cs, &match) || !(r->priority > (float)bestPriority))
            continue;
        botChatLine_t *line = Chat_ChooseLine(r->lines, false);
        // No fallback is asked for here: a rule whose lines were all used recently is passed over,
        // so one of lower priority may answer, or nobody does.
        if (!line)
            continue;
        // Copied at once, because testing the following rules works on the same match record and
        // can change its variables.
        best = match;
        // Converting a float beyond the int range is undefined, so anything from 2147483647.0f,
        // which is stored as 2147483648, is clamped.
        bestPriority = r->priority >= 2147483647.0f ? INT32_MAX : (int)r->priority;
        bestRule = r;
        bestLine = line;
    }
    if (!bestLine)
        return 0;
    // Done only after the rules have been tested, so the caller's texts, which are appended to the
    // message, can't make a key hold. A text given here replaces a template variable of the same
    // number.
    Chat_AddVariables(&best, variables);
    if (!BotVar_Value("bot_testrchat")) {
        bestLine->time = Chat_Now() + CHAT_REUSE_DELAY;
        BotExpandChatMessage(cs, bestLine->text, (uint32_t)messageContext, &best, (uint32_t)variableContext, true);
        return 1;
    }
    // In test mode all lines of the winning rule are printed and no reuse time is set. The last
    // line printed stays behind in pendingLine.
    for (const botChatLine_t *l = bestRule->lines; l; l = l->next) {
        BotExpandChatMessage(cs, l->text, (uint32_t)messageContext, &best, (uint32_t)variableContext, true);
        Chat_RemoveTildes(cs->pendingLine);
        BotLib_Print(BLPRINT_MESSAGE, "%s\n", cs->pendingLine);
    }
    return 1;
}

// -- pending lines and sending --------------------------------------------------------------------

int BotPendingChatLength(int handle) {
    const botChatStateRecord_t *cs = Chat_GetState(handle);
    // Tildes still count at this point, as they are removed only when the line is sent or fetched:
    // "a~b" gives 3 although 2 characters go out.
    return cs ? (int)strlen(cs->pendingLine) : 0;
}

void BotSendChat(int handle, int target, int mode) {
    botChatStateRecord_t *cs = Chat_GetState(handle);
    if (!cs || !cs->pendingLine[0])
        return;
    Chat_RemoveTildes(cs->pendingLine);
    if (BotVar_Value("bot_testichat")) {
        BotLib_Print(BLPRINT_MESSAGE, "%s\n", cs->pendingLine);
    } else {
        // The longest prefix is "tell " with an 11-character number and a space, 17 in all. With
        // 255 characters of text and the terminator that makes 273 bytes, within the 288
        // available.
        char command[CHAT_LINE_SIZE + 32];
        if (mode == 1)
            snprintf(command, sizeof(command), "say_team %s", cs->pendingLine);
        else if (mode == 2)
            snprintf(command, sizeof(command), "tell %d %s", target, cs->pendingLine);
        else
            snprintf(command, sizeof(command), "say %s", cs->pendingLine);
        Act_ClientCommand(cs->client, command);
    }
    // Cleared in test mode too, so a line goes out once and a second call returns early.
    cs->pendingLine[0] = 0;
}

void BotPendingChatText(int handle, char *buffer, int size) {
    botChatStateRecord_t *cs = Chat_GetState(handle);
    if (!cs)
        return;
    Chat_RemoveTildes(cs->pendingLine);
    if (buffer && size > 0)
        V_strncpyz(buffer, cs->pendingLine, size);
    // The pending line is used up even when there is no buffer to copy it to, so calling this with
    // a null buffer simply discards it.
    cs->pendingLine[0] = 0;
}
