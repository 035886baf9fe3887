// Bot characters: skill blocks of character files, the default character's
// fall-back chain, interpolation between skills 1, 4 and 5, and the cache of
// loaded characters with its use counts and eviction.
#include "botlib/bl_ai_char.h"

#include "botlib/bl_script.h"

#include <cmath>
#include <cstring>

// A handle is the index into this table. Slot 0 stays empty so that 0 can mean failure.
botCharacterSheet_t *botCharacters[CHARACTER_SLOTS + 1];

namespace {
constexpr float CHARACTER_SKILL_EPSILON = 0.01f;

// Without a clock all release times are 0, and Char_EvictUnused then takes the lowest unused slot.
int Char_Clock() { return botImport.ClockMsec ? botImport.ClockMsec() : 0; }

void Char_Free(botCharacterSheet_t *ch) {
    if (!ch)
        return;
    // Each sheet owns its strings. The type alone decides what is freed, so a string has to be in
    // place before its type becomes CHAR_STRING.
    for (characteristicValue_t &v : ch->values) {
        if (v.type == CHAR_STRING)
            BotMem_Free(v.string);
    }
    BotMem_Free(ch);
}

void Char_FreeHandle(int handle) {
    Char_Free(botCharacters[handle]);
    botCharacters[handle] = nullptr;
}

botCharacterSheet_t *Char_Get(int handle) {
    if (handle <= 0 || handle > CHARACTER_SLOTS) {
        BotLib_Print(BLPRINT_FATAL, "character handle %d out of range\n", handle);
        return nullptr;
    }
    if (!botCharacters[handle]) {
        BotLib_Print(BLPRINT_FATAL, "invalid character %d\n", handle);
        return nullptr;
    }
    return botCharacters[handle];
}

void Char_Take(int handle) { botCharacters[handle]->useCount++; }

// Needs an earlier Char_Take, as the count must be at least 1. At 0 the sheet stays cached, and
// the time noted here ranks it for eviction.
void Char_GiveUp(int handle) {
    botCharacterSheet_t *ch = botCharacters[handle];
    if (--ch->useCount == 0)
        ch->releaseTime = Char_Clock();
}

// A block's entries up to "}" or the end of the file.
bool Char_ParseEntries(precompSource_t *source, botCharacterSheet_t *ch) {
    lexToken_t t;
    while (Precomp_ReadToken(source, &t)) {
        if (!strcmp(t.text, "}"))
            return true;
        if (t.type != LEX_NUMBER || !(t.subtype & NUM_INTEGER)) {
            Precomp_Error(source, "expected integer index, found %s", t.text);
            return false;
        }
        // Compared while still 64 bits wide, so a huge index cannot wrap into the valid range when
        // cast.
        if (t.intValue >= (uint64_t)CHARACTERISTIC_COUNT) {
            Precomp_Error(source, "characteristic index out of range [0, %d]", CHARACTERISTIC_COUNT);
            return false;
        }
        const int index = (int)t.intValue;
        characteristicValue_t &v = ch->values[index];
        if (v.type != CHAR_NONE) {
            Precomp_Error(source, "characteristic %d already initialized", index);
            return false;
        }
        if (!Precomp_ExpectAny(source, &t))
            return false;
        if (t.type == LEX_NUMBER && (t.subtype & NUM_FLOAT)) {
            v.type = CHAR_FLOAT;
            v.real = t.floatValue;
        } else if (t.type == LEX_NUMBER) {
            v.type = CHAR_INTEGER;
            // Keeps the low 32 bits: 4294967295 is stored as -1.
            v.integer = (int32_t)(uint32_t)t.intValue;
        } else if (t.type == LEX_STRING) {
            Lex_StripDoubleQuotes(t.text);
            v.string = BotMem_CopyString(t.text);
            if (!v.string)
                return false;
            v.type = CHAR_STRING;
        } else {
            Precomp_Error(source, "expected integer, float or string, found %s", t.text);
            return false;
        }
    }
    return true;
}

// Skips a block whose "{" was read; false when the file ends inside it.
bool Char_SkipBlock(precompSource_t *source) {
    lexToken_t t;
    for (int depth = 1; depth > 0;) {
        if (!Precomp_ReadToken(source, &t))
            return false;
        if (!strcmp(t.text, "{"))
            depth++;
        else if (!strcmp(t.text, "}"))
            depth--;
    }
    return true;
}

// One skill block of a file: the block numbered `wanted`, or the first (-1).
botCharacterSheet_t *Char_ParseFile(const char *fileName, int wanted) {
    Precomp_SetBaseFolder("botfiles");
    precompSource_t *source = Precomp_LoadSource(fileName);
    if (!source) {
        BotLib_Print(BLPRINT_ERROR, "couldn't load %s\n", fileName);
        return nullptr;
    }
    // Relies on cleared memory reading as CHAR_NONE, which both the duplicate check and the
    // filling from the default character look for.
    auto *ch = (botCharacterSheet_t *)BotMem_AllocCleared(sizeof(botCharacterSheet_t));
    bool ok = false;
    if (ch) {
        V_strncpyz(ch->fileName, fileName, sizeof(ch->fileName));
        lexToken_t t;
        while (Precomp_ReadToken(source, &t)) {
            if (strcmp(t.text, "skill")) {
                Precomp_Error(source, "unknown definition %s", t.text);
                break;
            }
            if (!Precomp_ExpectType(source, LEX_NUMBER, 0, &t))
                break;
            const int block = (int)(int64_t)t.intValue;
            if (!Precomp_ExpectString(source, "{"))
                break;
            if (wanted != -1 && block != wanted) {
                if (!Char_SkipBlock(source))
                    break;
                continue;
            }
            ch->skill = (float)block;
            ok = Char_ParseEntries(source, ch);
            break;
        }
    }
    Precomp_FreeSource(source);
    // A missing block and a broken one end alike: the sheet and the strings read so far are freed,
    // and the caller moves on to its next fall-back.
    if (!ok) {
        Char_Free(ch);
        return nullptr;
    }
    return ch;
}

// Returns the lowest matching handle without counting a use. Skills less than 0.01 apart are
// equal, so 2.505 finds a sheet of skill 2.5. With anySkill an interpolated sheet can match as
// well.
int Char_FindCached(const char *fileName, float skill, bool anySkill) {
    for (int h = 1; h <= CHARACTER_SLOTS; h++) {
        const botCharacterSheet_t *ch = botCharacters[h];
        if (ch && !strcmp(ch->fileName, fileName) &&
            (anySkill || std::fabs(ch->skill - skill) < CHARACTER_SKILL_EPSILON))
            return h;
    }
    return 0;
}

// The first empty slot, evicting when the table is full; 0 when nothing can go.
int Char_FreeSlot() {
    for (int h = 1; h <= CHARACTER_SLOTS; h++) {
        if (!botCharacters[h])
            return h;
    }
    return Char_EvictUnused();
}

// The table now owns the sheet, but its use count is still 0 and the next search for a slot could
// evict it. Callers therefore take it before loading more.
int Char_Place(int slot, botCharacterSheet_t *ch) {
    botCharacters[slot] = ch;
    return slot;
}

// Tries the wanted skill in the file, then in the default file, then any skill in the file and any
// in the default file, looking in the cache before parsing each time. If a file has only skill 1
// and the default has 4, a request for 4 gets the default's block. reload skips the cache steps.
// No use is counted for the returned handle.
int Char_LoadOrCache(const char *fileName, float skill, bool reload) {
    // Comes first because it may evict a sheet; done later, it could free the very handle a cache
    // lookup had just found.
    const int slot = Char_FreeSlot();
    if (!slot)
        return 0;
    const int block = (int)(skill + 0.5f);
    int h;
    if (!reload && (h = Char_FindCached(fileName, skill, false))) {
        BotLib_Print(BLPRINT_MESSAGE, "loaded cached skill %f from %s\n", skill, fileName);
        return h;
    }
    if (botCharacterSheet_t *ch = Char_ParseFile(fileName, block)) {
        BotLib_Print(BLPRINT_MESSAGE, "loaded skill %d from %s\n", block, fileName);
        return Char_Place(slot, ch);
    }
    BotLib_Print(BLPRINT_WARNING, "couldn't find skill %d in %s\n", block, fileName);
    if (!reload && (h = Char_FindCached(CHARACTER_DEFAULT_FILE, skill, false))) {
        BotLib_Print(BLPRINT_MESSAGE, "loaded cached default skill %d from %s\n", block, fileName);
        return h;
    }
    if (botCharacterSheet_t *ch = Char_ParseFile(CHARACTER_DEFAULT_FILE, block)) {
        BotLib_Print(BLPRINT_MESSAGE, "loaded default skill %d from %s\n", block, fileName);
        return Char_Place(slot, ch);
    }
    if (!reload && (h = Char_FindCached(fileName, skill, true))) {
        BotLib_Print(BLPRINT_MESSAGE, "loaded cached skill %f from %s\n", botCharacters[h]->skill, fileName);
        return h;
    }
    if (botCharacterSheet_t *ch = Char_ParseFile(fileName, -1)) {
        BotLib_Print(BLPRINT_MESSAGE, "loaded skill %f from %s\n", ch->skill, fileName);
        return Char_Place(slot, ch);
    }
    if (!reload && (h = Char_FindCached(CHARACTER_DEFAULT_FILE, skill, true))) {
        BotLib_Print(BLPRINT_MESSAGE, "loaded cached default skill %f from %s\n", botCharacters[h]->skill,
                     fileName);
        return h;
    }
    if (botCharacterSheet_t *ch = Char_ParseFile(CHARACTER_DEFAULT_FILE, -1)) {
        BotLib_Print(BLPRINT_MESSAGE, "loaded default skill %f from %s\n", ch->skill, fileName);
        return Char_Place(slot, ch);
    }
    BotLib_Print(BLPRINT_WARNING, "couldn't load any skill from %s\n", fileName);
    return 0;
}

// Strings are duplicated so that both sheets can free their own. The target must not hold a string
// yet, as that one would be lost. If copying fails, its type stays unchanged.
bool Char_CopyValue(characteristicValue_t &to, const characteristicValue_t &from) {
    if (from.type == CHAR_STRING) {
        to.string = BotMem_CopyString(from.string);
        if (!to.string)
            return false;
        to.type = CHAR_STRING;
        return true;
    }
    to = from;
    return true;
}

// The caller holds the returned handle.
int Char_LoadSkillWithDefaults(const char *fileName, float skill) {
    const int def = Char_LoadOrCache(CHARACTER_DEFAULT_FILE, skill, false);
    // Held while the second load runs, since that load may evict an unused sheet to get a slot.
    if (def)
        Char_Take(def);
    const int h = Char_LoadOrCache(fileName, skill, BotVar_Value("bot_reloadcharacters") != 0);
    if (h)
        Char_Take(h);
    // If both loads ended in the same sheet there is nothing to fill. Its two uses drop to one
    // below, and that one belongs to the caller.
    if (def && h && def != h) {
        botCharacterSheet_t *ch = botCharacters[h];
        const botCharacterSheet_t *d = botCharacters[def];
        for (int i = 0; i < CHARACTERISTIC_COUNT; i++) {
            if (ch->values[i].type == CHAR_NONE)
                Char_CopyValue(ch->values[i], d->values[i]);
        }
    }
    if (def)
        Char_GiveUp(def);
    return h;
}

// Blends floats and takes integers and strings from the lower sheet. For skill 2.5 between sheets
// of 1 and 4, s is 1.5 / 3 = 0.5, so 0.2 and 0.8 give 0.5. If the lower value is unset, or a lower
// float meets an upper value that is no number, nothing is written, so out has to arrive cleared.
void Char_Interpolate(botCharacterSheet_t *out, const botCharacterSheet_t *lo, const botCharacterSheet_t *hi,
                      float skill) {
    // Both bounds can come from one fall-back block: the same skill, nothing to blend.
    const float span = hi->skill - lo->skill;
    const float s = span != 0 ? (skill - lo->skill) / span : 0;
    for (int i = 0; i < CHARACTERISTIC_COUNT; i++) {
        const characteristicValue_t &a = lo->values[i];
        const characteristicValue_t &b = hi->values[i];
        characteristicValue_t &v = out->values[i];
        if (a.type == CHAR_FLOAT) {
            if (b.type == CHAR_INTEGER || b.type == CHAR_FLOAT) {
                const float upper = b.type == CHAR_INTEGER ? (float)b.integer : b.real;
                v.type = CHAR_FLOAT;
                v.real = a.real + (upper - a.real) * s;
            }
        } else if (a.type != CHAR_NONE) {
            Char_CopyValue(v, a);
        }
    }
}

void Char_LogCharacter(const botCharacterSheet_t *ch) {
    BotLog_Write("%s\n", ch->fileName);
    BotLog_Write("skill %.1f\n", (double)ch->skill);
    BotLog_Write("{\n");
    for (int i = 0; i < CHARACTERISTIC_COUNT; i++) {
        const characteristicValue_t &v = ch->values[i];
        if (v.type == CHAR_INTEGER)
            BotLog_Write(" %4d %d\n", i, v.integer);
        else if (v.type == CHAR_FLOAT)
            BotLog_Write(" %4d %f\n", i, (double)v.real);
        else if (v.type == CHAR_STRING)
            BotLog_Write(" %4d %s\n", i, v.string);
    }
    BotLog_Write("}\n");
}

// A set characteristic of a valid character, or null with the message.
const characteristicValue_t *Char_Value(int handle, int index) {
    const botCharacterSheet_t *ch = Char_Get(handle);
    if (!ch)
        return nullptr;
    if (index < 0 || index >= CHARACTERISTIC_COUNT) {
        BotLib_Print(BLPRINT_ERROR, "characteristic %d does not exist\n", index);
        return nullptr;
    }
    if (ch->values[index].type == CHAR_NONE) {
        BotLib_Print(BLPRINT_ERROR, "characteristic %d is not initialized\n", index);
        return nullptr;
    }
    return &ch->values[index];
}
} // namespace

// Frees the character that has been unused the longest and returns its number, now an empty slot,
// or 0 if there is no unused one.
int Char_EvictUnused() {
    const int now = Char_Clock();
    int best = 0;
    int64_t bestAge = 0;
    for (int h = 1; h <= CHARACTER_SLOTS; h++) {
        const botCharacterSheet_t *ch = botCharacters[h];
        if (!ch || ch->useCount != 0)
            continue;
        // The 64-bit difference cannot overflow. The first candidate is accepted whatever its age,
        // even a negative one.
        const int64_t age = (int64_t)now - ch->releaseTime;
        if (!best || age > bestAge) {
            best = h;
            bestAge = age;
        }
    }
    if (best)
        Char_FreeHandle(best);
    return best;
}

// Returns a handle with one use counted, to be given back through BotReleaseCharacter, or 0.
// Skills 1, 4 and 5 are loaded directly; others are blended from the two around them, so 3.2 uses
// 1 and 4, and 4.5 uses 4 and 5.
int BotReadCharacter(const char *fileName, float skill) {
    if (!fileName)
        return 0;
    // Also catches NaN, which compares false both ways.
    if (!(skill >= 1))
        skill = 1;
    if (skill > 5)
        skill = 5;
    if (skill == 1 || skill == 4 || skill == 5)
        return Char_LoadSkillWithDefaults(fileName, skill);
    if (int h = Char_FindCached(fileName, skill, false)) {
        Char_Take(h);
        BotLib_Print(BLPRINT_MESSAGE, "loaded cached skill %f from %s\n", skill, fileName);
        return h;
    }
    const float lowerSkill = skill < 4 ? 1.0f : 4.0f;
    const float upperSkill = skill < 4 ? 4.0f : 5.0f;
    const int lower = Char_LoadSkillWithDefaults(fileName, lowerSkill);
    if (!lower)
        return 0;
    const int upper = Char_LoadSkillWithDefaults(fileName, upperSkill);
    // Without an upper sheet the lower one is the answer, and the use it already has passes to the
    // caller.
    if (!upper)
        return lower;
    // Both bounds are still held here, so making room cannot evict either of them.
    const int slot = Char_FreeSlot();
    auto *ch = slot ? (botCharacterSheet_t *)BotMem_AllocCleared(sizeof(botCharacterSheet_t)) : nullptr;
    if (!ch) {
        Char_GiveUp(lower);
        Char_GiveUp(upper);
        return 0;
    }
    ch->skill = skill;
    // Named after the sheet that was really loaded, which can be the default file's.
    V_strncpyz(ch->fileName, botCharacters[lower]->fileName, sizeof(ch->fileName));
    Char_Interpolate(ch, botCharacters[lower], botCharacters[upper], skill);
    botCharacters[slot] = ch;
    // Given up only after the blend has read them; they stay cached for other skills.
    Char_GiveUp(lower);
    Char_GiveUp(upper);
    Char_Take(slot);
    Char_LogCharacter(ch);
    return slot;
}

void BotReleaseCharacter(int handle) {
    botCharacterSheet_t *ch = Char_Get(handle);
    if (!ch)
        return;
    if (ch->useCount > 0) {
        Char_GiveUp(handle);
        if (ch->useCount != 0)
            return;
    }
    // Normally the unused sheet stays cached for the next reader. With this variable set it is
    // freed at once, so the handle is invalid from here on.
    if (BotVar_Value("bot_reloadcharacters"))
        Char_FreeHandle(handle);
}

float BotCharacteristicAsFloat(int handle, int index) {
    const characteristicValue_t *v = Char_Value(handle, index);
    if (!v)
        return 0;
    if (v->type == CHAR_INTEGER)
        return (float)v->integer;
    if (v->type == CHAR_FLOAT)
        return v->real;
    BotLib_Print(BLPRINT_ERROR, "characteristic %d is not a float\n", index);
    return 0;
}

float BotCharacteristicClampedFloat(int handle, int index, float minimum, float maximum) {
    // Written as a negation so that a NaN bound is refused too.
    if (!(minimum <= maximum)) {
        BotLib_Print(BLPRINT_ERROR, "cannot bound characteristic %d between %f and %f\n", index, (double)minimum,
                     (double)maximum);
        return 0;
    }
    // A missing value arrives as 0 and is then clamped: with bounds 0.1 and 1 the result is 0.1.
    const float value = BotCharacteristicAsFloat(handle, index);
    if (value < minimum)
        return minimum;
    if (value > maximum)
        return maximum;
    return value;
}

int BotCharacteristicAsInt(int handle, int index) {
    const characteristicValue_t *v = Char_Value(handle, index);
    if (!v)
        return 0;
    if (v->type == CHAR_INTEGER)
        return v->integer;
    if (v->type == CHAR_FLOAT) {
        // Out of the integer range the truncation has no value: saturate.
        if (!(v->real > -2147483648.0f))
            return v->real != v->real ? 0 : INT32_MIN;
        // 2147483648 is exact as a float while INT32_MAX is not, hence the test with >=. Within
        // the range the cast drops the fraction: 2.9 becomes 2 and -2.9 becomes -2.
        if (v->real >= 2147483648.0f)
            return INT32_MAX;
        return (int)v->real;
    }
    BotLib_Print(BLPRINT_ERROR, "characteristic %d is not an integer\n", index);
    return 0;
}

int BotCharacteristicClampedInt(int handle, int index, int minimum, int maximum) {
    if (minimum > maximum) {
        BotLib_Print(BLPRINT_ERROR, "cannot bound characteristic %d between %d and %d\n", index, minimum, maximum);
        return 0;
    }
    const int value = BotCharacteristicAsInt(handle, index);
    if (value < minimum)
        return minimum;
    if (value > maximum)
        return maximum;
    return value;
}

// The buffer is left as it was if the value is missing or not a string, so callers should set it
// beforehand.
void BotCharacteristicAsString(int handle, int index, char *buffer, int size) {
    const characteristicValue_t *v = Char_Value(handle, index);
    if (!v)
        return;
    if (v->type != CHAR_STRING) {
        BotLib_Print(BLPRINT_ERROR, "characteristic %d is not a string\n", index);
        return;
    }
    if (buffer && size > 0)
        V_strncpyz(buffer, v->string, size);
}

// Frees sheets still in use as well, so handles given out earlier are invalid afterwards.
void Char_FreeAll() {
    for (int h = 1; h <= CHARACTER_SLOTS; h++)
        Char_FreeHandle(h);
}
