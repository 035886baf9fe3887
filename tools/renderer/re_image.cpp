// Registered names and their pictures: a shader script's first image stage
// where a script defines the name, else the picture of that name; TGA and
// PNG files decoded here, JPEG through the engine's import; a white picture
// for "white", and the built-in glyphs for the character sheet when the
// content has none.
#include "re_local.h"
#include "re_picture.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

static reImage_t R_NewImage(int width, int height) {
    reImage_t im = {width, height, (uint8_t *)calloc((size_t)width * height, 4), 0, 0, RE_BLEND_DEFAULT};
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

// TGA or PNG through the file import and our decoders.
static bool R_LoadDecoded(const char *path, bool png, reImage_t *out) {
    void *file = nullptr;
    int length = rs.ri.fileRead(path, &file);
    if (length < 0 || !file)
        return false;
    rePicture_t picture;
    int limit = rs.config.maxTextureSize > 0 ? rs.config.maxTextureSize : RE_MAX_HEADLESS_SIZE;
    bool decoded = png ? R_DecodePNG((const uint8_t *)file, (size_t)length, limit, &picture)
                       : R_DecodeTGA((const uint8_t *)file, (size_t)length, limit, &picture);
    rs.ri.fileReadFree(file);
    if (!decoded) {
        rs.ri.printAtLevel(PRINT_WARNING, "WARNING: %s (%d x %d): %s\n", path, picture.width, picture.height,
                           picture.error);
        return false;
    }
    *out = {picture.width, picture.height, picture.rgba, 0, 0, RE_BLEND_DEFAULT};
    out->opaque = R_ImageOpaque(out->rgba, out->width, out->height);
    return true;
}

// The file's name without its extension.
static void R_BaseName(const char *name, char *base, size_t size) {
    snprintf(base, size, "%s", name);
    if (char *dot = strrchr(base, '.'); dot && !strchr(dot, '/'))
        *dot = 0;
}

// A picture by name: the extension named first, then the others (content names "x.tga" for what ships
// as x.jpg, and the other way round). `loaded` gets the file's name.
static bool R_LoadPicture(const char *name, reImage_t *out, char (&loaded)[RE_NAME_LENGTH + 16]) {
    static constexpr const char *extensions[] = {".tga", ".jpg", ".png"};
    char base[RE_NAME_LENGTH + 8];
    R_BaseName(name, base, sizeof(base));
    const char *dot = strrchr(name, '.');
    const char *named = dot && !strchr(dot, '/') ? dot : "";
    int first = -1;
    for (int i = 0; i < 3; i++)
        if (!strcasecmp(named, extensions[i]))
            first = i;
    for (int k = -1; k < 3; k++) {
        int i = k < 0 ? first : k;
        if (i < 0 || (k >= 0 && k == first))
            continue;
        char path[RE_NAME_LENGTH + 16];
        snprintf(path, sizeof(path), "%s%s", base, extensions[i]);
        if (i == 1 ? R_LoadJpeg(path, out) : R_LoadDecoded(path, i == 2, out)) {
            memcpy(loaded, path, sizeof(loaded));
            return true;
        }
    }
    return false;
}

static const reShaderDef_t *R_FindShader(const char *name) {
    char base[RE_NAME_LENGTH + 8];
    R_BaseName(name, base, sizeof(base));
    const reShaderDef_t *begin = rs.shaders, *end = rs.shaders + rs.shaderCount;
    const reShaderDef_t *at = std::lower_bound(begin, end, base, [](const reShaderDef_t &d, const char *key) {
        return strcasecmp(d.name, key) < 0;
    });
    return at != end && !strcasecmp(at->name, base) ? at : nullptr;
}

// -- the picture budget -------------------------------------------------------------------

static int64_t R_ImageBytes(const reImage_t &im) { return (int64_t)im.width * im.height * 4; }

// Half the size each way; each texel is the mean of the four it covers (an odd last row or column is
// taken twice).
static void R_HalveImage(reImage_t *im) {
    const int w = im->width > 1 ? im->width / 2 : 1, h = im->height > 1 ? im->height / 2 : 1;
    uint8_t *out = (uint8_t *)malloc((size_t)w * h * 4);
    for (int y = 0; y < h; y++) {
        const int y0 = std::min(y * 2, im->height - 1), y1 = std::min(y * 2 + 1, im->height - 1);
        for (int x = 0; x < w; x++) {
            const int x0 = std::min(x * 2, im->width - 1), x1 = std::min(x * 2 + 1, im->width - 1);
            const uint8_t *t[4] = {im->rgba + ((size_t)y0 * im->width + x0) * 4,
                                   im->rgba + ((size_t)y0 * im->width + x1) * 4,
                                   im->rgba + ((size_t)y1 * im->width + x0) * 4,
                                   im->rgba + ((size_t)y1 * im->width + x1) * 4};
            for (int c = 0; c < 4; c++)
                out[((size_t)y * w + x) * 4 + c] = (uint8_t)((t[0][c] + t[1][c] + t[2][c] + t[3][c] + 2) / 4);
        }
    }
    free(im->rgba);
    im->rgba = out;
    im->width = w;
    im->height = h;
}

// One line for each package whose pictures go past the budget, at its first picture cut down.
static void R_SayOverBudget(const char *path, int width, int height, const reImage_t *kept) {
    char package[128];
    if (!rs.ri.fileSource || !rs.ri.fileSource(path, package, sizeof(package)))
        snprintf(package, sizeof(package), "%s", "loose files");
    for (int i = 0; i < rs.budgetNoteCount; i++)
        if (!strcmp(rs.budgetNotes[i], package))
            return;
    if (rs.budgetNoteCount == RE_BUDGET_NOTES)
        return;
    snprintf(rs.budgetNotes[rs.budgetNoteCount++], sizeof(rs.budgetNotes[0]), "%s", package);
    char what[64];
    if (kept)
        snprintf(what, sizeof(what), "scaled to %d x %d", kept->width, kept->height);
    else
        snprintf(what, sizeof(what), "left out");
    rs.ri.printAtLevel(PRINT_WARNING,
                       "WARNING: pictures are over their budget of %d MB: those of %s are cut down from here on "
                       "(%s, %d x %d, %s)\n",
                       (int)(RE_PICTURE_BUDGET >> 20), package, path, width, height, what);
}

// Halves the picture until it fits what the budget has left; false when even a small one does not (it is
// then freed).
static bool R_FitPictureBudget(reImage_t *im, const char *path) {
    const int64_t left = RE_PICTURE_BUDGET - rs.pictureBytes;
    if (R_ImageBytes(*im) <= left)
        return true;
    const int width = im->width, height = im->height;
    while (R_ImageBytes(*im) > left && std::max(im->width, im->height) > RE_PICTURE_MIN_SIDE)
        R_HalveImage(im);
    const bool fits = R_ImageBytes(*im) <= left;
    R_SayOverBudget(path, width, height, fits ? im : nullptr);
    if (!fits) {
        free(im->rgba);
        *im = {};
        return false;
    }
    im->opaque = R_ImageOpaque(im->rgba, im->width, im->height);
    return true;
}

static reImage_t R_LoadImage(const char *name) {
    const reShaderDef_t *def = R_FindShader(name);
    const char *picture = def && def->map[0] ? def->map : name;
    reImage_t im = {};
    char loaded[RE_NAME_LENGTH + 16] = "";
    if (!strcmp(picture, "white") || !strcmp(picture, "*white"))
        im = R_SolidImage(255, 255, 255);
    else if (!R_LoadPicture(picture, &im, loaded) || !R_FitPictureBudget(&im, loaded)) {
        char base[RE_NAME_LENGTH + 8];
        R_BaseName(name, base, sizeof(base));
        if (!strcmp(base, "gfx/2d/bigchars"))
            return R_GlyphSheet();
        rs.ri.printAtLevel(PRINT_DEVELOPER, "WARNING: no picture for %s, using the default\n", name);
        return R_DefaultImage();
    }
    if (def && def->map[0]) {
        im.scripted = 1;
        im.blend = def->blend;
    }
    return im;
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
    rs.pictureBytes += R_ImageBytes(im);
    return index + 1;
}

const reImage_t *R_ImageOf(int handle) {
    if (handle < 1 || handle > rs.nameCount)
        return nullptr;
    return &rs.images[handle - 1];
}

int R_PictureSize(int handle, int *width, int *height) {
    const reImage_t *im = R_ImageOf(handle);
    if (!im)
        return 0;
    *width = im->width;
    *height = im->height;
    return 1;
}

void R_FreeImages() {
    for (int i = 0; i < rs.nameCount; i++)
        free(rs.images[i].rgba);
    for (reImage_t &m : rs.movies)
        free(m.rgba);
    memset(rs.images, 0, sizeof(rs.images));
    memset(rs.movies, 0, sizeof(rs.movies));
    rs.nameCount = 0;
    rs.pictureBytes = 0;
    rs.budgetNoteCount = 0;
}

// -- shader scripts ---------------------------------------------------------------------

static void R_KeepShader(const reShaderDef_t &def, void *) {
    if (rs.shaderCount == RE_MAX_SHADERS)
        return;
    reShaderDef_t &d = rs.shaders[rs.shaderCount++];
    d = def;
    R_BaseName(def.name, d.name, sizeof(d.name));
}

void R_LoadShaderScripts() {
    R_FreeShaderScripts();
    rs.shaders = (reShaderDef_t *)malloc(sizeof(reShaderDef_t) * RE_MAX_SHADERS);
    int count = 0;
    char **names = rs.ri.fileList("scripts", ".shader", &count);
    for (int i = 0; names && i < count; i++) {
        char path[RE_NAME_LENGTH + 16];
        snprintf(path, sizeof(path), "scripts/%s", names[i]);
        void *text = nullptr;
        int length = rs.ri.fileRead(path, &text);
        if (length < 0 || !text)
            continue;
        if (length > RE_MAX_SCRIPT_BYTES)
            rs.ri.printAtLevel(PRINT_WARNING, "WARNING: %s is over %d bytes, not read\n", path, RE_MAX_SCRIPT_BYTES);
        else if (!R_ParseShaderText((const char *)text, (size_t)length, R_KeepShader, nullptr))
            rs.ri.printAtLevel(PRINT_WARNING, "WARNING: %s is malformed; read up to the fault\n", path);
        rs.ri.fileReadFree(text);
    }
    if (names)
        rs.ri.fileListFree(names);
    if (rs.shaderCount == RE_MAX_SHADERS)
        rs.ri.printAtLevel(PRINT_WARNING, "WARNING: more than %d shader definitions; the rest are not read\n",
                           RE_MAX_SHADERS);
    std::stable_sort(rs.shaders, rs.shaders + rs.shaderCount, [](const reShaderDef_t &a, const reShaderDef_t &b) {
        return strcasecmp(a.name, b.name) < 0;
    });
}

void R_FreeShaderScripts() {
    free(rs.shaders);
    rs.shaders = nullptr;
    rs.shaderCount = 0;
}
