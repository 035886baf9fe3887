// Registered names and their pictures: every image stage of a shader
// script where a script defines the name, else the picture of that name;
// TGA and PNG files decoded here, JPEG through the engine's import; a white
// picture for "white", and built-in stand-ins for the engine's own art (the
// character sheet, the console's background) when the content has none.
#include "re_local.h"
#include "re_picture.h"

#include <algorithm>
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
    reImage_t im = R_NewImage(RE_GLYPH_SHEET, RE_GLYPH_SHEET);
    R_GlyphSheetPixels(im.rgba);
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
    *out = {picture.width, picture.height, picture.rgba, 0};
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

static const reShaderEntry_t *R_FindShader(const char *name) {
    char base[RE_NAME_LENGTH + 8];
    R_BaseName(name, base, sizeof(base));
    const reShaderEntry_t *begin = rs.shaders, *end = rs.shaders + rs.shaderCount;
    const reShaderEntry_t *at = std::lower_bound(begin, end, base, [](const reShaderEntry_t &d, const char *key) {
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

// A picture of the content, within what the budget has left, and counted against it.
static bool R_LoadBudgeted(const char *picture, reImage_t *im) {
    char loaded[RE_NAME_LENGTH + 16] = "";
    if (!R_LoadPicture(picture, im, loaded) || !R_FitPictureBudget(im, loaded))
        return false;
    rs.pictureBytes += R_ImageBytes(*im);
    return true;
}

// A stage's picture; the stand-in for the engine's own art the content lacks, else the check.
static reImage_t R_StagePicture(const char *picture) {
    reImage_t im = {};
    if (!strcmp(picture, "white") || !strcmp(picture, "*white"))
        return R_SolidImage(255, 255, 255);
    if (R_LoadBudgeted(picture, &im))
        return im;
    char base[RE_NAME_LENGTH + 8];
    R_BaseName(picture, base, sizeof(base));
    if (!strcmp(base, "gfx/2d/bigchars"))
        return R_GlyphSheet();
    rs.ri.printAtLevel(PRINT_DEVELOPER, "WARNING: no picture for %s, using the default\n", picture);
    return R_DefaultImage();
}

static void R_FreeStages(reStage_t *stages, int count) {
    for (int i = 0; i < count; i++)
        free(stages[i].image.rgba);
    free(stages);
}

// The name's stages, loaded into rs.building as they come (an error raised by a load leaves them there
// for R_FreeImages); the handle takes them once all are loaded.
static void R_BuildHandle(const char *name, reHandle_t *handle) {
    const reShaderEntry_t *def = R_FindShader(name);
    char base[RE_NAME_LENGTH + 8];
    R_BaseName(name, base, sizeof(base));
    const reStageDef_t plain = R_PlainStage(name);
    const int count = def && def->stageCount ? def->stageCount : 1;
    const reStageDef_t *defs = def && def->stageCount ? rs.shaderStages + def->firstStage : &plain;
    rs.building = (reStage_t *)calloc((size_t)count, sizeof(reStage_t));
    rs.buildingCount = 0;
    int timed = 0;
    for (int i = 0; i < count; i++) {
        reStage_t &stage = rs.building[i];
        stage.def = defs[i];
        if (def || strcmp(base, "console"))
            stage.image = R_StagePicture(stage.def.map);
        else if (!R_LoadBudgeted(name, &stage.image))
            stage.image = R_SolidImage(16, 20, 32); // the console's background: a plain dark fill, never the check
        rs.buildingCount = i + 1;
        timed |= R_StageTimed(stage.def);
    }
    R_FreeStages(handle->stages, handle->stageCount);
    *handle = {count, rs.building, timed};
    rs.building = nullptr;
    rs.buildingCount = 0;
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
    // The check is kept should a load below raise an error.
    reHandle_t &handle = rs.handles[index];
    handle = {1, (reStage_t *)calloc(1, sizeof(reStage_t)), 0};
    handle.stages[0] = {R_DefaultImage(), R_PlainStage(name)};
    R_BuildHandle(name, &handle);
    return index + 1;
}

const reHandle_t *R_HandleOf(int handle) {
    if (handle < 1 || handle > rs.nameCount)
        return nullptr;
    return &rs.handles[handle - 1];
}

// The first stage's picture: a name no script defines has only that one.
int R_PictureSize(int handle, int *width, int *height) {
    const reHandle_t *h = R_HandleOf(handle);
    if (!h || !h->stageCount)
        return 0;
    *width = h->stages[0].image.width;
    *height = h->stages[0].image.height;
    return 1;
}

void R_FreeImages() {
    for (int i = 0; i < rs.nameCount; i++)
        R_FreeStages(rs.handles[i].stages, rs.handles[i].stageCount);
    R_FreeStages(rs.building, rs.buildingCount);
    rs.building = nullptr;
    rs.buildingCount = 0;
    for (reImage_t &m : rs.movies)
        free(m.rgba);
    memset(rs.handles, 0, sizeof(rs.handles));
    memset(rs.movies, 0, sizeof(rs.movies));
    rs.nameCount = 0;
    rs.pictureBytes = 0;
    rs.budgetNoteCount = 0;
}

// -- shader scripts ---------------------------------------------------------------------

static void R_KeepShader(const reShaderDef_t &def, void *) {
    if (rs.shaderCount == RE_MAX_SHADERS)
        return;
    if (rs.shaderStageCount + def.stageCount > rs.shaderStageSpace) {
        int space = std::max(rs.shaderStageSpace * 2, rs.shaderStageCount + def.stageCount + 256);
        void *grown = realloc(rs.shaderStages, sizeof(reStageDef_t) * (size_t)space);
        if (!grown)
            return;
        rs.shaderStages = (reStageDef_t *)grown;
        rs.shaderStageSpace = space;
    }
    reShaderEntry_t &d = rs.shaders[rs.shaderCount++];
    R_BaseName(def.name, d.name, sizeof(d.name));
    d.firstStage = rs.shaderStageCount;
    d.stageCount = def.stageCount;
    memcpy(rs.shaderStages + rs.shaderStageCount, def.stages, sizeof(reStageDef_t) * (size_t)def.stageCount);
    rs.shaderStageCount += def.stageCount;
}

void R_LoadShaderScripts() {
    R_FreeShaderScripts();
    rs.shaders = (reShaderEntry_t *)malloc(sizeof(reShaderEntry_t) * RE_MAX_SHADERS);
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
    std::stable_sort(rs.shaders, rs.shaders + rs.shaderCount, [](const reShaderEntry_t &a, const reShaderEntry_t &b) {
        return strcasecmp(a.name, b.name) < 0;
    });
}

void R_FreeShaderScripts() {
    free(rs.shaders);
    free(rs.shaderStages);
    rs.shaders = nullptr;
    rs.shaderStages = nullptr;
    rs.shaderCount = rs.shaderStageCount = rs.shaderStageSpace = 0;
}
