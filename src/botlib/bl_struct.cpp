// Structure reader: fills a described record from a braced block of named
// fields read through the precompiler.
#include "botlib/bl_script.h"

#include <cstring>

namespace {
// Fields are matched by exact, case-sensitive name, from the front of the table. The loop stops
// only at the entry whose name is null, so a table without that entry would be read past its end.
// If two entries share a name, the first one wins.
const fieldLayout_t *Struct_FindField(const fieldLayout_t *fields, const char *name) {
    for (const fieldLayout_t *f = fields; f->name; f++) {
        if (!strcmp(f->name, name))
            return f;
    }
    return nullptr;
}

// This is the stride between array elements, so it must agree with what Struct_ReadElement writes
// for the same kind. The zero results are harmless there, because a struct without a sub layout
// and an unknown kind both fail in Struct_ReadElement before anything is stored.
int Struct_ElementSize(const fieldLayout_t *f) {
    switch (f->type & FIELD_TYPE_MASK) {
    case FIELD_CHAR: return 1;
    case FIELD_INT: return 4;
    case FIELD_FLOAT: return 4;
    case FIELD_STRING: return STRING_FIELD_SIZE;
    case FIELD_STRUCT: return f->sub ? f->sub->size : 0;
    default: return 0;
    }
}

int Struct_ReadElement(precompSource_t *source, const fieldLayout_t *f, uint8_t *element) {
    lexToken_t t;
    switch (f->type & FIELD_TYPE_MASK) {
    case FIELD_CHAR:
        if (!Precomp_ExpectAny(source, &t))
            return 0;
        // A char field takes either a quoted character or a number: 'A' and 65 store the same
        // byte. The quoted form skips the range and bounds checks that Struct_ReadNumber makes.
        if (t.type == LEX_LITERAL) {
            Lex_StripSingleQuotes(t.text);
            *element = (uint8_t)t.text[0];
            return 1;
        }
        // The token just read may be the number itself or its minus sign, so it goes back for
        // Struct_ReadNumber to read from the start.
        Precomp_UnreadLastToken(source);
        return Struct_ReadNumber(source, f, element);
    case FIELD_INT:
    case FIELD_FLOAT: return Struct_ReadNumber(source, f, element);
    case FIELD_STRING:
        if (!Precomp_ExpectType(source, LEX_STRING, 0, &t))
            return 0;
        Lex_StripDoubleQuotes(t.text);
        V_strncpyz((char *)element, t.text, STRING_FIELD_SIZE);
        return 1;
    case FIELD_STRUCT:
        if (!f->sub) {
            Precomp_Error(source, "BUG: no sub structure defined");
            return 0;
        }
        // A nested record consumes its own braces, so the recursion returns with the closing one
        // already read.
        return Struct_Read(source, f->sub, element);
    default: Precomp_Error(source, "BUG: unknown field kind of %s", f->name); return 0;
    }
}

// Reads "{ a, b, ... }" into consecutive elements. With an arrayLength of 4, "{ 1, 2 }" stores two
// elements and leaves the other two as they were; "{ }" stores none and still succeeds.
int Struct_ReadArray(precompSource_t *source, const fieldLayout_t *f, uint8_t *field) {
    if (!Precomp_ExpectString(source, "{"))
        return 0;
    const int size = Struct_ElementSize(f);
    for (int i = 0; i < f->arrayLength; i++) {
        // Checked before each element, this accepts both an empty block and a comma before the
        // closing brace, as in "{ 1, 2, }" for a longer array.
        if (Precomp_CheckString(source, "}"))
            return 1;
        if (!Struct_ReadElement(source, f, field + (size_t)i * (size_t)size))
            return 0;
        lexToken_t t;
        if (!Precomp_ExpectAny(source, &t))
            return 0;
        if (!strcmp(t.text, "}"))
            return 1;
        if (strcmp(t.text, ",")) {
            Precomp_Error(source, "expected a comma, found %s", t.text);
            return 0;
        }
    }
    // A comma after the last element leaves the block open: what follows is read as fields.
    return 1;
}
} // namespace

// Reads an optional minus and one number, then checks it against the field's kind and bounds. The
// element is written only after every check has passed, so a failure leaves it unchanged.
int Struct_ReadNumber(precompSource_t *source, const fieldLayout_t *f, void *element) {
    lexToken_t t;
    if (!Precomp_ExpectAny(source, &t))
        return 0;
    bool negative = false;
    if (t.type == LEX_PUNCT) {
        if (f->type & FIELD_UNSIGNED) {
            Precomp_Error(source, "expected unsigned value, found %s", t.text);
            return 0;
        }
        if (strcmp(t.text, "-")) {
            Precomp_Error(source, "unexpected punctuation %s", t.text);
            return 0;
        }
        negative = true;
        if (!Precomp_ExpectAny(source, &t))
            return 0;
    }
    if (t.type != LEX_NUMBER) {
        Precomp_Error(source, "expected number, found %s", t.text);
        return 0;
    }
    const int kind = f->type & FIELD_TYPE_MASK;
    // A number with a fraction fits only a float field: 3.0 fails for an int field, while 3 in a
    // float field is converted further down.
    if (t.subtype & NUM_FLOAT) {
        if (kind != FIELD_FLOAT) {
            Precomp_Error(source, "unexpected float");
            return 0;
        }
        const float value = negative ? -t.floatValue : t.floatValue;
        if ((f->type & FIELD_BOUNDED) && (value < f->minimum || value > f->maximum)) {
            Precomp_Error(source, "float out of range [%f, %f]", (double)f->minimum, (double)f->maximum);
            return 0;
        }
        memcpy(element, &value, sizeof(value));
        return 1;
    }
    // Values past the 64-bit signed range wrap, as the reader has always read them.
    const int64_t value = negative ? (int64_t)(0 - t.intValue) : (int64_t)t.intValue;
    if (kind == FIELD_FLOAT) {
        const float v = (float)value;
        if ((f->type & FIELD_BOUNDED) && (v < f->minimum || v > f->maximum)) {
            Precomp_Error(source, "value %ld out of range [%f, %f]", (long)value, (double)f->minimum,
                          (double)f->maximum);
            return 0;
        }
        memcpy(element, &v, sizeof(v));
        return 1;
    }
    int64_t low, high;
    const bool isUnsigned = (f->type & FIELD_UNSIGNED) != 0;
    if (kind == FIELD_CHAR) {
        low = isUnsigned ? 0 : -128;
        high = isUnsigned ? 255 : 127;
    } else {
        // Int fields fill four bytes but accept only a 16-bit range: 40000 needs FIELD_UNSIGNED,
        // and 70000 fails either way.
        low = isUnsigned ? 0 : -32768;
        high = isUnsigned ? 65535 : 32767;
    }
    if (f->type & FIELD_BOUNDED) {
        // Bounds lose their fraction here and can only narrow the kind's own range: a signed char
        // bounded to 0..200 accepts 0..127.
        const int64_t lo = (int64_t)f->minimum, hi = (int64_t)f->maximum;
        if (lo > low)
            low = lo;
        if (hi < high)
            high = hi;
    }
    if (value < low || value > high) {
        Precomp_Error(source, "value %ld out of range [%ld, %ld]", (long)value, (long)low, (long)high);
        return 0;
    }
    if (kind == FIELD_CHAR) {
        *(uint8_t *)element = (uint8_t)value;
    } else {
        const int32_t v = (int32_t)value;
        memcpy(element, &v, sizeof(v));
    }
    return 1;
}

// Reads name and value pairs, with no separator between them, until the closing brace. Fields the
// block does not name keep what the record already held, so defaults must be set before the call.
// A repeated field overwrites the earlier value, and after a failure the fields read so far stay
// written.
int Struct_Read(precompSource_t *source, const structLayout_t *layout, void *record) {
    if (!Precomp_ExpectString(source, "{"))
        return 0;
    for (;;) {
        lexToken_t t;
        if (!Precomp_ExpectAny(source, &t))
            return 0;
        if (!strcmp(t.text, "}"))
            return 1;
        const fieldLayout_t *f = Struct_FindField(layout->fields, t.text);
        if (!f) {
            Precomp_Error(source, "unknown structure field %s", t.text);
            return 0;
        }
        uint8_t *field = (uint8_t *)record + f->offset;
        const int ok = (f->type & FIELD_ARRAY) ? Struct_ReadArray(source, f, field) : Struct_ReadElement(source, f, field);
        if (!ok)
            return 0;
    }
}
