#include "graphics/warp.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/math_keywords.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "engine/sysvars.h"
#include "engine/variables.h"
#include "graphics/coord_args.h"
#include "graphics/draw_fill.h"
#include "graphics/draw_keywords.h"
#include "graphics/image_object.h"
#include "graphics/image_scale.h"
#include "platform/parallel_rows.h"

namespace {

// One mapping: where the rows of both surfaces start, and the band of target rows
// this pass may write.
struct map_job {
    const plat::Surface* src;
    plat::Surface* dst;
    const uint8_t* src_top;  // row 0 (the top row)
    ptrdiff_t src_step;      // from one row to the next one down
    uint8_t* dst_top;
    ptrdiff_t dst_step;
    int64_t width;           // target columns
    int64_t row0, row1;      // target rows [row0, row1)
    int32_t filter;
    int64_t prune;           // quads wider or taller than this (16.16) test their box
    int32_t* scratch;        // BLOCK_SCRATCH values of this job's own
    bool src_stride_fits;    // both rows at most 2^17 bytes (block offsets in 32 bits)
    bool avx2;               // blocks in AVX2
};

void map_surface_within(plat::Surface* target, const warp_point p[4], const plat::Surface* source, int32_t filter,
                        int32_t width, int32_t height);

// One channel kept (256 - f) / 256 of the way from the target to the source.
inline uint32_t filtered(int32_t t, int32_t s, int32_t f) {
    return static_cast<uint32_t>(t - (((256 - f) * (t - s)) >> 8)) & 255;
}

// Writes source pixel (sx, sy) at target pixel (tx, ty). SB and DB are 3 or 4 bytes a
// pixel in memory, or 0 for any other format through the surface's pixel access.
template <int SB, int DB, bool F>
inline void leaf(const map_job& j, int64_t tx, int64_t ty, int64_t sx, int64_t sy) {
    if (tx < 0 || tx >= j.width || ty < j.row0 || ty >= j.row1) return;
    uint32_t b, g, r;
    if constexpr (SB != 0) {
        const uint8_t* s = j.src_top + static_cast<ptrdiff_t>(sy) * j.src_step + static_cast<ptrdiff_t>(sx) * SB;
        b = s[0], g = s[1], r = s[2];
    } else {
        uint32_t c = plat::surface_get_pixel(j.src, static_cast<int32_t>(sx), static_cast<int32_t>(sy));
        b = c & 255, g = (c >> 8) & 255, r = (c >> 16) & 255;
    }
    if constexpr (DB != 0) {
        uint8_t* d = j.dst_top + static_cast<ptrdiff_t>(ty) * j.dst_step + static_cast<ptrdiff_t>(tx) * DB;
        if constexpr (F) {
            b = filtered(d[0], static_cast<int32_t>(b), j.filter);
            g = filtered(d[1], static_cast<int32_t>(g), j.filter);
            r = filtered(d[2], static_cast<int32_t>(r), j.filter);
        }
        d[0] = static_cast<uint8_t>(b), d[1] = static_cast<uint8_t>(g), d[2] = static_cast<uint8_t>(r);
    } else {
        int32_t x = static_cast<int32_t>(tx), y = static_cast<int32_t>(ty);
        if constexpr (F) {
            uint32_t t = plat::surface_get_pixel(j.dst, x, y);
            b = filtered(static_cast<int32_t>(t & 255), static_cast<int32_t>(b), j.filter);
            g = filtered(static_cast<int32_t>((t >> 8) & 255), static_cast<int32_t>(g), j.filter);
            r = filtered(static_cast<int32_t>((t >> 16) & 255), static_cast<int32_t>(r), j.filter);
        }
        plat::surface_set_pixel(j.dst, x, y, r << 16 | g << 8 | b);
    }
}

// Copies one pixel between memory surfaces (B, G, R; a 32-bit target's fourth byte
// stays), filtered when F.
template <int SB, int DB, bool F>
inline void copy_pixel(const map_job& j, uint8_t* d, const uint8_t* s) {
    if constexpr (F) {
        d[0] = static_cast<uint8_t>(filtered(d[0], s[0], j.filter));
        d[1] = static_cast<uint8_t>(filtered(d[1], s[1], j.filter));
        d[2] = static_cast<uint8_t>(filtered(d[2], s[2], j.filter));
    } else {
        // Blue and green as one word, then red.
        uint16_t lo;
        uint8_t hi = s[2];
        __builtin_memcpy(&lo, s, 2);
        __builtin_memcpy(d, &lo, 2);
        d[2] = hi;
    }
}

// Corners and source span of one quad, all 16.16.
struct quad {
    int64_t x0, y0, x1, y1, x2, y2, x3, y3;
    int64_t sl, st, sr, sb;
};

inline int64_t mid(int64_t a, int64_t b) { return (a + b) >> 1; }

inline bool is_leaf(const quad& q) {
    return std::llabs(q.x0 - q.x1) <= 65535 && std::llabs(q.x0 - q.x2) <= 65535 && std::llabs(q.x0 - q.x3) <= 65535 &&
           std::llabs(q.y0 - q.y1) <= 65535 && std::llabs(q.y0 - q.y2) <= 65535 && std::llabs(q.y0 - q.y3) <= 65535;
}

// Quads whose box is at most this many pixels each way, wholly inside the band, are
// split a level at a time over arrays (a block) rather than one call a quad; at most
// five levels remain below them, 1024 quads. Smaller ones that cross the band's edge
// are blocks too, their leaves tested one by one.
constexpr int64_t BLOCK_SPAN = int64_t{16} << 16;
constexpr int64_t EDGE_SPAN = int64_t{8} << 16;
constexpr int32_t BLOCK_LEVELS = 5;
constexpr int32_t BLOCK_CAP = 1024;
// Scratch of one job for a block: two levels of twelve fields each (a vector's width
// of slack past each field's last quad).
constexpr size_t BLOCK_SCRATCH = size_t{2} * 12 * (BLOCK_CAP + 8);

// Digit reversal in base 4: block levels keep the four parts of each quad a quarter of
// the level apart, so a leaf's place in the recursion's order is its index with the
// base-4 digits reversed.
struct digit_tables {
    uint16_t at[BLOCK_LEVELS + 1][BLOCK_CAP];
    constexpr digit_tables() : at{} {
        for (int32_t l = 0; l <= BLOCK_LEVELS; l++)
            for (int32_t r = 0; r < (1 << (2 * l)); r++) {
                int32_t v = 0;
                for (int32_t k = 0; k < l; k++) v |= ((r >> (2 * k)) & 3) << (2 * (l - 1 - k));
                at[l][r] = static_cast<uint16_t>(v);
            }
    }
};
constexpr digit_tables DIGITS;

std::atomic<bool> g_allow_avx2{true};
bool use_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes && g_allow_avx2.load(std::memory_order_relaxed);
}

template <int SB, int DB, bool F>
void block_map(const map_job& j, const quad& q, bool inside);

// The subdivision: three parts recursively, the fourth in the loop. Every leaf's
// corner lies inside the box of its parent's corners, so a quad whose box misses the
// band writes nothing and is skipped; small quads become blocks, the others are split
// here (and all of them when BLOCK is off: the fallback of a block itself).
template <int SB, int DB, bool F, bool BLOCK>
void map_rec(const map_job& j, quad q) {
    for (;;) {
        if (BLOCK) {
            int64_t lo_y = std::min(std::min(q.y0, q.y1), std::min(q.y2, q.y3));
            int64_t hi_y = std::max(std::max(q.y0, q.y1), std::max(q.y2, q.y3));
            int64_t lo_x = std::min(std::min(q.x0, q.x1), std::min(q.x2, q.x3));
            int64_t hi_x = std::max(std::max(q.x0, q.x1), std::max(q.x2, q.x3));
            if ((hi_y >> 16) < j.row0 || (lo_y >> 16) >= j.row1 || (hi_x >> 16) < 0 || (lo_x >> 16) >= j.width) return;
            // The source span bounds the block's source offsets (at most 4096 rows of
            // at most 2^17 bytes) and keeps its midpoint sums in 32 bits.
            int64_t span = std::max(hi_x - lo_x, hi_y - lo_y);
            if (span <= BLOCK_SPAN && q.sr - q.sl < (int64_t{1} << 28) && q.sb - q.st < (int64_t{1} << 28) &&
                j.src_stride_fits) {
                bool inside = (lo_y >> 16) >= j.row0 && (hi_y >> 16) < j.row1 && (lo_x >> 16) >= 0 &&
                              (hi_x >> 16) < j.width;
                if (inside || span <= EDGE_SPAN) {
                    block_map<SB, DB, F>(j, q, inside);
                    return;
                }
            }
        } else {
            int64_t ex = std::max(std::llabs(q.x0 - q.x2), std::llabs(q.x1 - q.x3));
            int64_t ey = std::max(std::llabs(q.y0 - q.y2), std::llabs(q.y1 - q.y3));
            if (ex > j.prune || ey > j.prune) {
                int64_t lo_y = std::min(std::min(q.y0, q.y1), std::min(q.y2, q.y3)) >> 16;
                int64_t hi_y = std::max(std::max(q.y0, q.y1), std::max(q.y2, q.y3)) >> 16;
                int64_t lo_x = std::min(std::min(q.x0, q.x1), std::min(q.x2, q.x3)) >> 16;
                int64_t hi_x = std::max(std::max(q.x0, q.x1), std::max(q.x2, q.x3)) >> 16;
                if (hi_y < j.row0 || lo_y >= j.row1 || hi_x < 0 || lo_x >= j.width) return;
            }
        }
        if (is_leaf(q)) {
            leaf<SB, DB, F>(j, q.x0 >> 16, q.y0 >> 16, q.sl >> 16, q.st >> 16);
            return;
        }
        int64_t m01x = mid(q.x0, q.x1), m01y = mid(q.y0, q.y1);
        int64_t m12x = mid(q.x1, q.x2), m12y = mid(q.y1, q.y2);
        int64_t m32x = mid(q.x3, q.x2), m32y = mid(q.y3, q.y2);
        int64_t m03x = mid(q.x3, q.x0), m03y = mid(q.y3, q.y0);
        int64_t cx = mid(m01x, m32x), cy = mid(m01y, m32y);
        int64_t sm = mid(q.sl, q.sr), tm = mid(q.st, q.sb);
        // Parts that are leaves are written here rather than called.
        quad part = {q.x0, q.y0, m01x, m01y, cx, cy, m03x, m03y, q.sl, q.st, sm, tm};
        if (is_leaf(part)) leaf<SB, DB, F>(j, part.x0 >> 16, part.y0 >> 16, part.sl >> 16, part.st >> 16);
        else map_rec<SB, DB, F, BLOCK>(j, part);
        part = {m01x, m01y, q.x1, q.y1, m12x, m12y, cx, cy, sm, q.st, q.sr, tm};
        if (is_leaf(part)) leaf<SB, DB, F>(j, part.x0 >> 16, part.y0 >> 16, part.sl >> 16, part.st >> 16);
        else map_rec<SB, DB, F, BLOCK>(j, part);
        part = {cx, cy, m12x, m12y, q.x2, q.y2, m32x, m32y, sm, tm, q.sr, q.sb};
        if (is_leaf(part)) leaf<SB, DB, F>(j, part.x0 >> 16, part.y0 >> 16, part.sl >> 16, part.st >> 16);
        else map_rec<SB, DB, F, BLOCK>(j, part);
        q = {m03x, m03y, cx, cy, m32x, m32y, q.x3, q.y3, q.sl, tm, sm, q.sb};
    }
}

// A level of a block: twelve fields of n quads, each field n + 8 values long, in
// 16.16 relative to the block's base (so they fit 32 bits). Eight quads at a time;
// lanes past n hold stale values that nothing keeps. The helpers are inlined into an
// AVX2 and a plain instance of the block.
typedef int32_t lanes __attribute__((vector_size(32)));
typedef uint32_t ulanes __attribute__((vector_size(32)));
// The helpers pass eight-lane vectors only between inlined calls, never across a call
// boundary of the plain instance, so the AVX calling convention does not arise.
#pragma GCC diagnostic ignored "-Wpsabi"
enum : int32_t { FX0, FY0, FX1, FY1, FX2, FY2, FX3, FY3, FSL, FST, FSR, FSB };
#define WARP_INLINE inline __attribute__((always_inline))
#define WARP_INLINE_LAMBDA __attribute__((always_inline))

WARP_INLINE constexpr int32_t stride_of(int32_t n) { return n + 8; }
WARP_INLINE lanes load(const int32_t* a, int32_t st, int32_t f, int32_t i) {
    lanes v;
    __builtin_memcpy(&v, a + f * st + i, sizeof v);
    return v;
}
WARP_INLINE void store(int32_t* a, int32_t st, int32_t f, int32_t i, lanes v) {
    __builtin_memcpy(a + f * st + i, &v, sizeof v);
}
// |p - q|: the differences in a block are far from overflowing. A quad is a leaf when
// the distances of its corners from the first, or-ed together, stay below 65536.
WARP_INLINE lanes dist(lanes p, lanes q) {
    lanes d = p - q;
    return d < 0 ? -d : d;
}
WARP_INLINE lanes near_all(lanes acc) { return (acc >> 16) == 0; }
// -1 in the lanes that hold one of the `left` quads still to go.
WARP_INLINE lanes used_lanes(int32_t left) {
    const lanes index = {0, 1, 2, 3, 4, 5, 6, 7};
    return index < left;
}
// Whether every lane, or no lane, of a mask is set (folded by halves).
WARP_INLINE bool every_lane(lanes m) {
    m &= __builtin_shufflevector(m, m, 4, 5, 6, 7, 0, 1, 2, 3);
    m &= __builtin_shufflevector(m, m, 2, 3, 0, 1, 6, 7, 4, 5);
    m &= __builtin_shufflevector(m, m, 1, 0, 3, 2, 5, 4, 7, 6);
    return m[0] != 0;
}
WARP_INLINE bool no_lane(lanes m) {
    m |= __builtin_shufflevector(m, m, 4, 5, 6, 7, 0, 1, 2, 3);
    m |= __builtin_shufflevector(m, m, 2, 3, 0, 1, 6, 7, 4, 5);
    m |= __builtin_shufflevector(m, m, 1, 0, 3, 2, 5, 4, 7, 6);
    return m[0] == 0;
}

// Whether none (0), all (1) or some (2) of the n quads are leaves (every corner within
// a pixel of the first).
WARP_INLINE int32_t block_leaves(const int32_t* a, int32_t n) {
    const int32_t sa = stride_of(n);
    lanes all = lanes{} - 1, any = lanes{};
    for (int32_t i = 0; i < n; i += 8) {
        lanes x0 = load(a, sa, FX0, i), y0 = load(a, sa, FY0, i);
        lanes m = near_all(dist(x0, load(a, sa, FX1, i)) | dist(x0, load(a, sa, FX2, i)) | dist(x0, load(a, sa, FX3, i)) |
                           dist(y0, load(a, sa, FY1, i)) | dist(y0, load(a, sa, FY2, i)) | dist(y0, load(a, sa, FY3, i)));
        lanes used = used_lanes(n - i);
        all &= m | ~used;
        any |= m & used;
    }
    return every_lane(all) ? 1 : no_lane(any) ? 0 : 2;
}

// Splits the n quads of `a` into 4n in `b`: part k of quad i at k * n + i, the parts
// in the recursion's order (top-left, top-right, bottom-right, bottom-left). Each
// field's parts are stored in that order, so for n below eight each store's stale
// lanes are overwritten by the next part's.
WARP_INLINE void block_split(const int32_t* a, int32_t n, int32_t* b) {
    const int32_t sa = stride_of(n), so = stride_of(4 * n);
    // Each field's four parts in order; x, y and the source span one after another,
    // so that few values are live at once.
    auto parts = [&](int32_t f, int32_t i, lanes p0, lanes p1, lanes p2, lanes p3) WARP_INLINE_LAMBDA {
        store(b, so, f, i, p0), store(b, so, f, n + i, p1), store(b, so, f, 2 * n + i, p2), store(b, so, f, 3 * n + i, p3);
    };
    for (int32_t i = 0; i < n; i += 8) {
        for (int32_t axis = 0; axis < 2; axis++) {
            lanes v0 = load(a, sa, FX0 + axis, i), v1 = load(a, sa, FX1 + axis, i);
            lanes v2 = load(a, sa, FX2 + axis, i), v3 = load(a, sa, FX3 + axis, i);
            lanes m01 = (v0 + v1) >> 1, m12 = (v1 + v2) >> 1, m32 = (v3 + v2) >> 1, m03 = (v3 + v0) >> 1;
            lanes c = (m01 + m32) >> 1;
            parts(FX0 + axis, i, v0, m01, c, m03);
            parts(FX1 + axis, i, m01, v1, m12, c);
            parts(FX2 + axis, i, c, m12, v2, m32);
            parts(FX3 + axis, i, m03, c, m32, v3);
        }
        lanes sl = load(a, sa, FSL, i), st = load(a, sa, FST, i), sr = load(a, sa, FSR, i), sb = load(a, sa, FSB, i);
        lanes sm = (sl + sr) >> 1, tm = (st + sb) >> 1;
        parts(FSL, i, sl, sm, sm, sl);
        parts(FST, i, st, st, tm, tm);
        parts(FSR, i, sm, sr, sr, sm);
        parts(FSB, i, tm, tm, sb, sb);
    }
}

// The leaves' target and source pixels, relative to the base's pixels (fields 0 to 3),
// or as byte offsets from the base pixels of both surfaces (fields 0 and 1).
WARP_INLINE void block_leaf_pixels(int32_t* a, int32_t n, bool offsets, int32_t dst_step, int32_t db,
                                   int32_t src_step, int32_t sbytes) {
    const int32_t sa = stride_of(n);
    for (int32_t i = 0; i < n; i += 8) {
        lanes x0 = load(a, sa, FX0, i) >> 16, y0 = load(a, sa, FY0, i) >> 16;
        lanes sl = load(a, sa, FSL, i) >> 16, st = load(a, sa, FST, i) >> 16;
        if (offsets) {
            store(a, sa, FX0, i, y0 * dst_step + x0 * db), store(a, sa, FY0, i, st * src_step + sl * sbytes);
        } else {
            store(a, sa, FX0, i, x0), store(a, sa, FY0, i, y0), store(a, sa, FX1, i, sl), store(a, sa, FY1, i, st);
        }
    }
}

// The last split of a block, when every part is a leaf: splits the n quads of `a` as
// block_split does, but keeps of each part only where it writes, in `b` as
// block_leaf_pixels leaves it. False, with nothing kept, when a part is no leaf.
WARP_INLINE bool block_last(const int32_t* a, int32_t n, int32_t* b, bool offsets, int32_t dst_step, int32_t db,
                            int32_t src_step, int32_t sbytes) {
    const int32_t sa = stride_of(n), sb = stride_of(4 * n);
    for (int32_t pass = 0; pass < 2; pass++)
        for (int32_t i = 0; i < n; i += 8) {
            lanes x0 = load(a, sa, FX0, i), y0 = load(a, sa, FY0, i), x1 = load(a, sa, FX1, i), y1 = load(a, sa, FY1, i);
            lanes x2 = load(a, sa, FX2, i), y2 = load(a, sa, FY2, i), x3 = load(a, sa, FX3, i), y3 = load(a, sa, FY3, i);
            lanes m01x = (x0 + x1) >> 1, m01y = (y0 + y1) >> 1, m12x = (x1 + x2) >> 1, m12y = (y1 + y2) >> 1;
            lanes m32x = (x3 + x2) >> 1, m32y = (y3 + y2) >> 1, m03x = (x3 + x0) >> 1, m03y = (y3 + y0) >> 1;
            lanes cx = (m01x + m32x) >> 1, cy = (m01y + m32y) >> 1;
            if (pass == 0) {
                // The parts' corners: (0, m01, c, m03), (m01, 1, m12, c), (c, m12, 2, m32),
                // (m03, c, m32, 3), each tested against its first.
                lanes far = dist(x0, m01x) | dist(x0, cx) | dist(x0, m03x) | dist(y0, m01y) | dist(y0, cy) |
                            dist(y0, m03y);
                far |= dist(m01x, x1) | dist(m01x, m12x) | dist(m01x, cx) | dist(m01y, y1) | dist(m01y, m12y) |
                       dist(m01y, cy);
                far |= dist(cx, m12x) | dist(cx, x2) | dist(cx, m32x) | dist(cy, m12y) | dist(cy, y2) | dist(cy, m32y);
                far |= dist(m03x, cx) | dist(m03x, m32x) | dist(m03x, x3) | dist(m03y, cy) | dist(m03y, m32y) |
                       dist(m03y, y3);
                if (!every_lane(near_all(far) | ~used_lanes(n - i))) return false;
                continue;
            }
            lanes sl = load(a, sa, FSL, i), st = load(a, sa, FST, i);
            lanes sm = ((sl + load(a, sa, FSR, i)) >> 1) >> 16, tm = ((st + load(a, sa, FSB, i)) >> 1) >> 16;
            sl >>= 16, st >>= 16;
            const lanes px[4] = {x0 >> 16, m01x >> 16, cx >> 16, m03x >> 16};
            const lanes py[4] = {y0 >> 16, m01y >> 16, cy >> 16, m03y >> 16};
            const lanes qx[4] = {sl, sm, sm, sl}, qy[4] = {st, st, tm, tm};
            for (int32_t k = 0; k < 4; k++) {
                int32_t at = k * n + i;
                if (offsets) {
                    store(b, sb, FX0, at, py[k] * dst_step + px[k] * db);
                    store(b, sb, FY0, at, qy[k] * src_step + qx[k] * sbytes);
                } else {
                    store(b, sb, FX0, at, px[k]), store(b, sb, FY0, at, py[k]);
                    store(b, sb, FX1, at, qx[k]), store(b, sb, FY1, at, qy[k]);
                }
            }
        }
    return true;
}

// Writes the n leaves of a block's level `level` in the recursion's order: from byte
// offsets when all lie inside the band, else from relative pixels through the leaf's
// own tests. The four parts of each quad of the level above follow one another (a
// quarter of the level apart), so the order is looked up once for the four.
template <int SB, int DB, bool F>
WARP_INLINE void emit(const map_job& j, const int32_t* a, int32_t n, int32_t level, bool inside, int64_t bx,
                      int64_t by, int64_t bs, int64_t bt) {
    const int32_t st = stride_of(n);
    const int32_t np = level > 0 ? n / 4 : 1;
    const uint16_t* order = DIGITS.at[level > 0 ? level - 1 : 0];
    const int32_t parts = level > 0 ? 4 : 1;
    if (inside) {
        uint8_t* d = j.dst_top + by * j.dst_step + bx * DB;
        const uint8_t* sp = j.src_top + bt * j.src_step + bs * SB;
        const int32_t* dof = a + FX0 * st;
        const int32_t* sof = a + FY0 * st;
        for (int32_t r = 0; r < np; r++) {
            int32_t i = order[r];
            for (int32_t k = 0; k < parts; k++) copy_pixel<SB, DB, F>(j, d + dof[k * np + i], sp + sof[k * np + i]);
        }
        return;
    }
    for (int32_t r = 0; r < np; r++)
        for (int32_t k = 0; k < parts; k++) {
            int32_t i = k * np + order[r];
            leaf<SB, DB, F>(j, bx + a[FX0 * st + i], by + a[FY0 * st + i], bs + a[FX1 * st + i], bt + a[FY1 * st + i]);
        }
}

// The vector part of a block: the root quad, relative to its base, in field slot 0 of
// `scratch`. Splits while no quad of a level is a leaf and returns the level reached,
// with `*n` quads at `*at`: all leaves (true), kept as block_leaf_pixels leaves them,
// or (false) a level of both kinds, or one too large to split, with all twelve fields.
WARP_INLINE bool block_plan(int32_t* scratch, bool offsets, int32_t dst_step, int32_t db, int32_t src_step,
                            int32_t sbytes, int32_t* level, int32_t** at, int32_t* n) {
    int32_t* a = scratch;
    int32_t* b = scratch + 12 * stride_of(BLOCK_CAP);
    int32_t count = 1;
    for (int32_t l = 0;; l++) {
        int32_t kind = block_leaves(a, count);
        // The split whose parts are all leaves is made straight into where they write
        // (block_last gives up at the first group of eight that has a part to split).
        if (kind == 0 && count * 4 <= BLOCK_CAP &&
            block_last(a, count, b, offsets, dst_step, db, src_step, sbytes)) {
            *level = l + 1, *at = b, *n = count * 4;
            return true;
        }
        if (kind == 1) {
            block_leaf_pixels(a, count, offsets, dst_step, db, src_step, sbytes);
            *level = l, *at = a, *n = count;
            return true;
        }
        if (kind == 2 || count * 4 > BLOCK_CAP) {
            *level = l, *at = a, *n = count;
            return false;
        }
        block_split(a, count, b);
        std::swap(a, b);
        count *= 4;
    }
}

__attribute__((target("avx2"))) bool block_plan_avx2(int32_t* scratch, bool offsets, int32_t dst_step, int32_t db,
                                                     int32_t src_step, int32_t sbytes, int32_t* level, int32_t** at,
                                                     int32_t* n) {
    return block_plan(scratch, offsets, dst_step, db, src_step, sbytes, level, at, n);
}
bool block_plan_plain(int32_t* scratch, bool offsets, int32_t dst_step, int32_t db, int32_t src_step, int32_t sbytes,
                      int32_t* level, int32_t** at, int32_t* n) {
    return block_plan(scratch, offsets, dst_step, db, src_step, sbytes, level, at, n);
}

// A small quad split level by level over the job's scratch: while no quad of a level
// is a leaf, the whole level is split; when all are, they are written in the
// recursion's order. A level of both kinds (or one too large) is taken quad by quad in
// that order, leaves written and the others given to the recursion. Coordinates are
// relative to a whole-pixel base, which the midpoints carry exactly.
template <int SB, int DB, bool F>
void block_map(const map_job& j, const quad& q, bool inside) {
    int64_t bx = q.x0 >> 16, by = q.y0 >> 16, bs = q.sl >> 16, bt = q.st >> 16;
    const int64_t base[12] = {bx, by, bx, by, bx, by, bx, by, bs, bt, bs, bt};
    const int64_t whole[12] = {q.x0, q.y0, q.x1, q.y1, q.x2, q.y2, q.x3, q.y3, q.sl, q.st, q.sr, q.sb};
    for (int32_t f = 0; f < 12; f++) j.scratch[f * stride_of(1)] = static_cast<int32_t>(whole[f] - (base[f] << 16));
    int32_t level = 0, n = 0;
    int32_t* a = nullptr;
    bool leaves = (j.avx2 ? block_plan_avx2 : block_plan_plain)(j.scratch, inside, static_cast<int32_t>(j.dst_step), DB, static_cast<int32_t>(j.src_step),
                             SB, &level, &a, &n);
    if (leaves) {
        emit<SB, DB, F>(j, a, n, level, inside, bx, by, bs, bt);
        return;
    }
    const uint16_t* order = DIGITS.at[level];
    for (int32_t r = 0; r < n; r++) {
        int32_t i = order[r];
        int64_t v[12];
        for (int32_t f = 0; f < 12; f++) v[f] = a[f * stride_of(n) + i] + (base[f] << 16);
        quad part{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]};
        if (is_leaf(part)) leaf<SB, DB, F>(j, part.x0 >> 16, part.y0 >> 16, part.sl >> 16, part.st >> 16);
        else map_rec<SB, DB, F, false>(j, part);
    }
}

using map_fn = void (*)(const map_job&, quad);

template <int SB, int DB>
map_fn pick_filter(bool f) {
    // Pixels in memory both sides take the blocks; the pixel access stays per quad.
    constexpr bool block = SB != 0 && DB != 0;
    return f ? map_rec<SB, DB, true, block> : map_rec<SB, DB, false, block>;
}
template <int SB>
map_fn pick_target(int32_t db, bool f) {
    return db == 4 ? pick_filter<SB, 4>(f) : db == 3 ? pick_filter<SB, 3>(f) : pick_filter<SB, 0>(f);
}
map_fn pick(int32_t sb, int32_t db, bool f) {
    return sb == 4 ? pick_target<4>(db, f) : sb == 3 ? pick_target<3>(db, f) : pick_target<0>(db, f);
}

int32_t memory_bytes(const plat::Surface* s) { return s->bits == 32 ? 4 : s->bits == 24 ? 3 : 0; }

int32_t clamp32(double v) {
    if (!(v > INT32_MIN)) return INT32_MIN;
    if (!(v < INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(v);
}

bool is_text(value_cell c) { return !coord_is_numeric(c) && obj_live_of_kind(c, OBJ_STRING) != nullptr; }

void set_fastscale(script_context* ctx, int32_t v) { cell_store(&ctx->sysvars[SV_imagefastscale], cell_from_int32(v)); }

// Fills a 32-bit image with a colour, its rows filled by all threads.
void fill_work(image_object* im, uint32_t colour) {
    if (!im->bitmap || !im->pixels || im->dc != im->bitmap) {
        draw_fill_rect(im, 0, 0, image_header_width(im) - 1, image_header_height(im) - 1, colour);
        return;
    }
    plat::Surface* s = im->bitmap;
    plat::parallel_rows(s->height, 16, [&](int32_t begin, int32_t end) {
        for (int32_t y = begin; y < end; y++) {
            uint32_t* row = reinterpret_cast<uint32_t*>(plat::surface_row(s, y));
            std::fill(row, row + s->width, colour);
        }
    });
}

// How many bytes of the fourfold picture one band holds: small enough to stay in the
// caches while it is drawn and averaged, with a band for each thread at once.
constexpr int64_t ANTI_BAND_BYTES = int64_t{4} << 20;

// The anti-aliased forms draw the picture four times as large each way into a work
// image filled with the target's colour (over the target's own box scaled up, unless
// the picture goes into a new image) and average it down into the w x h box at
// (tx, ty). The work image is made a band of rows at a time, each band averaged as
// soon as it is drawn; the subdivision and both scalings give each pixel the same
// value whatever the band, so the result is that of one whole pass, with a few
// megabytes of work instead of sixteen times the box.
struct anti_job {
    script_context* ctx;
    uint32_t target, source;
    int32_t tx, ty, w, h;  // the box in the target
    int32_t a, b;          // the box the target's own picture is scaled up from
    const warp_point* p;   // corners relative to the box
    bool var;              // a new image: nothing to scale up
};

struct anti_band {
    uint32_t work = NIL_HANDLE, temp = NIL_HANDLE;
    int32_t rows = 0;
};

void free_band(anti_band& band) {
    image_object* im = image_of(band.work);
    image_destroy_temp(&im);
    im = image_of(band.temp);
    image_destroy_temp(&im);
    band = {};
}

// One row of the fourfold picture averaged down: each 32-bit output pixel takes, in
// each of its four bytes, the sum of the 4 x 4 bytes below it over 16 (truncated), as
// the whole-factor average does.
typedef uint8_t bytes16 __attribute__((vector_size(16)));
typedef uint16_t sums16 __attribute__((vector_size(32)));
typedef uint16_t sums8 __attribute__((vector_size(16)));
typedef uint16_t sums4 __attribute__((vector_size(8)));
typedef uint8_t bytes4 __attribute__((vector_size(4)));
__attribute__((target_clones("avx2", "default"))) void reduce_row(const uint8_t* const rows[4], uint8_t* out,
                                                                 int32_t width) {
    for (int32_t x = 0; x < width; x++) {
        sums16 s{};
        for (int32_t q = 0; q < 4; q++) {
            bytes16 v;
            __builtin_memcpy(&v, rows[q] + static_cast<ptrdiff_t>(x) * 16, 16);
            s += __builtin_convertvector(v, sums16);
        }
        sums8 half = __builtin_shufflevector(s, s, 0, 1, 2, 3, 4, 5, 6, 7) +
                     __builtin_shufflevector(s, s, 8, 9, 10, 11, 12, 13, 14, 15);
        sums4 four = __builtin_shufflevector(half, half, 0, 1, 2, 3) + __builtin_shufflevector(half, half, 4, 5, 6, 7);
        bytes4 px = __builtin_convertvector(four >> 4, bytes4);
        __builtin_memcpy(out + static_cast<ptrdiff_t>(x) * 4, &px, 4);
    }
}

void reduce_band(const plat::Surface* work, plat::Surface* out, int32_t w, int32_t rows) {
    for (int32_t i = 0; i < rows; i++) {
        const uint8_t* in[4];
        for (int32_t q = 0; q < 4; q++) in[q] = plat::surface_row(work, 4 * i + q);
        reduce_row(in, plat::surface_row(out, i), w);
    }
}

// One band drawn and averaged on surfaces alone, so that bands may run on the
// workers: the same steps the image blits take for a 32-bit work image and a target
// that scales up by the plain stretch.
void draw_band_surfaces(const anti_job& j, image_object* t, image_object* src, const anti_band& band, int32_t y0) {
    image_object* wk = image_of(band.work);
    plat::Surface* ws = wk->bitmap;
    int32_t ww = j.w * 4, wh = band.rows * 4;
    for (int32_t y = 0; y < wh; y++) {
        uint32_t* row = reinterpret_cast<uint32_t*>(plat::surface_row(ws, y));
        std::fill(row, row + ww, t->text.colour);
    }
    if (!j.var) plat::surface_stretch(ws, 0, 0, ww, wh, t->dc, j.a, j.b + y0, j.w, band.rows, plat::RasterOp::copy);
    warp_point q[4];
    for (int i = 0; i < 4; i++) q[i] = {j.p[i].x * 4, (j.p[i].y - y0) * 4};
    if (src->dc && image_header_size_image(src) == 0) warp_map_surface(ws, q, src->dc, wk->text.filter & 255);
    reduce_band(ws, image_of(band.temp)->bitmap, j.w, band.rows);
}

// Whether a w x h block put at (x, y) lands wholly outside the target: a band or tile
// there puts nothing, so it is not drawn, and a turned picture mostly off the target
// costs only the part that shows.
bool misses_target(const plat::Surface* t, int64_t x, int64_t y, int64_t w, int64_t h) {
    return x + w <= 0 || y + h <= 0 || x >= t->width || y >= t->height;
}

// The same band through the image blits, for targets the plain stretch does not
// scale up (filtered, masked, alpha or kept compressed).
void draw_band_images(const anti_job& j, const anti_band& band, int32_t y0) {
    image_object* t = image_of(j.target);
    if (t->dc && misses_target(t->dc, j.tx, int64_t{j.ty} + y0, j.w, band.rows)) return;
    image_object* wk = image_of(band.work);
    fill_work(wk, t->text.colour);
    int32_t saved = sysvar_int_value(j.ctx, SV_imagefastscale, 0) != 0 ? 1 : 0;
    if (!j.var) {
        set_fastscale(j.ctx, 1);
        image_blit_scaled(j.ctx, wk, 0, 0, j.w * 4, band.rows * 4, t, j.a, j.b + y0, j.w, band.rows,
                          plat::RasterOp::copy);
    }
    warp_point q[4];
    for (int i = 0; i < 4; i++) q[i] = {j.p[i].x * 4, (j.p[i].y - y0) * 4};
    warp_map_quad(wk, q, image_of(j.source));
    set_fastscale(j.ctx, 0);
    image_blit_scaled(j.ctx, image_of(j.target), j.tx, j.ty + y0, j.w, band.rows, wk, 0, 0, j.w * 4, band.rows * 4,
                      plat::RasterOp::copy);
    set_fastscale(j.ctx, saved);
}

bool make_band(const anti_job& j, anti_band& band, int32_t rows, bool with_temp) {
    band.rows = rows;
    band.work = image_create_like_current(j.ctx, j.w * 4, rows * 4, 32, 0, nullptr);
    image_object* wk = image_of(band.work);
    if (!wk || !wk->bitmap || !wk->pixels || wk->dc != wk->bitmap) return false;
    if (!with_temp) return true;
    band.temp = image_create(j.ctx, j.w, rows, 32, wk->palette_count, wk->palette, nullptr, nullptr, wk);
    image_object* tp = image_of(band.temp);
    return tp && tp->bitmap && tp->bitmap->bits == 32;
}

// Tiles of the fourfold picture small enough to stay in a core's own cache while they
// are filled, drawn and averaged (TILE x TILE pixels of the target each).
constexpr int32_t TILE = 64;

// The box's own picture at (x0, y0), tw x th pixels, scaled up four times into the
// work surface: each work pixel the target pixel a quarter of its position away
// (nearest neighbour, as the plain stretch samples), work pixels whose target pixel
// lies off the target kept. 32-bit targets are copied here, others stretched.
void scale_up_tile(const anti_job& j, const plat::Surface* from, plat::Surface* ws, int32_t x0, int32_t y0, int32_t tw,
                   int32_t th) {
    if (from->bits != 32) {
        plat::surface_stretch(ws, 0, 0, tw * 4, th * 4, from, j.a + x0, j.b + y0, tw, th, plat::RasterOp::copy);
        return;
    }
    int64_t sx = int64_t{j.a} + x0, sy = int64_t{j.b} + y0;
    // The work columns whose target column lies on the target.
    int64_t lo = std::clamp<int64_t>(-sx * 4, 0, int64_t{tw} * 4);
    int64_t hi = std::clamp<int64_t>((from->width - sx) * 4, lo, int64_t{tw} * 4);
    for (int32_t y = 0; y < th * 4; y++) {
        int64_t r = sy + y / 4;
        if (r < 0 || r >= from->height) continue;
        uint32_t* out = reinterpret_cast<uint32_t*>(plat::surface_row(ws, y));
        if (y % 4 != 0 && y > 0) {
            const uint32_t* above = reinterpret_cast<const uint32_t*>(plat::surface_row(ws, y - 1));
            std::copy(above + lo, above + hi, out + lo);
            continue;
        }
        const uint32_t* in = reinterpret_cast<const uint32_t*>(plat::surface_row(from, static_cast<int32_t>(r)));
        for (int64_t x = lo; x < hi; x++) out[x] = in[sx + x / 4];
    }
}

// One tile at (x0, y0) of the box, tw x th pixels: filled, scaled up from the target
// unless the picture goes into a new image, mapped, averaged and put into the target.
// The mapping onto the tile alone writes each of its pixels as the whole pass does
// (the corners move by whole pixels, which the subdivision carries exactly).
void draw_tile(const anti_job& j, image_object* t, image_object* src, const anti_band& slot, int32_t x0, int32_t y0,
               int32_t tw, int32_t th) {
    if (misses_target(t->dc, int64_t{j.tx} + x0, int64_t{j.ty} + y0, tw, th)) return;
    image_object* wk = image_of(slot.work);
    plat::Surface* ws = wk->bitmap;
    for (int32_t y = 0; y < th * 4; y++) {
        uint32_t* row = reinterpret_cast<uint32_t*>(plat::surface_row(ws, y));
        std::fill(row, row + tw * 4, t->text.colour);
    }
    if (!j.var) scale_up_tile(j, t->dc, ws, x0, y0, tw, th);
    warp_point q[4];
    for (int i = 0; i < 4; i++) q[i] = {(j.p[i].x - x0) * 4, (j.p[i].y - y0) * 4};
    if (src->dc && image_header_size_image(src) == 0)
        map_surface_within(ws, q, src->dc, wk->text.filter & 255, tw * 4, th * 4);
    plat::Surface* tp = image_of(slot.temp)->bitmap;
    reduce_band(ws, tp, tw, th);
    plat::surface_blit(t->dc, j.tx + x0, j.ty + y0, tw, th, tp, 0, 0, plat::RasterOp::copy);
}

// The anti-aliased drawing in tiles taken by the workers as they come, each tile put
// straight into the target. Only where that put is what image_blit would do with the
// temporary (no filter, alpha, flips, calculation or mask); false, with nothing drawn,
// otherwise or when the tiles' images cannot be made.
bool map_anti_tiled(const anti_job& j, image_object* t, image_object* src) {
    int32_t tw = std::min(TILE, j.w), th = std::min(TILE, j.h);
    int32_t across = (j.w + tw - 1) / tw, down = (j.h + th - 1) / th;
    int32_t slots = std::clamp(plat::parallel_threads(), 1, across * down);
    std::vector<anti_band> slot(static_cast<size_t>(slots));
    bool ok = true;
    for (int32_t k = 0; k < slots && ok; k++) {
        anti_band& sl = slot[static_cast<size_t>(k)];
        sl.rows = th;
        sl.work = image_create_like_current(j.ctx, tw * 4, th * 4, 32, 0, nullptr);
        image_object* wk = image_of(sl.work);
        ok = wk && wk->bitmap && wk->pixels && wk->dc == wk->bitmap;
        if (!ok) break;
        sl.temp = image_create(j.ctx, tw, th, 32, wk->palette_count, wk->palette, nullptr, nullptr, wk);
        image_object* tp = image_of(sl.temp);
        ok = tp && tp->bitmap && tp->bitmap->bits == 32 && tp->dc == tp->bitmap && t->text.filter == 0 &&
             tp->text.filter == 0 && !tp->text.alpha && !tp->text.flip_x && !tp->text.flip_y && !tp->calc_flag &&
             !tp->mask_bitmap;
    }
    if (ok) {
        std::vector<std::atomic<bool>> busy(static_cast<size_t>(slots));
        plat::parallel_rows(across * down, 1, [&](int32_t begin, int32_t end) {
            // At most one range a thread runs at once, so a slot is always free.
            int32_t k = 0;
            for (;; k = (k + 1) % slots) {
                bool free_slot = false;
                if (busy[static_cast<size_t>(k)].compare_exchange_strong(free_slot, true)) break;
            }
            for (int32_t i = begin; i < end; i++) {
                int32_t x0 = (i % across) * tw, y0 = (i / across) * th;
                draw_tile(j, t, src, slot[static_cast<size_t>(k)], x0, y0, std::min(tw, j.w - x0),
                          std::min(th, j.h - y0));
            }
            busy[static_cast<size_t>(k)].store(false);
        });
    }
    for (anti_band& sl : slot) free_band(sl);
    return ok;
}

void map_anti_banded(const anti_job& j) {
    image_object* t = image_of(j.target);
    image_object* src = image_of(j.source);
    if (!t || !src || j.w <= 0 || j.h <= 0) return;
    int64_t fit = ANTI_BAND_BYTES / (int64_t{j.w} * 64);
    int32_t band_rows = static_cast<int32_t>(std::clamp<int64_t>(fit, std::min(4, j.h), j.h));
    int32_t bands = (j.h + band_rows - 1) / band_rows;
    int32_t last_rows = j.h - (bands - 1) * band_rows;
    bool parallel = t->dc && (j.var || (t->dc->pixels && image_header_size_image(t) == 0 && t->text.filter == 0 &&
                                        !t->mask_bitmap && !t->text.alpha));
    if (parallel && map_anti_tiled(j, t, src)) {
        // The setting reads back as 0 or 1 after an anti-aliased drawing.
        set_fastscale(j.ctx, sysvar_int_value(j.ctx, SV_imagefastscale, 0) != 0 ? 1 : 0);
        return;
    }
    // Every band's images are made before anything is drawn, so a refused
    // allocation draws nothing.
    int32_t slots = parallel ? std::clamp(plat::parallel_threads(), 1, bands) : 1;
    std::vector<anti_band> full(static_cast<size_t>(slots));
    anti_band last;
    bool made = true;
    for (int32_t k = 0; k < slots && made; k++) made = make_band(j, full[static_cast<size_t>(k)], band_rows, parallel);
    if (made && last_rows != band_rows) made = make_band(j, last, last_rows, parallel);
    if (made && parallel) {
        for (int32_t first = 0; first < bands; first += slots) {
            int32_t count = std::min(slots, bands - first);
            auto slot_of = [&](int32_t k) -> anti_band& {
                int32_t i = first + k;
                return i == bands - 1 && last_rows != band_rows ? last : full[static_cast<size_t>(k)];
            };
            plat::parallel_rows(count, 1, [&](int32_t begin, int32_t end) {
                for (int32_t k = begin; k < end; k++) draw_band_surfaces(j, t, src, slot_of(k), (first + k) * band_rows);
            });
            for (int32_t k = 0; k < count; k++) {
                anti_band& band = slot_of(k);
                image_blit(j.ctx, image_of(j.target), j.tx, j.ty + (first + k) * band_rows, j.w, band.rows,
                           image_of(band.temp), 0, 0, plat::RasterOp::copy);
            }
        }
    } else if (made) {
        for (int32_t i = 0; i < bands && image_of(j.target); i++)
            draw_band_images(j, i == bands - 1 && last_rows != band_rows ? last : full[0], i * band_rows);
    }
    // The setting reads back as 0 or 1 after an anti-aliased drawing.
    if (made) set_fastscale(j.ctx, sysvar_int_value(j.ctx, SV_imagefastscale, 0) != 0 ? 1 : 0);
    for (anti_band& band : full) free_band(band);
    free_band(last);
}

// Steps shared by rotation and warping once the four corners are known (p[0] top-left,
// p[1] top-right, p[2] bottom-right, p[3] bottom-left of the picture): the bounding
// box, the dirty mark, the variable's new image (offset base + box corner), the plain
// or anti-aliased mapping and the refresh.
void draw_transformed(script_context* ctx, warp_point p[4], uint32_t source, value_cell name, int32_t base_x,
                      int32_t base_y, bool anti) {
    int32_t a = std::min({p[0].x, p[1].x, p[2].x, p[3].x}), b = std::min({p[0].y, p[1].y, p[2].y, p[3].y});
    int32_t c = std::max({p[0].x, p[1].x, p[2].x, p[3].x}), d = std::max({p[0].y, p[1].y, p[2].y, p[3].y});
    int64_t w = int64_t{c} - a, h = int64_t{d} - b;
    // Corners beyond the 16.16 range, or an anti-aliased box whose fourfold corners
    // would pass it, draw nothing: the subdivision's work grows with the square of the
    // quad's size.
    if (a < -WARP_CORNER_LIMIT || b < -WARP_CORNER_LIMIT || c > WARP_CORNER_LIMIT || d > WARP_CORNER_LIMIT) return;
    if (anti && (w * 4 > WARP_CORNER_LIMIT || h * 4 > WARP_CORNER_LIMIT)) return;
    bool var = !cell_is_nil(name);
    if (!var) paint_dirty_rect_hook(ctx, a, b, c, d, false);
    if (var || anti)
        for (int i = 0; i < 4; i++) p[i].x -= a, p[i].y -= b;
    uint32_t target = NIL_HANDLE;
    if (var) {
        image_object* cur = image_get_current(ctx);
        image_object* src = image_of(source);
        int32_t bits = anti ? 32 : image_header_bits(src);
        uint32_t nh = image_create_filled(ctx, static_cast<int32_t>(w), static_cast<int32_t>(h), bits,
                                          cur ? cur->text.colour : 0);
        image_object* im = image_of(nh);
        if (!im) return;
        im->text.offset_x = clamp32(static_cast<double>(base_x) + a);
        im->text.offset_y = clamp32(static_cast<double>(base_y) + b);
        value_cell* v = variable_global(ctx, name);
        if (!v) {
            cell_release(cell_ref(nh));
            return;
        }
        cell_store(v, cell_ref(nh));
        target = nh;
    } else if (image_object* cur = image_get_current(ctx)) {
        target = cur->handle;
    }
    if (!image_of(target)) return;
    if (!anti) {
        warp_map_quad(image_of(target), p, image_of(source));
    } else {
        map_anti_banded({ctx, target, source, var ? 0 : a, var ? 0 : b, static_cast<int32_t>(w),
                         static_cast<int32_t>(h), a, b, p, var});
    }
    if (!var) draw_refresh(ctx);
}

}  // namespace

void warp_rotate_point(int32_t cx, int32_t cy, warp_point* p, double turn) {
    double length = 0;
    double theta = coord_vector_angle(cx, cy, p->x, p->y, &length);
    if (length == 0) return;
    p->x = clamp32(static_cast<double>(cx) + std::trunc(std::sin(theta + turn) * length));
    p->y = clamp32(static_cast<double>(cy) - std::trunc(std::cos(theta + turn) * length));
}

void warp_map_surface(plat::Surface* target, const warp_point p[4], const plat::Surface* source, int32_t filter) {
    if (target) map_surface_within(target, p, source, filter, target->width, target->height);
}

namespace {

// The mapping onto the top-left width x height pixels of the target alone.
void map_surface_within(plat::Surface* target, const warp_point p[4], const plat::Surface* source, int32_t filter,
                        int32_t width, int32_t height) {
    if (!target || !source || !target->pixels || !source->pixels || source->width <= 0 || source->height <= 0) return;
    width = std::min(width, target->width), height = std::min(height, target->height);
    if (width <= 0 || height <= 0) return;
    filter &= 255;
    map_job job{source,
                target,
                plat::surface_row(source, 0),
                -static_cast<ptrdiff_t>(source->stride),
                plat::surface_row(target, 0),
                -static_cast<ptrdiff_t>(target->stride),
                width,
                0,
                height,
                filter,
                int64_t{32} << 16,
                nullptr,
                source->stride <= (1 << 17) && target->stride <= (1 << 17),
                use_avx2()};
    quad q{int64_t{p[0].x} << 16, int64_t{p[0].y} << 16, int64_t{p[1].x} << 16, int64_t{p[1].y} << 16,
           int64_t{p[2].x} << 16, int64_t{p[2].y} << 16, int64_t{p[3].x} << 16, int64_t{p[3].y} << 16,
           0, 0, int64_t{source->width} << 16, int64_t{source->height} << 16};
    map_fn fn = pick(memory_bytes(source), memory_bytes(target), filter != 0);
    // Only the rows the quad can reach; each band keeps the order of the writes to its
    // own pixels, so the bands may run at once.
    int64_t lo = std::max<int64_t>(0, std::min({p[0].y, p[1].y, p[2].y, p[3].y}));
    int64_t hi = std::min<int64_t>(height, int64_t{std::max({p[0].y, p[1].y, p[2].y, p[3].y})} + 1);
    if (lo >= hi) return;
    // Surfaces read through the pixel access stay on one thread.
    if (memory_bytes(source) == 0 || memory_bytes(target) == 0) {
        fn(job, q);
        return;
    }
    plat::parallel_rows(static_cast<int32_t>(hi - lo), 32, [&](int32_t begin, int32_t end) {
        std::vector<int32_t> scratch(BLOCK_SCRATCH);
        map_job band = job;
        band.scratch = scratch.data();
        band.row0 = lo + begin;
        band.row1 = lo + end;
        band.prune = int64_t{std::clamp((end - begin) / 8, 2, 32)} << 16;
        fn(band, q);
    });
}

}  // namespace

void warp_allow_avx2(bool allow) { g_allow_avx2.store(allow); }

void warp_map_quad(image_object* target, const warp_point p[4], image_object* source) {
    if (!target || !source || !target->dc || !source->dc || image_header_size_image(source) != 0) return;
    warp_map_surface(target->dc, p, source->dc, target->text.filter);
}

// Takes the source image off the arguments (one of the n left) and holds a reference
// to it; false, with every argument dropped, when it is no image.
static bool take_source_image(script_context* ctx, int32_t* n, uint32_t* source) {
    *source = image_arg_take(ctx);
    --*n;
    if (*source != NIL_HANDLE) return true;
    arg_drop(ctx, *n);
    return false;
}

void warp_rotate_image(script_context* ctx, bool anti) {
    int32_t n = arg_unframe(ctx);
    int64_t x = 0, y = 0;
    if (n >= 3 && coord_is_numeric(ctx->stack_top[0]) && coord_is_numeric(ctx->stack_top[1])) {
        x = std::clamp<int64_t>(static_cast<int32_t>(cell_to_int(ctx, ctx->stack_top[0])), -(1 << 30), 1 << 30);
        y = std::clamp<int64_t>(static_cast<int32_t>(cell_to_int(ctx, ctx->stack_top[1])), -(1 << 30), 1 << 30);
        arg_drop(ctx, 2);
        n -= 2;
    }
    if (n < 2) {
        arg_drop(ctx, n);
        return;
    }
    uint32_t source = 0;
    if (!take_source_image(ctx, &n, &source)) return;
    image_object* im;
    value_cell name = NIL_CELL;
    if (n > 0 && is_text(ctx->stack_top[0])) {
        name = ctx->stack_top[0];
        cell_addref(name);
        vm_pop(ctx);
        n--;
    }
    if (n < 1) {
        cell_release(name);
        cell_release(cell_ref(source));
        return;
    }
    double turn = cell_to_double(ctx, ctx->stack_top[0]);
    vm_pop(ctx);
    n--;
    if (cell_to_int(ctx, ctx->sysvars[SV_floatdegrees]) != 0) turn *= 0.017453292519943295;
    im = image_of(source);
    int32_t w = im ? image_header_width(im) : 0, h = im ? image_header_height(im) : 0;
    int32_t cx = w / 2, cy = h / 2;
    if (n >= 2) {
        cx = coord_cell_to_x_placed(ctx, ctx->stack_top[0], 0, nullptr);
        cy = coord_cell_to_y_placed(ctx, ctx->stack_top[1], 0, nullptr);
    }
    arg_drop(ctx, n);
    bool var = !cell_is_nil(name);
    int64_t bx = var ? 0 : x, by = var ? 0 : y;
    int32_t px = static_cast<int32_t>(bx), py = static_cast<int32_t>(by);
    int32_t qx = clamp32(double(bx) + w - 1), qy = clamp32(double(by) + h - 1);
    warp_point p[4] = {{px, py}, {qx, py}, {qx, qy}, {px, qy}};
    int32_t ox = clamp32(double(bx) + cx), oy = clamp32(double(by) + cy);
    if (image_of(source) && std::isfinite(turn)) {
        for (warp_point& c : p) warp_rotate_point(ox, oy, &c, turn);
        draw_transformed(ctx, p, source, name, static_cast<int32_t>(x), static_cast<int32_t>(y), anti);
    }
    cell_release(name);
    cell_release(cell_ref(source));
}

void warp_quad_image(script_context* ctx, bool anti) {
    int32_t n = arg_unframe(ctx);
    if (n < 9) {
        arg_drop(ctx, n);
        return;
    }
    uint32_t source = 0;
    if (!take_source_image(ctx, &n, &source)) return;
    image_object* im;
    value_cell name = NIL_CELL;
    if (is_text(ctx->stack_top[0])) {
        if (n < 9) {
            arg_drop(ctx, n);
            cell_release(cell_ref(source));
            return;
        }
        name = ctx->stack_top[0];
        cell_addref(name);
        vm_pop(ctx);
        n--;
    }
    im = image_of(source);
    int32_t w = im ? image_header_width(im) : 0, h = im ? image_header_height(im) : 0;
    int32_t v[8];
    for (int i = 0; i < 8; i++)
        v[i] = i % 2 == 0 ? coord_cell_to_x_placed(ctx, ctx->stack_top[i], w, nullptr)
                          : coord_cell_to_y_placed(ctx, ctx->stack_top[i], h, nullptr);
    arg_drop(ctx, n);
    // The arguments give top-left, bottom-left, bottom-right, top-right.
    warp_point p[4] = {{v[0], v[1]}, {v[6], v[7]}, {v[4], v[5]}, {v[2], v[3]}};
    if (image_of(source)) draw_transformed(ctx, p, source, name, 0, 0, anti);
    cell_release(name);
    cell_release(cell_ref(source));
}

void kw_imagerotate(script_context* ctx) { warp_rotate_image(ctx, false); }
void kw_imageantirotate(script_context* ctx) { warp_rotate_image(ctx, true); }
void kw_imagewarp(script_context* ctx) { warp_quad_image(ctx, false); }
void kw_imageantiwarp(script_context* ctx) { warp_quad_image(ctx, true); }
