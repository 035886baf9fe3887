// JPEG images for the renderer.
#pragma once

#include <cstdint>

enum jpegDecodeResult_t : int { JPEG_DECODED, JPEG_CODING_ERROR, JPEG_BAD_SHAPE, JPEG_TOO_LARGE, JPEG_TOO_MUCH_WORK };
constexpr uint64_t JPEG_MAX_PIXELS = 536870911; // 2^29 - 1
// The widest or tallest picture taken when the renderer reports no limit, or a larger one: 256 MB of pixels.
constexpr int JPEG_MAX_SIDE = 8192;
// The decoding work a file may ask for: its scans, and the 8 x 8 blocks all its scans cover together. An
// encoder's progressive file has about ten scans, covering each component a few times.
constexpr int JPEG_MAX_SCANS = 100;
constexpr int JPEG_MAX_SCAN_PASSES = 32;
constexpr int JPEG_MAX_SIDE_WORK = 4096;
constexpr uint64_t JPEG_MAX_SCAN_BLOCKS =
    (uint64_t)JPEG_MAX_SCAN_PASSES * 3 * (JPEG_MAX_SIDE_WORK / 8) * (JPEG_MAX_SIDE_WORK / 8);
// Decodes a whole file held in memory into a zone block of RGBA pixels. A
// coding error has printed libjpeg's message; a bad shape (an empty image,
// one over maxPixels or over 32 bits of bytes, not three components) and a
// side over maxSide leave the width, height and components out for the
// caller's message. Both are known from the header, before anything large
// is allocated. Too much work (more scans, or more blocks in all scans,
// than above) is found as each scan starts, before its data is decoded.
jpegDecodeResult_t CL_DecodeJPEG(const uint8_t *data, int length, uint64_t maxPixels, int maxSide, uint8_t **pixels,
                                 int *width, int *height, int *components);
void LoadJPG(const char *name, uint8_t **pixels, int *width, int *height);
int CL_JPEGToBuffer(uint8_t *buffer, int size, int quality, int width, int height, const uint8_t *image, int rowGap);
void CL_SaveJPEGFile(const char *name, int quality, int width, int height, const uint8_t *image, int rowGap);
