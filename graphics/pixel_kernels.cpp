/*
 * Recolours rows of 32-bit pixels in place and supplies the steps of an unsharp mask over plain
 * buffers. Recolouring turns invert and tint into one lookup table per channel, while greyscale
 * mixes the three channels and so computes each pixel. For the mask, a caller sizes the taps,
 * fills them, runs the row and column blurs, then combines the untouched pixels with the blurred
 * ones row by row. Both blurs share the convolution and rounding helpers, split their work through
 * the thread pool, and report a refused work buffer through a shared atomic flag.
 */
#include "graphics/pixel_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <atomic>

#include "engine/heap.h"
#include "platform/parallel_rows.h"

namespace {

// Rows of at least this many pixels go to the thread pool in pieces.
constexpr int32_t PARALLEL_MIN_PIXELS = 1 << 16;

// Wide rows give small pieces: a width of 1000 gives 65 rows, and a width above 65536 gives 1. The
// inner maximum keeps a zero width from dividing by zero.
int32_t rows_per_chunk(int32_t width) {
    return std::max<int32_t>(1, PARALLEL_MIN_PIXELS / std::max<int32_t>(width, 1));
}

// ---- grey, invert, tint ----

// The formula of one channel, in 64 bits so that any percent is exact before its low
// 8 bits are kept.
uint8_t channel_formula(int32_t mode, int64_t p, int64_t v, int64_t c) {
    // A percent outside 0 to 100 can leave the byte range and wraps: p = 200, v = 200, c = 255
    // gives (-20000 + 11000) / 100 = -90, stored as 166.
    if (mode == PROCESS_INVERT)
        return static_cast<uint8_t>(p == 100 ? (255 - v) * c / 255 : (v * (100 - p) + p * (255 - v) * c / 255) / 100);
    // Tint at p = 50, v = 200, c = 128: (10000 + 5019) / 100 = 150. Each division truncates, so
    // the order of operations is part of the result.
    return static_cast<uint8_t>(p == 100 ? v * c / 255 : (v * (100 - p) + p * v * c / 255) / 100);
}

// Invert and tint: each channel depends on its own value only, so a table per channel.
void process_tables(uint32_t* px, int32_t width, const uint8_t (*table)[256]) {
    for (int32_t x = 0; x < width; x++) {
        uint32_t v = px[x];
        // Table 2 serves bits 16 to 23 and table 0 the low byte, matching the blue, green, red
        // order in which process_pixels_32 fills them. The top byte is copied through.
        px[x] = (v & 0xFF000000u) | uint32_t{table[2][(v >> 16) & 255]} << 16 |
                uint32_t{table[1][(v >> 8) & 255]} << 8 | table[0][v & 255];
    }
}

// Greyscale with a percent of 0 to 100: every product fits in 32 bits.
__attribute__((target_clones("avx2", "default"))) void grey_row(uint32_t* px, int32_t width, uint32_t p,
                                                                  uint32_t cr, uint32_t cg, uint32_t cb) {
    // At 100 percent the original pixel has no share, so this shorter loop gives the same values
    // as the general one.
    if (p == 100) {
        for (int32_t x = 0; x < width; x++) {
            uint32_t v = px[x];
            // The weights add up to 100, so g is at most 25500, and dividing by 25500 below
            // removes both the weights and the 255 scale of the colour. Pure red with a white
            // colour gives 7650 x 255 / 25500 = 76.
            uint32_t g = 30 * ((v >> 16) & 255) + 59 * ((v >> 8) & 255) + 11 * (v & 255);
            px[x] = (v & 0xFF000000u) | ((cr * g / 25500) & 255) << 16 | ((cg * g / 25500) & 255) << 8 |
                    ((cb * g / 25500) & 255);
        }
        return;
    }
    uint32_t q = 100 - p;
    for (int32_t x = 0; x < width; x++) {
        uint32_t v = px[x];
        uint32_t r = (v >> 16) & 255, gr = (v >> 8) & 255, b = v & 255;
        // l is at most 2550000, and times a channel of 255 that is 650250000, which is why 32 bits
        // are enough. Pure red at 50 percent with white gives (3825 + 12750) / 100 = 165.
        uint32_t l = p * (30 * r + 59 * gr + 11 * b);
        px[x] = (v & 0xFF000000u) | (((l * cr / 25500 + r * q) / 100) & 255) << 16 |
                (((l * cg / 25500 + gr * q) / 100) & 255) << 8 | (((l * cb / 25500 + b * q) / 100) & 255);
    }
}

// Greyscale with any other percent, in 64 bits.
void grey_row_wide(uint32_t* px, int32_t width, int64_t p, int64_t cr, int64_t cg, int64_t cb) {
    for (int32_t x = 0; x < width; x++) {
        uint32_t v = px[x];
        int64_t r = (v >> 16) & 255, gr = (v >> 8) & 255, b = v & 255;
        int64_t l = p * (30 * r + 59 * gr + 11 * b);
        // The cast to a byte comes before the shifts below; without it a negative or large result
        // would spill into the neighbouring channels.
        uint32_t nr = static_cast<uint8_t>((l * cr / 25500 + r * (100 - p)) / 100);
        uint32_t ng = static_cast<uint8_t>((l * cg / 25500 + gr * (100 - p)) / 100);
        uint32_t nb = static_cast<uint8_t>((l * cb / 25500 + b * (100 - p)) / 100);
        px[x] = (v & 0xFF000000u) | nr << 16 | ng << 8 | nb;
    }
}

// ---- the blur ----

// acc[k] = sum over j of taps[j] x rows[j][k], the taps in order, so that every
// output adds its products in the same sequence as a plain per-pixel loop.
__attribute__((target_clones("avx2", "default"))) void conv_rows(const double* const* rows, const double* taps,
                                                                   int32_t n, double* __restrict acc, int32_t count) {
    for (int32_t k = 0; k < count; k++) acc[k] = 0.0;
    for (int32_t j = 0; j < n; j++) {
        const double t = taps[j];
        const double* __restrict r = rows[j];
        // The inner loop runs over outputs, not taps, so several outputs can be computed at once
        // without changing the order of additions within any one of them.
        for (int32_t k = 0; k < count; k++) acc[k] += t * r[k];
    }
}

__attribute__((target_clones("avx2", "default"))) void round_out(const double* acc, uint8_t* out, int32_t count) {
    for (int32_t k = 0; k < count; k++) out[k] = static_cast<uint8_t>(static_cast<int32_t>(acc[k] + 0.5));
}

// For outputs near a line's end, where only some taps were used. On a flat line of 200 with taps
// summing to 0.6, acc is 120 and 120 / 0.6 restores 200, so the ends do not darken.
void round_out_divided(const double* acc, double w, uint8_t* out, int32_t count) {
    for (int32_t k = 0; k < count; k++) out[k] = static_cast<uint8_t>(static_cast<int32_t>(acc[k] / w + 0.5));
}

__attribute__((target_clones("avx2", "default"))) void widen(const uint8_t* in, double* out, int32_t count) {
    for (int32_t k = 0; k < count; k++) out[k] = in[k];
}

// Outputs per call of the convolution: the accumulators stay in the first-level cache.
constexpr int32_t BLOCK = 512;

// The work buffers of one piece of a blur, from the program heap (they count against
// its ceiling); `ok` is false when one could not be had.
struct blur_buffers {
    double* values = nullptr;
    double* acc = nullptr;
    // Holds pointers into `values`, one for each tap in use; it does not own the rows.
    const double** rows = nullptr;
    bool ok = false;
    blur_buffers(size_t value_count, int32_t row_count) {
        values = static_cast<double*>(heap_alloc(value_count * sizeof(double)));
        acc = static_cast<double*>(heap_alloc(BLOCK * sizeof(double)));
        rows = static_cast<const double**>(heap_alloc(static_cast<size_t>(row_count) * sizeof(double*)));
        ok = values && acc && rows;
    }
    ~blur_buffers() {
        heap_free(values);
        heap_free(acc);
        heap_free(rows);
    }
    // A copy would free the same three blocks twice.
    blur_buffers(const blur_buffers&) = delete;
    blur_buffers& operator=(const blur_buffers&) = delete;
};


// The taps of output i of a line of length len that fall inside it.
void tap_range(int32_t i, int32_t len, int32_t n, int32_t* lo, int32_t* hi) {
    // Tap j reads pixel i - h + j, and both bounds follow from keeping that within 0 to len - 1.
    // With n = 5 and len = 10, output 0 uses taps 2 to 4 (pixels 0 to 2) and output 9 uses taps 0
    // to 2 (pixels 7 to 9).
    int32_t h = n / 2;
    *lo = std::max(0, h - i);
    *hi = std::min(n - 1, h + len - 1 - i);
}

double tap_sum(const double* taps, int32_t lo, int32_t hi) {
    double w = 0.0;
    for (int32_t j = lo; j <= hi; j++) w += taps[j];
    return w;
}

// Blurs one packed line by treating shifted views of it as the rows of conv_rows: moving a pointer
// by 3 doubles moves one pixel and stays on the same channel. The whole input is widened into x
// before any output is written.
void blur_row(const uint8_t* in, uint8_t* out, int32_t len, const double* taps, int32_t n, double* x,
              const double** rows, double* acc) {
    const int32_t h = n / 2;
    widen(in, x, 3 * len);
    auto edge = [&](int32_t i) {
        int32_t lo, hi;
        tap_range(i, len, n, &lo, &hi);
        for (int32_t j = lo; j <= hi; j++) rows[j - lo] = x + 3 * (i - h + j);
        conv_rows(rows, taps + lo, hi - lo + 1, acc, 3);
        round_out_divided(acc, tap_sum(taps, lo, hi), out + 3 * i, 3);
    };
    // With fewer pixels than taps no output can use the full kernel, so each one takes the edge
    // path, which needs at most len row pointers.
    if (len < n) {
        for (int32_t i = 0; i < len; i++) edge(i);
        return;
    }
    for (int32_t i = 0; i < h; i++) edge(i);
    // k counts channel bytes, not pixels. Every output here has all n taps inside the line, so the
    // sum needs no division and whole blocks can be convolved at once.
    for (int32_t k = 3 * h; k < 3 * (len - h); k += BLOCK) {
        int32_t count = std::min(BLOCK, 3 * (len - h) - k);
        for (int32_t j = 0; j < n; j++) rows[j] = x + k + 3 * (j - h);
        conv_rows(rows, taps, n, acc, count);
        round_out(acc, out + k, count);
    }
    for (int32_t i = len - h; i < len; i++) edge(i);
}

// Multiversioned kernels stay inside this unit; the interface calls them.
__attribute__((target_clones("avx2", "default"))) void invert_kernel(uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; i++) bytes[i] = static_cast<uint8_t>(~bytes[i]);
}

__attribute__((target_clones("avx2", "default"))) void combine_kernel(uint8_t* pixels, int32_t step,
                                                                        const uint8_t* blur, int32_t width,
                                                                        double amount, int64_t t3) {
    // The squared threshold is compared with the squared distance, which avoids a square root; 64
    // bits hold the products.
    const int64_t t3sq = t3 > 0 ? t3 * t3 : 0;
    for (int32_t x = 0; x < width; x++) {
        uint8_t* p = pixels + static_cast<ptrdiff_t>(x) * step;
        const uint8_t* b = blur + 3 * x;
        int32_t d0 = p[0] - b[0], d1 = p[1] - b[1], d2 = p[2] - b[2];
        // With t3 = 10, differences of 3, 4 and 0 give 25 < 100 and the pixel stays as it is.
        if (t3 > 0 && (d0 | d1 | d2) != 0 && int64_t{d0} * d0 + int64_t{d1} * d1 + int64_t{d2} * d2 < t3sq) continue;
        const int32_t d[3] = {d0, d1, d2};
        for (int32_t c = 0; c < 3; c++) {
            double v = amount * d[c] + p[c];
            // The limits are tested before the conversion because converting a double outside the
            // range of int32_t is undefined. With amount 1.5, pixel 200 and blur 180, v is 230; a
            // NaN fails both tests and gives 0.
            p[c] = static_cast<uint8_t>(v >= 255.0 ? 255 : v > 0.0 ? static_cast<int32_t>(v) : 0);
        }
    }
}

}  // namespace

void process_pixels_32(uint8_t* pixels, ptrdiff_t stride, int32_t width, int32_t height, const process_params& p) {
    if (!pixels || width <= 0 || height <= 0) return;
    // An unknown mode, or PROCESS_NONE, leaves the pixels as they are.
    if (p.mode != PROCESS_GREYSCALE && p.mode != PROCESS_INVERT && p.mode != PROCESS_TINT) return;
    uint8_t table[3][256];
    if (p.mode != PROCESS_GREYSCALE) {
        const uint32_t c[3] = {p.blue, p.green, p.red};
        for (int32_t ch = 0; ch < 3; ch++)
            for (int32_t v = 0; v < 256; v++) table[ch][v] = channel_formula(p.mode, p.percent, v, c[ch]);
    }
    plat::parallel_rows(height, rows_per_chunk(width), [&](int32_t y0, int32_t y1) {
        for (int32_t y = y0; y < y1; y++) {
            auto* px = reinterpret_cast<uint32_t*>(pixels + static_cast<ptrdiff_t>(y) * stride);
            // The tables are only read here, so the pieces can share them. grey_row takes unsigned
            // values and relies on 32-bit bounds, so a percent outside 0 to 100 must go to the
            // wide version.
            if (p.mode != PROCESS_GREYSCALE) process_tables(px, width, table);
            else if (p.percent >= 0 && p.percent <= 100)
                grey_row(px, width, static_cast<uint32_t>(p.percent), p.red, p.green, p.blue);
            else grey_row_wide(px, width, p.percent, p.red, p.green, p.blue);
        }
    });
}

void invert_bytes(uint8_t* bytes, size_t count) { invert_kernel(bytes, count); }

// The result is odd, with one centre tap and equal sides: radius 1 gives sigma 2, half = ceil(3.5)
// = 4 and 9 taps. A NaN radius gives 1, and a half width above 1.0e8 gives -1, which callers must
// check before allocating.
int32_t unsharp_kernel_length(double radius) {
    double sigma = std::fabs(radius) + 1.0;
    double half = std::ceil(2.0 * sigma - 0.5);
    if (!(half >= 0.0)) return 1;
    if (half > 1.0e8) return -1;
    return 2 * static_cast<int32_t>(half) + 1;
}

void unsharp_kernel(double radius, double* taps, int32_t n) {
    if (n < 1) return;
    const double sigma = std::fabs(radius) + 1.0;
    const double two_s2 = 2.0 * sigma * sigma;
    const double limit = 2.0 * sigma;
    const int32_t h = n / 2;
    for (int32_t k = 1; k <= n - 1 - h; k++) {
        double s = 0.0;
        // Each side tap approximates the area under the curve across one pixel, from k - 0.5 to k
        // + 0.5, in 50 steps of 0.02. Samples beyond two sigma add nothing, so the outermost tap
        // may cover only part of its pixel.
        for (int32_t i = 1; i <= 50; i++) {
            double x = k - 0.5 + 0.02 * i;
            if (x > limit) continue;
            s += std::exp(-(x * x) / two_s2);
        }
        taps[h + k] = taps[h - k] = s * 0.02;
    }
    double c = 0.0;
    for (int32_t i = 0; i <= 50; i++) {
        double x = -0.5 + 0.02 * i;
        c += std::exp(-(x * x) / two_s2);
    }
    // The centre pixel is sampled at 51 points including both ends; as it is one unit wide, their
    // mean is its area, on the same scale as the side taps.
    taps[h] = c / 51.0;
    double total = 0.0;
    for (int32_t j = 0; j < n; j++) total += taps[j];
    // Scaling the sum to 1 is what lets the blurs skip the division wherever all the taps are
    // used.
    for (int32_t j = 0; j < n; j++) taps[j] /= total;
}

bool blur_rows(const rgb_plane& src, const rgb_plane& dst, const double* taps, int32_t n) {
    const int32_t w = src.width;
    if (w <= 0 || src.height <= 0 || n < 1) return true;
    const size_t row = static_cast<size_t>(w) * 3;
    std::atomic<bool> refused{false};
    plat::parallel_rows(src.height, rows_per_chunk(w), [&](int32_t y0, int32_t y1) {
        // A row never needs more taps' rows than it has pixels.
        blur_buffers b(row, std::min(n, w));
        if (!b.ok) {
            // This piece leaves its rows unwritten while other pieces may still finish; the flag
            // carries no other data, so relaxed order is enough.
            refused.store(true, std::memory_order_relaxed);
            return;
        }
        for (int32_t y = y0; y < y1; y++)
            blur_row(src.bytes + row * static_cast<size_t>(y), dst.bytes + row * static_cast<size_t>(y), w, taps, n,
                     b.values, b.rows, b.acc);
    });
    return !refused.load();
}

// Works along rows rather than down single columns, so conv_rows handles up to BLOCK neighbouring
// bytes at once. A strip may split a pixel, which does no harm because each byte position is
// convolved on its own.
bool blur_columns(const rgb_plane& src, const rgb_plane& dst, const double* taps, int32_t n) {
    const int32_t H = src.height;
    if (src.width <= 0 || H <= 0 || n < 1) return true;
    const int32_t row = src.width * 3;
    const int32_t chunks = (row + BLOCK - 1) / BLOCK;
    const int32_t h = n / 2;
    // Each piece of work is a strip of BLOCK bytes of every row; a ring of widened
    // rows of the strip holds the rows one output needs: n of them, or every row when
    // the column is shorter than the kernel.
    const int32_t ring_rows = std::min(n, H);
    std::atomic<bool> refused{false};
    // The least number of strips per piece, from the pixels in one strip: H = 100 gives 65536 /
    // 17067 = 3. The 64-bit product keeps a tall image from overflowing.
    int32_t min_chunk = static_cast<int32_t>(std::max<int64_t>(1, PARALLEL_MIN_PIXELS / (int64_t{H} * BLOCK / 3 + 1)));
    plat::parallel_rows(chunks, min_chunk, [&](int32_t c0, int32_t c1) {
        blur_buffers b(static_cast<size_t>(ring_rows) * BLOCK, ring_rows);
        if (!b.ok) {
            refused.store(true, std::memory_order_relaxed);
            return;
        }
        for (int32_t c = c0; c < c1; c++) {
            const int32_t k0 = c * BLOCK, count = std::min(BLOCK, row - k0);
            auto slot = [&](int32_t r) { return b.values + static_cast<size_t>(r % ring_rows) * BLOCK; };
            int32_t loaded = 0;  // input rows widened so far
            for (int32_t y = 0; y < H; y++) {
                // Loads up to row y + h before output y is computed. With n = 5 and y = 10, row 12
                // takes slot 2 from row 7, which is no longer needed, and rows 8 to 12 are all
                // present.
                for (; loaded < H && loaded <= y + h; loaded++)
                    widen(src.bytes + static_cast<size_t>(loaded) * row + k0, slot(loaded), count);
                int32_t lo, hi;
                tap_range(y, H, n, &lo, &hi);
                for (int32_t j = lo; j <= hi; j++) b.rows[j - lo] = slot(y - h + j);
                conv_rows(b.rows, taps + lo, hi - lo + 1, b.acc, count);
                uint8_t* out = dst.bytes + static_cast<size_t>(y) * row + k0;
                if (lo == 0 && hi == n - 1) round_out(b.acc, out, count);
                else round_out_divided(b.acc, tap_sum(taps, lo, hi), out, count);
            }
        }
    });
    return !refused.load();
}


void unsharp_combine_row(uint8_t* pixels, int32_t step, const uint8_t* blur, int32_t width, double amount, int64_t t3) {
    combine_kernel(pixels, step, blur, width, amount, t3);
}
