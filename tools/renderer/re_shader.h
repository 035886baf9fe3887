// Shader scripts, as far as the 2D path draws them: every image stage of a
// definition in order, each with its blend, alpha test, clamp, colour and
// alpha generators and texture coordinate changes; and what a stage gives at
// a moment of the shader clock.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int RE_SHADER_NAME = 64;
constexpr int RE_MAX_STAGES = 8;  // image stages kept of one definition; later ones are not drawn
constexpr int RE_MAX_TCMODS = 4;  // coordinate changes kept of one stage

enum reFactor_t : uint8_t {
    RE_ZERO, RE_ONE, RE_SRC_COLOR, RE_ONE_MINUS_SRC_COLOR, RE_DST_COLOR, RE_ONE_MINUS_DST_COLOR, RE_SRC_ALPHA,
    RE_ONE_MINUS_SRC_ALPHA, RE_DST_ALPHA, RE_ONE_MINUS_DST_ALPHA
};
enum reAlphaTest_t : uint8_t { RE_TEST_NONE, RE_TEST_GT0, RE_TEST_LT128, RE_TEST_GE128 };

// How a picture goes onto what is there. A picture named by no script blends by its alpha.
struct reBlend_t {
    reFactor_t source, dest;
    reAlphaTest_t test;
    uint8_t clamp; // coordinates held at the edges instead of repeating
};
constexpr reBlend_t RE_BLEND_DEFAULT = {RE_SRC_ALPHA, RE_ONE_MINUS_SRC_ALPHA, RE_TEST_NONE, 0};

enum reWaveFunc_t : uint8_t { RE_WAVE_SIN, RE_WAVE_SQUARE, RE_WAVE_TRIANGLE, RE_WAVE_SAWTOOTH, RE_WAVE_INVERSE_SAWTOOTH,
                              RE_WAVE_NOISE };
// base + amplitude x func(phase + frequency x seconds), func over one period from 0 to 1.
struct reWave_t {
    reWaveFunc_t func;
    float base, amplitude, phase, frequency;
};

// Where a stage's colour or alpha comes from. A 2D draw's vertices and its entity both carry the colour in
// force (drawColour), so "vertex" and "entity" are that colour here.
enum reGen_t : uint8_t {
    RE_GEN_DRAW,           // the colour in force: the default, vertex, exactVertex, entity
    RE_GEN_ONE_MINUS_DRAW, // oneMinusVertex, oneMinusEntity
    RE_GEN_IDENTITY,       // identity, identityLighting, lightingDiffuse (no lights in 2D)
    RE_GEN_CONST,
    RE_GEN_WAVE,
};

enum reTcModKind_t : uint8_t { RE_TC_SCROLL, RE_TC_SCALE, RE_TC_ROTATE, RE_TC_STRETCH, RE_TC_TRANSFORM };
struct reTcMod_t {
    reTcModKind_t kind;
    float v[6];    // scroll: s, t per second; scale: s, t; rotate: degrees per second; transform: the matrix
    reWave_t wave; // stretch
};

struct reStageDef_t {
    char map[RE_SHADER_NAME]; // the picture; "white" for $whiteimage
    reBlend_t blend;
    reGen_t rgbGen, alphaGen;
    float constant[4]; // rgbGen const's colour, alphaGen const's alpha
    reWave_t rgbWave, alphaWave;
    uint8_t tcModCount;
    reTcMod_t tcMods[RE_MAX_TCMODS]; // applied in order
};

// A stage that draws the picture as a name no script defines: blended by its alpha, in the colour in force.
reStageDef_t R_PlainStage(const char *picture);

struct reShaderDef_t {
    char name[RE_SHADER_NAME]; // as written, without an extension
    int stageCount;            // image stages, at most RE_MAX_STAGES; 0 when the definition has none
    reStageDef_t stages[RE_MAX_STAGES];
};

// Calls found for every complete definition of the text in order. Returns
// false at the first malformed place (a brace missing, nesting too deep),
// where reading stops; what was found before it stands.
bool R_ParseShaderText(const char *text, size_t length, void (*found)(const reShaderDef_t &def, void *context),
                       void *context);

// -- a stage at a moment (seconds of the shader clock) --

// True when what the stage draws changes with the clock.
bool R_StageTimed(const reStageDef_t &stage);
// The stage's colour and alpha for a draw in `draw`, each held to 0..1 (a value not a number is 0).
void R_StageColour(const reStageDef_t &stage, double seconds, const float draw[4], float out[4]);
// The stage's change of texture coordinates: s' = m[0] s + m[1] t + m[2], t' = m[3] s + m[4] t + m[5].
// False when it has none (m is then the identity).
bool R_StageCoordinates(const reStageDef_t &stage, double seconds, float m[6]);
