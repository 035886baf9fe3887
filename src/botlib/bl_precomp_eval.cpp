// Precompiler expressions: "#if", "#elif", '#eval', '#evalfloat', "$evalint"
// and "$evalfloat", evaluated in 64-bit integers and in floats side by side.
#include "botlib/bl_script.h"

#include <cmath>
#include <cstring>

namespace {
constexpr int EVAL_MAX_VALUES = 64;
constexpr int EVAL_MAX_OPERATORS = 64;

// Both forms of a number travel together: Eval_Apply updates them side by side, and integerMode
// settles which operators are allowed and which form a ":" picks by.
struct precompValue_t {
    int64_t intValue;
    float floatValue;
    int parentheses;
    precompValue_t *prev, *next;
};

// Parentheses are not kept as operators. Each operator instead records how deeply it is nested, so
// in "(1 + 2) * 3" the "+" has depth 1 and the "*" depth 0.
struct precompOperator_t {
    int op;
    int priority;
    int parentheses;
    precompOperator_t *prev, *next;
};

// A higher number binds tighter. The 0 for anything else doubles as the test for an unusable
// operator in Precomp_EvaluateTokens, so a real operator must never be given 0.
int Eval_Priority(int op) {
    switch (op) {
    case P_LOGIC_NOT: case P_BIN_NOT: return 16;
    case P_MUL: case P_DIV: case P_MOD: return 15;
    case P_ADD: case P_SUB: return 14;
    case P_RSHIFT: case P_LSHIFT: return 13;
    case P_LOGIC_GEQ: case P_LOGIC_LEQ: case P_LOGIC_GREATER: case P_LOGIC_LESS: return 12;
    case P_LOGIC_EQ: case P_LOGIC_UNEQ: return 11;
    case P_BIN_AND: return 10;
    case P_BIN_XOR: return 9;
    case P_BIN_OR: return 8;
    case P_LOGIC_AND: return 7;
    case P_LOGIC_OR: return 6;
    case P_QUESTIONMARK: case P_COLON: return 5;
    default: return 0;
    }
}

// Eval_Apply leaves floatValue untouched for these operators, so a float result would ignore them.
// Precomp_EvaluateTokens therefore refuses them when integerMode is 0.
bool Eval_IntegerOnly(int op) {
    return op == P_RSHIFT || op == P_LSHIFT || op == P_MOD || op == P_BIN_AND || op == P_BIN_OR || op == P_BIN_XOR ||
           op == P_BIN_NOT;
}

// A linked list over a fixed array, so nothing is allocated while evaluating. The links point into
// items, so a list must stay where it is and not be copied.
template <typename T> struct evalList_t {
    T items[64];
    int count = 0;
    T *first = nullptr, *last = nullptr;
    T *Add() {
        // The count is of slots ever handed out, since Remove gives none back. An expression can
        // thus hold at most 64 entries in total, however many have already been reduced.
        if (count >= 64)
            return nullptr;
        T *t = &items[count++];
        memset((void *)t, 0, sizeof(*t));
        t->prev = last;
        if (last)
            last->next = t;
        else
            first = t;
        last = t;
        return t;
    }
    // Only unlinks the entry. Its own prev and next stay as they were, and its slot is not reused.
    void Remove(T *t) {
        if (t->prev)
            t->prev->next = t->next;
        else
            first = t->next;
        if (t->next)
            t->next->prev = t->prev;
        else
            last = t->prev;
    }
};
// The list spells its size as a literal 64, so this stops the build if a constant is changed
// without it.
static_assert(EVAL_MAX_VALUES == 64 && EVAL_MAX_OPERATORS == 64);

// Wrapping arithmetic: an expression never overflows into undefined behaviour.
int64_t Wrap(uint64_t v) { return (int64_t)v; }

// Applies one operator, leaving the result in v1 and unlinking v2. The exception is "?", which
// parks its condition in the question variables and unlinks v1, so that the matching ":" finds its
// two choices next to each other.
bool Eval_Apply(precompSource_t *source, int op, precompValue_t *v1, precompValue_t *v2, bool &questionPending,
                int64_t &questionInt, float &questionFloat, int integerMode, evalList_t<precompValue_t> &values) {
    const bool unary = op == P_LOGIC_NOT || op == P_BIN_NOT;
    // The unary operators and "?" use v1 alone. Every other operator reads v2 below, so a null one
    // must be caught here.
    if (!unary && op != P_QUESTIONMARK && !v2) {
        Precomp_Error(source, "mising values in #if/#elif");
        return false;
    }
    // Unsigned copies let the sums, products and left shifts wrap modulo 2^64, where signed
    // overflow would be undefined.
    const uint64_t a = (uint64_t)v1->intValue, b = v2 ? (uint64_t)v2->intValue : 0;
    switch (op) {
    case P_LOGIC_NOT:
        v1->intValue = !v1->intValue;
        v1->floatValue = !v1->floatValue;
        break;
    case P_BIN_NOT: v1->intValue = ~v1->intValue; break;
    case P_MUL:
        v1->intValue = Wrap(a * b);
        v1->floatValue *= v2->floatValue;
        break;
    case P_DIV:
        // Both forms are divided whatever the mode, so a zero in either one is an error.
        if (!v2->intValue || !v2->floatValue) {
            Precomp_Error(source, "divide by zero in #if/#elif");
            return false;
        }
        // The lowest 64-bit integer divided by -1 does not fit and can trap on some processors.
        // Negating in unsigned arithmetic gives the same answer for all other values and wraps for
        // that one.
        v1->intValue = v2->intValue == -1 ? Wrap(0 - a) : v1->intValue / v2->intValue;
        v1->floatValue /= v2->floatValue;
        break;
    case P_MOD:
        if (!v2->intValue) {
            Precomp_Error(source, "divide by zero in #if/#elif");
            return false;
        }
        // Any remainder by -1 is 0. Answering directly avoids the same overflow as in the
        // division.
        v1->intValue = v2->intValue == -1 ? 0 : v1->intValue % v2->intValue;
        break;
    case P_ADD:
        v1->intValue = Wrap(a + b);
        v1->floatValue += v2->floatValue;
        break;
    case P_SUB:
        v1->intValue = Wrap(a - b);
        v1->floatValue -= v2->floatValue;
        break;
    // Shifting by 64 or more, or by a negative count, is undefined, so only the low six bits
    // count: a shift by 65 shifts by 1.
    case P_RSHIFT: v1->intValue >>= (b & 63); break;
    case P_LSHIFT: v1->intValue = Wrap(a << (b & 63)); break;
// Each form is compared on its own, so the two answers can differ: 1.5 > 1.2 holds in floats, but
// not for integer forms that are both 1.
#define EVAL_COMPARE(id, o)                                         \
    case id:                                                        \
        v1->intValue = v1->intValue o v2->intValue;                 \
        v1->floatValue = v1->floatValue o v2->floatValue ? 1.f : 0.f; \
        break;
        EVAL_COMPARE(P_LOGIC_GEQ, >=)
        EVAL_COMPARE(P_LOGIC_LEQ, <=)
        EVAL_COMPARE(P_LOGIC_GREATER, >)
        EVAL_COMPARE(P_LOGIC_LESS, <)
        EVAL_COMPARE(P_LOGIC_EQ, ==)
        EVAL_COMPARE(P_LOGIC_UNEQ, !=)
#undef EVAL_COMPARE
    case P_BIN_AND: v1->intValue &= v2->intValue; break;
    case P_BIN_XOR: v1->intValue ^= v2->intValue; break;
    case P_BIN_OR: v1->intValue |= v2->intValue; break;
    case P_LOGIC_AND:
        v1->intValue = v1->intValue && v2->intValue;
        // Compared with zero as floats, so a fraction such as 0.5 counts as true.
        v1->floatValue = v1->floatValue != 0 && v2->floatValue != 0 ? 1.f : 0.f;
        break;
    case P_LOGIC_OR:
        v1->intValue = v1->intValue || v2->intValue;
        v1->floatValue = v1->floatValue != 0 || v2->floatValue != 0 ? 1.f : 0.f;
        break;
    case P_QUESTIONMARK:
        // There is room for one parked condition only, so a second "?" before the ":" of the first
        // is refused.
        if (questionPending) {
            Precomp_Error(source, "? after ? in #if/#elif");
            return false;
        }
        questionInt = v1->intValue;
        questionFloat = v1->floatValue;
        questionPending = true;
        values.Remove(v1);
        return true;
    case P_COLON:
        if (!questionPending) {
            Precomp_Error(source, ": without ? in #if/#elif");
            return false;
        }
        // The condition is tested in the form the mode asks for. With "0 ? 2 : 3" the 0 was
        // parked, v1 is 2 and v2 is 3, so v1 takes over the 3.
        if (integerMode) {
            if (!questionInt)
                v1->intValue = v2->intValue;
        } else if (!questionFloat) {
            v1->floatValue = v2->floatValue;
        }
        questionPending = false;
        break;
    default: break;
    }
    if (!unary)
        values.Remove(v2);
    return true;
}

// The "defined" operand: a name, optionally in parentheses. Moves t to its last token.
bool Eval_Defined(precompSource_t *source, lexToken_t *&t, precompValue_t *v) {
    // These parentheses are consumed here and never reach the caller's depth count. The caller's
    // loop then steps on from the name or from the closing parenthesis.
    t = t->next;
    const bool brace = t && t->type == LEX_PUNCT && t->subtype == P_PARENTHESESOPEN;
    if (brace)
        t = t->next;
    if (!t || t->type != LEX_NAME) {
        Precomp_Error(source, "defined without name in #if/#elif");
        return false;
    }
    const bool found = Precomp_FindDefine(source->defineHash, t->text) != nullptr;
    v->intValue = found;
    v->floatValue = found;
    if (brace) {
        t = t->next;
        if (!t || t->type != LEX_PUNCT || t->subtype != P_PARENTHESESCLOSE) {
            Precomp_Error(source, "defined without ) in #if/#elif");
            return false;
        }
    }
    return true;
}
} // namespace

// Works in two passes: the first checks the syntax and sorts the tokens into a value list and an
// operator list, the second reduces these until no operator is left. Returns 1 on success and 0
// after an error, with both results still 0. The integer result is the low 32 bits of the 64-bit
// one.
int Precomp_EvaluateTokens(precompSource_t *source, lexToken_t *tokens, int32_t *intValue, float *floatValue,
                           int integerMode) {
    *intValue = 0;
    *floatValue = 0;
    evalList_t<precompValue_t> values;
    evalList_t<precompOperator_t> ops;
    // lastWasValue tells whether an operand or an operator is due next. negative is set between a
    // sign and its number, and anything other than a number in between is an error, so "-(1)" is
    // refused.
    bool lastWasValue = false, negative = false;
    int parentheses = 0;
    // The list is empty when, for example, the parentheses of "$evalint()" hold nothing or all the
    // defines on a line expand to nothing.
    if (!tokens) {
        Precomp_Error(source, "trailing operator in #if/#elif");
        return 0;
    }
    for (lexToken_t *t = tokens; t; t = t->next) {
        switch (t->type) {
        case LEX_NAME: {
            if (lastWasValue || negative) {
                Precomp_Error(source, "syntax error in #if/#elif");
                return 0;
            }
            // Eval_Collect has already replaced other names by their defines, so "defined" is the
            // one name with a meaning here.
            if (strcmp(t->text, "defined")) {
                Precomp_Error(source, "undefined name %s in #if/#elif", t->text);
                return 0;
            }
            precompValue_t *v = values.Add();
            if (!v) {
                Precomp_Error(source, "out of value space");
                return 0;
            }
            v->parentheses = parentheses;
            if (!Eval_Defined(source, t, v))
                return 0;
            lastWasValue = true;
            break;
        }
        case LEX_NUMBER: {
            if (lastWasValue) {
                Precomp_Error(source, "syntax error in #if/#elif");
                return 0;
            }
            precompValue_t *v = values.Add();
            if (!v) {
                Precomp_Error(source, "out of value space");
                return 0;
            }
            v->parentheses = parentheses;
            if (negative) {
                // The number is cut to 32 bits, then widened before the negation, so that negating
                // the lowest 32-bit integer cannot overflow.
                v->intValue = -(int64_t)(int32_t)(uint32_t)t->intValue;
                v->floatValue = -t->floatValue;
            } else {
                v->intValue = (int64_t)t->intValue;
                v->floatValue = t->floatValue;
            }
            negative = false;
            lastWasValue = true;
            break;
        }
        case LEX_PUNCT: {
            if (negative) {
                Precomp_Error(source, "misplaced minus sign in #if/#elif");
                return 0;
            }
            const int op = t->subtype;
            if (op == P_PARENTHESESOPEN) {
                parentheses++;
                break;
            }
            if (op == P_PARENTHESESCLOSE) {
                if (--parentheses < 0) {
                    Precomp_Error(source, "too many ) in #if/#elsif");
                    return 0;
                }
                break;
            }
            if (!integerMode && Eval_IntegerOnly(op)) {
                Precomp_Error(source, "illigal operator %s on floating point operands", t->text);
                return 0;
            }
            if (op == P_LOGIC_NOT || op == P_BIN_NOT) {
                // A unary operator stands before its operand, so unlike the binary ones it must
                // not follow a value.
                if (lastWasValue) {
                    Precomp_Error(source, "! or ~ after value in #if/#elif");
                    return 0;
                }
            } else if (op == P_INC || op == P_DEC) {
                Precomp_Error(source, "++ or -- used in #if/#elif");
                return 0;
            } else if (op == P_SUB && !lastWasValue) {
                // With no value before it, a minus is a sign and not a subtraction. It is folded
                // into the next number and takes no operator slot, so "3 - -2" stores one operator
                // and the values 3 and -2.
                negative = true;
                break;
            } else if (Eval_Priority(op)) {
                if (!lastWasValue) {
                    Precomp_Error(source, "operator %s after operator in #if/#elif", t->text);
                    return 0;
                }
            } else {
                Precomp_Error(source, "invalid operator %s in #if/#elif", t->text);
                return 0;
            }
            precompOperator_t *o = ops.Add();
            if (!o) {
                Precomp_Error(source, "out of operator space");
                return 0;
            }
            o->op = op;
            o->priority = Eval_Priority(op);
            o->parentheses = parentheses;
            lastWasValue = false;
            break;
        }
        default: Precomp_Error(source, "unknown %s in #if/#elif", t->text); return 0;
        }
    }
    // Catches "1 +", a lone "-" and "()" alike, as none of them ends on a value.
    if (!lastWasValue) {
        Precomp_Error(source, "trailing operator in #if/#elif");
        return 0;
    }
    if (parentheses) {
        Precomp_Error(source, "too many ( in #if/#elif");
        return 0;
    }
    bool questionPending = false;
    int64_t questionInt = 0;
    float questionFloat = 0;
    // Each round applies and removes one operator, or fails, so the loop ends. For "1 + 2 * 3" the
    // first round steps past "+" and turns 2 * 3 into 6, and the second adds 1 to give 7.
    while (ops.first) {
        precompValue_t *v = values.first;
        precompOperator_t *o = ops.first;
        for (; o->next; o = o->next) {
            // An operator goes ahead of its right neighbour when it is nested deeper, or equally
            // deep with at least the same priority. The tie makes equals run from left to right:
            // "10 - 3 - 2" is 5.
            if (o->parentheses > o->next->parentheses)
                break;
            if (o->parentheses == o->next->parentheses && o->priority >= o->next->priority)
                break;
            // v must remain the first operand of o. Passing a binary operator leaves one value
            // behind, while a unary one has none to its left, so in "1 + !0" the step past "+"
            // moves v from 1 to 0.
            if (o->op != P_LOGIC_NOT && o->op != P_BIN_NOT)
                v = v ? v->next : nullptr;
            if (!v) {
                Precomp_Error(source, "mising values in #if/#elif");
                return 0;
            }
        }
        if (!v) {
            Precomp_Error(source, "mising values in #if/#elif");
            return 0;
        }
        if (!Eval_Apply(source, o->op, v, v->next, questionPending, questionInt, questionFloat, integerMode, values))
            return 0;
        ops.Remove(o);
    }
    if (!values.first) {
        Precomp_Error(source, "mising values in #if/#elif");
        return 0;
    }
    *intValue = (int32_t)(uint32_t)(uint64_t)values.first->intValue;
    *floatValue = values.first->floatValue;
    return 1;
}

namespace {
// Owns copies of the tokens and frees them on every way out of the evaluating functions.
// Precomp_EvaluateTokens only borrows the list, and copying this struct would free the tokens
// twice.
struct evalTokens_t {
    lexToken_t *first = nullptr, *last = nullptr;
    int count = 0;
    void Append(const lexToken_t *t) {
        count++;
        lexToken_t *copy = Precomp_CopyToken(t);
        if (last)
            last->next = copy;
        else
            first = copy;
        last = copy;
    }
    ~evalTokens_t() {
        while (first) {
            lexToken_t *next = first->next;
            Precomp_FreeToken(first);
            first = next;
        }
    }
};

// One token of an expression: names other than "defined" are replaced by their
// defines' tokens, which are read on. 0 after an error.
int Eval_Collect(precompSource_t *source, const lexToken_t *t, bool &defined, evalTokens_t &list) {
    if (list.count >= PRECOMP_MAX_EXPRESSION_TOKENS) {
        Precomp_Error(source, "more than %d tokens in #if/#elif", PRECOMP_MAX_EXPRESSION_TOKENS);
        return 0;
    }
    if (t->type == LEX_NAME) {
        // The flag is set by "defined" and cleared by the name after it, so that name is kept as
        // it is instead of expanded. Punctuation leaves the flag alone, which lets "defined(FOO)"
        // work too.
        if (defined || !strcmp(t->text, "defined")) {
            defined = !defined;
            list.Append(t);
            return 1;
        }
        precompDefine_t *d = Precomp_FindDefine(source->defineHash, t->text);
        if (!d) {
            Precomp_Error(source, "can't evaluate %s, not defined", t->text);
            return 0;
        }
        lexToken_t *first, *last;
        if (!Precomp_ExpandDefine(source, t, d, &first, &last))
            return 0;
        // The expansion is queued, not appended, so its tokens come back through this function and
        // defines inside it are expanded in turn. An empty define queues nothing.
        if (first)
            Precomp_PushPending(source, first, last);
        // Queued tokens are not yet in the list's count, so they need a limit of their own.
        if (source->numPending > PRECOMP_MAX_PENDING) {
            Precomp_Error(source, "define %s expands to too many tokens", d->name);
            return 0;
        }
        return 1;
    }
    if (t->type == LEX_NUMBER || t->type == LEX_PUNCT) {
        list.Append(t);
        return 1;
    }
    Precomp_Error(source, "can't evaluate %s", t->text);
    return 0;
}

// Hands a result back to the source as if it had been written there. Number tokens carry no sign,
// so a negative result becomes two tokens.
void Eval_PushNumber(precompSource_t *source, int32_t intValue, float floatValue, int integerMode) {
    lexToken_t t;
    memset(&t, 0, sizeof(t));
    const lexScript_t *s = source->scripts;
    t.line = s ? s->line : 0;
    t.whiteSpaceStart = t.whiteSpaceEnd = s ? s->position : nullptr;
    t.type = LEX_NUMBER;
    bool negative;
    if (integerMode) {
        // Widened first, because the magnitude of -2147483648 does not fit in 32 bits.
        const long long magnitude = llabs((long long)intValue);
        snprintf(t.text, sizeof(t.text), "%lld", magnitude);
        t.subtype = NUM_INTEGER | NUM_LONG | NUM_DECIMAL;
        t.intValue = (uint64_t)magnitude;
        t.floatValue = (float)magnitude;
        negative = intValue < 0;
    } else {
        const float magnitude = std::fabs(floatValue);
        // Only the text is rounded to two decimals: a third reads "0.33", while floatValue below
        // keeps full precision.
        snprintf(t.text, sizeof(t.text), "%1.2f", (double)magnitude);
        t.subtype = NUM_FLOAT | NUM_LONG | NUM_DECIMAL;
        t.floatValue = magnitude;
        // Converting a float too large for 64 bits is undefined. The bound lies just below 2^64,
        // and a NaN fails the comparison as well and gives 0.
        t.intValue = magnitude < 1.8e19f ? (uint64_t)magnitude : 0;
        negative = floatValue < 0;
    }
    Precomp_UnreadToken(source, &t);
    // The token unread last is read first, so the minus goes in after the number: -5 is read as
    // "-" and then "5".
    if (negative) {
        V_strncpyz(t.text, "-", sizeof(t.text));
        t.type = LEX_PUNCT;
        t.subtype = P_SUB;
        t.intValue = 0;
        t.floatValue = 0;
        Precomp_UnreadToken(source, &t);
    }
}
} // namespace

int Precomp_Evaluate(precompSource_t *source, int32_t *intValue, float *floatValue, int integerMode) {
    *intValue = 0;
    *floatValue = 0;
    lexToken_t t;
    if (!Precomp_ReadLine(source, &t)) {
        Precomp_Error(source, "no value after #if/#elif");
        return 0;
    }
    // Inside a skipped section the line is passed over: its value cannot matter, and its defines
    // would be expanded for nothing.
    const bool skipped = source->skip > 0;
    evalTokens_t list;
    bool defined = false;
    do {
        // The loop keeps reading even when skipped, so the rest of the line is still consumed.
        if (!skipped && !Eval_Collect(source, &t, defined, list))
            return 0;
    } while (Precomp_ReadLine(source, &t));
    // A skipped line counts as success with both results left at 0.
    return skipped || Precomp_EvaluateTokens(source, list.first, intValue, floatValue, integerMode);
}

int Precomp_DollarEvaluate(precompSource_t *source, int32_t *intValue, float *floatValue, int integerMode) {
    *intValue = 0;
    *floatValue = 0;
    lexToken_t t;
    if (!Precomp_ReadSourceToken(source, &t)) {
        Precomp_Error(source, "no leading ( after $evalint/$evalfloat");
        return 0;
    }
    if (!Precomp_ReadSourceToken(source, &t)) {
        Precomp_Error(source, "nothing to evaluate");
        return 0;
    }
    const bool skipped = source->skip > 0;
    evalTokens_t list;
    bool defined = false;
    // The opening parenthesis has been read already, hence 1. In "$evalint(2 * (3 + 1))" the depth
    // goes to 2, back to 1 and to 0 at the last ")", which ends the loop without being collected.
    int depth = 1;
    do {
        // The type is checked first so that a quoted text beginning with a parenthesis does not
        // change the depth.
        if (t.type == LEX_NUMBER || t.type == LEX_PUNCT) {
            if (t.text[0] == '(') {
                depth++;
            } else if (t.text[0] == ')' && --depth <= 0) {
                break;
            }
        }
        if (!skipped && !Eval_Collect(source, &t, defined, list))
            return 0;
    } while (Precomp_ReadSourceToken(source, &t));
    return skipped || Precomp_EvaluateTokens(source, list.first, intValue, floatValue, integerMode);
}

// Replaces the line's expression by its value. After an error nothing is pushed back.
int Precomp_DirectiveEval(precompSource_t *source, int integerMode) {
    int32_t i;
    float f;
    if (!Precomp_Evaluate(source, &i, &f, integerMode))
        return 0;
    Eval_PushNumber(source, i, f, integerMode);
    return 1;
}

// Does the same for an expression in parentheses, so the number is read next, ahead of whatever
// follows the closing one.
int Precomp_DirectiveDollarEval(precompSource_t *source, int integerMode) {
    int32_t i;
    float f;
    if (!Precomp_DollarEvaluate(source, &i, &f, integerMode))
        return 0;
    Eval_PushNumber(source, i, f, integerMode);
    return 1;
}
