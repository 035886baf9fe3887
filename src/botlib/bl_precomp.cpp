// Precompiler over the script lexer: the include stack, pending tokens,
// defines with parameters, stringizing and pasting, conditional sections,
// global defines and the numbered sources of the modules.
//
// Sections: tokens and messages; reading raw tokens; defines; directives;
// reading tokens; sources; global defines and handles.
#include "botlib/bl_script.h"

#include <cstring>

namespace {
// Linked through globalNext. Each source that wants them gets its own copies when it is made, so a
// later change here does not reach a source already open.
precompDefine_t *precompGlobalDefines;           // newest first
// Slot 0 stays unused, which lets Precomp_OpenHandle return 0 for failure.
precompSource_t *precompHandles[PRECOMP_MAX_HANDLES + 1]; // index = handle
} // namespace

// -- tokens and messages -------------------------------------------------------------

lexToken_t *Precomp_CopyToken(const lexToken_t *token) {
    // Callers use the result without a check, because running out of memory raises a fatal error
    // here.
    auto *t = (lexToken_t *)BotMem_Alloc(sizeof(lexToken_t));
    if (!t)
        Com_RaiseError(ERROR_FATAL, "out of token space");
    *t = *token;
    // The link copied along belongs to the list of the original token, so it must not survive in
    // the copy.
    t->next = nullptr;
    return t;
}

void Precomp_FreeToken(lexToken_t *token) { BotMem_Free(token); }

namespace {
void Precomp_FreeTokens(lexToken_t *list) {
    while (list) {
        // The link is read before the token that holds it is freed.
        lexToken_t *next = list->next;
        Precomp_FreeToken(list);
        list = next;
    }
}

void Precomp_Message(precompSource_t *source, int type, const char *fmt, va_list ap) VT_PRINTF(3, 0);
void Precomp_Message(precompSource_t *source, int type, const char *fmt, va_list ap) {
    char text[1024];
    vsnprintf(text, sizeof(text), fmt, ap);
    const lexScript_t *s = source->scripts;
    BotLib_Print(type, "file %s, line %d: %s\n", s ? s->name : source->fileName, s ? s->line : 0, text);
}

bool Precomp_IsPunct(const lexToken_t *t, int id) { return t->type == LEX_PUNCT && t->subtype == id; }
} // namespace

void Precomp_Error(precompSource_t *source, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Precomp_Message(source, BLPRINT_ERROR, fmt, ap);
    va_end(ap);
}

void Precomp_Warning(precompSource_t *source, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Precomp_Message(source, BLPRINT_WARNING, fmt, ap);
    va_end(ap);
}

// -- reading raw tokens ------------------------------------------------------------------

void Precomp_UnreadToken(precompSource_t *source, const lexToken_t *token) {
    // A copy goes to the front of the pending list, so the caller's token may live on the stack.
    // Several tokens must be put back last one first: unread b, then a, and the next reads give a,
    // then b.
    lexToken_t *t = Precomp_CopyToken(token);
    t->next = source->pending;
    source->pending = t;
    source->numPending++;
}

// Takes over the tokens themselves without copying. Both ends must be non-null, and last must be
// the end of the chain that starts at first.
void Precomp_PushPending(precompSource_t *source, lexToken_t *first, lexToken_t *last) {
    // Counted before the lists are joined. Afterwards the walk would run on into the tokens
    // already pending and count those twice.
    int n = 0;
    for (const lexToken_t *t = first; t; t = t->next)
        n++;
    last->next = source->pending;
    source->pending = first;
    source->numPending += n;
}

namespace {
void Precomp_PopCondition(precompSource_t *source) {
    precompCondition_t *c = source->conditions;
    // A condition belongs to the script that opened it, so an included file cannot close an #if of
    // the file that included it.
    if (!c || c->script != source->scripts)
        return;
    // Takes back just the share this condition added, which leaves the enclosing conditions in
    // force.
    source->skip -= c->skip;
    source->conditions = c->next;
    BotMem_Free(c);
}

// Opens a conditional section in the current script. The source's skip is the sum over the open
// conditions, and tokens are dropped while it is above zero. An inner section with skip 0 inside
// an outer one with skip 1 gives 1, so it stays skipped.
void Precomp_PushCondition(precompSource_t *source, int kind, int skip) {
    auto *c = (precompCondition_t *)BotMem_AllocCleared(sizeof(precompCondition_t));
    if (!c)
        Com_RaiseError(ERROR_FATAL, "out of token space");
    c->kind = kind;
    c->skip = skip;
    c->script = source->scripts;
    c->next = source->conditions;
    source->conditions = c;
    source->skip += skip;
}

// Must run while the finished script is still on top of the stack, because the conditions are
// matched against source->scripts.
void Precomp_CloseScriptConditions(precompSource_t *source) {
    while (source->conditions && source->conditions->script == source->scripts) {
        Precomp_Warning(source, "missing #endif");
        Precomp_PopCondition(source);
    }
}
} // namespace

// Gives the next token without running directives or expanding defines. Pending tokens come before
// anything in the scripts. When an included script is finished it is closed and reading goes on in
// the one below it.
int Precomp_ReadSourceToken(precompSource_t *source, lexToken_t *token) {
    while (!source->pending) {
        lexScript_t *s = source->scripts;
        if (!s)
            return 0;
        if (Lex_ReadToken(s, token))
            return 1;
        // A directive ends with its file, which stays open until the directive is done: read on in
        // the file that included it, an unfinished #include at a file's end would include again.
        if (source->directiveDepth > 0)
            return 0;
        // The rest of an included file that stopped at an error is passed over too.
        if (Lex_AtEnd(s) || s->next)
            Precomp_CloseScriptConditions(source);
        // The outermost script is not closed at its end. It stays until Precomp_FreeSource, so
        // messages can still show its name and line.
        if (!s->next)
            return 0;
        source->scripts = s->next;
        source->includeDepth--;
        Lex_Free(s);
    }
    lexToken_t *t = source->pending;
    source->pending = t->next;
    source->numPending--;
    *token = *t;
    token->next = nullptr;
    Precomp_FreeToken(t);
    return 1;
}

// Reads a token of the current line. One that starts a later line is put back with its
// linesCrossed intact and 0 is returned, so a caller can loop until the line is used up.
int Precomp_ReadLine(precompSource_t *source, lexToken_t *token) {
    int allowance = 0;
    for (;;) {
        if (!Precomp_ReadSourceToken(source, token))
            return 0;
        if (token->linesCrossed > allowance) {
            Precomp_UnreadToken(source, token);
            return 0;
        }
        if (!Precomp_IsPunct(token, P_BACKSLASH))
            return 1;
        // After a backslash the next token may have crossed one line break. With a blank line in
        // between it has crossed two, which is over the allowance and ends the line. The allowance
        // starts again at zero in the next call.
        allowance = 1;
    }
}

// -- defines ----------------------------------------------------------------------------

namespace {
// The mask at the end reaches every bucket just when PRECOMP_HASH_SIZE is a power of two.
int Precomp_NameHash(const char *name) {
    uint32_t h = 0;
    // The weight grows with the position, so the order of letters counts: "ab" sums to 97*119 +
    // 98*120 = 23303, "ba" to 98*119 + 97*120 = 23302. The cast to signed char gives the same hash
    // where plain char is unsigned.
    for (int i = 0; name[i]; i++)
        h += (uint32_t)(int)(signed char)name[i] * (uint32_t)(119 + i);
    return (int)((h ^ (h >> 10) ^ (h >> 20)) & (PRECOMP_HASH_SIZE - 1));
}

// Frees the define with its name and both token lists. It does not touch the hash chains, so a
// define in a table must be taken out with Precomp_RemoveDefine first.
void Precomp_FreeDefine(precompDefine_t *d) {
    Precomp_FreeTokens(d->parms);
    Precomp_FreeTokens(d->tokens);
    BotMem_Free(d->name);
    BotMem_Free(d);
}

// Takes the front of its chain, so of two defines with one name the lookup finds the one added
// later.
void Precomp_AddDefine(precompDefine_t **hash, precompDefine_t *d) {
    const int h = Precomp_NameHash(d->name);
    d->hashNext = hash[h];
    hash[h] = d;
}

// Unlinks this very define, compared by address, and leaves its memory to the caller. Walking the
// addresses of the links treats the head of a chain like any other place.
void Precomp_RemoveDefine(precompDefine_t **hash, precompDefine_t *d) {
    for (precompDefine_t **link = &hash[Precomp_NameHash(d->name)]; *link; link = &(*link)->hashNext) {
        if (*link == d) {
            *link = d->hashNext;
            d->hashNext = nullptr;
            return;
        }
    }
}

// The cleared memory makes it a define without parameters and with an empty body, in no chain yet.
precompDefine_t *Precomp_NewDefine(const char *name) {
    auto *d = (precompDefine_t *)BotMem_AllocCleared(sizeof(precompDefine_t));
    char *copy = BotMem_CopyString(name);
    if (!d || !copy)
        Com_RaiseError(ERROR_FATAL, "out of token space");
    d->name = copy;
    return d;
}

// Copies the tokens too, so the copy can be freed with its source while the original lives on.
// Both chain links stay null in the copy.
precompDefine_t *Precomp_CopyDefine(const precompDefine_t *from) {
    precompDefine_t *d = Precomp_NewDefine(from->name);
    d->numParms = from->numParms;
    // Points at the link to fill next, so the copies are added at the end and keep their order.
    // The position of a parameter matters, as it selects the argument.
    lexToken_t **tail = &d->parms;
    for (const lexToken_t *t = from->parms; t; t = t->next, tail = &(*tail)->next)
        *tail = Precomp_CopyToken(t);
    tail = &d->tokens;
    for (const lexToken_t *t = from->tokens; t; t = t->next, tail = &(*tail)->next)
        *tail = Precomp_CopyToken(t);
    return d;
}

// The result is the parameter's place counted from 0, the same index its argument has in
// Precomp_ExpandDefine. A name that is no parameter gives -1.
int Precomp_FindParm(const precompDefine_t *d, const char *name) {
    int i = 0;
    for (const lexToken_t *p = d->parms; p; p = p->next, i++) {
        if (!strcmp(p->text, name))
            return i;
    }
    return -1;
}

// Keeps the end of the list at hand so that appending needs no walk. It has no destructor: the
// tokens must be freed or handed on by whoever uses it.
struct tokenList_t {
    lexToken_t *first = nullptr, *last = nullptr;
    void Append(lexToken_t *t) {
        // The token must not be in another list, since its link is cut here.
        t->next = nullptr;
        if (last)
            last->next = t;
        else
            first = t;
        last = t;
    }
};

// Reads the arguments of a use of a define with parameters, up to its ")".
int Precomp_ReadDefineArgs(precompSource_t *source, const precompDefine_t *d, tokenList_t *args) {
    // Tokens are read raw, so an argument may run over several lines and its defines are expanded
    // later, when the result is read again. On failure args can be partly filled, and the caller
    // frees what is there.
    lexToken_t t;
    if (!Precomp_ReadSourceToken(source, &t)) {
        Precomp_Error(source, "define %s missing parms", d->name);
        return 0;
    }
    if (!Precomp_IsPunct(&t, P_PARENTHESESOPEN)) {
        Precomp_UnreadToken(source, &t);
        Precomp_Error(source, "define %s missing parms", d->name);
        return 0;
    }
    // Inner parentheses are kept in the argument with their partners.
    int depth = 0;
    // For F(a,(b,c)) with two parameters the first comma is at depth 0 and ends argument 0. The
    // "(" raises depth to 1, so the second comma is kept, the inner ")" brings it back to 0, and
    // the last ")" ends the call. Argument 1 is then (b,c).
    for (int i = 0; i < d->numParms; i++) {
        for (;;) {
            if (!Precomp_ReadSourceToken(source, &t)) {
                Precomp_Error(source, "define %s incomplete", d->name);
                return 0;
            }
            if (depth <= 0 && Precomp_IsPunct(&t, P_COMMA)) {
                // An empty argument draws a warning but is accepted.
                if (!args[i].first)
                    Precomp_Warning(source, "too many comma's");
                // A comma after the last argument means there are more arguments than parameters,
                // and the use fails.
                if (i == d->numParms - 1) {
                    if (d->numParms >= PRECOMP_MAX_DEFINE_PARMS)
                        Precomp_Error(source, "define %s with too many parms", d->name);
                    else
                        Precomp_Warning(source, "define %s has too many parms", d->name);
                    return 0;
                }
                break;
            }
            if (Precomp_IsPunct(&t, P_PARENTHESESCLOSE)) {
                if (depth <= 0) {
                    // Too few arguments are not an error. The missing ones stay empty, so their
                    // parameters expand to nothing.
                    if (!args[i].first || i < d->numParms - 1)
                        Precomp_Warning(source, "too few define parms");
                    return 1;
                }
                depth--;
            } else if (Precomp_IsPunct(&t, P_PARENTHESESOPEN)) {
                depth++;
            }
            args[i].Append(Precomp_CopyToken(&t));
        }
    }
    return 1;
}

// Joins the texts of the argument's tokens between quotes, with no spaces: the tokens a, + and b
// become "a+b". An empty argument gives an empty pair of quotes.
int Precomp_Stringize(precompSource_t *source, const lexToken_t *arg, lexToken_t *out) {
    memset(out, 0, sizeof(*out));
    out->type = LEX_STRING;
    size_t length = 1;
    out->text[0] = '"';
    for (const lexToken_t *t = arg; t; t = t->next) {
        const size_t n = strlen(t->text);
        // Leaves room for the closing quote and the terminator, which are written after the loop.
        if (length + n + 1 > LEX_MAX_TOKEN - 2) {
            Precomp_Error(source, "can't stringize tokens");
            return 0;
        }
        memcpy(out->text + length, t->text, n);
        length += n;
    }
    out->text[length++] = '"';
    out->text[length] = 0;
    // The length counts both quotes, so an argument of two letters gives 4.
    out->subtype = (int)length;
    return 1;
}

// Adds the text of b to a and leaves b for the caller to free. A name takes a name or a number, a
// string takes a string; other pairs, or a result that is too long, fail with a unchanged.
int Precomp_MergeTokens(precompSource_t *source, lexToken_t *a, const lexToken_t *b) {
    const size_t la = strlen(a->text), lb = strlen(b->text);
    if (a->type == LEX_NAME && (b->type == LEX_NAME || b->type == LEX_NUMBER)) {
        if (la + lb <= LEX_MAX_TOKEN - 1) {
            // One byte more than lb brings the terminator along: foo and 1 make foo1, with length
            // 4.
            memcpy(a->text + la, b->text, lb + 1);
            a->subtype = (int)(la + lb);
            return 1;
        }
    } else if (a->type == LEX_STRING && b->type == LEX_STRING) {
        if (la >= 1 && lb >= 1 && la + lb - 2 <= LEX_MAX_TOKEN - 1) {
            // Writes over the closing quote of a and skips the opening quote of b. With "ab" and
            // "cd", each 4 long, four bytes go to index 3: c, d, the quote and the terminator. The
            // new length is 4 + 4 - 2 = 6.
            memcpy(a->text + la - 1, b->text + 1, lb);
            a->subtype = (int)(la + lb - 2);
            return 1;
        }
    }
    Precomp_Error(source, "can't merge %s with %s", a->text, b->text);
    return 0;
}

// Records one use of a define; 0 when it would repeat inside itself or the budget is spent.
int Precomp_RecordExpansion(precompSource_t *source, const lexToken_t *use, const precompDefine_t *d) {
    int depth = 1;
    // A token's expansion is 1 plus the index of the use that made it, or 0 if it came from a
    // file. With A defined as B and B as A, using A gives tag 1 and the resulting B gives tag 2
    // with parent 1. The next A carries tag 2, and the walk from 2 to 1 meets A again.
    for (int e = use->expansion; e; e = source->expansions[e - 1].parent) {
        if (source->expansions[e - 1].define == d) {
            Precomp_Error(source, "define %s used inside its own expansion", d->name);
            return 0;
        }
    }
    if (use->expansion)
        depth = source->expansions[use->expansion - 1].depth + 1;
    // Depth limits one chain of nested uses, the second test limits the table as a whole.
    if (depth > PRECOMP_MAX_EXPANSION_DEPTH || source->numExpansions >= PRECOMP_MAX_EXPANSIONS) {
        Precomp_Error(source, "define %s expands too deeply", d->name);
        return 0;
    }
    // The table starts at 64 entries and doubles when full, to 128 and so on. The entries refer to
    // each other by number and not by address, so the move leaves the tags valid.
    if (source->numExpansions == source->maxExpansions) {
        const int grown = source->maxExpansions ? source->maxExpansions * 2 : 64;
        auto *table = (precompExpansion_t *)BotMem_Alloc(grown * (int)sizeof(precompExpansion_t));
        if (!table)
            Com_RaiseError(ERROR_FATAL, "out of token space");
        if (source->expansions)
            memcpy(table, source->expansions, sizeof(precompExpansion_t) * (size_t)source->numExpansions);
        BotMem_Free(source->expansions);
        source->expansions = table;
        source->maxExpansions = grown;
    }
    source->expansions[source->numExpansions] = {d, use->expansion, depth};
    // The count after the increment is the index plus 1, which keeps 0 free to mean failure here
    // and no expansion in a token.
    return ++source->numExpansions;
}
} // namespace

// Names are compared with case. Null means that there is no such define.
precompDefine_t *Precomp_FindDefine(precompDefine_t **hash, const char *name) {
    for (precompDefine_t *d = hash[Precomp_NameHash(name)]; d; d = d->hashNext) {
        if (!strcmp(d->name, name))
            return d;
    }
    return nullptr;
}

// Turns one use into a new list of tokens, which the caller owns on success. Arguments are read
// from the source first, then parameters and # are replaced, and ## is applied last to the
// finished list. An empty body also leaves first and last null, so success must be told by the
// result.
int Precomp_ExpandDefine(precompSource_t *source, const lexToken_t *use, precompDefine_t *d, lexToken_t **first,
                         lexToken_t **last) {
    *first = *last = nullptr;
    const int tag = Precomp_RecordExpansion(source, use, d);
    if (!tag)
        return 0;
    // The array of arguments below has a fixed size, so this must be checked before it is filled.
    if (d->numParms > PRECOMP_MAX_DEFINE_PARMS) {
        Precomp_Error(source, "define with more than %d parameters", PRECOMP_MAX_DEFINE_PARMS);
        return 0;
    }
    tokenList_t args[PRECOMP_MAX_DEFINE_PARMS];
    // Each exit from here on has to free the arguments, because the list type does not do it.
    auto freeArgs = [&] {
        for (int i = 0; i < d->numParms; i++)
            Precomp_FreeTokens(args[i].first);
    };
    // A define without parameters reads nothing, so a "(" after its name stays in the input.
    if (d->numParms && !Precomp_ReadDefineArgs(source, d, args)) {
        freeArgs();
        return 0;
    }
    tokenList_t out;
    for (const lexToken_t *t = d->tokens; t; t = t->next) {
        if (t->type == LEX_NAME) {
            // Parameters are replaced before the result is looked at for defines, so a parameter
            // hides a define of the same name inside the body.
            const int parm = Precomp_FindParm(d, t->text);
            if (parm >= 0) {
                // Arguments keep the context they were written in.
                for (const lexToken_t *a = args[parm].first; a; a = a->next)
                    out.Append(Precomp_CopyToken(a));
                continue;
            }
        }
        if (Precomp_IsPunct(t, P_PRECOMP)) {
            // A # needs a parameter right after it. Without one it is dropped with a warning, and
            // the token behind it is handled as usual in the next round.
            const int parm = t->next && t->next->type == LEX_NAME ? Precomp_FindParm(d, t->next->text) : -1;
            if (parm < 0) {
                Precomp_Warning(source, "stringizing operator without define parameter");
                continue;
            }
            lexToken_t s;
            if (!Precomp_Stringize(source, args[parm].first, &s)) {
                freeArgs();
                Precomp_FreeTokens(out.first);
                return 0;
            }
            // Precomp_Stringize cleared the whole token, so the line and the tag are set here.
            s.line = use->line;
            s.expansion = tag;
            out.Append(Precomp_CopyToken(&s));
            // The parameter's name has been used up by the # and must not be replaced a second
            // time.
            t = t->next;
            continue;
        }
        lexToken_t *copy = Precomp_CopyToken(t);
        // Tokens of the body take the line of the use, not that of the #define, so they carry the
        // place where the define was written out.
        copy->line = use->line;
        // The tag links the token to this use. If it turns out to be a define itself, the check
        // for repetition follows the chain from here.
        copy->expansion = tag;
        out.Append(copy);
    }
    // The output holds copies, so the arguments can go before pasting starts.
    freeArgs();
    int made = 0;
    for (const lexToken_t *t = out.first; t; t = t->next)
        made++;
    // Written as a subtraction so that adding up cannot overflow. Tokens are counted before
    // pasting, so each ## and its right side count too.
    if (made > PRECOMP_MAX_EXPANDED_TOKENS - source->expandedTokens) {
        Precomp_Error(source, "defines of this file expand to more than %d tokens", PRECOMP_MAX_EXPANDED_TOKENS);
        Precomp_FreeTokens(out.first);
        return 0;
    }
    source->expandedTokens += made;
    // After a merge t stays where it is, so chains work from left to right: a ## b ## c becomes ab
    // ## c and then abc. Arguments are already in place, so with several tokens just the one next
    // to the ## is pasted.
    for (lexToken_t *t = out.first; t;) {
        lexToken_t *op = t->next;
        if (!op || !Precomp_IsPunct(op, P_PRECOMPMERGE) || !op->next) {
            t = op;
            continue;
        }
        lexToken_t *b = op->next;
        if (!Precomp_MergeTokens(source, t, b)) {
            Precomp_FreeTokens(out.first);
            return 0;
        }
        // The operator and its right side are taken out of the list before they are freed.
        t->next = b->next;
        // The end must stay right, because Precomp_PushPending joins the pending tokens to it.
        if (out.last == b)
            out.last = t;
        Precomp_FreeToken(op);
        Precomp_FreeToken(b);
    }
    *first = out.first;
    *last = out.last;
    return 1;
}

// -- directives -------------------------------------------------------------------------

namespace {
// Runs of slashes or backslashes become one slash.
void Precomp_ConvertPath(char *path) {
    // Works in place, as the write position does not get ahead of the read position. a\\b//c
    // becomes a/b/c, and slashes at the start shrink to one.
    char *out = path;
    for (const char *p = path; *p; p++) {
        const bool slash = *p == '/' || *p == '\\';
        if (slash && out > path && out[-1] == '/')
            continue;
        *out++ = slash ? '/' : *p;
    }
    *out = 0;
}

int Precomp_DirectiveInclude(precompSource_t *source) {
    // The rest of the line need not be read here, since the main loop drops tokens while skip is
    // above zero.
    if (source->skip > 0)
        return 1;
    lexToken_t t;
    if (!Precomp_ReadSourceToken(source, &t)) {
        Precomp_Error(source, "#include without file name");
        return 0;
    }
    // A token from the next line is put back before the error, so it is not lost to that line.
    if (t.linesCrossed > 0) {
        Precomp_UnreadToken(source, &t);
        Precomp_Error(source, "#include without file name");
        return 0;
    }
    char name[LEX_MAX_TOKEN];
    if (t.type == LEX_STRING) {
        Lex_StripDoubleQuotes(t.text);
        V_strncpyz(name, t.text, sizeof(name));
    } else if (Precomp_IsPunct(&t, P_LOGIC_LESS)) {
        // The name between < and > arrives as several tokens and is put together again without
        // spaces. A missing > draws a warning, and what was gathered so far is used.
        char path[64] = "";
        for (;;) {
            if (!Precomp_ReadSourceToken(source, &t)) {
                Precomp_Warning(source, "#include missing trailing >");
                break;
            }
            if (t.linesCrossed > 0) {
                Precomp_UnreadToken(source, &t);
                Precomp_Warning(source, "#include missing trailing >");
                break;
            }
            if (Precomp_IsPunct(&t, P_LOGIC_GREATER))
                break;
            V_strcat(path, sizeof(path), t.text);
        }
        if (!path[0]) {
            Precomp_Error(source, "#include without file name between < >");
            return 0;
        }
        V_strncpyz(name, path, sizeof(name));
    } else {
        Precomp_Error(source, "#include without file name");
        return 0;
    }
    // Done before the checks, so that they see one form of slash and a file already open is
    // recognised under either spelling.
    Precomp_ConvertPath(name);
    if (Lex_PathRefused(name) || strlen(name) >= LEX_MAX_PATH) {
        Precomp_Error(source, "#include path %s refused", name);
        return 0;
    }
    // Looks through all the open files, not just the current one, so that a loop over several
    // files is caught as well. Case is ignored. The result is 1: the include is left out after the
    // message and reading goes on.
    for (const lexScript_t *s = source->scripts; s; s = s->next) {
        if (!V_strcmpi(s->name, name)) {
            Precomp_Error(source, "%s recursively included", name);
            return 1;
        }
    }
    // Counts the included files now open, without the outermost one. The count goes down again
    // when Precomp_ReadSourceToken closes a file.
    if (source->includeDepth >= PRECOMP_MAX_INCLUDE_DEPTH) {
        Precomp_Error(source, "#include nested deeper than %d files", PRECOMP_MAX_INCLUDE_DEPTH);
        return 0;
    }
    lexScript_t *script = Lex_LoadFile(name);
    if (!script) {
        Precomp_Error(source, "file %s not found", name);
        return 0;
    }
    // The new script goes on top, so the next raw token comes from it unless some are pending. The
    // including file continues behind the directive once this one is finished.
    script->next = source->scripts;
    source->scripts = script;
    source->includeDepth++;
    return 1;
}

// Reads a name on the directive's line; 0 with the message when there is none.
int Precomp_DirectiveName(precompSource_t *source, lexToken_t *t, bool ifdef) {
    if (!Precomp_ReadLine(source, t)) {
        Precomp_Error(source, "%s", ifdef ? "#ifdef without name" : "undef without name");
        return 0;
    }
    if (t->type != LEX_NAME) {
        // Put back so that the caller's line is not short of a token, while t still holds the text
        // for the message.
        Precomp_UnreadToken(source, t);
        if (ifdef)
            Precomp_Error(source, "expected name after #ifdef, found %s", t->text);
        else
            Precomp_Error(source, "expected name, found %s", t->text);
        return 0;
    }
    return 1;
}

// Parses what follows the word define, for both the directive and Precomp_DefineGlobal. The define
// is reported through made as soon as it exists, so a caller can reach it even when the rest of
// the line fails.
int Precomp_DefineDirective(precompSource_t *source, precompDefine_t **made) {
    lexToken_t t;
    if (!Precomp_ReadLine(source, &t)) {
        Precomp_Error(source, "#define without name");
        return 0;
    }
    if (t.type != LEX_NAME) {
        Precomp_UnreadToken(source, &t);
        Precomp_Error(source, "expected name after #define, found %s", t.text);
        return 0;
    }
    // A second define of a name replaces the first with a warning. The old one has to leave the
    // table before it is freed.
    if (precompDefine_t *old = Precomp_FindDefine(source->defineHash, t.text)) {
        Precomp_Warning(source, "redefinition of %s", t.text);
        Precomp_RemoveDefine(source->defineHash, old);
        Precomp_FreeDefine(old);
    }
    precompDefine_t *d = Precomp_NewDefine(t.text);
    // Entered before its parameters and body are read. An error further on then leaks nothing, as
    // the table owns the define and is freed with the source.
    Precomp_AddDefine(source->defineHash, d);
    if (made)
        *made = d;
    // A name alone on its line is a valid define with an empty body.
    if (!Precomp_ReadLine(source, &t))
        return 1;
    // Parameters follow only if the "(" touches the name. F(x) takes a parameter x, while in F (x)
    // the parenthesis already belongs to the body.
    if (Precomp_IsPunct(&t, P_PARENTHESESOPEN) && t.whiteSpaceStart == t.whiteSpaceEnd) {
        if (!Precomp_ReadLine(source, &t)) {
            Precomp_Error(source, "expected define parameter");
            return 0;
        }
        if (!Precomp_IsPunct(&t, P_PARENTHESESCLOSE)) {
            // The token is the first parameter, so it goes back and the loop can read each
            // parameter the same way.
            Precomp_UnreadToken(source, &t);
            lexToken_t **tail = &d->parms;
            for (;;) {
                if (!Precomp_ReadLine(source, &t)) {
                    Precomp_Error(source, "expected define parameter");
                    return 0;
                }
                if (t.type != LEX_NAME) {
                    Precomp_Error(source, "invalid define parameter");
                    return 0;
                }
                // Precomp_FindParm returns the first match, so the argument of a second parameter
                // with the same name could not be reached.
                if (Precomp_FindParm(d, t.text) >= 0) {
                    Precomp_Error(source, "two the same define parameters");
                    return 0;
                }
                *tail = Precomp_CopyToken(&t);
                (*tail)->whiteSpaceStart = (*tail)->whiteSpaceEnd = nullptr;
                (*tail)->linesCrossed = 0;
                (*tail)->expansion = 0;
                tail = &(*tail)->next;
                d->numParms++;
                if (!Precomp_ReadLine(source, &t)) {
                    Precomp_Error(source, "define parameters not terminated");
                    return 0;
                }
                if (Precomp_IsPunct(&t, P_PARENTHESESCLOSE))
                    break;
                if (!Precomp_IsPunct(&t, P_COMMA)) {
                    Precomp_Error(source, "define not terminated");
                    return 0;
                }
            }
        }
        // With nothing behind the ")" the define takes arguments and expands to nothing.
        if (!Precomp_ReadLine(source, &t))
            return 1;
    }
    lexToken_t **tail = &d->tokens;
    lexToken_t *lastToken = nullptr;
    // The first token of the body has already been read, so the test comes at the end.
    do {
        // The define's own name is left out of its body: with A defined as A + 1, the stored body
        // is + 1. In this loop continue goes to the condition, which reads the next token.
        if (t.type == LEX_NAME && !strcmp(t.text, d->name)) {
            Precomp_Error(source, "recursive define (removed recursion)");
            continue;
        }
        lexToken_t *copy = Precomp_CopyToken(&t);
        copy->whiteSpaceStart = copy->whiteSpaceEnd = nullptr;
        // A token behind a backslash has crossed a line. If that were kept, Precomp_ReadLine would
        // take the expanded token for the start of a new line.
        copy->linesCrossed = 0;
        copy->expansion = 0;
        *tail = lastToken = copy;
        tail = &copy->next;
    } while (Precomp_ReadLine(source, &t));
    // Pasting needs a token on both sides, so the body may neither start nor end with ##. If there
    // is a first token, lastToken is set too.
    if (d->tokens && (Precomp_IsPunct(d->tokens, P_PRECOMPMERGE) || Precomp_IsPunct(lastToken, P_PRECOMPMERGE))) {
        Precomp_Error(source, "define with misplaced ##");
        return 0;
    }
    return 1;
}

int Precomp_DirectiveDefine(precompSource_t *source) {
    if (source->skip > 0)
        return 1;
    return Precomp_DefineDirective(source, nullptr);
}

int Precomp_DirectiveUndef(precompSource_t *source) {
    if (source->skip > 0)
        return 1;
    lexToken_t t;
    if (!Precomp_DirectiveName(source, &t, false))
        return 0;
    // Removing a name that is not defined is no error.
    if (precompDefine_t *d = Precomp_FindDefine(source->defineHash, t.text)) {
        Precomp_RemoveDefine(source->defineHash, d);
        Precomp_FreeDefine(d);
    }
    return 1;
}

int Precomp_DirectiveIf(precompSource_t *source) {
    int32_t value;
    float f;
    if (!Precomp_Evaluate(source, &value, &f, 1))
        return 0;
    // The condition is pushed inside a skipped section as well, so that each #endif there finds
    // its own partner. A value of zero skips the section.
    Precomp_PushCondition(source, COND_IF, value == 0);
    return 1;
}

int Precomp_DirectiveIfdefKind(precompSource_t *source, int kind) {
    lexToken_t t;
    if (!Precomp_DirectiveName(source, &t, true))
        return 0;
    const bool defined = Precomp_FindDefine(source->defineHash, t.text) != nullptr;
    // #ifdef skips when the name is missing, #ifndef when it is there.
    Precomp_PushCondition(source, kind, kind == COND_IFDEF ? !defined : defined);
    return 1;
}

int Precomp_DirectiveIfdef(precompSource_t *source) { return Precomp_DirectiveIfdefKind(source, COND_IFDEF); }
int Precomp_DirectiveIfndef(precompSource_t *source) { return Precomp_DirectiveIfdefKind(source, COND_IFNDEF); }

// Gives the innermost condition if the current script opened it, else null. This keeps #elif,
// #else and #endif from acting on a condition of the including file.
const precompCondition_t *Precomp_OwnCondition(const precompSource_t *source) {
    const precompCondition_t *c = source->conditions;
    return c && c->script == source->scripts ? c : nullptr;
}

int Precomp_DirectiveElif(precompSource_t *source) {
    const precompCondition_t *c = Precomp_OwnCondition(source);
    if (!c || c->kind == COND_ELSE) {
        Precomp_Error(source, "misplaced #elif");
        return 0;
    }
    // The pop frees the condition, so its kind had to be tested before. It also takes the old skip
    // out of the sum before the new expression is read.
    Precomp_PopCondition(source);
    int32_t value;
    float f;
    if (!Precomp_Evaluate(source, &value, &f, 1))
        return 0;
    Precomp_PushCondition(source, COND_ELIF, value == 0);
    return 1;
}

int Precomp_DirectiveElse(precompSource_t *source) {
    const precompCondition_t *c = Precomp_OwnCondition(source);
    if (!c) {
        Precomp_Error(source, "misplaced #else");
        return 0;
    }
    if (c->kind == COND_ELSE) {
        Precomp_Error(source, "#else after #else");
        return 0;
    }
    // Saved first, because the pop frees c. A section that was read (0) makes the #else skipped
    // (1), and the other way round. An enclosing skipped section still adds its own share.
    const int skip = c->skip;
    Precomp_PopCondition(source);
    Precomp_PushCondition(source, COND_ELSE, !skip);
    return 1;
}

int Precomp_DirectiveEndif(precompSource_t *source) {
    if (!Precomp_OwnCondition(source)) {
        Precomp_Error(source, "misplaced #endif");
        return 0;
    }
    Precomp_PopCondition(source);
    return 1;
}

// Inside a skipped section these stand for nothing.
int Precomp_DirectiveLine(precompSource_t *source) {
    if (source->skip > 0)
        return 1;
    Precomp_Error(source, "#line directive not supported");
    return 0;
}

int Precomp_DirectiveError(precompSource_t *source) {
    if (source->skip > 0)
        return 1;
    lexToken_t t;
    t.text[0] = 0;
    // The message takes one token. The text is emptied again on failure, as the read may have
    // written to it.
    if (!Precomp_ReadSourceToken(source, &t))
        t.text[0] = 0;
    Precomp_Error(source, "#error directive: %s", t.text);
    // Failing here makes the token reader return 0 as well, so the caller stops reading.
    return 0;
}

int Precomp_DirectivePragma(precompSource_t *source) {
    Precomp_Warning(source, "#pragma directive not supported");
    lexToken_t t;
    // Uses up the rest of the line. The first token of the next line ends the loop and is left
    // pending.
    while (Precomp_ReadLine(source, &t)) {
    }
    return 1;
}

// These wrappers fix the second argument, 1 for integers and 0 for floats, so that the tables can
// hold functions of one form.
int Precomp_DirectiveEvalInt(precompSource_t *source) { return Precomp_DirectiveEval(source, 1); }
int Precomp_DirectiveEvalFloat(precompSource_t *source) { return Precomp_DirectiveEval(source, 0); }
int Precomp_DollarEvalInt(precompSource_t *source) { return Precomp_DirectiveDollarEval(source, 1); }
int Precomp_DollarEvalFloat(precompSource_t *source) { return Precomp_DirectiveDollarEval(source, 0); }

struct precompDirective_t {
    const char *name;
    int (*run)(precompSource_t *);
};
// The words after # in scripts, compared with case. The table for $ is separate, so evalfloat
// leads to a different function after each sign.
constexpr precompDirective_t precompDirectives[] = {
    {"if", Precomp_DirectiveIf},         {"ifdef", Precomp_DirectiveIfdef},
    {"ifndef", Precomp_DirectiveIfndef}, {"elif", Precomp_DirectiveElif},
    {"else", Precomp_DirectiveElse},     {"endif", Precomp_DirectiveEndif},
    {"include", Precomp_DirectiveInclude}, {"define", Precomp_DirectiveDefine},
    {"undef", Precomp_DirectiveUndef},   {"line", Precomp_DirectiveLine},
    {"error", Precomp_DirectiveError},   {"pragma", Precomp_DirectivePragma},
    {"eval", Precomp_DirectiveEvalInt},  {"evalfloat", Precomp_DirectiveEvalFloat},
};
constexpr precompDirective_t precompDollarDirectives[] = {
    {"evalint", Precomp_DollarEvalInt},
    {"evalfloat", Precomp_DollarEvalFloat},
};

// Both tables pass through here. The size is deduced from the array, so a new entry needs no count
// to be changed.
template <size_t N>
int Precomp_RunDirective(precompSource_t *source, const precompDirective_t (&table)[N], char sign) {
    // Raises directiveDepth for as long as the directive runs and lowers it on each way out. While
    // it is raised, Precomp_ReadSourceToken does not close a finished file. It is a count and not
    // a flag, so directives may nest.
    struct scope_t {
        precompSource_t *source;
        explicit scope_t(precompSource_t *s) : source(s) { source->directiveDepth++; }
        ~scope_t() { source->directiveDepth--; }
    } scope(source);
    lexToken_t t;
    if (!Precomp_ReadSourceToken(source, &t)) {
        Precomp_Error(source, "found %c without name", sign);
        return 0;
    }
    // The name must stand on the same line as the sign.
    if (t.linesCrossed > 0) {
        Precomp_UnreadToken(source, &t);
        Precomp_Error(source, "found %c at end of line", sign);
        return 0;
    }
    if (t.type == LEX_NAME) {
        for (const precompDirective_t &d : table) {
            if (!strcmp(d.name, t.text))
                return d.run(source);
        }
    }
    if (sign == '$')
        Precomp_UnreadToken(source, &t);
    // An unknown word fails even inside a skipped section, because skip is not looked at here.
    Precomp_Error(source, "unknown precompiler directive %s", t.text);
    return 0;
}

// -- reading tokens ------------------------------------------------------------------------

int Precomp_ReadTokenInner(precompSource_t *source, lexToken_t *token, bool join) {
    // Each round takes one raw token and either deals with it and goes on or delivers it. Both
    // kinds of directive come before the test of skip, since otherwise the #endif that ends a
    // skipped section would be dropped with the rest.
    for (;;) {
        if (!Precomp_ReadSourceToken(source, token))
            return 0;
        if (token->type == LEX_PUNCT && token->text[0] == '#') {
            if (!Precomp_RunDirective(source, precompDirectives, '#'))
                return 0;
            continue;
        }
        if (token->type == LEX_PUNCT && token->text[0] == '$') {
            if (!Precomp_RunDirective(source, precompDollarDirectives, '$'))
                return 0;
            continue;
        }
        if (source->skip > 0)
            continue;
        if (token->type == LEX_STRING && join) {
            // Strings that follow are joined one by one, without recursion.
            lexToken_t next;
            // With join off the inner call delivers one string at a time, so a long row of strings
            // does not deepen the stack. It still runs directives and expands defines, so strings
            // that come from defines are joined too. At the end of the input the loop just stops.
            while (Precomp_ReadTokenInner(source, &next, false)) {
                if (next.type != LEX_STRING) {
                    Precomp_UnreadToken(source, &next);
                    break;
                }
                const size_t la = strlen(token->text), lb = strlen(next.text);
                // Both lengths include their quotes. Two quotes vanish and the terminator is
                // added, so "ab" and "cd" need 4 - 1 + 4 - 1 + 1 = 7 bytes.
                if (la < 1 || lb < 1 || la - 1 + lb - 1 + 1 >= LEX_MAX_TOKEN) {
                    Precomp_Error(source, "string longer than MAX_TOKEN %d", LEX_MAX_TOKEN);
                    return 0;
                }
                memcpy(token->text + la - 1, next.text + 1, lb);
            }
        }
        if (token->type == LEX_NAME) {
            if (precompDefine_t *d = Precomp_FindDefine(source->defineHash, token->text)) {
                lexToken_t *first, *last;
                if (!Precomp_ExpandDefine(source, token, d, &first, &last))
                    return 0;
                // The result is put in front of the input and read again from there, which is how
                // defines inside it get expanded in turn.
                if (first)
                    Precomp_PushPending(source, first, last);
                if (source->numPending > PRECOMP_MAX_PENDING) {
                    Precomp_Error(source, "define %s expands to too many tokens", d->name);
                    return 0;
                }
                // An empty define stands for nothing.
                continue;
            }
        }
        // The tag is dropped when the token leaves. The table may be emptied before a caller puts
        // the token back, and an old tag would then point at the wrong entry.
        token->expansion = 0;
        token->next = nullptr;
        // Kept for Precomp_UnreadLastToken. After a join the outer call writes this last, so it
        // holds the whole string and not one of its parts.
        source->lastToken = *token;
        return 1;
    }
}
} // namespace

int Precomp_ReadToken(precompSource_t *source, lexToken_t *token) {
    // Uses of defines are remembered only while their tokens may still be read.
    if (source->readDepth == 0 && !source->pending)
        source->numExpansions = 0;
    // While this is raised, a nested call of this function leaves the table of uses alone, which
    // the outer call may still need.
    source->readDepth++;
    const int result = Precomp_ReadTokenInner(source, token, true);
    source->readDepth--;
    return result;
}

// Compares the bare text and not the type. A token that does not match is used up, unlike in
// Precomp_CheckString.
int Precomp_ExpectString(precompSource_t *source, const char *text) {
    lexToken_t t;
    if (!Precomp_ReadToken(source, &t)) {
        Precomp_Error(source, "couldn't find expected %s", text);
        return 0;
    }
    if (strcmp(t.text, text)) {
        Precomp_Error(source, "expected %s, found %s", text, t.text);
        return 0;
    }
    return 1;
}

// What subtype means depends on the type: a set of flags for numbers, one exact id for
// punctuation. For other types it is ignored.
int Precomp_ExpectType(precompSource_t *source, int type, int subtype, lexToken_t *t) {
    if (!Precomp_ReadToken(source, t)) {
        Precomp_Error(source, "couldn't read expected token");
        return 0;
    }
    if (t->type != type) {
        Precomp_Error(source, "expected a %s, found %s", Lex_TypeName(type), t->text);
        return 0;
    }
    // All the flags asked for must be present, and others may be too. A subtype of 0 accepts any
    // number.
    if (t->type == LEX_NUMBER && (t->subtype & subtype) != subtype) {
        char kind[128];
        Lex_NumberKindText(subtype, kind, sizeof(kind));
        Precomp_Error(source, "expected %s, found %s", kind, t->text);
        return 0;
    }
    if (t->type == LEX_PUNCT) {
        if (subtype < 0) {
            Precomp_Error(source, "BUG: wrong punctuation subtype");
            return 0;
        }
        if (t->subtype != subtype) {
            Precomp_Error(source, "found %s", t->text);
            return 0;
        }
    }
    return 1;
}

int Precomp_ExpectAny(precompSource_t *source, lexToken_t *token) {
    if (Precomp_ReadToken(source, token))
        return 1;
    Precomp_Error(source, "couldn't read expected token");
    return 0;
}

// Takes the token if it matches and puts it back if not, so a caller can try one text after
// another. The end of the input gives 0 as well, without a message.
int Precomp_CheckString(precompSource_t *source, const char *text) {
    lexToken_t t;
    if (!Precomp_ReadToken(source, &t))
        return 0;
    if (!strcmp(t.text, text))
        return 1;
    Precomp_UnreadToken(source, &t);
    return 0;
}

// The last token stays stored, so two calls in a row would deliver it twice.
void Precomp_UnreadLastToken(precompSource_t *source) { Precomp_UnreadToken(source, &source->lastToken); }

void Precomp_SetBaseFolder(const char *folder) { Lex_SetBaseFolder(folder); }

// -- sources ---------------------------------------------------------------------------------

namespace {
// Takes over the script: it ends up in the source or is freed here. A null script gives null, so
// callers can pass the result of a load straight in.
precompSource_t *Precomp_NewSource(lexScript_t *script, const char *name, bool withGlobals) {
    if (!script)
        return nullptr;
    auto *source = (precompSource_t *)BotMem_AllocCleared(sizeof(precompSource_t));
    auto *hash = (precompDefine_t **)BotMem_AllocCleared(PRECOMP_HASH_SIZE * (int)sizeof(precompDefine_t *));
    if (!source || !hash) {
        // One of the two allocations may have worked. BotMem_Free takes null, so both can be
        // passed.
        BotMem_Free(source);
        BotMem_Free(hash);
        Lex_Free(script);
        return nullptr;
    }
    V_strncpyz(source->fileName, name, sizeof(source->fileName));
    source->scripts = script;
    source->defineHash = hash;
    if (withGlobals) {
        // Copies are needed because a source can redefine or remove names, and frees its defines
        // when it closes.
        for (const precompDefine_t *g = precompGlobalDefines; g; g = g->globalNext)
            Precomp_AddDefine(hash, Precomp_CopyDefine(g));
    }
    return source;
}
} // namespace

// The globals defined so far count as if they stood at the top of the file.
precompSource_t *Precomp_LoadSource(const char *name) { return Precomp_NewSource(Lex_LoadFile(name), name, true); }

precompSource_t *Precomp_LoadMemorySource(const char *text, int length, const char *name) {
    return Precomp_NewSource(Lex_LoadMemory(text, length, name), name, true);
}

void Precomp_FreeSource(precompSource_t *source) {
    if (!source)
        return;
    // Closes all the files still open, since reading may have stopped inside an included one.
    while (source->scripts) {
        lexScript_t *next = source->scripts->next;
        Lex_Free(source->scripts);
        source->scripts = next;
    }
    Precomp_FreeTokens(source->pending);
    for (int i = 0; i < PRECOMP_HASH_SIZE; i++) {
        while (precompDefine_t *d = source->defineHash[i]) {
            // The chain moves on before the define is freed, and the array of chains goes only
            // after this loop.
            source->defineHash[i] = d->hashNext;
            Precomp_FreeDefine(d);
        }
    }
    while (precompCondition_t *c = source->conditions) {
        source->conditions = c->next;
        BotMem_Free(c);
    }
    BotMem_Free(source->defineHash);
    BotMem_Free(source->expansions);
    BotMem_Free(source);
}

// -- global defines and handles ------------------------------------------------------------

int Precomp_DefineGlobal(const char *text) {
    // The text starts at the name, without #define: "SIZE 4" defines SIZE as 4. It is parsed in a
    // short-lived source that gets no globals, so it is not checked against them.
    precompSource_t *source = Precomp_NewSource(Lex_LoadMemory(text, (int)strlen(text), "*extern"), "*extern", false);
    if (!source)
        return 0;
    precompDefine_t *made = nullptr;
    const int ok = Precomp_DefineDirective(source, &made);
    // Taken out of the table first, because freeing the source frees each define still in it.
    if (made)
        Precomp_RemoveDefine(source->defineHash, made);
    Precomp_FreeSource(source);
    if (!ok) {
        // A define that failed halfway belongs to no table by now and is freed here.
        if (made)
            Precomp_FreeDefine(made);
        return 0;
    }
    // Success means that made was set, so it needs no test. The define now belongs to the global
    // list.
    made->globalNext = precompGlobalDefines;
    precompGlobalDefines = made;
    return 1;
}

// Sources that are still open are not affected, as they work on copies.
void Precomp_RemoveGlobalDefines() {
    while (precompGlobalDefines) {
        precompDefine_t *next = precompGlobalDefines->globalNext;
        Precomp_FreeDefine(precompGlobalDefines);
        precompGlobalDefines = next;
    }
}

// Takes the lowest free number: with 1 and 3 open the next is 2. A result of 0 means failure.
int Precomp_OpenHandle(const char *name) {
    int handle = 1;
    while (handle <= PRECOMP_MAX_HANDLES && precompHandles[handle])
        handle++;
    if (handle > PRECOMP_MAX_HANDLES)
        return 0;
    // Module names take the forward slash; what would leave the game folder is refused.
    char path[LEX_MAX_PATH];
    const size_t length = strlen(name);
    // A name of exactly the buffer's size is refused too, as the terminator would not fit.
    if (length >= sizeof(path)) {
        BotLib_Print(BLPRINT_ERROR, "Precomp_OpenHandle: file name too long\n");
        return 0;
    }
    // Runs up to and including length, so the terminator is copied along.
    for (size_t i = 0; i <= length; i++)
        path[i] = name[i] == '\\' ? '/' : name[i];
    // Checked after the slashes are turned, on the very path that is then loaded.
    if (Lex_PathRefused(path)) {
        BotLib_Print(BLPRINT_ERROR, "Precomp_OpenHandle: refused file name %s\n", path);
        return 0;
    }
    Precomp_SetBaseFolder("");
    precompSource_t *source = Precomp_LoadSource(path);
    if (!source)
        return 0;
    // The slot is taken only after the load has worked, so a failed open leaves it free.
    precompHandles[handle] = source;
    return handle;
}

namespace {
// The one check for handles that come from outside. Null covers zero, negative and too large
// numbers as well as closed ones.
precompSource_t *Precomp_Handle(int handle) {
    return handle >= 1 && handle <= PRECOMP_MAX_HANDLES ? precompHandles[handle] : nullptr;
}
} // namespace

int Precomp_CloseHandle(int handle) {
    precompSource_t *source = Precomp_Handle(handle);
    if (!source)
        return 0;
    Precomp_FreeSource(source);
    // Emptying the slot frees the number for reuse and makes a second close return 0.
    precompHandles[handle] = nullptr;
    return 1;
}

int Precomp_HandleToken(int handle, precompToken_t *out) {
    precompSource_t *source = Precomp_Handle(handle);
    if (!source)
        return 0;
    lexToken_t t;
    const int result = Precomp_ReadToken(source, &t);
    // The output is cleared at the end of the input too. With a bad handle it is left untouched.
    memset(out, 0, sizeof(*out));
    if (!result)
        return 0;
    out->type = t.type;
    out->subtype = t.subtype;
    // Keeps the low 32 bits, so 4294967295 arrives as -1.
    out->intValue = (int32_t)(uint32_t)t.intValue;
    out->floatValue = t.floatValue;
    V_strncpyz(out->text, t.text, sizeof(out->text));
    // The quotes are removed from the module's copy. The source's lastToken keeps them, so putting
    // it back still gives a proper string.
    if (t.type == LEX_STRING)
        Lex_StripDoubleQuotes(out->text);
    return result;
}

// Module sources have names shorter than LEX_MAX_PATH, which is what the name buffer holds.
int Precomp_HandleFileLine(int handle, char *name, int *line) {
    precompSource_t *source = Precomp_Handle(handle);
    if (!source)
        return 0;
    // Either pointer may be null when the caller does not need that part.
    if (name)
        V_strncpyz(name, source->fileName, LEX_MAX_PATH);
    if (line)
        *line = source->scripts ? source->scripts->line : 0;
    return 1;
}

// Reports the handles without closing them. The name shown is that of the innermost open file,
// which can be an included one.
void Precomp_ReportOpenHandles() {
    for (int i = 1; i <= PRECOMP_MAX_HANDLES; i++) {
        const precompSource_t *source = precompHandles[i];
        if (source)
            BotLib_Print(BLPRINT_ERROR, "file %s still open in precompiler\n",
                         source->scripts ? source->scripts->name : source->fileName);
    }
}
