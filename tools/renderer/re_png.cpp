// PNG pictures through libpng: every colour type and depth comes out as
// 8-bit RGBA. libpng reports an error by calling our handler, which
// longjmps back to the setjmp below; nothing with a destructor lives between.
#include "re_picture.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <png.h>

namespace {

struct pngSource_t {
    const uint8_t *data;
    size_t size, at;
    rePicture_t *out;
};

void R_PNGError(png_structp png, png_const_charp message) {
    pngSource_t *src = (pngSource_t *)png_get_io_ptr(png);
    snprintf(src->out->error, sizeof(src->out->error), "PNG: %s", message);
    png_longjmp(png, 1);
}

void R_PNGWarning(png_structp, png_const_charp) {}

void R_PNGRead(png_structp png, png_bytep into, size_t length) {
    pngSource_t *src = (pngSource_t *)png_get_io_ptr(png);
    if (length > src->size - src->at)
        png_error(png, "file ends early");
    memcpy(into, src->data + src->at, length);
    src->at += length;
}

// Chunk text and other ancillary data are never kept: a file of many chunks costs no memory.
constexpr png_uint_32 PNG_CHUNK_CACHE = 64;
constexpr png_alloc_size_t PNG_CHUNK_MAX = 1 << 20;

} // namespace

bool R_DecodePNG(const uint8_t *data, size_t size, int maxSide, rePicture_t *out) {
    *out = {};
    if (!data || size < 8 || png_sig_cmp(data, 0, 8)) {
        snprintf(out->error, sizeof(out->error), "not a PNG file");
        return false;
    }
    pngSource_t src = {data, size, 0, out};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, R_PNGError, R_PNGWarning);
    if (!png) {
        snprintf(out->error, sizeof(out->error), "PNG: no memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Written after setjmp and read after a longjmp, so kept in memory.
    uint8_t *volatile pixels = nullptr;
    png_bytep *volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        free(pixels);
        free(rows);
        return false;
    }
    if (!info)
        png_error(png, "no memory");
    png_set_read_fn(png, &src, R_PNGRead);
    png_set_chunk_cache_max(png, PNG_CHUNK_CACHE);
    png_set_chunk_malloc_max(png, PNG_CHUNK_MAX);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
    out->width = (int)width, out->height = (int)height;
    if (width == 0 || height == 0 || width > (png_uint_32)maxSide || height > (png_uint_32)maxSide) {
        snprintf(out->error, sizeof(out->error), "larger than %d x %d", maxSide, maxSide);
        png_longjmp(png, 1);
    }
    png_set_expand(png); // palette to RGB, low grey depths to 8 bits, transparency to alpha
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != (size_t)width * 4)
        png_error(png, "unexpected row size");
    pixels = (uint8_t *)malloc((size_t)width * height * 4);
    rows = (png_bytep *)malloc(sizeof(png_bytep) * height);
    if (!pixels || !rows)
        png_error(png, "no memory");
    for (png_uint_32 y = 0; y < height; y++)
        rows[y] = pixels + (size_t)y * width * 4;
    png_read_image(png, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    free(rows);
    out->rgba = pixels;
    return true;
}
