// The bot script language: the lexer, the precompiler over it (includes,
// defines, conditions, evaluation) and the structure reader that fills
// described records from braced blocks.
#pragma once

#include "botlib/bl_local.h"

// -- lexer -------------------------------------------------------------------------
constexpr int LEX_MAX_TOKEN = 1024;
constexpr int LEX_MAX_PATH = 128;      // a script's path with its base folder
constexpr int LEX_MAX_BASE_FOLDER = 64;

enum lexTokenType_t : int { LEX_STRING = 1, LEX_LITERAL = 2, LEX_NUMBER = 3, LEX_NAME = 4, LEX_PUNCT = 5 };

// Number subtype bits.
constexpr int NUM_DECIMAL = 0x0008;
constexpr int NUM_HEX = 0x0100;
constexpr int NUM_OCTAL = 0x0200;
constexpr int NUM_BINARY = 0x0400;
constexpr int NUM_FLOAT = 0x0800;
constexpr int NUM_INTEGER = 0x1000;
constexpr int NUM_LONG = 0x2000;
constexpr int NUM_UNSIGNED = 0x4000;

// Script flags.
constexpr int LEXF_NO_ERRORS = 0x01;
constexpr int LEXF_NO_WARNINGS = 0x02;
constexpr int LEXF_NO_STRING_JOIN = 0x04; // a closing quote always ends a string
constexpr int LEXF_NO_ESCAPES = 0x08;     // a backslash in a string is an ordinary character

// Punctuation identifiers, shared with the expression evaluator. One list: the
// order is the identifiers' and the order in which equal-length texts are tried.
#define LEX_PUNCTUATIONS(X) \
    X(P_RSHIFT_ASSIGN, ">>=") X(P_LSHIFT_ASSIGN, "<<=") X(P_PARMS, "...") X(P_PRECOMPMERGE, "##") \
    X(P_LOGIC_AND, "&&") X(P_LOGIC_OR, "||") X(P_LOGIC_GEQ, ">=") X(P_LOGIC_LEQ, "<=") \
    X(P_LOGIC_EQ, "==") X(P_LOGIC_UNEQ, "!=") X(P_MUL_ASSIGN, "*=") X(P_DIV_ASSIGN, "/=") \
    X(P_MOD_ASSIGN, "%=") X(P_ADD_ASSIGN, "+=") X(P_SUB_ASSIGN, "-=") X(P_INC, "++") X(P_DEC, "--") \
    X(P_BIN_AND_ASSIGN, "&=") X(P_BIN_OR_ASSIGN, "|=") X(P_BIN_XOR_ASSIGN, "^=") X(P_RSHIFT, ">>") \
    X(P_LSHIFT, "<<") X(P_POINTERREF, "->") X(P_CPP1, "::") X(P_CPP2, ".*") X(P_MUL, "*") X(P_DIV, "/") \
    X(P_MOD, "%") X(P_ADD, "+") X(P_SUB, "-") X(P_ASSIGN, "=") X(P_BIN_AND, "&") X(P_BIN_OR, "|") \
    X(P_BIN_XOR, "^") X(P_BIN_NOT, "~") X(P_LOGIC_NOT, "!") X(P_LOGIC_GREATER, ">") X(P_LOGIC_LESS, "<") \
    X(P_REF, ".") X(P_COMMA, ",") X(P_SEMICOLON, ";") X(P_COLON, ":") X(P_QUESTIONMARK, "?") \
    X(P_PARENTHESESOPEN, "(") X(P_PARENTHESESCLOSE, ")") X(P_BRACEOPEN, "{") X(P_BRACECLOSE, "}") \
    X(P_SQBRACKETOPEN, "[") X(P_SQBRACKETCLOSE, "]") X(P_BACKSLASH, "\\") X(P_PRECOMP, "#") X(P_DOLLAR, "$")

enum lexPunctId_t : int {
    P_NONE = 0,
#define LEX_PUNCT_ENUM(id, text) id,
    LEX_PUNCTUATIONS(LEX_PUNCT_ENUM)
#undef LEX_PUNCT_ENUM
    P_COUNT
};
static_assert(P_RSHIFT_ASSIGN == 1 && P_LOGIC_NOT == 36 && P_QUESTIONMARK == 43 && P_DOLLAR == 52);

struct lexPunctuation_t {
    const char *text;
    int id;
    const lexPunctuation_t *next; // chain of the same first byte, longest first
};

struct lexToken_t {
    char text[LEX_MAX_TOKEN];
    int type;
    int subtype;          // number bits, punctuation id, or length of a string or name
    uint64_t intValue;
    float floatValue;
    const char *whiteSpaceStart; // where the white space before the token began
    const char *whiteSpaceEnd;   // where the token begins
    int line;
    int linesCrossed;
    int expansion;        // precompiler: the define use that produced it (0: none)
    lexToken_t *next;
};

struct lexScript_t {
    char name[1024];
    char *buffer;
    char *position;
    char *end;     // the terminating zero
    int length;
    int line;
    int lastLine;
    int tokenAvailable;
    int flags;
    const lexPunctuation_t *const *punctuationChains; // 256 heads by first byte
    lexToken_t lastToken;
    lexScript_t *next; // the precompiler's include stack
};

void Lex_SetBaseFolder(const char *folder);
// None when the file cannot be opened (no message) or its name is refused.
lexScript_t *Lex_LoadFile(const char *name);
lexScript_t *Lex_LoadMemory(const char *text, int length, const char *name);
void Lex_Free(lexScript_t *script);
int Lex_ReadToken(lexScript_t *script, lexToken_t *token);
void Lex_UnreadToken(lexScript_t *script, const lexToken_t *token);
int Lex_ExpectType(lexScript_t *script, int type, int subtype, lexToken_t *token);
void Lex_SetFlags(lexScript_t *script, int flags);
int Lex_AtEnd(const lexScript_t *script);
void Lex_StripDoubleQuotes(char *text);
void Lex_StripSingleQuotes(char *text);
void Lex_Error(lexScript_t *script, const char *fmt, ...) VT_PRINTF(2, 3);
void Lex_Warning(lexScript_t *script, const char *fmt, ...) VT_PRINTF(2, 3);
const char *Lex_PunctuationText(int id);
// The "expected %s" wording of a number subtype.
void Lex_NumberKindText(int subtype, char *out, int size);
const char *Lex_TypeName(int type);
// A script path the library refuses to open: "..", a leading slash, ':' .
bool Lex_PathRefused(const char *path);

// -- precompiler ------------------------------------------------------------------
constexpr int PRECOMP_HASH_SIZE = 1024;
constexpr int PRECOMP_MAX_HANDLES = 63;
constexpr int PRECOMP_MAX_DEFINE_PARMS = 128;
constexpr int PRECOMP_MAX_INCLUDE_DEPTH = 32;
// Bounds on define expansion: nested uses, uses while unread tokens remain,
// tokens waiting to be read, tokens that the expansions of one source make in
// all, and the tokens of one expression. The largest real bot files make a
// few ten thousand tokens in all.
constexpr int PRECOMP_MAX_EXPANSION_DEPTH = 64;
constexpr int PRECOMP_MAX_EXPANSIONS = 65536;
constexpr int PRECOMP_MAX_PENDING = 4096;
constexpr int PRECOMP_MAX_EXPANDED_TOKENS = 1 << 20;
constexpr int PRECOMP_MAX_EXPRESSION_TOKENS = 1024;

enum precompCondKind_t : int { COND_IF = 1, COND_ELSE = 2, COND_ELIF = 4, COND_IFDEF = 8, COND_IFNDEF = 16 };

struct precompDefine_t {
    char *name;
    int numParms;
    lexToken_t *parms;
    lexToken_t *tokens;
    precompDefine_t *hashNext;
    precompDefine_t *globalNext;
};

struct precompCondition_t {
    int kind;
    int skip;
    const lexScript_t *script; // on top of the stack when it was opened
    precompCondition_t *next;
};

// One use of a define while its tokens are unread: the define and the use it
// happened inside, so that a define is never expanded within itself.
struct precompExpansion_t {
    const precompDefine_t *define;
    int parent; // index + 1, 0 at the outside
    int depth;
};

struct precompSource_t {
    char fileName[1024];
    lexScript_t *scripts; // top: the innermost included script
    int includeDepth;
    lexToken_t *pending;  // put back and expanded tokens, read before the script
    int numPending;
    precompDefine_t **defineHash;
    precompCondition_t *conditions;
    int skip;
    lexToken_t lastToken;
    precompExpansion_t *expansions; // grown on demand, emptied when nothing is pending
    int numExpansions;
    int maxExpansions;
    int expandedTokens; // made by expansions since the source was opened
    int readDepth;        // nesting of Precomp_ReadToken
    int directiveDepth;   // a directive runs: its reads end with its file
};

precompSource_t *Precomp_LoadSource(const char *name);
// A source over a text in memory (tests, tools).
precompSource_t *Precomp_LoadMemorySource(const char *text, int length, const char *name);
void Precomp_FreeSource(precompSource_t *source);
int Precomp_ReadToken(precompSource_t *source, lexToken_t *token);
int Precomp_ExpectString(precompSource_t *source, const char *text);
int Precomp_ExpectType(precompSource_t *source, int type, int subtype, lexToken_t *token);
int Precomp_ExpectAny(precompSource_t *source, lexToken_t *token);
int Precomp_CheckString(precompSource_t *source, const char *text);
void Precomp_UnreadLastToken(precompSource_t *source);
void Precomp_UnreadToken(precompSource_t *source, const lexToken_t *token);
void Precomp_SetBaseFolder(const char *folder);
void Precomp_Error(precompSource_t *source, const char *fmt, ...) VT_PRINTF(2, 3);
void Precomp_Warning(precompSource_t *source, const char *fmt, ...) VT_PRINTF(2, 3);
precompDefine_t *Precomp_FindDefine(precompDefine_t **hash, const char *name);

int Precomp_DefineGlobal(const char *text);
void Precomp_RemoveGlobalDefines();
int Precomp_OpenHandle(const char *name);
int Precomp_CloseHandle(int handle);
int Precomp_HandleToken(int handle, precompToken_t *token);
int Precomp_HandleFileLine(int handle, char *name, int *line);
void Precomp_ReportOpenHandles();

// Shared between the directive reader and the evaluator.
lexToken_t *Precomp_CopyToken(const lexToken_t *token);
void Precomp_FreeToken(lexToken_t *token);
int Precomp_ReadSourceToken(precompSource_t *source, lexToken_t *token);
int Precomp_ReadLine(precompSource_t *source, lexToken_t *token);
int Precomp_ExpandDefine(precompSource_t *source, const lexToken_t *use, precompDefine_t *define,
                         lexToken_t **first, lexToken_t **last);
void Precomp_PushPending(precompSource_t *source, lexToken_t *first, lexToken_t *last);

// -- evaluation ---------------------------------------------------------------------
int Precomp_Evaluate(precompSource_t *source, int32_t *intValue, float *floatValue, int integerMode);
int Precomp_DollarEvaluate(precompSource_t *source, int32_t *intValue, float *floatValue, int integerMode);
int Precomp_EvaluateTokens(precompSource_t *source, lexToken_t *tokens, int32_t *intValue, float *floatValue,
                           int integerMode);
// '#eval', '#evalfloat', "$evalint", "$evalfloat".
int Precomp_DirectiveEval(precompSource_t *source, int integerMode);
int Precomp_DirectiveDollarEval(precompSource_t *source, int integerMode);

// -- structure reader --------------------------------------------------------------
constexpr int STRING_FIELD_SIZE = 80;

constexpr int FIELD_CHAR = 1;
constexpr int FIELD_INT = 2;
constexpr int FIELD_FLOAT = 3;
constexpr int FIELD_STRING = 4;
constexpr int FIELD_STRUCT = 6;
constexpr int FIELD_TYPE_MASK = 0xFF;
constexpr int FIELD_ARRAY = 0x100;
constexpr int FIELD_BOUNDED = 0x200;
constexpr int FIELD_UNSIGNED = 0x400;

struct structLayout_t;
struct fieldLayout_t {
    const char *name; // null ends a table
    int offset;
    int type;         // kind in the low byte, FIELD_* flags above
    int arrayLength;
    float minimum, maximum;
    const structLayout_t *sub;
};
struct structLayout_t {
    int size;
    const fieldLayout_t *fields;
};

int Struct_Read(precompSource_t *source, const structLayout_t *layout, void *record);
int Struct_ReadNumber(precompSource_t *source, const fieldLayout_t *field, void *element);
