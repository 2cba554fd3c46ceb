/*
 * Draws a flat perspective view out of a panorama whose width spans a full turn. The keyword
 * handler takes its arguments from the stack, widens the source to 32 bits where needed, creates
 * the view and later places it on the output. In between, a view matrix turns pixel positions into
 * integer directions, and lookup tables turn directions into source columns and rows. The tables
 * are shared state sized for one source, so they must be built for that source before rendering
 * starts; the row loops then read them in parallel. Smooth rendering blends four samples, fast
 * rendering copies the nearest one.
 */
#include "graphics/panorama.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <immintrin.h>

#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "engine/sysvars.h"
#include "graphics/coord_args.h"
#include "graphics/draw_fill.h"
#include "graphics/draw_keywords.h"
#include "graphics/image_object.h"
#include "platform/parallel_rows.h"
#include "platform/raster/blit.h"

namespace {

// The renderer's tables, kept for the life of the process (script thread only).
panorama_tables g_panorama_tables = {false, {}, -1, -1, 0, 0, {}, {}, {}, {}, {}, {}, {}};

constexpr double DEGREE = 0.017453292519943295;

// One correction of w is enough, because the callers pass w/2 or w or 0 shifted by at most about a
// quarter of w. With w = 1024, column 1024 becomes 0 and column -1 becomes 1023.
int32_t wrap_column(int32_t v, int32_t w) { return v < 0 ? v + w : v >= w ? v - w : v; }

// The angle of (sideways p, forward q) in 1/256 source pixels.
template <class T>
inline int32_t angle_of(const panorama_tables& t, T p, T q) {
    // The index is the share of p in p + q, scaled to 4096, so no arctangent is needed here: share
    // i stands for atan(i / (4096 - i)). For p = q the index is 2048, an eighth of a turn, and
    // with w = 1024 the result is 32768, which is 128 pixels. In the 32-bit version p must stay
    // below 2^19, or p * 4096 overflows.
    if (q > 0) {
        if (p > 0) return t.angle[(p * 4096) / (p + q)];
        T n = -p;
        return -t.angle[(n * 4096) / (n + q)];
    }
    // Handled before the tables because p + q would be 0 when both are 0. That zero direction
    // counts as a negative quarter turn.
    if (q == 0) return p > 0 ? t.quarter_turn : -t.quarter_turn;
    T nq = -q;
    // Behind the viewer the angle is counted back from a half turn. Exactly behind (p = 0) gives
    // plus a half turn, which for an even width is column w, one past the end; smooth_rows wraps
    // it to 0.
    if (p < 0) {
        T n = -p;
        return t.angle[(n * 4096) / (n + nq)] - t.half_turn;
    }
    return t.half_turn - t.angle[(p * 4096) / (p + nq)];
}

// The length of (p, q), both >= 0. The product is taken in 64 bits: in 32 it passes
// the range for components from 2^31 / 5792 up.
template <class T>
inline T hypot_of(const panorama_tables& t, T p, T q) {
    // The zero case must leave first, since the larger component is the divisor below. Otherwise
    // the ratio of smaller to larger looks up sqrt(1 + ratio^2) in 1/4096 units: for 3 and 4 the
    // index is 3072, the entry 5120, and 4 * 5120 >> 12 gives 5.
    if (p == 0 && q == 0) return 0;
    T m = p > q ? p : q, n = p > q ? q : p;
    return static_cast<T>((int64_t{m} * t.root[(n * 4096) / m]) >> 12);
}

// Red and blue in the two 32-bit halves of a word, green alone: each channel's sums
// (below 255 * 255 * 255) keep to their own lane.
inline uint64_t red_blue(uint32_t c) { return (c & 0xFF) | (uint64_t{c & 0xFF0000} << 16); }
inline uint32_t green(uint32_t c) { return (c >> 8) & 0xFF; }

// The fractions run from 0 to 255 and weigh the second column and second row. The four weights add
// up to 255 * 255 = 65025 while the sum is divided by 65536, so four samples of 255 give 253 and
// black stays 0. The top byte of the result is 0.
inline uint32_t blend(uint32_t c00, uint32_t c01, uint32_t c10, uint32_t c11, int32_t fx, int32_t fy) {
    uint32_t gx = static_cast<uint32_t>(255 - fx), ux = static_cast<uint32_t>(fx);
    uint32_t gy = static_cast<uint32_t>(255 - fy), uy = static_cast<uint32_t>(fy);
    uint64_t rb = gy * (gx * red_blue(c00) + ux * red_blue(c01)) + uy * (gx * red_blue(c10) + ux * red_blue(c11));
    uint32_t g = gy * (gx * green(c00) + ux * green(c01)) + uy * (gx * green(c10) + ux * green(c11));
    // The shift leaves red's discarded fraction bits in the upper part of the blue half; the mask
    // clears them before red is moved down to bits 16 to 23.
    rb = (rb >> 16) & 0x000000FF000000FF;
    return static_cast<uint32_t>(rb) | static_cast<uint32_t>(rb >> 16) | ((g >> 16) << 8);
}

// One run of the renderer: the source, the view and the matrix.
struct render_job {
    const uint32_t* src;
    int32_t w, h;
    uint32_t* view;
    int32_t vw, vh, hx, hy;
    // Row 0 is the change of direction per view column, row 1 per view row, and row 2 the
    // direction at the centre pixel. The columns are sideways, vertical and forward. The loops
    // leave out k[0][1], which panorama_view_matrix makes 0, so the vertical component is constant
    // along a view row. 64-bit entries keep products with pixel offsets from overflowing.
    int64_t k[3][3];
    const panorama_tables* t;
};

// The first pass of the smooth loop in the 32-bit range: the angle and length of every
// direction of a run, the column, row and fractions they give. The quotients come from
// double division, which truncates to exactly the integer quotient here (it is at
// most 4096 and the divisor is below 2^41).
template <class T>
void smooth_run_plain(const panorama_tables& t, T a, T da, T b, T db, T c, int32_t n, int32_t half_w, int32_t half_h,
                      int32_t* cols, int32_t* rows, int32_t* fracs) {
    for (int32_t k = 0; k < n; k++, a += da, b += db) {
        int32_t xa = angle_of<T>(t, a, b);
        T len = hypot_of<T>(t, a < 0 ? -a : a, b < 0 ? -b : b);
        int32_t ya = angle_of<T>(t, c, len);
        // The shift rounds down and the mask keeps the matching fraction, also for negative
        // angles: -1 gives column offset -1 with fraction 255, just short of offset 0.
        cols[k] = (xa >> 8) + half_w;
        rows[k] = (ya >> 8) + half_h;
        fracs[k] = (xa & 255) | (ya & 255) << 8;
    }
}

// The same eight lanes at a time.
__attribute__((target("avx2"))) inline __m256i quotient8(__m256i num, __m256i den) {
    // A 256-bit register holds four doubles, so the eight lanes are divided in two halves. The
    // conversion must be the truncating one to agree with the integer division of the plain loop,
    // and the divisors must not be 0.
    __m256d lo = _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(num)),
                               _mm256_cvtepi32_pd(_mm256_castsi256_si128(den)));
    __m256d hi = _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(num, 1)),
                               _mm256_cvtepi32_pd(_mm256_extracti128_si256(den, 1)));
    return _mm256_set_m128i(_mm256_cvttpd_epi32(hi), _mm256_cvttpd_epi32(lo));
}

// Must give the same results as smooth_run_plain<int32_t>. Lanes cannot branch, so the cases of
// angle_of are computed for all eight and the right one is blended in by sign masks. Components
// must be below 2^19 in size, or the shifts by 12 overflow.
__attribute__((target("avx2"))) void smooth_run32_avx2(const panorama_tables& t, int32_t a, int32_t da, int32_t b,
                                                       int32_t db, int32_t c, int32_t n, int32_t half_w,
                                                       int32_t half_h, int32_t* cols, int32_t* rows, int32_t* fracs) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i one = _mm256_set1_epi32(1), zero = _mm256_setzero_si256(), low = _mm256_set1_epi32(255);
    const __m256i quarter = _mm256_set1_epi32(t.quarter_turn), half = _mm256_set1_epi32(t.half_turn);
    const __m256i vc = _mm256_set1_epi32(c), pc = _mm256_abs_epi32(vc);
    const __m256i c_pos = _mm256_cmpgt_epi32(vc, zero);
    const __m256i hw = _mm256_set1_epi32(half_w), hh = _mm256_set1_epi32(half_h);
    // Used for lanes whose horizontal length is 0. It is the same for the whole run because c does
    // not change along a row.
    const __m256i side_y = _mm256_blendv_epi8(_mm256_sub_epi32(zero, quarter), quarter, c_pos);
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        __m256i ak = _mm256_add_epi32(_mm256_set1_epi32(a + da * k), _mm256_mullo_epi32(_mm256_set1_epi32(da), lanes));
        __m256i bk = _mm256_add_epi32(_mm256_set1_epi32(b + db * k), _mm256_mullo_epi32(_mm256_set1_epi32(db), lanes));
        __m256i pa = _mm256_abs_epi32(ak), pb = _mm256_abs_epi32(bk);
        // Raising the divisor to at least 1 avoids 0 / 0 in lanes where both parts are 0. Their
        // index becomes 0, which is within the table, and the value is then replaced by the
        // sideways case.
        __m256i i1 = quotient8(_mm256_slli_epi32(pa, 12), _mm256_max_epi32(_mm256_add_epi32(pa, pb), one));
        __m256i v1 = _mm256_i32gather_epi32(t.angle, i1, 4);
        __m256i neg_v1 = _mm256_sub_epi32(zero, v1);
        __m256i a_pos = _mm256_cmpgt_epi32(ak, zero), a_neg = _mm256_cmpgt_epi32(zero, ak);
        __m256i x_front = _mm256_blendv_epi8(neg_v1, v1, a_pos);
        // The mask tests for a below 0, not above, so that a = 0 falls to plus a half turn as in
        // angle_of.
        __m256i x_back = _mm256_blendv_epi8(_mm256_sub_epi32(half, v1), _mm256_sub_epi32(v1, half), a_neg);
        __m256i x_side = _mm256_blendv_epi8(_mm256_sub_epi32(zero, quarter), quarter, a_pos);
        __m256i xa = _mm256_blendv_epi8(x_side, x_back, _mm256_cmpgt_epi32(zero, bk));
        xa = _mm256_blendv_epi8(xa, x_front, _mm256_cmpgt_epi32(bk, zero));
        __m256i m = _mm256_max_epi32(pa, pb), s = _mm256_min_epi32(pa, pb);
        __m256i i2 = quotient8(_mm256_slli_epi32(s, 12), _mm256_max_epi32(m, one));
        // The product can pass 2^31 but stays below 2^32, as m is under 2^19 and the table entry
        // at most 5792. The shift must therefore be the logical one; an arithmetic shift would
        // take the top bit for a sign.
        __m256i len = _mm256_srli_epi32(_mm256_mullo_epi32(m, _mm256_i32gather_epi32(t.root, i2, 4)), 12);
        __m256i i3 = quotient8(_mm256_slli_epi32(pc, 12), _mm256_max_epi32(_mm256_add_epi32(pc, len), one));
        __m256i v3 = _mm256_i32gather_epi32(t.angle, i3, 4);
        __m256i y_front = _mm256_blendv_epi8(_mm256_sub_epi32(zero, v3), v3, c_pos);
        __m256i ya = _mm256_blendv_epi8(side_y, y_front, _mm256_cmpgt_epi32(len, zero));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cols + k), _mm256_add_epi32(_mm256_srai_epi32(xa, 8), hw));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows + k), _mm256_add_epi32(_mm256_srai_epi32(ya, 8), hh));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(fracs + k),
                            _mm256_or_si256(_mm256_and_si256(xa, low), _mm256_slli_epi32(_mm256_and_si256(ya, low), 8)));
    }
    // The last one to seven pixels go through the plain loop, with the direction advanced to pixel
    // k. A run of 44 pixels takes five vector steps and leaves four here.
    if (k < n)
        smooth_run_plain<int32_t>(t, a + da * k, da, b + db * k, db, c, n - k, half_w, half_h, cols + k, rows + k,
                                  fracs + k);
}

void smooth_run32(const panorama_tables& t, int32_t a, int32_t da, int32_t b, int32_t db, int32_t c, int32_t n,
                  int32_t half_w, int32_t half_h, int32_t* cols, int32_t* rows, int32_t* fracs) {
    // The processor is asked once; initialisation of a function static is thread-safe, which
    // matters because parallel row workers call this. The target attribute confines AVX2
    // instructions to the functions that carry it.
    static const bool has_avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    if (has_avx2) smooth_run32_avx2(t, a, da, b, db, c, n, half_w, half_h, cols, rows, fracs);
    else smooth_run_plain<int32_t>(t, a, da, b, db, c, n, half_w, half_h, cols, rows, fracs);
}

// The smooth loop in two passes over runs of a row: first every pixel's source column,
// row and fractions (the divisions, independent of memory), then the four samples and
// the blend, whose loads no longer wait on the divisions in front of them.
template <class T>
void smooth_rows(const render_job& r, int32_t begin, int32_t end) {
    constexpr int32_t RUN = 256;
    const panorama_tables& t = *r.t;
    const uint32_t* src = r.src;
    const int32_t w = r.w, h = r.h, half_w = w / 2, half_h = h / 2;
    const T k00 = static_cast<T>(r.k[0][0]), k02 = static_cast<T>(r.k[0][2]);
    int32_t cols[RUN], rows[RUN], fracs[RUN];
    for (int32_t row = begin; row < end; row++) {
        const int64_t y = row - r.hy;
        // The sums are formed in 64 bits and then narrowed to T. They fit because panorama_render
        // chooses T from the largest component at the view's corners.
        const T ra = static_cast<T>(r.k[1][0] * y + r.k[2][0]);
        const T rb = static_cast<T>(r.k[1][2] * y + r.k[2][2]);
        const T c = static_cast<T>(r.k[1][1] * y + r.k[2][1]);
        uint32_t* out = r.view + static_cast<size_t>(row) * static_cast<size_t>(r.vw);
        T a = static_cast<T>(ra - k00 * r.hx), b = static_cast<T>(rb - k02 * r.hx);
        for (int32_t start = 0; start < r.vw; start += RUN) {
            const int32_t n = std::min(RUN, r.vw - start);
            if constexpr (sizeof(T) == 4)
                smooth_run32(t, a, k00, b, k02, c, n, half_w, half_h, cols, rows, fracs);
            else
                smooth_run_plain<T>(t, a, k00, b, k02, c, n, half_w, half_h, cols, rows, fracs);
            // The run functions take a and b by value, so the direction has to be moved on to the
            // next run here.
            a += k00 * n, b += k02 * n;
            for (int32_t k = 0; k < n; k++) {
                const int32_t j = cols[k], i = rows[k];
                uint32_t c00, c01, c10, c11;
                // Quick path for a sample whose right and lower neighbours both lie inside the
                // source. At the edges below, columns wrap round, since the left and right edges
                // meet, while rows are held at the first or last. With w = 1024, column 1023 is
                // blended with column 0.
                if (i >= 0 && i < h - 1 && j >= 0 && j < w - 1) {
                    const uint32_t* p = src + static_cast<size_t>(i) * static_cast<size_t>(w) + j;
                    c00 = p[0], c01 = p[1], c10 = p[w], c11 = p[w + 1];
                } else {
                    int32_t i0 = std::clamp(i, 0, h - 1), i1 = std::clamp(i + 1, 0, h - 1);
                    int32_t j0 = j < 0 ? w - 1 : j > w - 1 ? 0 : j;
                    int32_t j1 = j + 1 < 0 ? w - 1 : j + 1 > w - 1 ? 0 : j + 1;
                    const uint32_t* p0 = src + static_cast<size_t>(i0) * static_cast<size_t>(w);
                    const uint32_t* p1 = src + static_cast<size_t>(i1) * static_cast<size_t>(w);
                    c00 = p0[j0], c01 = p0[j1], c10 = p1[j0], c11 = p1[j1];
                }
                out[start + k] = blend(c00, c01, c10, c11, fracs[k] & 255, fracs[k] >> 8);
            }
        }
    }
}

template <class T>
void nearest_rows(const render_job& r, int32_t begin, int32_t end) {
    const panorama_tables& t = *r.t;
    const int32_t w = r.w;
    const T k00 = static_cast<T>(r.k[0][0]), k02 = static_cast<T>(r.k[0][2]);
    for (int32_t row = begin; row < end; row++) {
        const int64_t y = row - r.hy;
        const T ra = static_cast<T>(r.k[1][0] * y + r.k[2][0]);
        const T rb = static_cast<T>(r.k[1][2] * y + r.k[2][2]);
        const T c = static_cast<T>(r.k[1][1] * y + r.k[2][1]);
        uint32_t* out = r.view + static_cast<size_t>(row) * static_cast<size_t>(r.vw);
        T a = static_cast<T>(ra - k00 * r.hx), b = static_cast<T>(rb - k02 * r.hx);
        for (int32_t col = 0; col < r.vw; col++, a += k00, b += k02) {
            T p = a < 0 ? -a : a, q = b < 0 ? -b : b;
            int32_t column;
            // Directly sideways there is no forward part to choose a table by, so the column is
            // set straight to three quarters or one quarter of the width.
            if (b == 0) {
                column = a > 0 ? (3 * w) / 4 : w / 4;
            } else {
                // Taking the smaller component as numerator makes rounding symmetrical about the
                // diagonal: (1, 2) gives 1365 and (2, 1) gives 4096 - 1365 = 2731, where direct
                // division would give 2730.
                int32_t idx = static_cast<int32_t>(p <= q ? (p * 4096) / (p + q) : 4096 - (q * 4096) / (p + q));
                if (b > 0) column = a > 0 ? t.col_front_right[idx] : t.col_front_left[idx];
                else column = a < 0 ? t.col_back_left[idx] : t.col_back_right[idx];
            }
            T len = hypot_of<T>(t, p, q);
            int32_t line;
            // A direction of length 0 (a degenerate matrix) looks at the horizon.
            if (c >= 0) line = len + c == 0 ? t.row_up[0] : t.row_up[(c * 4096) / (len + c)];
            else line = t.row_down[(-c * 4096) / (len - c)];
            out[col] = r.src[static_cast<size_t>(line) * static_cast<size_t>(w) + column];
        }
    }
}

int64_t max_abs3(int64_t a, int64_t b, int64_t c) { return std::max({std::llabs(a), std::llabs(b), std::llabs(c)}); }

// std::clamp passes NaN through, and converting NaN to an integer is undefined, so angles are
// filtered here before use.
double finite_or(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

}  // namespace

// The root table does not depend on the source and is filled once; the others are redone when the
// size differs from the last one. The returned reference is to the shared tables, so a call with
// another size changes what earlier callers see and must not overlap with a render.
const panorama_tables& panorama_build_tables(int32_t w, int32_t h) {
    panorama_tables& t = g_panorama_tables;
    if (!t.built) {
        for (int32_t k = 0; k < 4096; k++) t.root[k] = static_cast<int32_t>(std::sqrt((k / 4096.0) * (k / 4096.0) + 1) * 4096);
        t.root[4096] = 5792;
        t.built = true;
    }
    if (w == t.cached_width && h == t.cached_height) return t;
    t.cached_width = w;
    t.cached_height = h;
    // Angles are in 1/256 pixel and a full turn is w pixels, or 256 * w, hence 64 * w for a
    // quarter.
    t.quarter_turn = 64 * w;
    t.half_turn = 128 * w;
    // Source pixels per radian, w / (2 * pi). It serves rows as well as columns, so both
    // directions have the same angular scale.
    double rho = w * 0.15915494309189535;
    for (int32_t i = 0; i <= 4096; i++) {
        int32_t g;
        // The last index means no forward part at all; the quotient would divide by 0, so a
        // quarter turn is written directly.
        if (i < 4096) {
            double at = std::atan(i / static_cast<double>(4096 - i));
            t.angle[i] = static_cast<int32_t>(256 * rho * at + 0.5);
            g = static_cast<int32_t>(rho * at + 0.5);
        } else {
            t.angle[i] = static_cast<int32_t>(402.1238596594935 * rho + 0.5);
            g = static_cast<int32_t>(rho * 1.5707963267948966 + 0.5);
        }
        // The centre column is straight ahead and column 0 straight behind. With w = 1024 and i =
        // 2048, g is 128 and the four columns are 640, 384, 128 and 896.
        t.col_front_right[i] = wrap_column(w / 2 + g, w);
        t.col_front_left[i] = wrap_column(w / 2 - g, w);
        t.col_back_left[i] = wrap_column(g, w);
        t.col_back_right[i] = wrap_column(w - g, w);
        // Rows do not wrap: directions beyond the source's height repeat its first or last row.
        t.row_up[i] = std::clamp(h / 2 + g, 0, h - 1);
        t.row_down[i] = std::clamp(h / 2 - g, 0, h - 1);
    }
    return t;
}

panorama_matrix panorama_view_matrix(double fov, double pan, double tilt, int32_t vw) {
    double phi = fov * DEGREE, p = pan * DEGREE, t = tilt * DEGREE;
    // The focal length in view pixels. A field of 0 makes it infinite, the per-pixel steps become
    // 0 and the whole view shows one direction.
    double f = vw / (2 * std::tan(phi / 2));
    // Only the ratios of components matter to the loops, so the scale is free to serve precision:
    // finer for narrow fields, but capped at 131072 / 0.3. At 70 degrees it is about 107284, which
    // keeps ordinary views in the 32-bit range.
    double s = phi > 0.3 ? 131072 / phi : 436906.6666666667;
    double cp = std::cos(p), sp = std::sin(p), ct = std::cos(t), st = std::sin(t);
    double m[3][3] = {{cp / f, 0, -sp / f}, {st * sp / f, ct / f, st * cp / f}, {ct * sp, -st, ct * cp}};
    panorama_matrix k{};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) k.k[r][c] = static_cast<int32_t>(s * m[r][c] + 0.5);
    return k;
}

uint32_t panorama_blend4(uint32_t c00, uint32_t c01, uint32_t c10, uint32_t c11, int32_t fx, int32_t fy) {
    return blend(c00, c01, c10, c11, fx, fy);
}

// The tables must already be built for w and h, as this function does not check them: the nearest
// loop uses their columns and rows as indices into the source without a range test. Both images
// are taken as 32-bit pixels with no gap between rows.
void panorama_render(const uint32_t* source, int32_t w, int32_t h, uint32_t* view, int32_t vw, int32_t vh,
                     const panorama_matrix& m, bool smooth) {
    if (!source || !view || w < 1 || h < 1 || vw < 1 || vh < 1) return;
    render_job job{source, w, h, view, vw, vh, (vw - 1) / 2, vh / 2, {}, &g_panorama_tables};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) job.k[r][c] = m.k[r][c];
    // The largest component anywhere in the view: the directions are linear in x and
    // y, so one of the corners has it. Below 2^19 the 32-bit loops are exact; above,
    // the same arithmetic runs in 64 bits, up to where shifting by 12 bits still fits.
    int64_t reach = 0;
    for (int64_t y : {int64_t{-job.hy}, int64_t{vh - 1 - job.hy}})
        for (int64_t x : {int64_t{-job.hx}, int64_t{vw - 1 - job.hx}})
            reach = std::max(reach, max_abs3(job.k[0][0] * x + job.k[1][0] * y + job.k[2][0],
                                             job.k[1][1] * y + job.k[2][1],
                                             job.k[0][2] * x + job.k[1][2] * y + job.k[2][2]));
    // From here on a component shifted by 12 bits, or multiplied by a root entry, would near the
    // 64-bit limit, so the view is left untouched.
    if (reach >= int64_t{1} << 48) return;
    // 2^19 * 4096 is 2^31, the first value a signed 32-bit integer cannot hold.
    bool narrow = reach < (int64_t{1} << 19);
    plat::parallel_rows(vh, 4, [&](int32_t begin, int32_t end) {
        if (smooth) narrow ? smooth_rows<int32_t>(job, begin, end) : smooth_rows<int64_t>(job, begin, end);
        else narrow ? nearest_rows<int32_t>(job, begin, end) : nearest_rows<int64_t>(job, begin, end);
    });
}

uint32_t panorama_prepare_view(script_context* ctx, image_object* source, int32_t vw, int32_t vh) {
    uint32_t h = image_create_like_current(ctx, vw, vh, 32, 0, nullptr);
    if (image_object* view = image_of(h)) {
        // The view is drawn as it is: no alpha channel, whatever the template had. A
        // new image's pixels are zero already, which is the fill colour 0.
        view->text.alpha = 0;
        view->four_channels = 0;
    }
    // With the tables ready for this size, the call in panorama_draw_view returns early unless the
    // size differs.
    if (source) panorama_build_tables(image_header_width(source), image_header_height(source));
    return h;
}

void panorama_draw_view(script_context* ctx, image_object* source, image_object* view, double pan, double tilt,
                        double fov, bool smooth) {
    (void)ctx;
    if (!source || !view || !source->dc || !view->dc || source->dc->bits != 32 || view->dc->bits != 32) return;
    int32_t w = source->dc->width, h = source->dc->height;
    if (w < 1 || h < 1) return;
    // Fields of view near 180 degrees make the focal length vanish: they are narrowed.
    fov = std::clamp(finite_or(fov, 70.0), -PANORAMA_FOV_LIMIT, PANORAMA_FOV_LIMIT);
    panorama_matrix m = panorama_view_matrix(fov, finite_or(pan, 0), finite_or(tilt, 0), view->dc->width);
    // Must come before the render, which takes the tables as they stand.
    panorama_build_tables(w, h);
    panorama_render(reinterpret_cast<const uint32_t*>(source->dc->pixels), w, h,
                    reinterpret_cast<uint32_t*>(view->dc->pixels), view->dc->width, view->dc->height, m, smooth);
}

// Arguments are an optional x and y, the source image, width, height, pan, tilt and field of view,
// taken from the top of the stack in that order. Missing numbers become 0, except the field of
// view, which becomes 70. The position cells are released on every way out.
void kw_imagepanorama(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    value_cell cx = cell_from_int32(0), cy = cell_from_int32(0);
    if (n >= 2 && coord_is_x_arg(ctx, ctx->stack_top[0]) && coord_is_y_arg(ctx, ctx->stack_top[1])) {
        cx = ctx->stack_top[0];
        cy = ctx->stack_top[1];
        // The references are taken before arg_drop removes the cells from the stack, since the
        // position is needed only after rendering.
        cell_addref(cx);
        cell_addref(cy);
        arg_drop(ctx, 2);
        n -= 2;
    }
    uint32_t source = NIL_HANDLE;
    if (n > 0) {
        source = image_arg_take(ctx);
        n--;
    }
    auto pop_int = [&]() -> int32_t {
        if (n <= 0) return 0;
        value_cell c = ctx->stack_top[0];
        int32_t v = cell_is_int(c) ? static_cast<int32_t>(c.lo) : static_cast<int32_t>(cell_to_int(ctx, c));
        vm_pop(ctx);
        n--;
        return v;
    };
    auto pop_double = [&](double def) -> double {
        if (n <= 0) return def;
        double v = cell_to_double(ctx, ctx->stack_top[0]);
        vm_pop(ctx);
        n--;
        return v;
    };
    // Separate declarators are evaluated left to right, so width is popped before height; as
    // arguments of one call the order would be unspecified.
    int32_t vw = pop_int(), vh = pop_int();
    if (!image_of(source)) {
        arg_drop(ctx, n);
        cell_release(cx);
        cell_release(cy);
        return;
    }
    double pan = pop_double(0), tilt = pop_double(0), fov = pop_double(70);
    arg_drop(ctx, n);

    image_object* src = image_of(source);
    // Compressed file data, or an image without pixels, has nothing to render.
    if (!src->dc || image_header_size_image(src) != 0) {
        cell_release(cell_ref(source));
        cell_release(cx);
        cell_release(cy);
        return;
    }
    // The renderer reads 32-bit pixels: a source of another depth is widened first.
    uint32_t wide = NIL_HANDLE;
    if (src->dc->bits != 32) {
        int32_t w = src->dc->width, h = src->dc->height;
        wide = image_create(ctx, w, h, 32, 0, nullptr, nullptr, nullptr, nullptr);
        // The handle is looked up again after the creation instead of keeping the earlier pointer,
        // and the copy runs only if both images exist.
        src = image_of(source);
        if (image_object* im = image_of(wide); im && src)
            plat::surface_blit(im->dc, 0, 0, w, h, src->dc, 0, 0, plat::RasterOp::copy);
    }
    // If widening failed, the source itself goes on; panorama_draw_view then refuses its depth and
    // the view keeps its initial pixels.
    uint32_t from = image_of(wide) ? wide : source;
    uint32_t view = panorama_prepare_view(ctx, image_of(from), vw, vh);
    if (image_of(view)) {
        panorama_draw_view(ctx, image_of(from), image_of(view), pan, tilt, fov,
                           sysvar_int_value(ctx, SV_imagefastscale, 0) == 0);
        int32_t w = image_header_width(image_of(view)), h = image_header_height(image_of(view));
        int32_t x = coord_cell_to_x_placed(ctx, cx, w, nullptr), y = coord_cell_to_y_placed(ctx, cy, h, nullptr);
        // The far edges are inclusive: x = 10 and w = 100 end at 109. The sum is taken in 64 bits
        // so that it cannot overflow before the cast.
        paint_dirty_rect_hook(ctx, x, y, static_cast<int32_t>(int64_t{x} + w - 1), static_cast<int32_t>(int64_t{y} + h - 1),
                              true);
        image_put(ctx, view, x, y, true);
        image_object* v = image_of(view);
        image_destroy_temp(&v);
        draw_refresh(ctx);
    }
    // The widened copy has to live until the view is drawn, so it is destroyed here, apart from
    // the source, whose reference is released next.
    if (image_object* im = image_of(wide)) image_destroy_temp(&im);
    cell_release(cell_ref(source));
    cell_release(cx);
    cell_release(cy);
}
