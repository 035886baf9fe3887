// Registered names and their pictures: JPEG files through the engine's
// import, a white picture for "white", and the built-in glyphs for the
// character sheet when the content has none.
#include "re_local.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

static reImage_t R_NewImage(int width, int height) {
    reImage_t im = {width, height, (uint8_t *)calloc((size_t)width * height, 4), 0};
    return im;
}

static reImage_t R_SolidImage(uint8_t r, uint8_t g, uint8_t b) {
    reImage_t im = R_NewImage(1, 1);
    im.rgba[0] = r, im.rgba[1] = g, im.rgba[2] = b, im.rgba[3] = 255;
    im.opaque = 1;
    return im;
}

// 16 x 16 cells of 8 x 8 pixels, white glyphs on transparent black.
static reImage_t R_GlyphSheet() {
    reImage_t im = R_NewImage(128, 128);
    for (int ch = 32; ch < 127; ch++) {
        const uint8_t *glyph = reFont8x8[ch - 32];
        int cx = (ch % 16) * 8, cy = (ch / 16) * 8;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                if (glyph[y] & (1 << x))
                    memset(im.rgba + ((size_t)(cy + y) * 128 + cx + x) * 4, 255, 4);
    }
    return im;
}

// A missing picture: a grey and white check, so it shows on screen.
static reImage_t R_DefaultImage() {
    reImage_t im = R_NewImage(8, 8);
    for (int i = 0; i < 64; i++) {
        uint8_t v = ((i & 7) < 4) == (i / 8 < 4) ? 255 : 128;
        im.rgba[i * 4] = im.rgba[i * 4 + 1] = im.rgba[i * 4 + 2] = v;
        im.rgba[i * 4 + 3] = 255;
    }
    im.opaque = 1;
    return im;
}

static bool R_LoadJpeg(const char *path, reImage_t *out) {
    uint8_t *pixels = nullptr;
    int w = 0, h = 0;
    rs.ri.jpegLoad(path, &pixels, &w, &h);
    if (!pixels)
        return false;
    *out = R_NewImage(w, h);
    memcpy(out->rgba, pixels, (size_t)w * h * 4);
    out->opaque = R_ImageOpaque(out->rgba, w, h);
    rs.ri.taggedFree(pixels);
    return true;
}

static reImage_t R_LoadImage(const char *name) {
    if (!strcmp(name, "white") || !strcmp(name, "*white"))
        return R_SolidImage(255, 255, 255);
    char base[RE_NAME_LENGTH + 8];
    snprintf(base, sizeof(base), "%s", name);
    if (char *dot = strrchr(base, '.'); dot && !strchr(dot, '/'))
        *dot = 0;
    char path[RE_NAME_LENGTH + 16];
    snprintf(path, sizeof(path), "%s.jpg", base);
    reImage_t im = {};
    if (R_LoadJpeg(path, &im))
        return im;
    if (!strcmp(base, "gfx/2d/bigchars"))
        return R_GlyphSheet();
    rs.ri.printAtLevel(PRINT_DEVELOPER, "WARNING: no picture for %s, using the default\n", name);
    return R_DefaultImage();
}

int R_RegisterName(const char *name) {
    if (!name || !name[0] || strlen(name) >= RE_NAME_LENGTH)
        return 0;
    for (int i = 0; i < rs.nameCount; i++)
        if (!strcasecmp(rs.names[i], name))
            return i + 1;
    if (rs.nameCount == RE_MAX_NAMES) {
        rs.ri.printAtLevel(PRINT_WARNING, "WARNING: too many registered names\n");
        return 0;
    }
    int index = rs.nameCount++;
    snprintf(rs.names[index], RE_NAME_LENGTH, "%s", name);
    rs.images[index] = R_DefaultImage(); // kept should the load below raise an error
    reImage_t im = R_LoadImage(name);
    free(rs.images[index].rgba);
    rs.images[index] = im;
    return index + 1;
}

const reImage_t *R_ImageOf(int handle) {
    if (handle < 1 || handle > rs.nameCount)
        return nullptr;
    return &rs.images[handle - 1];
}

void R_FreeImages() {
    for (int i = 0; i < rs.nameCount; i++)
        free(rs.images[i].rgba);
    for (reImage_t &m : rs.movies)
        free(m.rgba);
    memset(rs.images, 0, sizeof(rs.images));
    memset(rs.movies, 0, sizeof(rs.movies));
    rs.nameCount = 0;
}
