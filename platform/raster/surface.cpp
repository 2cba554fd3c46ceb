/*
 * Allocates and frees pixel blocks and converts single pixels between raw values and colours.
 * surface_create charges the memory ceiling before it takes the pixels, and surface_destroy gives
 * back the same charge. A block comes from the heap or, from MAP_MIN_BYTES up, from mmap, and has
 * to be released the way it was taken. The raw accessors do not check their coordinates;
 * surface_get_pixel and surface_set_pixel check first and then go through the raw and colour
 * conversions. Of these two, only the write looks at the clip region.
 */
#include "platform/raster/surface.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "platform/memory.h"

namespace plat {

// Rectangles that do not meet give an inverted result: left..right of 0..10 and 20..30 become left
// 20, right 10. Test it with raster_rect_empty before taking a width from it.
RasterRect raster_rect_intersect(const RasterRect& a, const RasterRect& b) {
    return RasterRect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                      std::min(a.bottom, b.bottom)};
}

bool surface_bits_valid(int32_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Rounds the row's bits up to whole 32-bit words: 10 pixels of 24 bits are 240 bits, (240 + 31) /
// 32 = 8 words, so 32 bytes. With 64-bit arithmetic the product of an int32 width and a valid bit
// count cannot overflow before the limit test.
int64_t surface_stride(int64_t width, int32_t bits) {
    if (width < 0 || bits <= 0) return -1;
    int64_t s = (width * bits + 31) / 32 * 4;
    return s > INT32_MAX ? -1 : s;
}

namespace {

// Large pixel blocks come straight from the system, on huge pages where it has them:
// their pages arrive zeroed, and a decoder writing a whole picture meets a few
// hundred page faults instead of one per 4 KB.
constexpr size_t MAP_MIN_BYTES = size_t{4} << 20;
constexpr size_t HUGE_PAGE_BYTES = size_t{2} << 20;

// mmap promises only page alignment, so one huge page more than needed is mapped and the ends are
// trimmed. For 5 MB, len is 6 MB and 8 MB are mapped; if the start lies 1 MB past a 2 MB boundary,
// head and tail are 1 MB each. *mapped gets the rounded length, which munmap needs later.
uint8_t* map_pixels(size_t bytes, size_t* mapped) {
    size_t len = (bytes + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    void* p = mmap(nullptr, len + HUGE_PAGE_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto start = reinterpret_cast<uintptr_t>(p);
    uintptr_t aligned = (start + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    size_t head = aligned - start, tail = HUGE_PAGE_BYTES - head;
    if (head) munmap(p, head);
    if (tail) munmap(reinterpret_cast<void*>(aligned + len), tail);
    // Only advice: the result is ignored because the mapping works with ordinary pages too.
    madvise(reinterpret_cast<void*>(aligned), len, MADV_HUGEPAGE);
    *mapped = len;
    return reinterpret_cast<uint8_t*>(aligned);
}

}  // namespace

Surface* surface_create(int32_t width, int32_t height, int32_t bits, const uint32_t* palette, int32_t count) {
    if (width <= 0 || height <= 0 || !surface_bits_valid(bits)) return nullptr;
    int64_t stride = surface_stride(width, bits);
    if (stride <= 0 || stride * height > SURFACE_MAX_BYTES) return nullptr;
    size_t bytes = static_cast<size_t>(stride * height);
    // Charged before any allocation, so every failure below has to undo the charge.
    if (!mem_charge(static_cast<int64_t>(bytes))) return nullptr;
    // calloc leaves has_clip false, mapped_bytes 0 and the unused palette entries black.
    auto* s = static_cast<Surface*>(std::calloc(1, sizeof(Surface)));
    if (!s) {
        mem_uncharge(static_cast<int64_t>(bytes));
        return nullptr;
    }
    s->charged_bytes = static_cast<int64_t>(bytes);
    // 64-byte aligned rows start, so that row kernels load whole vectors.
    if (bytes >= MAP_MIN_BYTES) {
        s->pixels = map_pixels(bytes, &s->mapped_bytes);
    } else {
        // The size is rounded up to a multiple of the alignment, as aligned_alloc wants: 100 bytes
        // become 128.
        s->pixels = static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
        if (s->pixels) std::memset(s->pixels, 0, bytes);
    }
    if (!s->pixels) {
        mem_uncharge(s->charged_bytes);
        std::free(s);
        return nullptr;
    }
    s->owns_pixels = true;
    s->width = width;
    s->height = height;
    s->bits = bits;
    s->stride = static_cast<int32_t>(stride);
    // The table holds 256 entries, so a larger count must be cut before the copy.
    count = std::clamp(count, 0, 256);
    if (palette && count > 0) std::memcpy(s->palette, palette, static_cast<size_t>(count) * 4);
    s->palette_count = palette ? count : 0;
    s->clip = RasterRect{0, 0, width, height};
    return s;
}

uint8_t* pixels_alloc(size_t bytes) {
    if (bytes >= MAP_MIN_BYTES) {
        size_t mapped = 0;
        return map_pixels(bytes, &mapped);
    }
    // A request for 0 bytes still takes 64, so null means refusal and not an empty block.
    auto* p = static_cast<uint8_t*>(std::aligned_alloc(64, (std::max<size_t>(bytes, 1) + 63) / 64 * 64));
    if (p) std::memset(p, 0, bytes);
    return p;
}

// The size chooses between munmap and free and is rounded as map_pixels rounds it, so a different
// size could pick the wrong release or length.
void pixels_free(uint8_t* p, size_t bytes) {
    if (!p) return;
    if (bytes >= MAP_MIN_BYTES) munmap(p, (bytes + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES);
    else std::free(p);
}

void surface_destroy(Surface* s) {
    if (!s) return;
    mem_uncharge(s->charged_bytes);
    // A nonzero mapped_bytes marks a block from map_pixels; pixels the surface does not own are
    // left alone.
    if (s->owns_pixels && s->mapped_bytes) munmap(s->pixels, s->mapped_bytes);
    else if (s->owns_pixels) std::free(s->pixels);
    std::free(s);
}

void surface_commit(Surface* s) {
    if (!s || !s->owns_pixels || !s->mapped_bytes) return;
    // volatile keeps the compiler from dropping a store that changes nothing. It has to be a
    // write, since a read alone may map a shared zero page and leave the fault for later.
    volatile uint8_t* p = s->pixels;
    for (size_t i = 0; i < s->mapped_bytes; i += 4096) p[i] = p[i];
}

RasterRect surface_clip_bounds(const Surface* s) {
    RasterRect all{0, 0, s->width, s->height};
    return s->has_clip ? raster_rect_intersect(all, s->clip) : all;
}

// The rectangle is stored as given, even beyond the surface; surface_clip_bounds cuts it on use.
void surface_select_clip(Surface* s, const RasterRect* r) {
    if (r) {
        s->clip = *r;
        s->has_clip = true;
    } else {
        s->clip = RasterRect{0, 0, s->width, s->height};
        s->has_clip = false;
    }
}

uint32_t surface_get_raw(const Surface* s, int32_t x, int32_t y) {
    const uint8_t* row = surface_row(s, y);
    switch (s->bits) {
    // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
    case 8: return row[x];
    case 16: return static_cast<uint32_t>(row[2 * x] | row[2 * x + 1] << 8);
    case 24: return static_cast<uint32_t>(row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16);
    default: {
        uint32_t v;
        std::memcpy(&v, row + 4 * x, 4);
        return v;
    }
    }
}

// Below 8 bits the neighbours in the same byte are kept: writing 5 at x = 3 of a 4-bit row turns
// 0xAB into 0xA5.
void surface_set_raw(Surface* s, int32_t x, int32_t y, uint32_t v) {
    uint8_t* row = surface_row(s, y);
    switch (s->bits) {
    case 1: {
        uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
        row[x >> 3] = static_cast<uint8_t>((v & 1) ? row[x >> 3] | bit : row[x >> 3] & ~bit);
        break;
    }
    case 4: {
        uint8_t& b = row[x >> 1];
        b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | (v & 15)) : static_cast<uint8_t>((b & 0x0F) | (v & 15) << 4);
        break;
    }
    case 8: row[x] = static_cast<uint8_t>(v); break;
    case 16:
        row[2 * x] = static_cast<uint8_t>(v);
        row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
        break;
    case 24:
        row[3 * x] = static_cast<uint8_t>(v);
        row[3 * x + 1] = static_cast<uint8_t>(v >> 8);
        row[3 * x + 2] = static_cast<uint8_t>(v >> 16);
        break;
    default: std::memcpy(row + 4 * x, &v, 4); break;
    }
}

// The largest distance, 3 x 255 x 255 = 195075, fits easily in an int32. An empty palette gives 0.
uint8_t palette_nearest(const uint32_t* palette, int32_t count, uint32_t rgb) {
    int32_t r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
    int32_t best = 0, best_d = INT32_MAX;
    for (int32_t i = 0; i < count; i++) {
        uint32_t p = palette[i];
        int32_t dr = r - static_cast<int32_t>((p >> 16) & 255), dg = g - static_cast<int32_t>((p >> 8) & 255),
                db = b - static_cast<int32_t>(p & 255);
        int32_t d = dr * dr + dg * dg + db * db;
        if (d < best_d) {
            best_d = d;
            best = i;
            if (d == 0) break;
        }
    }
    return static_cast<uint8_t>(best);
}

uint32_t surface_raw_from_rgb(const Surface* s, uint32_t rgb) {
    switch (s->bits) {
    case 1:
    case 4:
    case 8: {
        // Only indexes the format can store are candidates: a 1-bit surface searches at most two
        // entries, however long its palette is.
        int32_t n = std::min(s->palette_count, 1 << s->bits);
        return n > 0 ? palette_nearest(s->palette, n, rgb) : 0;
    }
    case 16: return rgb_to_555(rgb);
    case 24: return rgb & 0xFFFFFF;
    default: return rgb & 0xFFFFFF;
    }
}

uint32_t surface_rgb_from_raw(const Surface* s, uint32_t raw) {
    switch (s->bits) {
    case 1:
    case 4:
    // The mask keeps any raw value inside the 256-entry table.
    case 8: return s->palette[raw & 255] & 0xFFFFFF;
    case 16: return rgb_from_555(raw);
    default: return raw & 0xFFFFFF;
    }
}

uint32_t surface_get_pixel(const Surface* s, int32_t x, int32_t y) {
    if (!s || x < 0 || y < 0 || x >= s->width || y >= s->height) return 0xFFFFFFFF;
    return surface_rgb_from_raw(s, surface_get_raw(s, x, y));
}

void surface_set_pixel(Surface* s, int32_t x, int32_t y, uint32_t rgb) {
    if (!s) return;
    // The clip bounds never exceed the surface, so this one test also guards the unchecked raw
    // access below.
    RasterRect b = surface_clip_bounds(s);
    if (x < b.left || y < b.top || x >= b.right || y >= b.bottom) return;
    uint32_t raw = surface_raw_from_rgb(s, rgb);
    // A 32-bit pixel keeps its fourth byte, as single-pixel writes of colour do.
    if (s->bits == 32) raw |= surface_get_raw(s, x, y) & 0xFF000000u;
    surface_set_raw(s, x, y, raw);
}

}  // namespace plat
