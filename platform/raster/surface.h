// Device-independent bitmaps: pixel surfaces of 1, 4, 8, 16 (5-5-5), 24 and 32 bits
// per pixel, rows bottom-up, each row padded to 4 bytes, with a palette of up to 256
// entries. Colours cross this interface as 0x00RRGGBB; 24- and 32-bit pixels are
// stored blue, green, red (and a fourth byte).
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

// A rectangle of a surface: left and top inclusive, right and bottom exclusive.
struct RasterRect {
    int32_t left, top, right, bottom;
};
inline bool raster_rect_empty(const RasterRect& r) { return r.left >= r.right || r.top >= r.bottom; }
RasterRect raster_rect_intersect(const RasterRect& a, const RasterRect& b);

// The largest pixel block one surface may have.
inline constexpr int64_t SURFACE_MAX_BYTES = int64_t{1} << 31;

struct Surface {
    int32_t width, height, bits;
    int32_t stride;          // bytes per row
    uint8_t* pixels;         // bottom row first
    bool owns_pixels;
    size_t mapped_bytes;     // pixels mapped from the system directly (large surfaces), else 0
    int64_t charged_bytes;   // what the pixels count against the memory ceiling
    int32_t palette_count;   // entries in use (the table always has 256)
    uint32_t palette[256];   // 0x00RRGGBB
    RasterRect clip;         // the selected clip region (the whole surface when none)
    bool has_clip;
};

// The row stride of a width and bit count: (width x bits + 31) / 32 x 4; -1 when it
// does not fit in 31 bits.
int64_t surface_stride(int64_t width, int32_t bits);
// Whether the format is one a surface can have.
bool surface_bits_valid(int32_t bits);

// Stands in for CreateDIBSection: a surface of zeroed pixels, or null when the size
// is not positive, the bit count is not valid, the pixels would pass
// SURFACE_MAX_BYTES or the memory ceiling (mem_charge) refuses them. The palette (count entries of 0x00RRGGBB) may be null.
Surface* surface_create(int32_t width, int32_t height, int32_t bits, const uint32_t* palette, int32_t count);
// Stands in for DeleteObject on a DIB section.
void surface_destroy(Surface* s);
// Makes the pixel memory of a large surface resident now (the system maps it page by
// page on first touch), so that a pass filling it later meets no page faults. The
// pixels keep their values.
void surface_commit(Surface* s);

// Pixel memory outside a surface (a window's front buffer), taken as large surfaces
// take theirs: blocks of 4 MB and more straight from the system on huge pages, smaller
// ones from the heap, 64-byte aligned and zeroed either way; null when refused.
// pixels_free takes the size the block was made with.
uint8_t* pixels_alloc(size_t bytes);
void pixels_free(uint8_t* p, size_t bytes);

// The first byte of row y (0 = top).
inline uint8_t* surface_row(const Surface* s, int32_t y) {
    return s->pixels + static_cast<ptrdiff_t>(s->height - 1 - y) * s->stride;
}
// The surface's bounds, cut to its clip region when one is selected.
RasterRect surface_clip_bounds(const Surface* s);
// Stands in for SelectClipRgn with a rectangle (null rect: no region).
void surface_select_clip(Surface* s, const RasterRect* r);

// Stands in for GetPixel: the colour 0x00RRGGBB at x, y; 0xFFFFFFFF outside.
uint32_t surface_get_pixel(const Surface* s, int32_t x, int32_t y);
// Stands in for SetPixelV: the colour, mapped to the surface's format, at x, y
// (outside the surface or its clip region nothing happens).
void surface_set_pixel(Surface* s, int32_t x, int32_t y, uint32_t rgb);
// The raw pixel value at x, y in the surface's own format (palette index, 5-5-5 word,
// or the 24 or 32 bits), and its inverse.
uint32_t surface_get_raw(const Surface* s, int32_t x, int32_t y);
void surface_set_raw(Surface* s, int32_t x, int32_t y, uint32_t v);

// The palette index whose colour is nearest (least squared RGB distance, first match
// wins).
uint8_t palette_nearest(const uint32_t* palette, int32_t count, uint32_t rgb);
// A colour in the surface's raw pixel format (nearest palette entry for 1 to 8 bits).
uint32_t surface_raw_from_rgb(const Surface* s, uint32_t rgb);
// A raw pixel value as a colour.
uint32_t surface_rgb_from_raw(const Surface* s, uint32_t raw);

// 5-5-5 pixels widened to 8 bits a channel: (v << 3) | (v >> 2).
inline uint32_t rgb_from_555(uint32_t w) {
    uint32_t r = (w >> 10) & 31, g = (w >> 5) & 31, b = w & 31;
    return ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
}
inline uint32_t rgb_to_555(uint32_t rgb) {
    return ((rgb >> 19) & 31) << 10 | ((rgb >> 11) & 31) << 5 | ((rgb >> 3) & 31);
}

}  // namespace plat
