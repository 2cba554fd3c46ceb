/*
 * Moves pixel blocks between surfaces of equal or different depths: blits, nearest-neighbour
 * stretches, one-bit key masks and rows written with streaming stores. A blit cuts both
 * rectangles, then combines the rows as bytes when the formats match, or else turns each source
 * row into raw values of the target's format for write_row. A stretch converts and writes pixel by
 * pixel. Colour conversion rests on a PixelConverter, which converter_init must fill first;
 * lookups change its cache, so threads must not share one.
 */
#include "platform/raster/blit.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace plat {

namespace {

// Up to 8 bits the pixels are palette indices, so all 2^bits entries must agree as well: at 4 bits
// that compares 16 entries, 64 bytes. Deeper surfaces match on depth alone.
bool same_format(const Surface* a, const Surface* b) {
    if (a->bits != b->bits) return false;
    if (a->bits > 8) return true;
    int32_t n = 1 << a->bits;
    return std::memcmp(a->palette, b->palette, static_cast<size_t>(n) * 4) == 0;
}

inline uint32_t apply_op(uint32_t d, uint32_t s, RasterOp op) {
    switch (op) {
    case RasterOp::copy: return s;
    case RasterOp::and_: return d & s;
    case RasterOp::paint: return d | s;
    default: return d ^ s;
    }
}

// The nearest palette entry: the distances first (a loop the compiler vectorises),
// then the first entry at the smallest one.
uint8_t nearest_search(const PixelConverter* c, uint32_t rgb) {
    int32_t r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
    int32_t d[256];
    int32_t n = c->count;
    for (int32_t i = 0; i < n; i++) {
        int32_t dr = r - c->red[i], dg = g - c->green[i], db = b - c->blue[i];
        d[i] = dr * dr + dg * dg + db * db;
    }
    int32_t best = INT32_MAX;
    for (int32_t i = 0; i < n; i++) best = std::min(best, d[i]);
    for (int32_t i = 0; i < n; i++)
        if (d[i] == best) return static_cast<uint8_t>(i);
    return 0;
}

// Palette lookup through the converter's cache.
uint8_t nearest_cached(PixelConverter* c, uint32_t rgb) {
    // surface_blit passes raw 32-bit pixels here, so the fourth byte goes first; bit 24 is then
    // free to mark a filled slot.
    rgb &= 0xFFFFFF;
    // Without entries converter_init leaves the cache empty, so this must come before a slot is
    // indexed.
    if (c->count <= 0) return 0;
    uint32_t h = (rgb * 2654435761u) >> 16;
    // The whole colour is compared, so two colours sharing a slot merely replace each other. Black
    // is stored as 0x1000000 and cannot be taken for an unused slot, which holds 0.
    if (c->cache_key[h] == (rgb | 0x1000000u)) return c->cache_index[h];
    uint8_t index = nearest_search(c, rgb);
    c->cache_key[h] = rgb | 0x1000000u;
    c->cache_index[h] = index;
    return index;
}

// Writes n raw values of the target's format into row y from x on.
void write_row(Surface* dst, int32_t x, int32_t y, const uint32_t* raw, int32_t n, RasterOp op) {
    uint8_t* row = surface_row(dst, y);
    switch (dst->bits) {
    case 8:
        for (int32_t i = 0; i < n; i++)
            row[x + i] = static_cast<uint8_t>(apply_op(row[x + i], raw[i], op));
        break;
    case 32: {
        uint32_t* p = reinterpret_cast<uint32_t*>(row) + x;
        if (op == RasterOp::copy) {
            std::memcpy(p, raw, static_cast<size_t>(n) * 4);
        } else {
            for (int32_t i = 0; i < n; i++) p[i] = apply_op(p[i], raw[i], op);
        }
        break;
    }
    // Other depths go through the surface accessors one pixel at a time, as their pixels may share
    // a byte or take three.
    default:
        for (int32_t i = 0; i < n; i++)
            surface_set_raw(dst, x + i, y, apply_op(surface_get_raw(dst, x + i, y), raw[i], op));
        break;
    }
}

}  // namespace

void converter_init(PixelConverter* c, const Surface* src, const Surface* dst) {
    // Only the pointers are kept, so both surfaces must outlive the converter. The channels below
    // are a snapshot: after a palette change it must be initialised again.
    c->src = src;
    c->dst = dst;
    c->same = same_format(src, dst);
    // Entries past what the depth can index are left out, so a found index fits a pixel; the count
    // is 0 for targets deeper than 8 bits.
    c->count = dst->bits <= 8 ? std::min(dst->palette_count, 1 << dst->bits) : 0;
    for (int32_t i = 0; i < c->count; i++) {
        c->red[i] = static_cast<int32_t>((dst->palette[i] >> 16) & 255);
        c->green[i] = static_cast<int32_t>((dst->palette[i] >> 8) & 255);
        c->blue[i] = static_cast<int32_t>(dst->palette[i] & 255);
    }
    if (!c->same && c->count > 0) {
        c->cache_key.assign(65536, 0);
        c->cache_index.assign(65536, 0);
    }
}

uint32_t converter_raw(PixelConverter* c, uint32_t src_raw) {
    if (c->same) return src_raw;
    uint32_t rgb = surface_rgb_from_raw(c->src, src_raw);
    if (c->dst->bits <= 8) return nearest_cached(c, rgb);
    return surface_raw_from_rgb(c->dst, rgb);
}

// Because of __restrict the rows must not overlap. The fourth byte becomes 0.
void row_24_to_32(uint32_t* __restrict dst, const uint8_t* __restrict src, int32_t n) {
    for (int32_t i = 0; i < n; i++)
        dst[i] = static_cast<uint32_t>(src[3 * i]) | static_cast<uint32_t>(src[3 * i + 1]) << 8 |
                 static_cast<uint32_t>(src[3 * i + 2]) << 16;
}

void row_32_to_24(uint8_t* __restrict dst, const uint32_t* __restrict src, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        uint32_t v = src[i];
        dst[3 * i] = static_cast<uint8_t>(v);
        dst[3 * i + 1] = static_cast<uint8_t>(v >> 8);
        dst[3 * i + 2] = static_cast<uint8_t>(v >> 16);
    }
}

// n counts bytes, not pixels: the operations work bit by bit, so one loop serves each whole-byte
// depth.
void row_rop_bytes(uint8_t* dst, const uint8_t* src, int32_t n, RasterOp op) {
    // Copies may overlap (a block moved inside one surface); the other operations never do.
    switch (op) {
    case RasterOp::copy: std::memmove(dst, src, static_cast<size_t>(n)); break;
    case RasterOp::and_:
        for (int32_t i = 0; i < n; i++) dst[i] &= src[i];
        break;
    case RasterOp::paint:
        for (int32_t i = 0; i < n; i++) dst[i] |= src[i];
        break;
    default:
        for (int32_t i = 0; i < n; i++) dst[i] ^= src[i];
        break;
    }
}

bool surface_blit(Surface* dst, int32_t x, int32_t y, int32_t w, int32_t h, const Surface* src, int32_t sx,
                  int32_t sy, RasterOp op) {
    if (!dst || !src || !dst->pixels || !src->pixels) return false;
    if (w <= 0 || h <= 0) return true;
    // Cut the target block to the target's clip and the source block to the source.
    RasterRect d = raster_rect_intersect(RasterRect{x, y, x + w, y + h}, surface_clip_bounds(dst));
    // The source block loses what the clip cut: with x = -5, sx = 0 and a clip from 0, d.left is 0
    // and the source starts at column 5.
    RasterRect s = raster_rect_intersect(RasterRect{d.left - x + sx, d.top - y + sy, d.right - x + sx, d.bottom - y + sy},
                                         RasterRect{0, 0, src->width, src->height});
    if (raster_rect_empty(d) || raster_rect_empty(s)) return true;
    // The reverse step, as the source's edge may have cut more: with x = 10 and sx = -3 the source
    // starts at 0 and the target at 13.
    int32_t dx = s.left - sx + x, dy = s.top - sy + y;
    int32_t n = s.right - s.left, rows = s.bottom - s.top;
    bool same = same_format(src, dst);
    bool overlap = src == dst;
    // Rows are walked bottom-up when an in-place copy moves down, so nothing is read
    // after it was overwritten.
    bool reverse = overlap && dy > s.top;
    if (same && dst->bits >= 8) {
        int32_t bpp = dst->bits / 8;
        // In place, the combining operations read from a copy of the row, since row_rop_bytes
        // would otherwise read bytes it has just changed; a plain copy relies on memmove instead.
        std::vector<uint8_t> tmp(overlap && op != RasterOp::copy ? static_cast<size_t>(n) * bpp : 0);
        for (int32_t k = 0; k < rows; k++) {
            int32_t i = reverse ? rows - 1 - k : k;
            const uint8_t* sp = surface_row(src, s.top + i) + static_cast<ptrdiff_t>(s.left) * bpp;
            if (!tmp.empty()) {
                std::memcpy(tmp.data(), sp, tmp.size());
                sp = tmp.data();
            }
            row_rop_bytes(surface_row(dst, dy + i) + static_cast<ptrdiff_t>(dx) * bpp, sp, n * bpp, op);
        }
        return true;
    }
    // Each source row is read whole into raw before write_row touches the target, so a sideways
    // move within one surface of less than 8 bits reads unchanged pixels.
    std::vector<uint32_t> raw(static_cast<size_t>(n));
    PixelConverter conv;
    converter_init(&conv, src, dst);
    for (int32_t k = 0; k < rows; k++) {
        int32_t i = reverse ? rows - 1 - k : k;
        int32_t srow = s.top + i, drow = dy + i;
        const uint8_t* sp = surface_row(src, srow) + (src->bits >= 8 ? static_cast<ptrdiff_t>(s.left) * (src->bits / 8) : 0);
        if (src->bits == 24 && dst->bits == 32) {
            row_24_to_32(raw.data(), sp, n);
        } else if (src->bits == 32 && dst->bits == 24 && op == RasterOp::copy) {
            std::memcpy(raw.data(), sp, static_cast<size_t>(n) * 4);
            row_32_to_24(surface_row(dst, drow) + static_cast<ptrdiff_t>(dx) * 3, raw.data(), n);
            continue;
        } else if (src->bits == 32 && dst->bits <= 8) {
            const uint32_t* p = reinterpret_cast<const uint32_t*>(sp);
            for (int32_t j = 0; j < n; j++) raw[j] = nearest_cached(&conv, p[j]);
        } else {
            for (int32_t j = 0; j < n; j++) raw[j] = converter_raw(&conv, surface_get_raw(src, s.left + j, srow));
        }
        write_row(dst, dx, drow, raw.data(), n, op);
    }
    return true;
}

bool surface_stretch(Surface* dst, int32_t x, int32_t y, int32_t w, int32_t h, const Surface* src, int32_t sx,
                     int32_t sy, int32_t sw, int32_t sh, RasterOp op) {
    if (!dst || !src || !dst->pixels || !src->pixels) return false;
    if (w == 0 || h == 0 || sw == 0 || sh == 0) return true;
    // Widened first, so that negating INT32_MIN does not overflow.
    int64_t aw = w < 0 ? -int64_t{w} : w, ah = h < 0 ? -int64_t{h} : h;
    int64_t asw = sw < 0 ? -int64_t{sw} : sw, ash = sh < 0 ? -int64_t{sh} : sh;
    // The target block as a rectangle, and for each of its columns and rows the
    // source column and row (-1 when outside the source).
    int64_t x0 = w > 0 ? x : int64_t{x} - aw + 1, y0 = h > 0 ? y : int64_t{y} - ah + 1;
    // x0 and y0 are the block's lowest coordinates: x = 10 and w = -3 give 8, for the columns 8 to
    // 10.
    RasterRect clip = surface_clip_bounds(dst);
    int64_t l = std::max<int64_t>(x0, clip.left), r = std::min<int64_t>(x0 + aw, clip.right);
    int64_t t = std::max<int64_t>(y0, clip.top), b = std::min<int64_t>(y0 + ah, clip.bottom);
    if (l >= r || t >= b) return true;
    auto source_of = [](int64_t pos, int64_t origin, int64_t dext, bool dneg, int64_t sorigin, int64_t sext,
                        bool sneg, int64_t limit) -> int32_t {
        int64_t i = dneg ? origin - pos : pos - origin;
        // Rounds down, and since i < dext the result stays below sext: 2 source columns over 4
        // target ones give 0, 0, 1, 1.
        int64_t j = i * sext / dext;
        int64_t v = sneg ? sorigin - j : sorigin + j;
        return v < 0 || v >= limit ? -1 : static_cast<int32_t>(v);
    };
    // The source columns are the same for each row, so their divisions are done once.
    std::vector<int32_t> cols(static_cast<size_t>(r - l));
    for (int64_t c = l; c < r; c++)
        cols[static_cast<size_t>(c - l)] = source_of(c, x, aw, w < 0, sx, asw, sw < 0, src->width);
    PixelConverter conv;
    converter_init(&conv, src, dst);
    for (int64_t row = t; row < b; row++) {
        int32_t srow = source_of(row, y, ah, h < 0, sy, ash, sh < 0, src->height);
        // Rows and columns outside the source leave the target's pixels as they are.
        if (srow < 0) continue;
        for (int64_t c = l; c < r; c++) {
            int32_t scol = cols[static_cast<size_t>(c - l)];
            if (scol < 0) continue;
            uint32_t v = converter_raw(&conv, surface_get_raw(src, scol, srow));
            int32_t cx = static_cast<int32_t>(c), cy = static_cast<int32_t>(row);
            surface_set_raw(dst, cx, cy, apply_op(surface_get_raw(dst, cx, cy), v, op));
        }
    }
    return true;
}

void surface_key_mask(Surface* mask, const Surface* src, uint32_t key_rgb) {
    if (!mask || !src || !mask->pixels || !src->pixels) return;
    int32_t w = std::min(mask->width, src->width), h = std::min(mask->height, src->height);
    key_rgb &= 0xFFFFFF;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            surface_set_raw(mask, x, y, surface_rgb_from_raw(src, surface_get_raw(src, x, y)) == key_rgb ? 1 : 0);
}

namespace {

// d1 in whole lines of streaming stores (a line begun by them and left part-written
// costs a read of it from memory), the ends that are no whole line as usual; d2,
// unless null, takes the same 16-byte stores.
void copy_lines(uint32_t* d1, uint32_t* d2, const uint32_t* src, int32_t n) {
    int32_t i = 0;
    // Up to 15 pixels lead to the 64-byte boundary: an address 16 past one takes 12. d1 must be
    // 4-byte aligned, or the boundary is never met and the whole row goes through here.
    for (; i < n && (reinterpret_cast<uintptr_t>(d1 + i) & 63) != 0; i++) {
        d1[i] = src[i];
        if (d2) d2[i] = src[i];
    }
    auto line = [](uint32_t* d, __m128i a, __m128i b, __m128i c, __m128i e) {
        // These stores fault on an address that is not a multiple of 16. d1 is on a line here, and
        // row_copy_streaming2 passes a d2 only when it lies a multiple of 16 away.
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 4), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 8), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 12), e);
    };
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 8));
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 12));
        line(d1 + i, a, b, c, e);
        if (d2) line(d2 + i, a, b, c, e);
    }
    for (; i < n; i++) {
        d1[i] = src[i];
        if (d2) d2[i] = src[i];
    }
}

}  // namespace

void row_copy_streaming(uint32_t* dst, const uint32_t* src, int32_t n) { copy_lines(dst, nullptr, src, n); }

void row_copy_streaming2(uint32_t* d1, uint32_t* d2, const uint32_t* src, int32_t n) {
    // Two places whose lines do not begin together take a pass each.
    if (d2 && ((reinterpret_cast<uintptr_t>(d1) - reinterpret_cast<uintptr_t>(d2)) & 15) != 0) {
        copy_lines(d1, nullptr, src, n);
        copy_lines(d2, nullptr, src, n);
        return;
    }
    copy_lines(d1, d2, src, n);
}

// Streaming stores are weakly ordered: without the fence another thread could see a later flag
// before the pixels.
void stream_fence() { _mm_sfence(); }

}  // namespace plat
