// Shader scripts, as far as the 2D path draws them: the first image stage of
// each definition, its blend, alpha test and clamp.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int RE_SHADER_NAME = 64;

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

struct reShaderDef_t {
    char name[RE_SHADER_NAME]; // as written, without an extension
    char map[RE_SHADER_NAME];  // the first image stage's picture; "" when the definition has none
    reBlend_t blend;
};

// Calls found for every complete definition of the text in order. Returns
// false at the first malformed place (a brace missing, nesting too deep),
// where reading stops; what was found before it stands.
bool R_ParseShaderText(const char *text, size_t length, void (*found)(const reShaderDef_t &def, void *context),
                       void *context);
