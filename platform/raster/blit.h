// Block transfers between surfaces: copies and stretches with raster operations,
// converting between every pair of pixel formats.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/raster/surface.h"

namespace plat {

// The raster operations: SRCCOPY, SRCAND, SRCPAINT and SRCINVERT. They combine the
// source, converted to the target's format, with the target's raw pixel values.
enum class RasterOp : uint8_t { copy, and_, paint, invert };

// Format conversion: a source pixel as a raw value of the target's format. Palette
// targets take the nearest entry (least squared distance, first match wins); the same
// format keeps the raw value (the fourth byte of 32-bit pixels too).
struct PixelConverter {
    const Surface* src;
    const Surface* dst;
    bool same;
    // Nearest-entry answers by colour hash: the colour | 0x1000000 once filled, and
    // the entry.
    std::vector<uint32_t> cache_key;
    std::vector<uint8_t> cache_index;
    int32_t count;                          // palette entries searched
    int32_t red[256], green[256], blue[256];  // the palette's channels
};
void converter_init(PixelConverter* c, const Surface* src, const Surface* dst);
uint32_t converter_raw(PixelConverter* c, uint32_t src_raw);

// Stands in for BitBlt: the w x h block of the source at sx, sy onto the target at
// x, y, cut to both surfaces and the target's clip region. Returns false when a
// surface is missing.
bool surface_blit(Surface* dst, int32_t x, int32_t y, int32_t w, int32_t h, const Surface* src, int32_t sx,
                  int32_t sy, RasterOp op);

// Stands in for StretchBlt in the COLORONCOLOR mode: nearest-neighbour sampling of the
// source block into the target block. A negative extent runs from its origin towards
// smaller coordinates (the origin pixel included), so a negative source or target
// extent mirrors.
bool surface_stretch(Surface* dst, int32_t x, int32_t y, int32_t w, int32_t h, const Surface* src, int32_t sx,
                     int32_t sy, int32_t sw, int32_t sh, RasterOp op);

// Stands in for a BitBlt of a colour bitmap into a monochrome one with a background
// colour: every pixel of the 1-bit mask becomes 1 where the source pixel's colour
// equals key_rgb, else 0. Mask and source have the same size.
void surface_key_mask(Surface* mask, const Surface* src, uint32_t key_rgb);

// Row kernels the blits use, exposed for tests and benchmarks.
void row_24_to_32(uint32_t* dst, const uint8_t* src, int32_t n);
void row_32_to_24(uint8_t* dst, const uint32_t* src, int32_t n);
void row_rop_bytes(uint8_t* dst, const uint8_t* src, int32_t n, RasterOp op);
// Copies n 32-bit pixels past the caches, in whole cache lines of streaming stores
// (the ends that are no whole line as usual): for rows a pass writes once and does not
// read again soon, such as a window's front buffer. The rows must not overlap. Call
// stream_fence() when the pass ends, before another thread may read them.
void row_copy_streaming(uint32_t* dst, const uint32_t* src, int32_t n);
// The same into two places (d2 may be null), read once where the two take the same
// stores (their addresses 16 bytes apart or a multiple of that).
void row_copy_streaming2(uint32_t* d1, uint32_t* d2, const uint32_t* src, int32_t n);
void stream_fence();

}  // namespace plat
