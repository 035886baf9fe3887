// Reading shader scripts. The text comes from content packages, so the
// reader takes any bytes: every character is looked at a bounded number of
// times, tokens longer than a name are cut (and a definition so named is
// dropped), and braces may nest only a few deep.
#include "re_shader.h"

#include <cmath>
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

// A number of a stage line; what is not a finite number reads as 0. Parentheses around numbers, as in
// "const ( 1 0 0 )", are not part of them.
float R_Number(const shaderToken_t &t) {
    char text[RE_SHADER_NAME];
    size_t n = 0;
    for (const char *c = t.text; *c && n + 1 < sizeof(text); c++)
        if (*c != '(' && *c != ')')
            text[n++] = *c;
    text[n] = 0;
    float v = strtof(text, nullptr);
    return std::isfinite(v) ? v : 0.0f;
}

// The next number of the line, a lone parenthesis skipped.
float R_LineNumber(shaderLexer_t &lx) {
    shaderToken_t t = R_LineWord(lx);
    while (R_Is(t, "(") || R_Is(t, ")"))
        t = R_LineWord(lx);
    return R_Number(t);
}

struct waveName_t {
    const char *name;
    reWaveFunc_t func;
};
constexpr waveName_t waveNames[] = {
    {"sin", RE_WAVE_SIN},           {"square", RE_WAVE_SQUARE},
    {"triangle", RE_WAVE_TRIANGLE}, {"sawtooth", RE_WAVE_SAWTOOTH},
    {"inversesawtooth", RE_WAVE_INVERSE_SAWTOOTH}, {"noise", RE_WAVE_NOISE},
};

// A wave's function and four numbers; false for an unknown function.
bool R_ParseWave(shaderLexer_t &lx, reWave_t *wave) {
    shaderToken_t f = R_LineWord(lx);
    for (const waveName_t &w : waveNames)
        if (R_Is(f, w.name)) {
            wave->func = w.func;
            wave->base = R_LineNumber(lx);
            wave->amplitude = R_LineNumber(lx);
            wave->phase = R_LineNumber(lx);
            wave->frequency = R_LineNumber(lx);
            return true;
        }
    return false;
}

struct genName_t {
    const char *name;
    reGen_t gen;
};
constexpr genName_t rgbGenNames[] = {
    {"identity", RE_GEN_IDENTITY},     {"identityLighting", RE_GEN_IDENTITY},
    {"lightingDiffuse", RE_GEN_IDENTITY}, {"vertex", RE_GEN_DRAW},
    {"exactVertex", RE_GEN_DRAW},      {"entity", RE_GEN_DRAW},
    {"oneMinusVertex", RE_GEN_ONE_MINUS_DRAW}, {"oneMinusEntity", RE_GEN_ONE_MINUS_DRAW},
};
constexpr genName_t alphaGenNames[] = {
    {"identity", RE_GEN_IDENTITY}, {"vertex", RE_GEN_DRAW}, {"entity", RE_GEN_DRAW},
    {"oneMinusVertex", RE_GEN_ONE_MINUS_DRAW}, {"oneMinusEntity", RE_GEN_ONE_MINUS_DRAW},
};

// rgbGen or alphaGen; a kind not drawn in 2D (portal, lightingSpecular) leaves the stage as it was.
template <size_t N>
void R_ParseGen(shaderLexer_t &lx, const genName_t (&names)[N], bool alpha, reStageDef_t &stage) {
    shaderToken_t kind = R_LineWord(lx);
    reGen_t &gen = alpha ? stage.alphaGen : stage.rgbGen;
    for (const genName_t &g : names)
        if (R_Is(kind, g.name)) {
            gen = g.gen;
            return;
        }
    if (R_Is(kind, "const")) {
        gen = RE_GEN_CONST;
        if (alpha)
            stage.constant[3] = R_LineNumber(lx);
        else
            for (int i = 0; i < 3; i++)
                stage.constant[i] = R_LineNumber(lx);
    } else if (R_Is(kind, "wave") && R_ParseWave(lx, alpha ? &stage.alphaWave : &stage.rgbWave)) {
        gen = RE_GEN_WAVE;
    }
}

// One tcMod; turb and entityTranslate, which need a surface or an entity, are read and not kept.
void R_ParseTcMod(shaderLexer_t &lx, reStageDef_t &stage) {
    shaderToken_t kind = R_LineWord(lx);
    reTcMod_t m = {};
    int numbers = 0;
    if (R_Is(kind, "scroll"))
        m.kind = RE_TC_SCROLL, numbers = 2;
    else if (R_Is(kind, "scale"))
        m.kind = RE_TC_SCALE, numbers = 2;
    else if (R_Is(kind, "rotate"))
        m.kind = RE_TC_ROTATE, numbers = 1;
    else if (R_Is(kind, "transform"))
        m.kind = RE_TC_TRANSFORM, numbers = 6;
    else if (R_Is(kind, "stretch")) {
        m.kind = RE_TC_STRETCH;
        if (!R_ParseWave(lx, &m.wave))
            return;
    } else
        return;
    for (int i = 0; i < numbers; i++)
        m.v[i] = R_LineNumber(lx);
    if (stage.tcModCount < RE_MAX_TCMODS)
        stage.tcMods[stage.tcModCount++] = m;
}

// One stage, its opening brace read. A stage without a picture of its own (a light map, a video) draws
// nothing here.
struct shaderStage_t {
    reStageDef_t def;
    bool cut;
};

void R_ParseStageLine(shaderLexer_t &lx, const shaderToken_t &key, shaderStage_t &stage) {
    reStageDef_t &def = stage.def;
    if (R_Is(key, "map") || R_Is(key, "clampMap")) {
        shaderToken_t name = R_LineWord(lx);
        if (name.present && name.text[0] != '$') {
            snprintf(def.map, sizeof(def.map), "%s", name.text);
            stage.cut = name.cut;
            def.blend.clamp = R_Is(key, "clampMap");
        } else if (R_Is(name, "$whiteimage")) {
            snprintf(def.map, sizeof(def.map), "white");
        }
    } else if (R_Is(key, "animMap")) {
        R_LineWord(lx); // the frequency; the first frame stands for the rest
        shaderToken_t name = R_LineWord(lx);
        if (name.present) {
            snprintf(def.map, sizeof(def.map), "%s", name.text);
            stage.cut = name.cut;
        }
    } else if (R_Is(key, "blendFunc")) {
        R_ParseBlend(lx, &def.blend);
    } else if (R_Is(key, "alphaFunc")) {
        shaderToken_t f = R_LineWord(lx);
        def.blend.test = R_Is(f, "GT0")     ? RE_TEST_GT0
                         : R_Is(f, "LT128") ? RE_TEST_LT128
                         : R_Is(f, "GE128") ? RE_TEST_GE128
                                            : def.blend.test;
    } else if (R_Is(key, "rgbGen")) {
        R_ParseGen(lx, rgbGenNames, false, def);
    } else if (R_Is(key, "alphaGen")) {
        R_ParseGen(lx, alphaGenNames, true, def);
    } else if (R_Is(key, "tcMod")) {
        R_ParseTcMod(lx, def);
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
                    stage.def = R_PlainStage("");
                    stage.def.blend = {RE_ONE, RE_ZERO, RE_TEST_NONE, 0};
                }
            } else if (R_Is(t, "}")) {
                if (--depth == 1 && stage.def.map[0] && !stage.cut && def.stageCount < RE_MAX_STAGES)
                    def.stages[def.stageCount++] = stage.def;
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

reStageDef_t R_PlainStage(const char *picture) {
    reStageDef_t stage = {};
    snprintf(stage.map, sizeof(stage.map), "%s", picture ? picture : "");
    stage.blend = RE_BLEND_DEFAULT;
    stage.rgbGen = stage.alphaGen = RE_GEN_DRAW;
    stage.constant[0] = stage.constant[1] = stage.constant[2] = stage.constant[3] = 1;
    return stage;
}

// -- a stage at a moment ------------------------------------------------------------------

namespace {

constexpr double RE_PI = 3.14159265358979323846;

double R_Fraction(double v) { return v - floor(v); }

// A value in -1..1 that holds for each whole period, the same for the same period.
double R_Noise(double v) {
    uint32_t h = (uint32_t)(int64_t)floor(v) * 2654435761u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return (double)(h & 0xFFFF) / 32767.5 - 1.0;
}

double R_WaveValue(const reWave_t &w, double seconds) {
    double x = (double)w.phase + seconds * (double)w.frequency;
    double f = R_Fraction(x), y = 0;
    switch (w.func) {
    case RE_WAVE_SIN: y = sin(f * 2 * RE_PI); break;
    case RE_WAVE_SQUARE: y = f < 0.5 ? 1 : -1; break;
    case RE_WAVE_TRIANGLE: y = f < 0.25 ? 4 * f : f < 0.75 ? 2 - 4 * f : 4 * f - 4; break;
    case RE_WAVE_SAWTOOTH: y = f; break;
    case RE_WAVE_INVERSE_SAWTOOTH: y = 1 - f; break;
    case RE_WAVE_NOISE: y = R_Noise(x); break;
    }
    return (double)w.base + (double)w.amplitude * y;
}

float R_Unit01(double v) { return !(v > 0) ? 0.0f : v >= 1 ? 1.0f : (float)v; }

double R_GenValue(reGen_t gen, float draw, float constant, const reWave_t &wave, double seconds) {
    switch (gen) {
    case RE_GEN_DRAW: return draw;
    case RE_GEN_ONE_MINUS_DRAW: return 1.0 - R_Unit01(draw);
    case RE_GEN_IDENTITY: return 1;
    case RE_GEN_CONST: return constant;
    case RE_GEN_WAVE: return R_WaveValue(wave, seconds);
    }
    return 1;
}

// m = t after m, both as in R_StageCoordinates.
void R_Then(float m[6], const double t[6]) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5];
    m[0] = (float)(t[0] * a + t[1] * d), m[1] = (float)(t[0] * b + t[1] * e), m[2] = (float)(t[0] * c + t[1] * f + t[2]);
    m[3] = (float)(t[3] * a + t[4] * d), m[4] = (float)(t[3] * b + t[4] * e), m[5] = (float)(t[3] * c + t[4] * f + t[5]);
}

} // namespace

bool R_StageTimed(const reStageDef_t &stage) {
    if (stage.rgbGen == RE_GEN_WAVE || stage.alphaGen == RE_GEN_WAVE)
        return true;
    for (int i = 0; i < stage.tcModCount; i++) {
        const reTcMod_t &m = stage.tcMods[i];
        if ((m.kind == RE_TC_SCROLL && (m.v[0] != 0 || m.v[1] != 0)) || (m.kind == RE_TC_ROTATE && m.v[0] != 0) ||
            m.kind == RE_TC_STRETCH)
            return true;
    }
    return false;
}

void R_StageColour(const reStageDef_t &stage, double seconds, const float draw[4], float out[4]) {
    for (int i = 0; i < 3; i++)
        out[i] = R_Unit01(R_GenValue(stage.rgbGen, draw[i], stage.constant[i], stage.rgbWave, seconds));
    out[3] = R_Unit01(R_GenValue(stage.alphaGen, draw[3], stage.constant[3], stage.alphaWave, seconds));
}

bool R_StageCoordinates(const reStageDef_t &stage, double seconds, float m[6]) {
    m[0] = 1, m[1] = 0, m[2] = 0, m[3] = 0, m[4] = 1, m[5] = 0;
    for (int i = 0; i < stage.tcModCount; i++) {
        const reTcMod_t &mod = stage.tcMods[i];
        const float *v = mod.v;
        double t[6] = {1, 0, 0, 0, 1, 0};
        switch (mod.kind) {
        case RE_TC_SCROLL: // only the fraction: the picture repeats, and the coordinates stay small
            t[2] = R_Fraction(v[0] * seconds), t[5] = R_Fraction(v[1] * seconds);
            break;
        case RE_TC_SCALE: t[0] = v[0], t[4] = v[1]; break;
        case RE_TC_ROTATE: {
            // Turns the picture about its middle, clockwise on the screen for a positive rate.
            double turn = R_Fraction(v[0] * seconds / 360.0) * 2 * RE_PI, c = cos(turn), s = sin(turn);
            t[0] = c, t[1] = s, t[2] = 0.5 - 0.5 * (c + s);
            t[3] = -s, t[4] = c, t[5] = 0.5 - 0.5 * (c - s);
            break;
        }
        case RE_TC_STRETCH: {
            double p = R_WaveValue(mod.wave, seconds);
            if (fabs(p) < 1e-6)
                continue;
            t[0] = t[4] = 1 / p, t[2] = t[5] = 0.5 - 0.5 / p;
            break;
        }
        case RE_TC_TRANSFORM: t[0] = v[0], t[1] = v[2], t[2] = v[4], t[3] = v[1], t[4] = v[3], t[5] = v[5]; break;
        }
        R_Then(m, t);
    }
    return stage.tcModCount > 0;
}
