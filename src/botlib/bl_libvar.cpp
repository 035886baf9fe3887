// Library variables: named settings the library's user sets by text.
#include "botlib/bl_local.h"

namespace {
// Keeps named settings as text with a parsed number beside it, in one linked list. BotVar_Assign
// and the BotVar_Obtain functions go through BotVar_Find first and call BotVar_Create only for a
// missing name, which keeps names unique. The strings handed out belong to the list and are valid
// until the variable is assigned again or BotVar_FreeAll runs.
botLibVar_t *botVars; // newest first
} // namespace

// Digits with at most one point; anything else (a sign, an exponent) reads as 0.
float BotVar_Parse(const char *text) {
    double value = 0, divisor = 10;
    bool point = false;
    for (const char *p = text; *p; p++) {
        if (*p >= '0' && *p <= '9') {
            if (point) {
                // 12.5 gives 12, then adds 5 / 10; a second decimal would be divided by 100.
                value += (*p - '0') / divisor;
                divisor *= 10;
            } else {
                value = value * 10 + (*p - '0');
            }
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            return 0;
        }
    }
    return (float)value;
}

botLibVar_t *BotVar_Find(const char *name) {
    for (botLibVar_t *v = botVars; v; v = v->next) {
        if (!V_strcmpi(v->name, name))
            return v;
    }
    return nullptr;
}

const char *BotVar_String(const char *name) {
    const botLibVar_t *v = BotVar_Find(name);
    return v ? v->string : "";
}

float BotVar_Value(const char *name) {
    const botLibVar_t *v = BotVar_Find(name);
    return v ? v->value : 0;
}

namespace {
botLibVar_t *BotVar_Create(const char *name, const char *text) {
    auto *v = (botLibVar_t *)BotMem_AllocCleared(sizeof(botLibVar_t));
    if (!v)
        return nullptr;
    v->name = BotMem_CopyString(name);
    v->string = BotMem_CopyString(text);
    if (!v->name || !v->string) {
        BotMem_Free(v->name);
        BotMem_Free(v->string);
        BotMem_Free(v);
        return nullptr;
    }
    v->value = BotVar_Parse(text);
    v->modified = 1;
    // Linked in only once both copies exist, so a failed allocation leaves no half-built variable
    // in the list.
    v->next = botVars;
    botVars = v;
    return v;
}
} // namespace

// The default counts only while the variable is missing, and then it is stored, so a later call
// with another default gets the first.
botLibVar_t *BotVar_Obtain(const char *name, const char *defaultText) {
    botLibVar_t *v = BotVar_Find(name);
    return v ? v : BotVar_Create(name, defaultText);
}

const char *BotVar_ObtainString(const char *name, const char *defaultText) {
    const botLibVar_t *v = BotVar_Obtain(name, defaultText);
    return v ? v->string : "";
}

float BotVar_ObtainValue(const char *name, const char *defaultText) {
    const botLibVar_t *v = BotVar_Obtain(name, defaultText);
    return v ? v->value : 0;
}

void BotVar_Assign(const char *name, const char *text) {
    botLibVar_t *v = BotVar_Find(name);
    if (!v) {
        BotVar_Create(name, text);
        return;
    }
    // Copied before the old string is freed: when memory runs out the old value stays, and text
    // may be the variable's own string.
    char *copy = BotMem_CopyString(text);
    if (!copy)
        return;
    BotMem_Free(v->string);
    v->string = copy;
    v->value = BotVar_Parse(text);
    v->modified = 1;
}

void BotVar_FreeAll() {
    while (botVars) {
        botLibVar_t *next = botVars->next;
        BotMem_Free(botVars->name);
        BotMem_Free(botVars->string);
        BotMem_Free(botVars);
        botVars = next;
    }
}
