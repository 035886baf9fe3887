// Fuzzy weight files: the reader, evaluation (plain and with random picks in
// balance ranges), mutation, interbreeding and the cache of loaded sets.
#include "botlib/bl_ai_weight.h"

#include <cstdlib>

namespace {
// Sets shared by file name while `bot_reloadcharacters` is 0.
fuzzyWeightSet_t *weightCache[FUZZY_MAX_CACHED];

// While this is true, Fuzzy_ReadWeightFile neither looks in the cache nor stores into it, so each
// caller gets a private set that Fuzzy_ReleaseWeightSet will free.
bool Fuzzy_Reloading() { return BotVar_Value("bot_reloadcharacters") != 0; }

// Siblings are walked in the loop and only nested switches recurse, so the stack depth follows the
// nesting and not the number of cases. A null list is simply empty.
void Fuzzy_FreeCases(fuzzyCase_t *c) {
    while (c) {
        fuzzyCase_t *next = c->next;
        Fuzzy_FreeCases(c->sub);
        BotMem_Free(c);
        c = next;
    }
}

// -- reading -------------------------------------------------------------------------

// One number; a lone minus before it reads as zero, as the files always have.
bool Fuzzy_ReadValue(precompSource_t *source, float *value) {
    lexToken_t t;
    if (!Precomp_ExpectAny(source, &t))
        return false;
    if (t.type == LEX_PUNCT && t.subtype == P_SUB) {
        Precomp_Warning(source, "negative value set to zero");
        // The token behind the minus still has to be consumed, or the caller would meet it where
        // it expects ',', ')' or ';'. "return -5;" thus gives 0 and a warning, not an error.
        if (!Precomp_ReadToken(source, &t)) {
            Precomp_Error(source, "Missing return value");
            return false;
        }
        *value = 0;
        return true;
    }
    if (t.type != LEX_NUMBER) {
        Precomp_Error(source, "invalid return value %s", t.text);
        return false;
    }
    *value = t.floatValue;
    return true;
}

// A number or balance(weight, minimum, maximum), then ';'.
bool Fuzzy_ReadValuePart(precompSource_t *source, fuzzyCase_t *c) {
    if (Precomp_CheckString(source, "balance")) {
        c->kind = FUZZY_BALANCE;
        if (!Precomp_ExpectString(source, "(") || !Fuzzy_ReadValue(source, &c->weight) ||
            !Precomp_ExpectString(source, ",") || !Fuzzy_ReadValue(source, &c->minimum) ||
            !Precomp_ExpectString(source, ",") || !Fuzzy_ReadValue(source, &c->maximum) ||
            !Precomp_ExpectString(source, ")"))
            return false;
    } else {
        c->kind = FUZZY_PLAIN;
        if (!Fuzzy_ReadValue(source, &c->weight))
            return false;
        // The range collapses onto the weight, so Fuzzy_Pick returns a plain 30 as 30 + r * 0 = 30
        // whatever the random number.
        c->minimum = c->maximum = c->weight;
    }
    return Precomp_ExpectString(source, ";") != 0;
}

// The cleared memory makes a new case plain, with weight 0 and no nested switch. Fuzzy_ReadSwitch
// relies on this for the default it adds itself, which therefore yields 0.
fuzzyCase_t *Fuzzy_NewCase(int inventoryIndex, int value) {
    auto *c = (fuzzyCase_t *)BotMem_AllocCleared(sizeof(fuzzyCase_t));
    if (c) {
        c->inventoryIndex = inventoryIndex;
        c->value = value;
    }
    return c;
}

// Declared ahead because switches and case bodies read each other recursively.
fuzzyCase_t *Fuzzy_ReadSwitch(precompSource_t *source, int depth);

// What a case yields after its ':': a value part or a nested switch, maybe braced.
bool Fuzzy_ReadCaseBody(precompSource_t *source, fuzzyCase_t *c, int depth) {
    // Remembered so that a closing brace is demanded only when one was opened.
    const bool braced = Precomp_CheckString(source, "{");
    lexToken_t t;
    if (!Precomp_ExpectAny(source, &t))
        return false;
    if (!strcmp(t.text, "return")) {
        if (!Fuzzy_ReadValuePart(source, c))
            return false;
    } else if (!strcmp(t.text, "switch")) {
        // On failure sub stays null. The case itself is already linked into the caller's list, so
        // the caller frees it.
        if (!(c->sub = Fuzzy_ReadSwitch(source, depth + 1)))
            return false;
    } else {
        Precomp_Error(source, "invalid name %s", t.text);
        return false;
    }
    return !braced || Precomp_ExpectString(source, "}");
}

// After the word "switch": "(" index ")" "{" cases "}".
fuzzyCase_t *Fuzzy_ReadSwitch(precompSource_t *source, int depth) {
    // The outermost switch has depth 0, so depth 32 is still accepted and depth 33 is refused.
    if (depth > FUZZY_MAX_NESTING) {
        Precomp_Error(source, "switches nested deeper than %d", FUZZY_MAX_NESTING);
        return nullptr;
    }
    lexToken_t t;
    if (!Precomp_ExpectString(source, "(") || !Precomp_ExpectType(source, LEX_NUMBER, NUM_INTEGER, &t))
        return nullptr;
    // The index reaches the game's inventory array: a negative one would read before it.
    const int64_t index = (int64_t)t.intValue;
    if (index < 0 || index > INT32_MAX) {
        Precomp_Error(source, "invalid inventory index %s", t.text);
        return nullptr;
    }
    if (!Precomp_ExpectString(source, ")") || !Precomp_ExpectString(source, "{"))
        return nullptr;
    // tail addresses the link that the next case goes into: first to begin with, then the last
    // case's next. This keeps file order, which matters because evaluation stops at the first case
    // whose value exceeds the inventory entry. Nothing is sorted here, so the file has to list its
    // values in ascending order.
    fuzzyCase_t *first = nullptr, **tail = &first;
    bool hasDefault = false;
    for (;;) {
        if (!Precomp_ExpectAny(source, &t))
            break;
        int value;
        if (!strcmp(t.text, "default")) {
            if (hasDefault) {
                Precomp_Error(source, "switch already has a default");
                break;
            }
            hasDefault = true;
            value = FUZZY_DEFAULT_CASE;
        } else if (!strcmp(t.text, "case")) {
            if (!Precomp_ExpectType(source, LEX_NUMBER, NUM_INTEGER, &t))
                break;
            value = (int)t.intValue;
        } else {
            Precomp_Error(source, "invalid name %s", t.text);
            break;
        }
        fuzzyCase_t *c = Fuzzy_NewCase((int)index, value);
        if (!c)
            break;
        *tail = c;
        // The case is linked before its body is read, so a failure anywhere in the body still
        // frees it through first.
        tail = &c->next;
        if (!Precomp_ExpectString(source, ":") || !Fuzzy_ReadCaseBody(source, c, depth))
            break;
        if (!Precomp_ExpectAny(source, &t))
            break;
        // The closing brace is accepted only after a case; an empty switch fails above as an
        // invalid name. A returned list therefore has at least one entry, and the evaluators
        // dereference it without a check.
        if (!strcmp(t.text, "}")) {
            if (!hasDefault) {
                Precomp_Warning(source, "switch without default");
                // The added default has weight 0: with a last case of 10, an inventory entry of 10
                // or more evaluates to 0.
                if (!(*tail = Fuzzy_NewCase((int)index, FUZZY_DEFAULT_CASE)))
                    break;
            }
            return first;
        }
        // The token belongs to the next case, so it goes back for the top of the loop to read.
        Precomp_UnreadLastToken(source);
    }
    // Every break in the loop ends here, so the cases read so far, nested ones included, are
    // released in one place.
    Fuzzy_FreeCases(first);
    return nullptr;
}

// One "weight" definition after its keyword.
bool Fuzzy_ReadWeight(precompSource_t *source, fuzzyWeight_t *w) {
    lexToken_t t;
    if (!Precomp_ExpectType(source, LEX_STRING, 0, &t))
        return false;
    Lex_StripDoubleQuotes(t.text);
    // Copied because t is overwritten by the tokens that follow.
    if (!(w->name = BotMem_CopyString(t.text)))
        return false;
    const bool braced = Precomp_CheckString(source, "{");
    if (!Precomp_ExpectAny(source, &t))
        return false;
    if (!strcmp(t.text, "switch")) {
        if (!(w->first = Fuzzy_ReadSwitch(source, 0)))
            return false;
    } else if (!strcmp(t.text, "return")) {
        // A bare return becomes a single default case. Evaluation still reads inventory entry 0,
        // but its value does not matter to Fuzzy_EvaluateCases, as both ways out give this weight.
        if (!(w->first = Fuzzy_NewCase(0, FUZZY_DEFAULT_CASE)) || !Fuzzy_ReadValuePart(source, w->first))
            return false;
    } else {
        Precomp_Error(source, "invalid name %s", t.text);
        return false;
    }
    return !braced || Precomp_ExpectString(source, "}");
}

// -- evaluation ----------------------------------------------------------------------

int Fuzzy_InventoryValue(const int *inventory, int index) {
    int v = 0;
    BotSlot_In(inventory + index, &v);
    return v;
}

// Finds the two neighbouring cases around the inventory entry and blends their weights. With case
// 10 giving 20, case 30 giving 60 and a default of 100, an entry of 5 gives 20, 15 gives 30, and
// 30 already gives 100.
float Fuzzy_EvaluateCases(const int *inventory, const fuzzyCase_t *c) {
    const int v = Fuzzy_InventoryValue(inventory, c->inventoryIndex);
    if (v < c->value)
        return c->sub ? Fuzzy_EvaluateCases(inventory, c->sub) : c->weight;
    for (; c->next; c = c->next) {
        const fuzzyCase_t *n = c->next;
        // Here c->value <= v < n->value, so the divisor below is above zero even when a file
        // repeats a case value: the first of two equal cases is stepped over.
        if (v < n->value) {
            const float w1 = c->sub ? Fuzzy_EvaluateCases(inventory, c->sub) : c->weight;
            const float w2 = n->sub ? Fuzzy_EvaluateCases(inventory, n->sub) : n->weight;
            // The default's value is a marker and not a point on the scale, so there is no
            // blending towards it.
            if (n->value == FUZZY_DEFAULT_CASE)
                return w2;
            // Widened because the distance between two ints can exceed the int range. For 15
            // between 10 and 30, f is 5 / 20 = 0.25, and weights 20 and 60 give 60 * 0.25 + 20 *
            // 0.75 = 30.
            const float f = (float)((int64_t)v - c->value) / (float)((int64_t)n->value - c->value);
            return w2 * f + w1 * (1 - f);
        }
    }
    return c->weight;
}

// BotLib_Random includes both 0 and 1, so both ends can be picked. A range of 20 to 40 with a
// random 0.25 gives 25.
float Fuzzy_Pick(const fuzzyCase_t *c) { return c->minimum + BotLib_Random() * (c->maximum - c->minimum); }

// Searches and blends like Fuzzy_EvaluateCases, but the cases around v that hold no nested switch
// contribute a Fuzzy_Pick value. Picks advance the library's shared random state, so the same
// inventory can give different results, and even a plain case uses up a random number.
float Fuzzy_EvaluateCasesUndecided(const int *inventory, const fuzzyCase_t *c) {
    const int v = Fuzzy_InventoryValue(inventory, c->inventoryIndex);
    if (v < c->value)
        return c->sub ? Fuzzy_EvaluateCasesUndecided(inventory, c->sub) : Fuzzy_Pick(c);
    for (; c->next; c = c->next) {
        const fuzzyCase_t *n = c->next;
        if (v < n->value) {
            const float w1 = c->sub ? Fuzzy_EvaluateCasesUndecided(inventory, c->sub) : Fuzzy_Pick(c);
            const float w2 = n->sub ? Fuzzy_EvaluateCases(inventory, n->sub) : Fuzzy_Pick(n);
            if (n->value == FUZZY_DEFAULT_CASE)
                return w2;
            const float f = (float)((int64_t)v - c->value) / (float)((int64_t)n->value - c->value);
            return w2 * f + w1 * (1 - f);
        }
    }
    return c->weight;
}

// -- evolution -----------------------------------------------------------------------

void Fuzzy_MutateCases(fuzzyCase_t *c) {
    for (; c; c = c->next) {
        // A case with a nested switch is evaluated through it, so the mutation goes to the switch
        // and leaves the case's own weight alone.
        if (c->sub) {
            Fuzzy_MutateCases(c->sub);
            continue;
        }
        if (c->kind != FUZZY_BALANCE)
            continue;
        const float r = BotLib_Random();
        // The change spans plus or minus the full range width, and about 99 times in 100 it is
        // then halved. For a range of 20 to 40, a random 0.75 gives 0.25 * 2 * 20 = 10, usually
        // cut to 5.
        float change = (BotLib_Random() - 0.5f) * 2 * (c->maximum - c->minimum);
        if (r >= 0.01f)
            change *= 0.5f;
        c->weight += change;
        // The range stretches to take in the new weight: 38 + 5 in a range of 20 to 40 moves the
        // maximum to 43. It never shrinks here, so later mutations may take larger steps.
        if (c->weight < c->minimum)
            c->minimum = c->weight;
        else if (c->weight > c->maximum)
            c->maximum = c->weight;
    }
}

// Walks both parents and the child in step, with a deciding which links are followed. On a
// mismatch it stops with false, and the child's cases handled before that keep their new weights.
bool Fuzzy_InterbreedCases(const fuzzyCase_t *a, const fuzzyCase_t *b, fuzzyCase_t *k) {
    for (;;) {
        if (a->sub) {
            if (!b->sub || !k->sub) {
                BotLib_Print(BLPRINT_ERROR, "cannot interbreed weight configs, unequal child\n");
                return false;
            }
            if (!Fuzzy_InterbreedCases(a->sub, b->sub, k->sub))
                return false;
        } else if (a->kind == FUZZY_BALANCE) {
            if (b->kind != FUZZY_BALANCE || k->kind != FUZZY_BALANCE) {
                BotLib_Print(BLPRINT_ERROR, "cannot interbreed weight configs, unequal balance\n");
                return false;
            }
            // The child takes the parents' average but keeps its own range, widened if needed: 20
            // and 40 give 30, which pulls a minimum of 35 down to 30. Plain cases keep the weight
            // the child already had.
            k->weight = (a->weight + b->weight) * 0.5f;
            if (k->weight > k->maximum)
                k->maximum = k->weight;
            if (k->weight < k->minimum)
                k->minimum = k->weight;
        }
        if (!a->next)
            return true;
        if (!b->next || !k->next) {
            BotLib_Print(BLPRINT_ERROR, "cannot interbreed weight configs, unequal next\n");
            return false;
        }
        a = a->next;
        b = b->next;
        k = k->next;
    }
}

// Compares pointers and not file names, since a private set read during reloading can carry the
// same name as a cached one.
bool Fuzzy_InCache(const fuzzyWeightSet_t *set) {
    for (const fuzzyWeightSet_t *s : weightCache)
        if (s == set)
            return true;
    return false;
}
} // namespace

// -- sets ------------------------------------------------------------------------------

void Fuzzy_FreeWeightSet(fuzzyWeightSet_t *set) {
    // Fuzzy_FreeCache passes its empty slots as well, so null must be accepted. No cache slot is
    // cleared here; holders of a set that may be cached go through Fuzzy_ReleaseWeightSet.
    if (!set)
        return;
    for (int i = 0; i < set->numWeights; i++) {
        BotMem_Free(set->weights[i].name);
        Fuzzy_FreeCases(set->weights[i].first);
    }
    BotMem_Free(set);
}

// The caller owns the returned set and still has to free the source. One bad definition rejects
// the whole file, while an excess of weights only ends the reading and keeps the first 128. A
// source without tokens gives a set with no weights.
fuzzyWeightSet_t *Fuzzy_ReadWeightSource(precompSource_t *source, const char *fileName) {
    auto *set = (fuzzyWeightSet_t *)BotMem_AllocCleared(sizeof(fuzzyWeightSet_t));
    if (!set)
        return nullptr;
    V_strncpyz(set->fileName, fileName, sizeof(set->fileName));
    lexToken_t t;
    while (Precomp_ReadToken(source, &t)) {
        if (strcmp(t.text, "weight")) {
            Precomp_Error(source, "invalid name %s", t.text);
            Fuzzy_FreeWeightSet(set);
            return nullptr;
        }
        if (set->numWeights >= FUZZY_MAX_WEIGHTS) {
            Precomp_Warning(source, "too many fuzzy weights");
            break;
        }
        // Counted first so that a half-read weight is freed with the set.
        fuzzyWeight_t *w = &set->weights[set->numWeights++];
        if (!Fuzzy_ReadWeight(source, w)) {
            Fuzzy_FreeWeightSet(set);
            return nullptr;
        }
    }
    return set;
}

fuzzyWeightSet_t *Fuzzy_ReadWeightFile(const char *fileName) {
    if (!fileName)
        return nullptr;
    // Sampled once, so that the store at the end follows the same decision as the slot search.
    const bool cached = !Fuzzy_Reloading();
    int slot = -1;
    if (cached) {
        for (int i = 0; i < FUZZY_MAX_CACHED; i++) {
            if (!weightCache[i]) {
                // The first free slot is noted, but the scan goes on, since a match ends it with
                // the shared set.
                if (slot < 0)
                    slot = i;
            } else if (!strcmp(weightCache[i]->fileName, fileName)) {
                return weightCache[i];
            }
        }
        if (slot < 0) {
            BotLib_Print(BLPRINT_ERROR, "weightFileList was full trying to load %s\n", fileName);
            return nullptr;
        }
    }
    Precomp_SetBaseFolder("botfiles");
    precompSource_t *source = Precomp_LoadSource(fileName);
    if (!source) {
        BotLib_Print(BLPRINT_ERROR, "couldn't load %s\n", fileName);
        return nullptr;
    }
    fuzzyWeightSet_t *set = Fuzzy_ReadWeightSource(source, fileName);
    // Freed before the result is checked, so a failed parse does not leak the source.
    Precomp_FreeSource(source);
    if (!set)
        return nullptr;
    BotLib_Print(BLPRINT_MESSAGE, "loaded %s\n", fileName);
    // From here the cache owns the set and later callers receive the same pointer, so mutating it
    // or breeding into it changes the weights for all of them.
    if (cached)
        weightCache[slot] = set;
    return set;
}

// Only sets outside the cache are freed: a cached set may be shared by other bots even
// when reloading was turned on after it was read, and the cache frees it at shutdown.
void Fuzzy_ReleaseWeightSet(fuzzyWeightSet_t *set) {
    if (!set || Fuzzy_InCache(set))
        return;
    Fuzzy_FreeWeightSet(set);
}

// The first of several equal names wins. The -1 for a missing name can go straight to
// Fuzzy_Evaluate, which answers 0 for it.
int Fuzzy_FindWeight(const fuzzyWeightSet_t *set, const char *name) {
    if (!set || !name)
        return -1;
    for (int i = 0; i < set->numWeights; i++)
        if (!strcmp(set->weights[i].name, name))
            return i;
    return -1;
}

// No array length is passed, so the caller's inventory must reach at least the highest index used
// by the weight's switches.
float Fuzzy_Evaluate(const int *inventory, const fuzzyWeightSet_t *set, int weightIndex) {
    if (!set || !inventory || weightIndex < 0 || weightIndex >= set->numWeights || !set->weights[weightIndex].first)
        return 0;
    return Fuzzy_EvaluateCases(inventory, set->weights[weightIndex].first);
}

float Fuzzy_EvaluateUndecided(const int *inventory, const fuzzyWeightSet_t *set, int weightIndex) {
    if (!set || !inventory || weightIndex < 0 || weightIndex >= set->numWeights || !set->weights[weightIndex].first)
        return 0;
    return Fuzzy_EvaluateCasesUndecided(inventory, set->weights[weightIndex].first);
}

void Fuzzy_MutateSet(fuzzyWeightSet_t *set) {
    if (!set)
        return;
    for (int i = 0; i < set->numWeights; i++)
        Fuzzy_MutateCases(set->weights[i].first);
}

void Fuzzy_InterbreedSets(const fuzzyWeightSet_t *parent1, const fuzzyWeightSet_t *parent2,
                          fuzzyWeightSet_t *child) {
    if (!parent1 || !parent2 || !child)
        return;
    // Weights are paired by position and only the counts are compared, so all three sets should
    // come from the same weight file layout.
    if (parent1->numWeights != parent2->numWeights || parent1->numWeights != child->numWeights) {
        BotLib_Print(BLPRINT_ERROR, "cannot interbreed weight configs, unequal numweights\n");
        return;
    }
    for (int i = 0; i < child->numWeights; i++) {
        const fuzzyCase_t *a = parent1->weights[i].first, *b = parent2->weights[i].first;
        fuzzyCase_t *k = child->weights[i].first;
        // The result is not needed: a mismatch has already been printed, and the remaining weights
        // are still bred.
        if (a && b && k)
            Fuzzy_InterbreedCases(a, b, k);
    }
}

int BotAI_CountVariable(const char *name, const char *defaultText) {
    // Parsed wider than int so that large values can be recognised and clamped: "3000000000"
    // becomes 2147483647. Text without leading digits reads as 0, which is accepted.
    const long long n = strtoll(BotVar_ObtainString(name, defaultText), nullptr, 10);
    if (n < 0) {
        BotLib_Print(BLPRINT_ERROR, "%s = %lld\n", name, n);
        BotVar_Assign(name, defaultText);
        return atoi(defaultText);
    }
    return n > INT32_MAX ? INT32_MAX : (int)n;
}

void Fuzzy_FreeCache() {
    // Taken by reference so that the null reaches the array. Otherwise the next lookup would
    // compare names in freed memory. Pointers handed out from the cache earlier are invalid after
    // this.
    for (fuzzyWeightSet_t *&set : weightCache) {
        Fuzzy_FreeWeightSet(set);
        set = nullptr;
    }
}
