// JPEG images for the renderer: decoding textures, encoding screenshots and
// video frames, over libjpeg.
//
// libjpeg reports a coding error by calling its error exit, which must not
// return; ours longjmps back to the setjmp of the function that started the
// coder. Nothing with a destructor lives between the two points, and the
// engine's own errors are raised only after the coder is destroyed.
#include "client/cl_jpeg.h"
#include "client/cl_renderer.h"
#include "common/common.h"

#include "filesystem/fs_public.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace {

struct jpegErrorManager_t {
    jpeg_error_mgr base;
    jmp_buf recovery;
};

// Decoding a file of many scans reads the whole coefficient image once per
// scan, so a small file of empty scans over a large frame costs minutes. The
// monitor sees each scan start before its data is read and counts the blocks
// the scan covers.
struct jpegWorkMonitor_t {
    jpeg_progress_mgr base;
    jpegErrorManager_t *errors;
    int lastScan;
    uint64_t blocks;
    bool exceeded;
};

void CL_JPEGMonitor(j_common_ptr common) {
    j_decompress_ptr cinfo = (j_decompress_ptr)common;
    jpegWorkMonitor_t *m = (jpegWorkMonitor_t *)cinfo->progress;
    if (!common->is_decompressor || cinfo->input_scan_number == m->lastScan)
        return;
    m->lastScan = cinfo->input_scan_number;
    for (int i = 0; i < cinfo->comps_in_scan && i < MAX_COMPS_IN_SCAN; i++)
        if (const jpeg_component_info *c = cinfo->cur_comp_info[i])
            m->blocks += (uint64_t)c->width_in_blocks * c->height_in_blocks;
    if (m->lastScan > JPEG_MAX_SCANS || m->blocks > JPEG_MAX_SCAN_BLOCKS) {
        m->exceeded = true;
        longjmp(m->errors->recovery, 1);
    }
}

void CL_JPEGOutputMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    Com_Print("%s\n", text);
}

void CL_JPEGErrorExit(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    Com_Print("Error: %s", text);
    longjmp(((jpegErrorManager_t *)cinfo->err)->recovery, 1);
}

void CL_JPEGInstallErrors(jpegErrorManager_t *manager) {
    jpeg_std_error(&manager->base);
    manager->base.error_exit = CL_JPEGErrorExit;
    manager->base.output_message = CL_JPEGOutputMessage;
}

// The memory destination: a full buffer ends the compressor by the error path,
// with the flag telling the caller it was the buffer.
struct jpegMemoryDest_t {
    jpeg_destination_mgr base;
    uint8_t *buffer;
    int size;
    bool overflowed;
    jpegErrorManager_t *errors;
};

void CL_JPEGDestStart(j_compress_ptr cinfo) {
    jpegMemoryDest_t *d = (jpegMemoryDest_t *)cinfo->dest;
    d->base.next_output_byte = d->buffer;
    d->base.free_in_buffer = (size_t)d->size;
}

boolean CL_JPEGDestFull(j_compress_ptr cinfo) {
    jpegMemoryDest_t *d = (jpegMemoryDest_t *)cinfo->dest;
    d->overflowed = true;
    longjmp(d->errors->recovery, 1);
}

void CL_JPEGDestEnd(j_compress_ptr) {}

} // namespace

// -- decoding ---------------------------------------------------------------------

jpegDecodeResult_t CL_DecodeJPEG(const uint8_t *data, int length, uint64_t maxPixels, int maxSide, uint8_t **pixels,
                                 int *width, int *height, int *components) {
    jpeg_decompress_struct cinfo;
    jpegErrorManager_t errors;
    CL_JPEGInstallErrors(&errors);
    cinfo.err = &errors.base;
    jpegWorkMonitor_t monitor = {};
    monitor.base.progress_monitor = CL_JPEGMonitor;
    monitor.errors = &errors;
    // Written after setjmp and read after a longjmp, so kept in memory.
    uint8_t *volatile out = nullptr;
    if (setjmp(errors.recovery)) {
        jpeg_destroy_decompress(&cinfo);
        if (out)
            Z_Free(out);
        return monitor.exceeded ? JPEG_TOO_MUCH_WORK : JPEG_CODING_ERROR;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &monitor.base;
    jpeg_mem_src(&cinfo, data, (unsigned long)length);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    // The shape from the header alone: starting the decompressor already
    // allocates by it (a whole coefficient image for a progressive file).
    jpeg_calc_output_dimensions(&cinfo);

    const uint64_t w = cinfo.output_width, h = cinfo.output_height;
    *width = (int)w;
    *height = (int)h;
    *components = cinfo.output_components;
    if (w == 0 || h == 0 || w * h * 4 > 0xFFFFFFFFull || w * h > maxPixels || cinfo.output_components != 3) {
        jpeg_destroy_decompress(&cinfo);
        return JPEG_BAD_SHAPE;
    }
    if (w > (uint64_t)maxSide || h > (uint64_t)maxSide) {
        jpeg_destroy_decompress(&cinfo);
        return JPEG_TOO_LARGE;
    }
    jpeg_start_decompress(&cinfo);
    out = (uint8_t *)Z_Malloc((int)(w * h * 4));
    const size_t rowBytes = (size_t)w * 3;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out + (size_t)cinfo.output_scanline * rowBytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    // Widen the packed pixels in place, from the last so none is overwritten unread.
    uint8_t *block = out;
    for (size_t i = (size_t)(w * h); i-- > 0;) {
        block[i * 4 + 3] = 255;
        block[i * 4 + 2] = block[i * 3 + 2];
        block[i * 4 + 1] = block[i * 3 + 1];
        block[i * 4 + 0] = block[i * 3 + 0];
    }
    jpeg_finish_decompress(&cinfo);
    out = nullptr; // handed out below: a late coding error must not free it
    jpeg_destroy_decompress(&cinfo);
    *pixels = block;
    return JPEG_DECODED;
}

// The renderer's own maximum texture size, within the bound of a picture's memory.
static int CL_JPEGSideLimit() {
    int side = clRendererConfig.maxTextureSize;
    return side > 0 && side < JPEG_MAX_SIDE ? side : JPEG_MAX_SIDE;
}

// A picture that cannot be used is refused for itself alone: it may come from
// a downloaded package and be loaded again by every start and every error
// recovery, so an error raised here would end the client at each of them.
void LoadJPG(const char *name, uint8_t **pixels, int *width, int *height) {
    void *file = nullptr;
    int length = FS_ReadFile(name, &file);
    if (length < 0 || !file)
        return;
    uint8_t *block = nullptr;
    int w = 0, h = 0, components = 0, limit = CL_JPEGSideLimit();
    jpegDecodeResult_t result =
        CL_DecodeJPEG((const uint8_t *)file, length, JPEG_MAX_PIXELS, limit, &block, &w, &h, &components);
    FS_FreeFile(file);
    if (result == JPEG_CODING_ERROR) {
        Com_Print(", loading file %s\n", name);
        return;
    }
    if (result == JPEG_BAD_SHAPE) {
        Com_Print("^1LoadJPG: %s has an invalid image format: %dx%d*4=%d, components: %d\n", name, w, h,
                  (int)(uint32_t)((uint64_t)(uint32_t)w * (uint32_t)h * 4), components);
        return;
    }
    if (result == JPEG_TOO_MUCH_WORK) {
        Com_Print("^1LoadJPG: %s has too many scans for its size (at most %d, or %d passes over a %d x %d "
                  "colour picture)\n",
                  name, JPEG_MAX_SCANS, JPEG_MAX_SCAN_PASSES, JPEG_MAX_SIDE_WORK, JPEG_MAX_SIDE_WORK);
        return;
    }
    if (result == JPEG_TOO_LARGE) {
        Com_Print("^1LoadJPG: %s is %dx%d, larger than the renderer's %d x %d\n", name, w, h, limit, limit);
        return;
    }
    *pixels = block;
    *width = w;
    *height = h;
}

// -- encoding ---------------------------------------------------------------------

int CL_JPEGToBuffer(uint8_t *buffer, int size, int quality, int width, int height, const uint8_t *image, int rowGap) {
    jpeg_compress_struct cinfo;
    jpegErrorManager_t errors;
    CL_JPEGInstallErrors(&errors);
    cinfo.err = &errors.base;
    jpegMemoryDest_t dest = {};
    dest.buffer = buffer;
    dest.size = size;
    dest.errors = &errors;
    if (setjmp(errors.recovery)) {
        jpeg_destroy_compress(&cinfo);
        if (dest.overflowed)
            Com_RaiseError(ERROR_FATAL, "Output buffer for encoded JPEG image has insufficient size of %d bytes",
                           size);
        Com_Print("\n");
        return 0;
    }
    jpeg_create_compress(&cinfo);
    dest.base.init_destination = CL_JPEGDestStart;
    dest.base.empty_output_buffer = CL_JPEGDestFull;
    dest.base.term_destination = CL_JPEGDestEnd;
    cinfo.dest = &dest.base;

    cinfo.image_width = (JDIMENSION)width;
    cinfo.image_height = (JDIMENSION)height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (quality > 84) { // no chroma subsampling
        cinfo.comp_info[0].h_samp_factor = 1;
        cinfo.comp_info[0].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = (size_t)width * 3 + (size_t)rowGap;
    while (cinfo.next_scanline < cinfo.image_height) {
        // The image's rows run bottom to top; the file's top to bottom.
        JSAMPROW row = (JSAMPROW)(image + (size_t)(height - 1 - (int)cinfo.next_scanline) * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    int written = size - (int)dest.base.free_in_buffer;
    jpeg_destroy_compress(&cinfo);
    return written;
}

// Room for the markers and tables of the file, which a small image's own
// width x height x 4 bytes cannot hold.
constexpr int JPEG_HEADER_ALLOWANCE = 4096;

void CL_SaveJPEGFile(const char *name, int quality, int width, int height, const uint8_t *image, int rowGap) {
    const int64_t bytes = (int64_t)width * height * 4 + JPEG_HEADER_ALLOWANCE;
    if (width <= 0 || height <= 0 || rowGap < 0 || bytes > 0x7FFFFFFF) {
        Com_Print("CL_SaveJPEGFile: cannot encode a %dx%d image\n", width, height);
        return;
    }
    uint8_t *buffer = (uint8_t *)Hunk_AllocateTempMemory((int)bytes);
    int length = CL_JPEGToBuffer(buffer, (int)bytes, quality, width, height, image, rowGap);
    if (length > 0)
        FS_WriteFile(name, buffer, length);
    Hunk_FreeTempMemory(buffer);
}
