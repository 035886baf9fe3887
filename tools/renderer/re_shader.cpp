// Reading shader scripts. The text comes from content packages, so the
// reader takes any bytes: every character is looked at a bounded number of
// times, tokens longer than a name are cut (and a definition so named is
// dropped), and braces may nest only a few deep.
#include "re_shader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr int SHADER_MAX_DEPTH = 8;

struct shaderLexer_t {
    const char *text;
    size_t length, at;
};

struct shaderToken_t {
    char text[RE_SHADER_NAME];
    bool cut;     // longer than a name
    bool present; // false at the end of the text, or of the line when asked for one line only
};

// Skips blanks and comments; false at the end of the text, or at a line's end when sameLine.
bool R_SkipBlanks(shaderLexer_t &lx, bool sameLine) {
    while (lx.at < lx.length) {
        char c = lx.text[lx.at];
        if (c == '\n') {
            if (sameLine)
                return false;
            lx.at++;
        } else if ((unsigned char)c <= ' ') {
            lx.at++;
        } else if (c == '/' && lx.at + 1 < lx.length && lx.text[lx.at + 1] == '/') {
            while (lx.at < lx.length && lx.text[lx.at] != '\n')
                lx.at++;
        } else if (c == '/' && lx.at + 1 < lx.length && lx.text[lx.at + 1] == '*') {
            // Skipped whole; one across lines ends the line.
            bool newline = false;
            lx.at += 2;
            while (lx.at < lx.length && !(lx.text[lx.at] == '*' && lx.at + 1 < lx.length && lx.text[lx.at + 1] == '/'))
                newline |= lx.text[lx.at++] == '\n';
            lx.at = lx.at + 2 < lx.length ? lx.at + 2 : lx.length;
            if (newline && sameLine)
                return false;
        } else {
            return true;
        }
    }
    return false;
}

// A brace alone, a quoted text, or a word up to a blank or brace.
shaderToken_t R_NextToken(shaderLexer_t &lx, bool sameLine) {
    shaderToken_t t = {};
    if (!R_SkipBlanks(lx, sameLine))
        return t;
    t.present = true;
    size_t n = 0;
    auto keep = [&](char c) {
        if (n + 1 < sizeof(t.text))
            t.text[n++] = c;
        else
            t.cut = true;
    };
    char c = lx.text[lx.at];
    if (c == '{' || c == '}') {
        keep(c);
        lx.at++;
    } else if (c == '"') {
        lx.at++;
        while (lx.at < lx.length && lx.text[lx.at] != '"' && lx.text[lx.at] != '\n')
            keep(lx.text[lx.at++]);
        if (lx.at < lx.length && lx.text[lx.at] == '"')
            lx.at++;
    } else {
        while (lx.at < lx.length && (unsigned char)lx.text[lx.at] > ' ' && lx.text[lx.at] != '{' &&
               lx.text[lx.at] != '}')
            keep(lx.text[lx.at++]);
    }
    t.text[n] = 0;
    return t;
}

// The next word of this line; none at a brace, which always belongs to the structure.
shaderToken_t R_LineWord(shaderLexer_t &lx) {
    if (!R_SkipBlanks(lx, true) || lx.text[lx.at] == '{' || lx.text[lx.at] == '}')
        return {};
    return R_NextToken(lx, true);
}

void R_SkipLine(shaderLexer_t &lx) {
    while (R_LineWord(lx).present) {
    }
}

bool R_Is(const shaderToken_t &t, const char *word) { return t.present && !strcasecmp(t.text, word); }

struct factorName_t {
    const char *name;
    reFactor_t factor;
};
constexpr factorName_t factorNames[] = {
    {"GL_ZERO", RE_ZERO},
    {"GL_ONE", RE_ONE},
    {"GL_SRC_COLOR", RE_SRC_COLOR},
    {"GL_ONE_MINUS_SRC_COLOR", RE_ONE_MINUS_SRC_COLOR},
    {"GL_DST_COLOR", RE_DST_COLOR},
    {"GL_ONE_MINUS_DST_COLOR", RE_ONE_MINUS_DST_COLOR},
    {"GL_SRC_ALPHA", RE_SRC_ALPHA},
    {"GL_ONE_MINUS_SRC_ALPHA", RE_ONE_MINUS_SRC_ALPHA},
    {"GL_DST_ALPHA", RE_DST_ALPHA},
    {"GL_ONE_MINUS_DST_ALPHA", RE_ONE_MINUS_DST_ALPHA},
};

bool R_Factor(const shaderToken_t &t, reFactor_t *out) {
    for (const factorName_t &f : factorNames)
        if (R_Is(t, f.name)) {
            *out = f.factor;
            return true;
        }
    return false;
}

// The rest of a blendFunc line: a short name or two factors. An unknown one leaves the blend as it was.
void R_ParseBlend(shaderLexer_t &lx, reBlend_t *blend) {
    shaderToken_t a = R_LineWord(lx);
    if (R_Is(a, "add")) {
        blend->source = RE_ONE, blend->dest = RE_ONE;
    } else if (R_Is(a, "filter")) {
        blend->source = RE_DST_COLOR, blend->dest = RE_ZERO;
    } else if (R_Is(a, "blend")) {
        blend->source = RE_SRC_ALPHA, blend->dest = RE_ONE_MINUS_SRC_ALPHA;
    } else {
        reFactor_t s, d;
        shaderToken_t b = R_LineWord(lx);
        if (R_Factor(a, &s) && R_Factor(b, &d))
            blend->source = s, blend->dest = d;
    }
}

// One stage, its opening brace read. A stage without a picture of its own (a light map, a video) draws
// nothing here.
struct shaderStage_t {
    char map[RE_SHADER_NAME];
    bool cut;
    reBlend_t blend;
};

void R_ParseStageLine(shaderLexer_t &lx, const shaderToken_t &key, shaderStage_t &stage) {
    if (R_Is(key, "map") || R_Is(key, "clampMap")) {
        shaderToken_t name = R_LineWord(lx);
        if (name.present && name.text[0] != '$') {
            snprintf(stage.map, sizeof(stage.map), "%s", name.text);
            stage.cut = name.cut;
            stage.blend.clamp = R_Is(key, "clampMap");
        } else if (R_Is(name, "$whiteimage")) {
            snprintf(stage.map, sizeof(stage.map), "white");
        }
    } else if (R_Is(key, "animMap")) {
        R_LineWord(lx); // the frequency; the first frame stands for the rest
        shaderToken_t name = R_LineWord(lx);
        if (name.present) {
            snprintf(stage.map, sizeof(stage.map), "%s", name.text);
            stage.cut = name.cut;
        }
    } else if (R_Is(key, "blendFunc")) {
        R_ParseBlend(lx, &stage.blend);
    } else if (R_Is(key, "alphaFunc")) {
        shaderToken_t f = R_LineWord(lx);
        stage.blend.test = R_Is(f, "GT0")     ? RE_TEST_GT0
                           : R_Is(f, "LT128") ? RE_TEST_LT128
                           : R_Is(f, "GE128") ? RE_TEST_GE128
                                              : stage.blend.test;
    }
    R_SkipLine(lx);
}

} // namespace

bool R_ParseShaderText(const char *text, size_t length, void (*found)(const reShaderDef_t &def, void *context),
                       void *context) {
    shaderLexer_t lx = {text, text ? length : 0, 0};
    for (;;) {
        shaderToken_t name = R_NextToken(lx, false);
        if (!name.present)
            return true;
        if (R_Is(name, "{") || R_Is(name, "}"))
            return false;
        if (!R_Is(R_NextToken(lx, false), "{"))
            return false;
        reShaderDef_t def = {};
        snprintf(def.name, sizeof(def.name), "%s", name.text);
        def.blend = RE_BLEND_DEFAULT;
        bool haveStage = false;
        shaderStage_t stage = {};
        int depth = 1;
        while (depth > 0) {
            shaderToken_t t = R_NextToken(lx, false);
            if (!t.present)
                return false; // the text ends inside the definition
            if (R_Is(t, "{")) {
                if (++depth > SHADER_MAX_DEPTH)
                    return false;
                if (depth == 2) {
                    // A stage without blendFunc replaces what is under it.
                    stage = {};
                    stage.blend = {RE_ONE, RE_ZERO, RE_TEST_NONE, 0};
                }
            } else if (R_Is(t, "}")) {
                if (--depth == 1 && !haveStage && stage.map[0] && !stage.cut) {
                    haveStage = true;
                    snprintf(def.map, sizeof(def.map), "%s", stage.map);
                    def.blend = stage.blend;
                }
            } else if (depth == 2) {
                R_ParseStageLine(lx, t, stage);
            } else {
                R_SkipLine(lx);
            }
        }
        if (!name.cut && name.text[0])
            found(def, context);
    }
}
