// Small JPEG files made with the system's encoder for the picture tests: an 8 x 8 grey picture,
// baseline or progressive, and its frame header rewritten to claim another size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

inline std::vector<uint8_t> VT_SmallJpeg(bool progressive) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = cinfo.image_height = 8;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(8 * 3, 120);
    while (cinfo.next_scanline < 8) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> file(out, out + size);
    free(out);
    return file;
}

// Rewrites the first frame header (baseline or progressive) to claim w x h; false when there is none.
inline bool VT_JpegClaimSize(std::vector<uint8_t> &file, int w, int h) {
    for (size_t i = 2; i + 9 < file.size(); i++)
        if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2)) {
            file[i + 5] = (uint8_t)(h >> 8), file[i + 6] = (uint8_t)h;
            file[i + 7] = (uint8_t)(w >> 8), file[i + 8] = (uint8_t)w;
            return true;
        }
    return false;
}

// Repeats the first scan (its header and data) `extra` times after itself: a file of many scans, each read
// over the whole frame, which the decoder warns of and goes on with.
inline std::vector<uint8_t> VT_JpegRepeatFirstScan(const std::vector<uint8_t> &file, int extra) {
    size_t start = 0;
    for (size_t i = 2; i + 1 < file.size(); i++)
        if (file[i] == 0xFF && file[i + 1] == 0xDA) {
            start = i;
            break;
        }
    if (!start)
        return file;
    size_t end = start + 2;
    while (end + 1 < file.size() &&
           !(file[end] == 0xFF && file[end + 1] != 0 && !(file[end + 1] >= 0xD0 && file[end + 1] <= 0xD7)))
        end++;
    std::vector<uint8_t> out(file.begin(), file.begin() + (long)end);
    for (int k = 0; k < extra; k++)
        out.insert(out.end(), file.begin() + (long)start, file.begin() + (long)end);
    out.insert(out.end(), file.begin() + (long)end, file.end());
    return out;
}
