#include "platform/raster/shape_spans.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>

#include "platform/raster/blend_rows.h"
#include "platform/raster/shapes.h"

namespace plat {

namespace {

void middle_range(ShapeScanner::Segment& g, double rho);

// Whether the pixel centre (x, y) lies in the ellipse inscribed in the box, in doubled
// coordinates: dx^2 h^2 + dy^2 w^2 <= w^2 h^2. Exact while the sides fit in 31 bits.
bool ellipse_inside(int64_t l, int64_t t, int64_t r, int64_t b, int64_t x, int64_t y) {
    int64_t w = r - l, h = b - t;
    int64_t dx = 2 * x - (l + r - 1), dy = 2 * y - (t + b - 1);
    if (w < (int64_t{1} << 15) && h < (int64_t{1} << 15) && dx < (int64_t{1} << 16) && dx > -(int64_t{1} << 16) &&
        dy < (int64_t{1} << 16) && dy > -(int64_t{1} << 16)) {
        // Small shapes: every product fits in 64 bits.
        uint64_t W = static_cast<uint64_t>(w * w), H = static_cast<uint64_t>(h * h);
        return static_cast<uint64_t>(dx * dx) * H + static_cast<uint64_t>(dy * dy) * W <= W * H;
    }
    if (w < (int64_t{1} << 31) && h < (int64_t{1} << 31) && dx < (int64_t{1} << 33) && dx > -(int64_t{1} << 33)) {
        __int128 W = w, H = h, X = dx, Y = dy;
        return X * X * H * H + Y * Y * W * W <= W * W * H * H;
    }
    long double fx = static_cast<long double>(dx) / w, fy = static_cast<long double>(dy) / h;
    return fx * fx + fy * fy <= 1.0L;
}

// The covered x range of row y of the inscribed ellipse (empty: from >= to).
Span ellipse_row(int64_t l, int64_t t, int64_t r, int64_t b, int64_t y) {
    int64_t w = r - l, h = b - t;
    if (w <= 0 || h <= 0 || y < t || y >= b) return {0, 0};
    // An estimate, settled below by the exact test: in doubles where the sides and
    // places fit their 53 bits with room to spare, else in long doubles.
    int64_t lo, hi;
    if (w < (int64_t{1} << 40) && h < (int64_t{1} << 40) && std::llabs(l) < (int64_t{1} << 40) &&
        std::llabs(t) < (int64_t{1} << 40)) {
        double dy = 2.0 * static_cast<double>(y) - static_cast<double>(t + b - 1);
        double q = 1.0 - (dy / static_cast<double>(h)) * (dy / static_cast<double>(h));
        if (q < 0) q = 0;
        double d = static_cast<double>(w) * std::sqrt(q), c = static_cast<double>(l + r - 1);
        lo = static_cast<int64_t>(std::ceil((c - d) / 2)), hi = static_cast<int64_t>(std::floor((c + d) / 2));
    } else {
        long double dy = 2.0L * y - (t + b - 1);
        long double q = 1.0L - (dy / h) * (dy / h);
        if (q < 0) q = 0;
        long double d = w * std::sqrt(q), c = static_cast<long double>(l + r - 1);
        lo = static_cast<int64_t>(std::ceil((c - d) / 2)), hi = static_cast<int64_t>(std::floor((c + d) / 2));
    }
    lo = std::max(lo, l);
    hi = std::min(hi, r - 1);
    // Settle the rounding of the estimate with the exact test.
    while (lo <= hi && !ellipse_inside(l, t, r, b, lo, y)) lo++;
    while (lo - 1 >= l && ellipse_inside(l, t, r, b, lo - 1, y)) lo--;
    while (hi >= lo && !ellipse_inside(l, t, r, b, hi, y)) hi--;
    while (hi + 1 <= r - 1 && ellipse_inside(l, t, r, b, hi + 1, y)) hi++;
    return lo <= hi ? Span{lo, hi + 1} : Span{0, 0};
}

// ellipse_row worked out in integers: with W = w^2 and H = h^2 a pixel centre is
// inside when dx^2 H <= W (H - dy^2). While the sides stay below 2^15 these are the pixels
// ellipse_row settles on (its estimate is then good to far less than a pixel); larger
// boxes take ellipse_row itself.
Span ellipse_row_direct(int64_t l, int64_t t, int64_t r, int64_t b, int64_t y) {
    const int64_t w = r - l, h = b - t;
    if (w <= 0 || h <= 0 || y < t || y >= b) return {0, 0};
    if (w >= (int64_t{1} << 15) || h >= (int64_t{1} << 15)) return ellipse_row(l, t, r, b, y);
    const uint64_t W = static_cast<uint64_t>(w * w), H = static_cast<uint64_t>(h * h);
    const int64_t dy = 2 * y - (t + b - 1);
    const uint64_t D = static_cast<uint64_t>(dy * dy);
    if (D > H) return {0, 0};
    // The greatest m with m^2 H <= W (H - dy^2): from the square root in doubles, then
    // settled in integers (every product stays below 2^62).
    const uint64_t R = W * (H - D);
    uint64_t m = static_cast<uint64_t>(std::sqrt(static_cast<double>(R) / static_cast<double>(H)));
    while (m > 0 && m * m * H > R) m--;
    while ((m + 1) * (m + 1) * H <= R) m++;
    const int64_t c = l + r - 1, mm = static_cast<int64_t>(m);
    const int64_t lo = std::max((c - mm + 1) >> 1, l), hi = std::min((c + mm) >> 1, r - 1);
    return lo <= hi ? Span{lo, hi + 1} : Span{0, 0};
}

using EllipseRow = Span (*)(int64_t, int64_t, int64_t, int64_t, int64_t);

// ellipse_row_direct for the 8 rows from y into from and to (from = to = 0 where a row
// is empty), for a box whose sides lie in 1 .. 2^15 - 1: the root comes from a product
// by W / H worked out once (good to far less than one), settled in integers as there.
void ellipse_rows8(int64_t l, int64_t t, int64_t r, int64_t b, int64_t y, int64_t* from, int64_t* to) {
    const int64_t w = r - l, h = b - t, W = w * w, H = h * h, c = l + r - 1;
    const double scale = static_cast<double>(W) / static_cast<double>(H);
    for (int k = 0; k < 8; k++) {
        from[k] = to[k] = 0;
        const int64_t yk = y + k;
        if (yk < t || yk >= b) continue;
        const int64_t dy = 2 * yk - (t + b - 1), D = dy * dy;
        if (D > H) continue;
        const int64_t R = W * (H - D);  // below 2^60, as every product here
        int64_t m = static_cast<int64_t>(std::sqrt(static_cast<double>(H - D) * scale));
        while (m > 0 && m * m * H > R) m--;
        while ((m + 1) * (m + 1) * H <= R) m++;
        const int64_t lo = std::max((c - m + 1) >> 1, l), hi = std::min((c + m) >> 1, r - 1);
        if (lo <= hi) from[k] = lo, to[k] = hi + 1;
    }
}

// ellipse_rows8 with AVX2: the rows' H - dy^2 in 32-bit lanes (below 2^30 inside the
// box), the root's estimate four rows a lane and its test in 64-bit products (every
// factor below 2^32); a row whose estimate is off is settled as there. Rows from far
// outside the box take ellipse_rows8.
__attribute__((target("avx2"))) void ellipse_rows8_avx2(int64_t l, int64_t t, int64_t r, int64_t b, int64_t y,
                                                        int64_t* from, int64_t* to) {
    const int64_t w = r - l, h = b - t, W = w * w, H = h * h, c = l + r - 1;
    const int64_t u = y - t;  // the first row's place in the box
    if (u < -(int64_t{1} << 20) || u > (int64_t{1} << 20)) {
        ellipse_rows8(l, t, r, b, y, from, to);
        return;
    }
    const __m256i k = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i uk = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(u)), k);
    const __m256i inside = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), uk),
                                               _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(h)), uk));
    // dy = 2 (y + k) - (t + b - 1) = 2 uk - (h - 1), so dy^2 <= (h - 1)^2 < H in the box;
    // rows outside it are left out.
    const __m256i dy = _mm256_sub_epi32(_mm256_add_epi32(uk, uk), _mm256_set1_epi32(static_cast<int32_t>(h - 1)));
    const __m256i hd = _mm256_sub_epi32(_mm256_set1_epi32(static_cast<int32_t>(H)), _mm256_mullo_epi32(dy, dy));
    const __m256i valid = inside;
    const __m256i hdv = _mm256_and_si256(hd, valid);
    const __m256d scale = _mm256_set1_pd(static_cast<double>(W) / static_cast<double>(H));
    const __m128i m_lo = _mm256_cvttpd_epi32(_mm256_sqrt_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(hdv)), scale)));
    const __m128i m_hi =
        _mm256_cvttpd_epi32(_mm256_sqrt_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(hdv, 1)), scale)));
    // m^2 H <= R < (m + 1)^2 H with R = W (H - dy^2), four rows a lane.
    const __m256i Hv = _mm256_set1_epi64x(H), Wv = _mm256_set1_epi64x(W), one = _mm256_set1_epi64x(1);
    int off = 0;
    const __m128i halves[2] = {m_lo, m_hi};
    for (int q = 0; q < 2; q++) {
        const __m256i m = _mm256_cvtepu32_epi64(halves[q]);
        const __m256i R = _mm256_mul_epu32(_mm256_cvtepu32_epi64(q ? _mm256_extracti128_si256(hdv, 1) : _mm256_castsi256_si128(hdv)), Wv);
        const __m256i m1 = _mm256_add_epi64(m, one);
        const __m256i below = _mm256_cmpgt_epi64(_mm256_mul_epu32(_mm256_mul_epu32(m, m), Hv), R);
        const __m256i above = _mm256_cmpgt_epi64(_mm256_add_epi64(R, one), _mm256_mul_epu32(_mm256_mul_epu32(m1, m1), Hv));
        off |= _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_or_si256(below, above))) << (4 * q);
    }
    int32_t ms[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ms), m_lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ms + 4), m_hi);
    const int in = _mm256_movemask_ps(_mm256_castsi256_ps(valid));
    for (int j = 0; j < 8; j++) {
        from[j] = to[j] = 0;
        if (!(in >> j & 1)) continue;
        int64_t m = ms[j];
        if (off >> j & 1) {
            const int64_t dyj = 2 * (u + j) - (h - 1), R = W * (H - dyj * dyj);
            while (m > 0 && m * m * H > R) m--;
            while ((m + 1) * (m + 1) * H <= R) m++;
        }
        const int64_t lo = std::max((c - m + 1) >> 1, l), hi = std::min((c + m) >> 1, r - 1);
        if (lo <= hi) from[j] = lo, to[j] = hi + 1;
    }
}

// The row of a rounded box's right corner ellipse, whose left twin gave a: in integers
// a row's pixels move with the box, so the twin's moved by the box's width less the
// corner's.
template <EllipseRow Ellipse>
Span right_corner(Span a, int64_t l, int64_t t, int64_t r, int64_t b, int64_t cw, int64_t ch, int64_t y) {
    if (Ellipse == ellipse_row_direct && cw < (int64_t{1} << 15) && ch < (int64_t{1} << 15)) {
        if (a.from >= a.to) return {0, 0};
        return {a.from + (r - cw - l), a.to + (r - cw - l)};
    }
    return Ellipse(r - cw, t, r, b, y);
}

template <EllipseRow Ellipse>
Span round_rect_row(int64_t l, int64_t t, int64_t r, int64_t b, int64_t cw, int64_t ch, int64_t y) {
    if (y < t || y >= b || l >= r) return {0, 0};
    cw = std::min(cw, r - l);
    ch = std::min(ch, b - t);
    if (cw <= 0 || ch <= 0) return {l, r};
    if (y < t + ch && 2 * y - (2 * t + ch - 1) <= 0) {
        Span a = Ellipse(l, t, l + cw, t + ch, y), c = right_corner<Ellipse>(a, l, t, r, t + ch, cw, ch, y);
        if (a.from >= a.to || c.from >= c.to) return {0, 0};
        return {a.from, c.to};
    }
    if (y >= b - ch && 2 * y - (2 * (b - ch) + ch - 1) >= 0) {
        Span a = Ellipse(l, b - ch, l + cw, b, y), c = right_corner<Ellipse>(a, l, b - ch, r, b, cw, ch, y);
        if (a.from >= a.to || c.from >= c.to) return {0, 0};
        return {a.from, c.to};
    }
    return {l, r};
}

// The convex box shapes: one span a row.
template <EllipseRow Ellipse>
Span box_row(const ShapeSpec& s, int64_t l, int64_t t, int64_t r, int64_t b, int64_t cw, int64_t ch, int64_t y) {
    switch (s.kind) {
    case ShapeKind::rect: return (y >= t && y < b && l < r) ? Span{l, r} : Span{0, 0};
    case ShapeKind::ellipse: return Ellipse(l, t, r, b, y);
    default: return round_rect_row<Ellipse>(l, t, r, b, cw, ch, y);
    }
}

void push(std::vector<Span>& out, int64_t from, int64_t to) {
    if (from < to) out.push_back({from, to});
}

void merge(std::vector<Span>& out) {
    if (out.size() < 2) return;
    bool apart = true;  // already in order and apart: nothing to do
    for (size_t i = 1; i < out.size() && apart; i++) apart = out[i].from > out[i - 1].to;
    if (apart) return;
    std::sort(out.begin(), out.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
    size_t k = 0;
    for (size_t i = 1; i < out.size(); i++) {
        if (out[i].from <= out[k].to) out[k].to = std::max(out[k].to, out[i].to);
        else out[++k] = out[i];
    }
    out.resize(k + 1);
}

// The x interval of row centre cy within distance rho of the segment a-b; false when
// empty.
bool capsule_row(double ax, double ay, double bx, double by, double rho, double cy, double* lo, double* hi) {
    double l = INFINITY, h = -INFINITY;
    for (int e = 0; e < 2; e++) {
        double px = e ? bx : ax, py = e ? by : ay, d = cy - py;
        if (std::fabs(d) <= rho) {
            double k = std::sqrt(rho * rho - d * d);
            l = std::min(l, px - k);
            h = std::max(h, px + k);
        }
    }
    double dx = bx - ax, dy = by - ay, len = std::sqrt(dx * dx + dy * dy);
    if (len > 0) {
        double nx = -dy / len * rho, ny = dx / len * rho;
        double qx[4] = {ax + nx, bx + nx, bx - nx, ax - nx}, qy[4] = {ay + ny, by + ny, by - ny, ay - ny};
        for (int i = 0; i < 4; i++) {
            int j = (i + 1) & 3;
            double y0 = qy[i], y1 = qy[j];
            if ((cy < y0 && cy < y1) || (cy > y0 && cy > y1)) continue;
            double x = y0 == y1 ? qx[i] : qx[i] + (cy - y0) * (qx[j] - qx[i]) / (y1 - y0);
            l = std::min(l, x);
            h = std::max(h, x);
            if (y0 == y1) {
                l = std::min(l, qx[j]);
                h = std::max(h, qx[j]);
            }
        }
    }
    if (!(l <= h)) return false;
    *lo = l;
    *hi = h;
    return true;
}

void polygon_fill_row(const ShapeSpec& s, int64_t y, std::vector<Span>& out) {
    if (s.count < 3) return;
    double cy = static_cast<double>(y) + 0.5;
    std::vector<double> xs;
    for (int32_t i = 0; i < s.count; i++) {
        int32_t j = (i + 1) % s.count;
        double ax = static_cast<double>(s.points[2 * i]), ay = static_cast<double>(s.points[2 * i + 1]);
        double bx = static_cast<double>(s.points[2 * j]), by = static_cast<double>(s.points[2 * j + 1]);
        if ((ay <= cy) == (by <= cy)) continue;
        xs.push_back(ax + (cy - ay) * (bx - ax) / (by - ay));
    }
    std::sort(xs.begin(), xs.end());
    // Even-odd: pixel centres from one crossing up to, not including, the next.
    for (size_t k = 0; k + 1 < xs.size(); k += 2)
        push(out, static_cast<int64_t>(std::ceil(xs[k] - 0.5)), static_cast<int64_t>(std::ceil(xs[k + 1] - 0.5)));
}

void path_row(const ShapeSpec& s, bool closed, int64_t y, std::vector<Span>& out) {
    if (s.count < 1) return;
    double rho = static_cast<double>(std::max<int64_t>(s.pen, 1)) / 2, cy = static_cast<double>(y) + 0.5;
    int32_t segs = closed ? s.count : std::max(s.count - 1, 1);
    for (int32_t i = 0; i < segs; i++) {
        int32_t j = s.count == 1 ? 0 : (i + 1) % s.count;
        double ax = static_cast<double>(s.points[2 * i]), ay = static_cast<double>(s.points[2 * i + 1]);
        double bx = static_cast<double>(s.points[2 * j]), by = static_cast<double>(s.points[2 * j + 1]);
        if (cy < std::min(ay, by) - rho || cy > std::max(ay, by) + rho) continue;
        double lo, hi;
        if (!capsule_row(ax, ay, bx, by, rho, cy, &lo, &hi)) continue;
        push(out, static_cast<int64_t>(std::ceil(lo - 0.5)), static_cast<int64_t>(std::floor(hi - 0.5)) + 1);
    }
}

// The spans of row y of the box shapes: the shape, or its outline as the shape less
// the shape inset by the pen.
// Whether the 8 rows from y all lie in the straight part of a rect or rounded box,
// between its corners, where ellipse rows play no part and each row is {l, r}. The
// corners' tests hold for the first rows and for the last ones only, so testing the
// first row and the last settles them all.
bool straight_rows(ShapeKind kind, int64_t l, int64_t t, int64_t r, int64_t b, int64_t cw, int64_t ch, int64_t y) {
    const int64_t y1 = y + 7;
    if (l >= r || y < t || y1 >= b) return false;
    if (kind == ShapeKind::rect) return true;
    if (kind != ShapeKind::round_rect) return false;
    cw = std::min(cw, r - l);
    ch = std::min(ch, b - t);
    if (cw <= 0 || ch <= 0) return true;
    const bool top = y < t + ch && 2 * y - (2 * t + ch - 1) <= 0;
    const bool bottom = y1 >= b - ch && 2 * y1 - (2 * (b - ch) + ch - 1) >= 0;
    return !top && !bottom;
}

template <EllipseRow Ellipse = ellipse_row>
void box_spans(const ShapeSpec& s, int64_t y, std::vector<Span>& out) {
    int64_t l = std::min(s.left, s.right), r = std::max(s.left, s.right);
    int64_t t = std::min(s.top, s.bottom), b = std::max(s.top, s.bottom);
    Span o = box_row<Ellipse>(s, l, t, r, b, s.corner_w, s.corner_h, y);
    if (o.from >= o.to) return;
    int64_t p = std::max<int64_t>(s.pen, 1);
    if (s.fill || r - l <= 2 * p || b - t <= 2 * p) {
        push(out, o.from, o.to);
        return;
    }
    Span in = box_row<Ellipse>(s, l + p, t + p, r - p, b - p, std::max<int64_t>(s.corner_w - 2 * p, 0),
                      std::max<int64_t>(s.corner_h - 2 * p, 0), y);
    if (in.from >= in.to) {
        push(out, o.from, o.to);
    } else {
        push(out, o.from, in.from);
        push(out, in.to, o.to);
    }
}

}  // namespace

void shape_row_range(const ShapeSpec& s, int64_t* y0, int64_t* y1) {
    if (s.kind == ShapeKind::polygon || s.kind == ShapeKind::polyline) {
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (int32_t i = 0; i < s.count; i++) {
            lo = std::min(lo, s.points[2 * i + 1]);
            hi = std::max(hi, s.points[2 * i + 1]);
        }
        if (s.count <= 0) lo = hi = 0;
        int64_t m = s.fill ? 1 : s.pen / 2 + 2;
        *y0 = lo - m;
        *y1 = hi + m + 1;
        return;
    }
    *y0 = std::min(s.top, s.bottom);
    *y1 = std::max(s.top, s.bottom);
}

void shape_row_spans(const ShapeSpec& s, int64_t y, std::vector<Span>& out) {
    out.clear();
    switch (s.kind) {
    case ShapeKind::polygon:
        if (s.fill) polygon_fill_row(s, y, out);
        else path_row(s, true, y, out);
        break;
    case ShapeKind::polyline: path_row(s, false, y, out); break;
    default: box_spans(s, y, out); break;
    }
    merge(out);
}

void surface_shape(Surface* surface, const ShapeSpec& s, uint32_t rgb) {
    if (!surface || !surface->pixels) return;
    RasterRect clip = surface_clip_bounds(surface);
    int64_t y0, y1;
    shape_row_range(s, &y0, &y1);
    y0 = std::max<int64_t>(y0, clip.top);
    y1 = std::min<int64_t>(y1, clip.bottom);
    std::vector<Span> spans;
    for (int64_t y = y0; y < y1; y++) {
        shape_row_spans(s, y, spans);
        for (const Span& sp : spans) {
            int64_t a = std::max<int64_t>(sp.from, clip.left), b = std::min<int64_t>(sp.to, clip.right);
            if (a < b)
                surface_fill_rect(surface,
                                  RasterRect{static_cast<int32_t>(a), static_cast<int32_t>(y), static_cast<int32_t>(b),
                                             static_cast<int32_t>(y) + 1},
                                  rgb);
        }
    }
}

ShapeScanner::ShapeScanner(const ShapeSpec& s)
    : s_(s), avx2_(raster_avx2()), ellipse8_(avx2_ ? ellipse_rows8_avx2 : ellipse_rows8) {
    const bool path = (s.kind == ShapeKind::polygon && !s.fill) || s.kind == ShapeKind::polyline;
    if (path && s.count >= 1) {
        // The segments as path_row walks them, with capsule_row's row-free parts.
        rho_ = static_cast<double>(std::max<int64_t>(s.pen, 1)) / 2;
        const int32_t segs = s.kind == ShapeKind::polygon ? s.count : std::max(s.count - 1, 1);
        segs_.reserve(static_cast<size_t>(segs));
        for (int32_t i = 0; i < segs; i++) {
            int32_t j = s.count == 1 ? 0 : (i + 1) % s.count;
            Segment g{};
            g.ax = static_cast<double>(s.points[2 * i]), g.ay = static_cast<double>(s.points[2 * i + 1]);
            g.bx = static_cast<double>(s.points[2 * j]), g.by = static_cast<double>(s.points[2 * j + 1]);
            g.ylo = std::min(g.ay, g.by) - rho_, g.yhi = std::max(g.ay, g.by) + rho_;
            double dx = g.bx - g.ax, dy = g.by - g.ay, len = std::sqrt(dx * dx + dy * dy);
            g.quad = len > 0;
            if (g.quad) {
                double nx = -dy / len * rho_, ny = dx / len * rho_;
                double qx[4] = {g.ax + nx, g.bx + nx, g.bx - nx, g.ax - nx};
                double qy[4] = {g.ay + ny, g.by + ny, g.by - ny, g.ay - ny};
                for (int k = 0; k < 4; k++) {
                    int n = (k + 1) & 3;
                    g.qx[k] = qx[k], g.qy[k] = qy[k];
                    g.ex[k] = qx[n] - qx[k], g.ey[k] = qy[n] - qy[k];
                }
            }
            segs_.push_back(g);
        }
        std::sort(segs_.begin(), segs_.end(), [](const Segment& a, const Segment& b) { return a.ylo < b.ylo; });
        for (Segment& g : segs_) middle_range(g, rho_);
    } else if (s.kind == ShapeKind::polygon && s.count >= 3) {
        edges_.reserve(static_cast<size_t>(s.count));
        for (int32_t i = 0; i < s.count; i++) {
            int32_t j = (i + 1) % s.count;
            double ax = static_cast<double>(s.points[2 * i]), ay = static_cast<double>(s.points[2 * i + 1]);
            double bx = static_cast<double>(s.points[2 * j]), by = static_cast<double>(s.points[2 * j + 1]);
            if (ay == by) continue;  // crosses no row centre
            edges_.push_back({ax, ay, bx - ax, by - ay, std::min(ay, by), std::max(ay, by)});
        }
        std::sort(edges_.begin(), edges_.end(), [](const Edge& a, const Edge& b) { return a.ylo < b.ylo; });
    }
    // The active list rarely holds more than a few pieces.
    active_.reserve(std::min<size_t>(std::max(segs_.size(), edges_.size()), 16));
}

// Brings the pieces whose top the last row centre has reached into the active list
// and drops those the first has passed (still(piece) false), keeping the list in piece
// order.
template <class Piece, class Reaches>
void ShapeScanner::advance(const std::vector<Piece>& pieces, double first, double last, Reaches still) {
    if (first < last_cy_) next_ = 0, active_.clear();
    last_cy_ = first;
    while (next_ < pieces.size() && !(last < pieces[next_].ylo)) active_.push_back(static_cast<int32_t>(next_++));
    size_t kept = 0;
    for (int32_t i : active_)
        if (still(pieces[static_cast<size_t>(i)])) active_[kept++] = i;
    active_.resize(kept);
}

namespace {

// ceil and floor of a double whose magnitude is below 2^63, as integers.
inline int64_t ceil_int(double v) {
    int64_t i = static_cast<int64_t>(v);
    return i + (static_cast<double>(i) < v);
}
inline int64_t floor_int(double v) {
    int64_t i = static_cast<int64_t>(v);
    return i - (static_cast<double>(i) > v);
}

// The centres of the 8 sample rows from y: (y + r) + 0.5, summed in doubles where that
// is exact.
inline void row_centres(int64_t y, double* cy) {
    constexpr int64_t EXACT = int64_t{1} << 50;
    if (y > -EXACT && y < EXACT) {
        const double b = static_cast<double>(y);
        for (int r = 0; r < 8; r++) cy[r] = b + (r + 0.5);
    } else {
        for (int r = 0; r < 8; r++) cy[r] = static_cast<double>(y + r) + 0.5;
    }
}

// The pen rectangle's sides for 8 row centres: each side a row centre lies on (between
// its ends' y) gives the x where it crosses, and l and h keep the least and greatest.
void side_rows(const ShapeScanner::Segment& g, int k, const double* cy, double* l, double* h) {
    const double y0 = g.qy[k], ymin = std::min(y0, g.qy[(k + 1) & 3]), ymax = std::max(y0, g.qy[(k + 1) & 3]);
    const double qx = g.qx[k], ex = g.ex[k], ey = g.ey[k];
    for (int r = 0; r < 8; r++) {
        const double x = qx + (cy[r] - y0) * ex / ey;
        const bool in = ymin <= cy[r] && cy[r] <= ymax;
        l[r] = in && x < l[r] ? x : l[r];
        h[r] = in && h[r] < x ? x : h[r];
    }
}

// The same, four rows a lane: the same operations (IEEE division and compares) on the
// same values.
__attribute__((target("avx2"))) void side_rows_avx2(const ShapeScanner::Segment& g, int k, const double* cy, double* l,
                                                    double* h) {
    const double y1 = g.qy[(k + 1) & 3];
    const __m256d y0 = _mm256_set1_pd(g.qy[k]), ymin = _mm256_set1_pd(std::min(g.qy[k], y1)),
                  ymax = _mm256_set1_pd(std::max(g.qy[k], y1));
    const __m256d qx = _mm256_set1_pd(g.qx[k]), ex = _mm256_set1_pd(g.ex[k]), ey = _mm256_set1_pd(g.ey[k]);
    for (int r = 0; r < 8; r += 4) {
        const __m256d c = _mm256_loadu_pd(cy + r);
        const __m256d x = _mm256_add_pd(qx, _mm256_div_pd(_mm256_mul_pd(_mm256_sub_pd(c, y0), ex), ey));
        const __m256d in = _mm256_and_pd(_mm256_cmp_pd(ymin, c, _CMP_LE_OQ), _mm256_cmp_pd(c, ymax, _CMP_LE_OQ));
        __m256d lv = _mm256_loadu_pd(l + r), hv = _mm256_loadu_pd(h + r);
        lv = _mm256_blendv_pd(lv, x, _mm256_and_pd(in, _mm256_cmp_pd(x, lv, _CMP_LT_OQ)));
        hv = _mm256_blendv_pd(hv, x, _mm256_and_pd(in, _mm256_cmp_pd(hv, x, _CMP_LT_OQ)));
        _mm256_storeu_pd(l + r, lv);
        _mm256_storeu_pd(h + r, hv);
    }
}

// A pen end's round cap at (px, py) widens the candidates l and h of the 8 row centres
// it reaches.
inline void end_rows(double px, double py, double rho, const double* cy, double* l, double* h) {
    for (int r = 0; r < 8; r++) {
        double d = cy[r] - py;
        if (std::fabs(d) <= rho) {
            double k = std::sqrt(rho * rho - d * d);
            l[r] = std::min(l[r], px - k);
            h[r] = std::max(h[r], px + k);
        }
    }
}

// capsule_row's candidates for 8 row centres at once, with the segment's parts already
// worked out: the same operations on the same values, each row apart.
void segment_candidates(const ShapeScanner::Segment& g, double rho, const double* cy, double* l, double* h,
                        bool avx2) {
    for (int r = 0; r < 8; r++) l[r] = INFINITY, h[r] = -INFINITY;
    for (int e = 0; e < 2; e++) {
        const double px = e ? g.bx : g.ax, py = e ? g.by : g.ay;
        // Far from the rows (the margin of 1 covers the rounding of the test while the
        // values stay well inside 2^50).
        if ((cy[7] < py - rho - 1 || cy[0] > py + rho + 1) && std::fabs(py) + rho < 0x1p50) continue;
        end_rows(px, py, rho, cy, l, h);
    }
    if (g.quad) {
        for (int k = 0; k < 4; k++) {
            const double y0 = g.qy[k], y1 = g.qy[(k + 1) & 3];
            if (cy[7] < std::min(y0, y1) || cy[0] > std::max(y0, y1)) continue;
            if (y0 == y1) {
                for (int r = 0; r < 8; r++) {
                    if (cy[r] != y0) continue;
                    l[r] = std::min(std::min(l[r], g.qx[k]), g.qx[(k + 1) & 3]);
                    h[r] = std::max(std::max(h[r], g.qx[k]), g.qx[(k + 1) & 3]);
                }
            } else if (avx2) {
                side_rows_avx2(g, k, cy, l, h);
            } else {
                side_rows(g, k, cy, l, h);
            }
        }
    }
}

// capsule_row for 8 row centres: rows out of the segment's reach are empty.
void segment_rows(const ShapeScanner::Segment& g, double rho, const double* cy, double* lo, double* hi, bool avx2) {
    double l[8], h[8];
    segment_candidates(g, rho, cy, l, h, avx2);
    for (int r = 0; r < 8; r++) {
        const bool in = !(cy[r] < g.ylo || cy[r] > g.yhi);
        lo[r] = in ? l[r] : INFINITY, hi[r] = h[r];
    }
}

// The spans of 8 rows of one segment: path_row's [ceil(l - 0.5), floor(h - 0.5) + 1),
// from = to = 0 where a row is empty, with AVX2; false (nothing set) when a value
// reaches 2^50, where the integers are not taken from the doubles this way.
// segment_candidates with AVX2, the candidates kept in registers: the pen's ends (only
// near the rows' reach) and level sides as there, the other sides four rows a lane.
__attribute__((target("avx2"), always_inline)) inline void segment_candidates_avx2(const ShapeScanner::Segment& g,
                                                                                   double rho, const double* cy,
                                                                                   __m256d* lv, __m256d* hv) {
    const __m256d c[2] = {_mm256_loadu_pd(cy), _mm256_loadu_pd(cy + 4)};
    lv[0] = lv[1] = _mm256_set1_pd(INFINITY), hv[0] = hv[1] = _mm256_set1_pd(-INFINITY);
    double l[8], h[8];
    bool scalar = false;  // l and h hold the candidates
    for (int e = 0; e < 2; e++) {
        const double px = e ? g.bx : g.ax, py = e ? g.by : g.ay;
        if ((cy[7] < py - rho - 1 || cy[0] > py + rho + 1) && std::fabs(py) + rho < 0x1p50) continue;
        if (!scalar) {
            for (int r = 0; r < 8; r++) l[r] = INFINITY, h[r] = -INFINITY;
            scalar = true;
        }
        end_rows(px, py, rho, cy, l, h);
    }
    if (g.quad) {
        for (int k = 0; k < 4; k++) {
            const double y0 = g.qy[k], y1 = g.qy[(k + 1) & 3];
            if (cy[7] < std::min(y0, y1) || cy[0] > std::max(y0, y1)) continue;
            if (y0 == y1) {
                if (!scalar) {
                    for (int r = 0; r < 8; r++) l[r] = INFINITY, h[r] = -INFINITY;
                    scalar = true;
                }
                for (int r = 0; r < 8; r++) {
                    if (cy[r] != y0) continue;
                    l[r] = std::min(std::min(l[r], g.qx[k]), g.qx[(k + 1) & 3]);
                    h[r] = std::max(std::max(h[r], g.qx[k]), g.qx[(k + 1) & 3]);
                }
                continue;
            }
            const __m256d y0v = _mm256_set1_pd(y0), ymin = _mm256_set1_pd(std::min(y0, y1)),
                          ymax = _mm256_set1_pd(std::max(y0, y1));
            const __m256d qx = _mm256_set1_pd(g.qx[k]), ex = _mm256_set1_pd(g.ex[k]), ey = _mm256_set1_pd(g.ey[k]);
            for (int q = 0; q < 2; q++) {
                const __m256d x = _mm256_add_pd(qx, _mm256_div_pd(_mm256_mul_pd(_mm256_sub_pd(c[q], y0v), ex), ey));
                const __m256d in =
                    _mm256_and_pd(_mm256_cmp_pd(ymin, c[q], _CMP_LE_OQ), _mm256_cmp_pd(c[q], ymax, _CMP_LE_OQ));
                lv[q] = _mm256_blendv_pd(lv[q], x, _mm256_and_pd(in, _mm256_cmp_pd(x, lv[q], _CMP_LT_OQ)));
                hv[q] = _mm256_blendv_pd(hv[q], x, _mm256_and_pd(in, _mm256_cmp_pd(hv[q], x, _CMP_LT_OQ)));
            }
        }
    }
    if (scalar) {
        // The least and greatest of both sets of candidates.
        for (int q = 0; q < 2; q++) {
            lv[q] = _mm256_min_pd(_mm256_loadu_pd(l + 4 * q), lv[q]);
            hv[q] = _mm256_max_pd(_mm256_loadu_pd(h + 4 * q), hv[q]);
        }
    }
}

// Whether the 8 row centres lie along the middle of a segment's pen: both long sides
// (0 and 2, not level) reach every row, and the short sides and the round ends reach
// none, by the tests segment_candidates makes.
inline bool middle_rows(const ShapeScanner::Segment& g, double rho, const double* cy) {
    if (!g.quad) return false;
    for (int k = 0; k < 4; k++) {
        const double y0 = g.qy[k], y1 = g.qy[(k + 1) & 3], ymin = std::min(y0, y1), ymax = std::max(y0, y1);
        if (k % 2 == 0 ? !(y0 != y1 && ymin <= cy[0] && cy[7] <= ymax) : !(cy[7] < ymin || cy[0] > ymax)) return false;
    }
    for (int e = 0; e < 2; e++) {
        const double py = e ? g.by : g.ay;
        if (!((cy[7] < py - rho - 1 || cy[0] > py + rho + 1) && std::fabs(py) + rho < 0x1p50)) return false;
    }
    return true;
}

// The first rows y along the middle of a segment's pen (middle_rows for the rows' centres
// from y): from the long sides' reach less that of the short sides and the ends, each
// of which lies before the middle or after it; the range is then checked by the tests
// middle_rows makes, at both its ends and for each piece left out, and left empty when
// a check fails (those rows take the general way, which gives the same spans).
void middle_range(ShapeScanner::Segment& g, double rho) {
    g.mid0 = 1, g.mid1 = 0;
    if (!g.quad) return;
    constexpr double LIMIT = 0x1p49;
    double lo = -INFINITY, hi = INFINITY;
    for (int k = 0; k < 4; k += 2) {
        const double y0 = g.qy[k], y1 = g.qy[(k + 1) & 3];
        if (y0 == y1) return;
        lo = std::max(lo, std::min(y0, y1)), hi = std::min(hi, std::max(y0, y1));
    }
    // The row centres a short side or an end reaches: [elo, ehi], as middle_rows works them out.
    double elo[4], ehi[4];
    for (int k = 1, i = 0; k < 4; k += 2, i++) {
        const double y0 = g.qy[k], y1 = g.qy[(k + 1) & 3];
        elo[i] = std::min(y0, y1), ehi[i] = std::max(y0, y1);
    }
    for (int e = 0; e < 2; e++) {
        const double py = e ? g.by : g.ay;
        if (!(std::fabs(py) + rho < 0x1p50)) return;
        elo[2 + e] = py - rho - 1, ehi[2 + e] = py + rho + 1;
    }
    if (!(std::fabs(lo) < LIMIT && std::fabs(hi) < LIMIT)) return;
    int64_t y0 = static_cast<int64_t>(std::ceil(lo - 0.5)), y1 = static_cast<int64_t>(std::floor(hi - 7.5));
    const double mid = (lo + hi) / 2;
    for (int i = 0; i < 4; i++) {
        if (!(std::fabs(elo[i]) < LIMIT && std::fabs(ehi[i]) < LIMIT)) return;
        if ((elo[i] + ehi[i]) / 2 < mid) y0 = std::max(y0, static_cast<int64_t>(std::floor(ehi[i] - 0.5)) + 1);
        else y1 = std::min(y1, static_cast<int64_t>(std::ceil(elo[i] - 7.5)) - 1);
    }
    if (y0 > y1) return;
    double c0[8], c1[8];
    row_centres(y0, c0), row_centres(y1, c1);
    if (!middle_rows(g, rho, c0) || !middle_rows(g, rho, c1)) return;
    for (int i = 0; i < 4; i++)
        if (!(c0[0] > ehi[i] || c1[7] < elo[i])) return;
    g.mid0 = y0, g.mid1 = y1;
}

// The crossings of four row centres c with a segment's two long sides (along the middle
// of its pen, the rows' only candidates): the least and the greatest, taken in side
// order as segment_candidates takes them.
__attribute__((target("avx2"), always_inline)) inline void long_sides_avx2(const ShapeScanner::Segment& g, __m256d c,
                                                                           __m256d* lv, __m256d* hv) {
    __m256d x[2];
    for (int k = 0; k < 2; k++) {
        const int side = 2 * k;
        x[k] = _mm256_add_pd(_mm256_set1_pd(g.qx[side]),
                             _mm256_div_pd(_mm256_mul_pd(_mm256_sub_pd(c, _mm256_set1_pd(g.qy[side])), _mm256_set1_pd(g.ex[side])),
                                           _mm256_set1_pd(g.ey[side])));
    }
    *lv = _mm256_min_pd(x[1], x[0]), *hv = _mm256_max_pd(x[1], x[0]);
}

// path_row's span ends of four row centres c from their candidates lv and hv:
// ceil(l - 0.5) into *a and floor(h - 0.5) into *b as integral doubles, *ok the rows
// the segment reaches with a candidate (0 in *a and *b elsewhere); false when a value
// reaches 2^50.
__attribute__((target("avx2"), always_inline)) inline bool span_ends_avx2(const ShapeScanner::Segment& g, __m256d c,
                                                                          __m256d lv, __m256d hv, __m256d* a,
                                                                          __m256d* b, __m256d* ok) {
    const __m256d half = _mm256_set1_pd(0.5), limit = _mm256_set1_pd(0x1p50);
    const __m256d size = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    *ok = _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(c, _mm256_set1_pd(g.ylo), _CMP_NLT_UQ),
                                      _mm256_cmp_pd(c, _mm256_set1_pd(g.yhi), _CMP_NGT_UQ)),
                        _mm256_cmp_pd(lv, hv, _CMP_LE_OQ));
    *a = _mm256_and_pd(_mm256_round_pd(_mm256_sub_pd(lv, half), _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC), *ok);
    *b = _mm256_and_pd(_mm256_round_pd(_mm256_sub_pd(hv, half), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC), *ok);
    const __m256d big = _mm256_or_pd(_mm256_cmp_pd(_mm256_and_pd(*a, size), limit, _CMP_NLT_UQ),
                                     _mm256_cmp_pd(_mm256_and_pd(*b, size), limit, _CMP_NLT_UQ));
    return _mm256_movemask_pd(big) == 0;
}

__attribute__((target("avx2"))) bool segment_spans_avx2(const ShapeScanner::Segment& g, double rho, int64_t y,
                                                        const double* cy, int64_t* from, int64_t* to) {
    __m256d L[2], H[2];
    if (y >= g.mid0 && y <= g.mid1) {
        for (int q = 0; q < 2; q++) long_sides_avx2(g, _mm256_loadu_pd(cy + 4 * q), &L[q], &H[q]);
    } else {
        segment_candidates_avx2(g, rho, cy, L, H);
    }
    const __m256d magic = _mm256_set1_pd(0x1.8p52);
    __m256i f[2], t[2];
    for (int q = 0; q < 2; q++) {
        __m256d a, b, ok;
        if (!span_ends_avx2(g, _mm256_loadu_pd(cy + 4 * q), L[q], H[q], &a, &b, &ok)) return false;
        // Integral doubles below 2^51 in size: their bits above 1.5 * 2^52 are the integer.
        f[q] = _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(a, magic)), _mm256_castpd_si256(magic));
        t[q] = _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(b, magic)), _mm256_castpd_si256(magic));
        t[q] = _mm256_add_epi64(t[q], _mm256_and_si256(_mm256_castpd_si256(ok), _mm256_set1_epi64x(1)));
    }
    for (int q = 0; q < 2; q++) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(from + 4 * q), f[q]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 4 * q), t[q]);
    }
    return true;
}

// The spans of 8 rows of a filled polygon with n (at most 4) active edges where no row
// centre crosses more than two: [ceil(lo - 0.5), ceil(hi - 0.5)) of the two crossings
// where a row centre crosses two, from = to = 0 elsewhere, with AVX2. 1 when done; 0
// when a row crosses more than two; -1 (nothing set) when a value reaches 2^50.
__attribute__((target("avx2"))) int edge_spans_avx2(const ShapeScanner::Edge* const* edges, int n, const double* cy,
                                                    int64_t* from, int64_t* to) {
    const __m256d half = _mm256_set1_pd(0.5), limit = _mm256_set1_pd(0x1p50), magic = _mm256_set1_pd(0x1.8p52);
    const __m256d size = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const __m256d inf = _mm256_set1_pd(INFINITY), minus_inf = _mm256_set1_pd(-INFINITY);
    __m256i f[2], t[2];
    for (int q = 0; q < 2; q++) {
        const __m256d c = _mm256_loadu_pd(cy + 4 * q);
        __m256d lo = inf, hi = minus_inf;
        __m256i count = _mm256_setzero_si256();
        for (int k = 0; k < n; k++) {
            const ShapeScanner::Edge& e = *edges[k];
            const __m256d x = _mm256_add_pd(
                _mm256_set1_pd(e.ax),
                _mm256_div_pd(_mm256_mul_pd(_mm256_sub_pd(c, _mm256_set1_pd(e.ay)), _mm256_set1_pd(e.dx)), _mm256_set1_pd(e.dy)));
            const __m256d in = _mm256_and_pd(_mm256_cmp_pd(_mm256_set1_pd(e.ylo), c, _CMP_LE_OQ),
                                             _mm256_cmp_pd(c, _mm256_set1_pd(e.yhi), _CMP_LT_OQ));
            count = _mm256_sub_epi64(count, _mm256_castpd_si256(in));
            lo = _mm256_min_pd(_mm256_blendv_pd(inf, x, in), lo);
            hi = _mm256_max_pd(_mm256_blendv_pd(minus_inf, x, in), hi);
        }
        if (_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(count, _mm256_set1_epi64x(2))))) return 0;
        // Of two crossings the least and the greatest are the pair in order.
        const __m256d ok = _mm256_castsi256_pd(_mm256_cmpeq_epi64(count, _mm256_set1_epi64x(2)));
        const __m256d a = _mm256_and_pd(_mm256_round_pd(_mm256_sub_pd(lo, half), _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC), ok);
        const __m256d b = _mm256_and_pd(_mm256_round_pd(_mm256_sub_pd(hi, half), _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC), ok);
        const __m256d big = _mm256_or_pd(_mm256_cmp_pd(_mm256_and_pd(a, size), limit, _CMP_NLT_UQ),
                                         _mm256_cmp_pd(_mm256_and_pd(b, size), limit, _CMP_NLT_UQ));
        if (_mm256_movemask_pd(big)) return -1;
        // Integral doubles below 2^51 in size: their bits above 1.5 * 2^52 are the integer.
        f[q] = _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(a, magic)), _mm256_castpd_si256(magic));
        t[q] = _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(b, magic)), _mm256_castpd_si256(magic));
    }
    for (int q = 0; q < 2; q++) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(from + 4 * q), f[q]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 4 * q), t[q]);
    }
    return 1;
}

// The two spans of 8 rows that four fill edges all cross: the crossings put in order a
// row at a time by a sorting network, the spans [ceil(x0 - 0.5), ceil(x1 - 0.5)) and
// [ceil(x2 - 0.5), ceil(x3 - 0.5)) into from[0], to[0] and from[1], to[1], with AVX2;
// false (some set) unless every row's spans are non-empty and apart, and the values
// below 2^50.
__attribute__((target("avx2"))) bool four_crossings_avx2(const ShapeScanner::Edge* const* edges, const double* cy,
                                                         int64_t (*from)[8], int64_t (*to)[8]) {
    const __m256d half = _mm256_set1_pd(0.5), limit = _mm256_set1_pd(0x1p50), magic = _mm256_set1_pd(0x1.8p52);
    const __m256d size = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    for (int q = 0; q < 2; q++) {
        const __m256d c = _mm256_loadu_pd(cy + 4 * q);
        __m256d x[4];
        for (int k = 0; k < 4; k++) {
            const ShapeScanner::Edge& e = *edges[k];
            x[k] = _mm256_add_pd(
                _mm256_set1_pd(e.ax),
                _mm256_div_pd(_mm256_mul_pd(_mm256_sub_pd(c, _mm256_set1_pd(e.ay)), _mm256_set1_pd(e.dx)), _mm256_set1_pd(e.dy)));
        }
        const int pairs[5][2] = {{0, 1}, {2, 3}, {0, 2}, {1, 3}, {1, 2}};
        for (const auto& p : pairs) {
            const __m256d lo = _mm256_min_pd(x[p[0]], x[p[1]]), hi = _mm256_max_pd(x[p[0]], x[p[1]]);
            x[p[0]] = lo, x[p[1]] = hi;
        }
        __m256i v[4];
        __m256d big = _mm256_setzero_pd();
        for (int k = 0; k < 4; k++) {
            const __m256d r = _mm256_round_pd(_mm256_sub_pd(x[k], half), _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
            big = _mm256_or_pd(big, _mm256_cmp_pd(_mm256_and_pd(r, size), limit, _CMP_NLT_UQ));
            v[k] = _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(r, magic)), _mm256_castpd_si256(magic));
        }
        // Non-empty and apart: v0 < v1 < v2 < v3 in every row.
        const __m256i apart = _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi64(v[1], v[0]), _mm256_cmpgt_epi64(v[2], v[1])),
                                               _mm256_cmpgt_epi64(v[3], v[2]));
        if (_mm256_movemask_pd(big) || _mm256_movemask_pd(_mm256_castsi256_pd(apart)) != 15) return false;
        for (int k = 0; k < 2; k++) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(from[k] + 4 * q), v[2 * k]);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to[k] + 4 * q), v[2 * k + 1]);
        }
    }
    return true;
}

__attribute__((target("avx2"))) void edge_rows_avx2(const ShapeScanner::Edge& e, const double* cy, double* x) {
    const __m256d ax = _mm256_set1_pd(e.ax), ay = _mm256_set1_pd(e.ay), dx = _mm256_set1_pd(e.dx),
                  dy = _mm256_set1_pd(e.dy);
    for (int r = 0; r < 8; r += 4)
        _mm256_storeu_pd(x + r, _mm256_add_pd(ax, _mm256_div_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(cy + r), ay), dx), dy)));
}

// The crossings of one fill edge with 8 row centres.
void edge_rows(const ShapeScanner::Edge& e, const double* cy, double* x, bool avx2) {
    if (avx2) {
        edge_rows_avx2(e, cy, x);
        return;
    }
    for (int r = 0; r < 8; r++) x[r] = e.ax + (cy[r] - e.ay) * e.dx / e.dy;
}

}  // namespace

void ShapeScanner::row_spans(int64_t y, std::vector<Span>& out) { rows(y, 1, &out); }

void ShapeScanner::rows(int64_t y, int n, std::vector<Span>* out) {
    n = std::clamp(n, 0, 8);
    if (n == 0) return;
    for (int r = 0; r < n; r++) out[r].clear();
    double cy[8];
    for (int r = 0; r < 8; r++) cy[r] = static_cast<double>(y + std::min(r, n - 1)) + 0.5;
    if (!segs_.empty()) {
        advance(segs_, cy[0], cy[n - 1], [&](const Segment& g) { return !(cy[0] > g.yhi); });
        for (int32_t i : active_) {
            double l[8], h[8];
            segment_rows(segs_[static_cast<size_t>(i)], rho_, cy, l, h, avx2_);
            for (int r = 0; r < n; r++) {
                if (!(l[r] <= h[r])) continue;
                push(out[r], ceil_int(l[r] - 0.5), floor_int(h[r] - 0.5) + 1);
            }
        }
        if (active_.size() > 1)
            for (int r = 0; r < n; r++) merge(out[r]);
        return;
    }
    if (!edges_.empty()) {
        advance(edges_, cy[0], cy[n - 1], [&](const Edge& e) { return cy[0] < e.yhi; });
        for (int r = 0; r < n; r++) xs_[r].clear();
        for (int32_t i : active_) {
            const Edge& e = edges_[static_cast<size_t>(i)];
            double x[8];
            edge_rows(e, cy, x, avx2_);
            for (int r = 0; r < n; r++)
                if (e.ylo <= cy[r] && cy[r] < e.yhi) xs_[r].push_back(x[r]);
        }
        for (int r = 0; r < n; r++) {
            std::vector<double>& xs = xs_[r];
            if (xs.size() > 2) std::sort(xs.begin(), xs.end());
            else if (xs.size() == 2 && xs[1] < xs[0]) std::swap(xs[0], xs[1]);
            for (size_t k = 0; k + 1 < xs.size(); k += 2) push(out[r], ceil_int(xs[k] - 0.5), ceil_int(xs[k + 1] - 0.5));
            merge(out[r]);
        }
        return;
    }
    if (s_.kind != ShapeKind::polygon && s_.kind != ShapeKind::polyline) {
        for (int r = 0; r < n; r++) {
            box_spans<ellipse_row_direct>(s_, y + r, out[r]);
            merge(out[r]);
        }
    }
}

int ShapeScanner::box_band(int64_t y, Span* spans) const {
    // box_spans for 8 rows that are all alike (an ellipse has no straight rows).
    if (s_.kind == ShapeKind::polygon || s_.kind == ShapeKind::polyline || s_.kind == ShapeKind::ellipse) return 0;
    const int64_t l = std::min(s_.left, s_.right), r = std::max(s_.left, s_.right);
    const int64_t t = std::min(s_.top, s_.bottom), b = std::max(s_.top, s_.bottom);
    if (!straight_rows(s_.kind, l, t, r, b, s_.corner_w, s_.corner_h, y)) return 0;
    spans[0] = {l, r};
    const int64_t p = std::max<int64_t>(s_.pen, 1);
    if (s_.fill || r - l <= 2 * p || b - t <= 2 * p) return 1;
    if (!straight_rows(s_.kind, l + p, t + p, r - p, b - p, std::max<int64_t>(s_.corner_w - 2 * p, 0),
                       std::max<int64_t>(s_.corner_h - 2 * p, 0), y))
        return 0;
    spans[0] = {l, l + p}, spans[1] = {r - p, r};
    return 2;
}

bool ShapeScanner::single_rows(int64_t y, int64_t* from, int64_t* to) {
    // Rows not worked out below are empty.
    auto clear = [&] {
        for (int r = 0; r < 8; r++) from[r] = to[r] = 0;
    };
    double cy[8];
    if (!segs_.empty()) {
        row_centres(y, cy);
        advance(segs_, cy[0], cy[7], [&](const Segment& g) { return !(cy[0] > g.yhi); });
        if (active_.size() > 1) return false;
        clear();
        if (active_.empty()) return true;
        const Segment& g = segs_[static_cast<size_t>(active_[0])];
        if (avx2_ && segment_spans_avx2(g, rho_, y, cy, from, to)) return true;
        double l[8], h[8];
        segment_rows(g, rho_, cy, l, h, avx2_);
        for (int r = 0; r < 8; r++) {
            if (!(l[r] <= h[r])) continue;
            from[r] = ceil_int(l[r] - 0.5), to[r] = floor_int(h[r] - 0.5) + 1;
        }
        return true;
    }
    if (!edges_.empty()) {
        row_centres(y, cy);
        advance(edges_, cy[0], cy[7], [&](const Edge& e) { return cy[0] < e.yhi; });
        if (avx2_ && active_.size() <= 3) {
            const Edge* e[4];
            for (size_t k = 0; k < active_.size(); k++) e[k] = &edges_[static_cast<size_t>(active_[k])];
            const int done = edge_spans_avx2(e, static_cast<int>(active_.size()), cy, from, to);
            if (done >= 0) return done == 1;
        }
        if (active_.size() > 2) return false;
        clear();
        double x[2][8];
        for (size_t k = 0; k < active_.size(); k++) edge_rows(edges_[static_cast<size_t>(active_[k])], cy, x[k], avx2_);
        for (int r = 0; r < 8; r++) {
            double xs[2];
            int n = 0;
            for (size_t k = 0; k < active_.size(); k++) {
                const Edge& e = edges_[static_cast<size_t>(active_[k])];
                if (e.ylo <= cy[r] && cy[r] < e.yhi) xs[n++] = x[k][r];
            }
            if (n < 2) continue;
            if (xs[1] < xs[0]) std::swap(xs[0], xs[1]);
            from[r] = ceil_int(xs[0] - 0.5), to[r] = ceil_int(xs[1] - 0.5);
        }
        return true;
    }
    if (s_.kind == ShapeKind::polygon || s_.kind == ShapeKind::polyline) {
        clear();
        return true;
    }
    if (!s_.fill) return false;
    Span band[2];
    if (box_band(y, band) == 1) {
        for (int k = 0; k < 8; k++) from[k] = band[0].from, to[k] = band[0].to;
        return true;
    }
    const int64_t l = std::min(s_.left, s_.right), r = std::max(s_.left, s_.right);
    const int64_t t = std::min(s_.top, s_.bottom), b = std::max(s_.top, s_.bottom);
    if (box_rows8(l, t, r, b, s_.corner_w, s_.corner_h, y, from, to)) return true;
    clear();
    for (int k = 0; k < 8; k++) {
        Span o = box_row<ellipse_row_direct>(s_, l, t, r, b, s_.corner_w, s_.corner_h, y + k);
        if (o.from < o.to) from[k] = o.from, to[k] = o.to;
    }
    return true;
}

bool ShapeScanner::box_rows8(int64_t l, int64_t t, int64_t r, int64_t b, int64_t corner_w, int64_t corner_h, int64_t y,
                             int64_t* from, int64_t* to) const {
    // box_row of ellipses and rounded boxes whose (corner) ellipse is small enough for
    // ellipse_rows8, 8 rows at once; false where it is not.
    constexpr int64_t SMALL = int64_t{1} << 15;
    if ((s_.kind == ShapeKind::ellipse || s_.kind == ShapeKind::round_rect) && (l >= r || b <= t)) {
        for (int k = 0; k < 8; k++) from[k] = to[k] = 0;
        return true;
    }
    if (s_.kind == ShapeKind::ellipse) {
        if (r - l >= SMALL || b - t >= SMALL) return false;
        ellipse8_(l, t, r, b, y, from, to);
        return true;
    }
    if (s_.kind != ShapeKind::round_rect) return false;
    const int64_t cw = std::min(corner_w, r - l), ch = std::min(corner_h, b - t);
    if (cw <= 0 || ch <= 0) {
        for (int k = 0; k < 8; k++) from[k] = y + k >= t && y + k < b ? l : 0, to[k] = y + k >= t && y + k < b ? r : 0;
        return true;
    }
    if (cw >= SMALL || ch >= SMALL) return false;
    // Rows of the top corners, of the bottom ones and between them, as round_rect_row
    // tells them apart; a corner row's right end is its left twin's moved.
    int64_t top_from[8], top_to[8], bottom_from[8], bottom_to[8];
    bool top = false, bottom = false;
    int band[8];
    for (int k = 0; k < 8; k++) {
        const int64_t yk = y + k;
        band[k] = yk < t || yk >= b ? -1
                  : yk < t + ch && 2 * yk - (2 * t + ch - 1) <= 0 ? 1
                  : yk >= b - ch && 2 * yk - (2 * (b - ch) + ch - 1) >= 0 ? 2
                                                                         : 0;
        top |= band[k] == 1, bottom |= band[k] == 2;
    }
    if (top) ellipse8_(l, t, l + cw, t + ch, y, top_from, top_to);
    if (bottom) ellipse8_(l, b - ch, l + cw, b, y, bottom_from, bottom_to);
    for (int k = 0; k < 8; k++) {
        from[k] = to[k] = 0;
        if (band[k] == 0) {
            from[k] = l, to[k] = r;
        } else if (band[k] > 0) {
            const int64_t f = band[k] == 1 ? top_from[k] : bottom_from[k], e = band[k] == 1 ? top_to[k] : bottom_to[k];
            if (f < e) from[k] = f, to[k] = e + (r - cw - l);
        }
    }
    return true;
}

namespace {

// Adds the span [from, to) to a row's spans kept in order of their starts (none when
// empty); false when the row already holds `cap`.
inline bool insert_span(Span* row, int& n, int cap, int64_t from, int64_t to) {
    if (from >= to) return true;
    if (n == cap) return false;
    int i = n++;
    for (; i > 0 && row[i - 1].from > from; i--) row[i] = row[i - 1];
    row[i] = {from, to};
    return true;
}

}  // namespace

int ShapeScanner::segment_sets(int64_t y, int64_t (*from)[8], int64_t (*to)[8], int cap) {
    double cy[8];
    row_centres(y, cy);
    advance(segs_, cy[0], cy[7], [&](const Segment& g) { return !(cy[0] > g.yhi); });
    if (active_.size() > static_cast<size_t>(cap)) return -1;
    int n = 0;
    for (int32_t i : active_) {
        const Segment& g = segs_[static_cast<size_t>(i)];
        int64_t* f = from[n];
        int64_t* t = to[n];
        n++;
        if (avx2_ && segment_spans_avx2(g, rho_, y, cy, f, t)) continue;
        double l[8], h[8];
        segment_rows(g, rho_, cy, l, h, avx2_);
        for (int r = 0; r < 8; r++) {
            f[r] = t[r] = 0;
            if (l[r] <= h[r]) f[r] = ceil_int(l[r] - 0.5), t[r] = floor_int(h[r] - 0.5) + 1;
        }
    }
    return n;
}

int ShapeScanner::few_rows(int64_t y, int64_t (*from)[8], int64_t (*to)[8], std::vector<Span>* spans) {
    constexpr int CAP = 16;
    double cy[8];
    row_centres(y, cy);
    Span sp[8][CAP];
    int count[8] = {};
    if (!segs_.empty()) {
        return -1;  // paths take segment_sets
    } else if (!edges_.empty()) {
        // Even-odd between each row's crossings, in order.
        advance(edges_, cy[0], cy[7], [&](const Edge& e) { return cy[0] < e.yhi; });
        if (active_.size() > CAP) return -1;
        if (avx2_ && active_.size() == 4) {
            const Edge* e[4];
            bool all = true;
            for (int k = 0; k < 4; k++) {
                e[k] = &edges_[static_cast<size_t>(active_[k])];
                all &= e[k]->ylo <= cy[0] && cy[7] < e[k]->yhi;
            }
            if (all && four_crossings_avx2(e, cy, from, to)) return 2;
        }
        double xs[8][CAP];
        int nx[8] = {};
        for (int32_t i : active_) {
            const Edge& e = edges_[static_cast<size_t>(i)];
            double x[8];
            edge_rows(e, cy, x, avx2_);
            for (int r = 0; r < 8; r++) {
                if (!(e.ylo <= cy[r] && cy[r] < e.yhi)) continue;
                int k = nx[r]++;
                for (; k > 0 && xs[r][k - 1] > x[r]; k--) xs[r][k] = xs[r][k - 1];
                xs[r][k] = x[r];
            }
        }
        // In order of their starts already.
        for (int r = 0; r < 8; r++)
            for (int k = 0; k + 1 < nx[r]; k += 2) {
                const int64_t f = ceil_int(xs[r][k] - 0.5), t = ceil_int(xs[r][k + 1] - 0.5);
                if (f < t) sp[r][count[r]++] = {f, t};
            }
    } else if (s_.kind != ShapeKind::polygon && s_.kind != ShapeKind::polyline) {
        // box_spans: the shape, or less the shape inset by the pen.
        const int64_t l = std::min(s_.left, s_.right), r = std::max(s_.left, s_.right);
        const int64_t t = std::min(s_.top, s_.bottom), b = std::max(s_.top, s_.bottom);
        const int64_t p = std::max<int64_t>(s_.pen, 1);
        int64_t of[8], ot[8], inf[8], intt[8];
        if (!box_rows8(l, t, r, b, s_.corner_w, s_.corner_h, y, of, ot)) return -1;
        const bool ring = !s_.fill && r - l > 2 * p && b - t > 2 * p;
        if (ring && !box_rows8(l + p, t + p, r - p, b - p, std::max<int64_t>(s_.corner_w - 2 * p, 0),
                               std::max<int64_t>(s_.corner_h - 2 * p, 0), y, inf, intt))
            return -1;
        for (int k = 0; k < 8; k++) {
            if (of[k] >= ot[k]) continue;
            if (!ring || inf[k] >= intt[k]) {
                insert_span(sp[k], count[k], CAP, of[k], ot[k]);
            } else {
                insert_span(sp[k], count[k], CAP, of[k], inf[k]);
                insert_span(sp[k], count[k], CAP, intt[k], ot[k]);
            }
        }
    } else {
        return 0;
    }
    // Merged as merge() does (they are in order), and counted.
    int n = -1, kept[8];
    bool alike = true;
    for (int r = 0; r < 8; r++) {
        int m = 0;
        for (int i = 0; i < count[r]; i++) {
            if (m > 0 && sp[r][i].from <= sp[r][m - 1].to) sp[r][m - 1].to = std::max(sp[r][m - 1].to, sp[r][i].to);
            else sp[r][m++] = sp[r][i];
        }
        kept[r] = m;
        alike &= n < 0 || m == n;
        n = m;
    }
    if (!alike || n > 8) {
        if (!spans) return -1;
        for (int r = 0; r < 8; r++) spans[r].assign(sp[r], sp[r] + kept[r]);
        return -2;
    }
    for (int k = 0; k < n; k++)
        for (int r = 0; r < 8; r++) from[k][r] = sp[r][k].from, to[k][r] = sp[r][k].to;
    return n;
}

namespace {

// The coverage of n pixels under eight spans, one a sample row, given in samples from
// the first pixel's left edge and cut to the n pixels (an empty row has a = b = 0):
// each pixel counts the samples of its eight columns that each span covers.
void span_counts(const int32_t* a, const int32_t* b, int32_t n, uint8_t* cov) {
    for (int32_t i = 0; i < n; i++) {
        const int32_t x = 8 * i;
        uint32_t count = 0;
        for (int s = 0; s < 8; s++) count += static_cast<uint32_t>(std::max(std::min(b[s], x + 8) - std::max(a[s], x), 0));
        cov[i] = static_cast<uint8_t>((count * 255u) >> 6);
    }
}

// span_counts for pixels from_px .. to_px - 1, eight pixels a lane, the spans' starts
// in ab[0..7] and ends in ab[8..15] broadcast from memory; it writes whole groups of
// eight bytes, up to 7 past to_px.
__attribute__((target("avx2"), always_inline)) inline void counts_avx2(const int32_t* ab, int32_t from_px,
                                                                       int32_t to_px, uint8_t* cov) {
    const __m256i lanes = _mm256_setr_epi32(0, 8, 16, 24, 32, 40, 48, 56), eight = _mm256_set1_epi32(8);
    const __m256i zero = _mm256_setzero_si256(), k255 = _mm256_set1_epi32(255);
    const __m256i low_bytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12,
                                               -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    for (int32_t i = from_px; i < to_px; i += 8) {
        const __m256i x = _mm256_add_epi32(_mm256_set1_epi32(8 * i), lanes), x8 = _mm256_add_epi32(x, eight);
        __m256i count = zero;
#pragma GCC unroll 8
        for (int s = 0; s < 8; s++) {
            const __m256i d = _mm256_sub_epi32(_mm256_min_epi32(_mm256_set1_epi32(ab[8 + s]), x8),
                                               _mm256_max_epi32(_mm256_set1_epi32(ab[s]), x));
            count = _mm256_add_epi32(count, _mm256_max_epi32(d, zero));
        }
        const __m256i v = _mm256_shuffle_epi8(_mm256_srli_epi32(_mm256_mullo_epi32(count, k255), 6), low_bytes);
        const __m128i bytes = _mm_unpacklo_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cov + i), bytes);
    }
}

__attribute__((target("avx2"))) void span_counts_avx2(const int32_t* a, const int32_t* b, int32_t n, uint8_t* cov) {
    int32_t ab[16];
    for (int s = 0; s < 8; s++) ab[s] = a[s], ab[8 + s] = b[s];
    counts_avx2(ab, 0, n, cov);
}

// span_counts over pixels x .. x + n - 1 of the window for spans in samples of the
// window (empty where from >= to), in pieces small enough for 32-bit lanes.
void single_span_counts(const int64_t* from, const int64_t* to, int32_t x, int32_t n, uint8_t* cov, bool avx2) {
    constexpr int32_t PIECE = 1 << 24;
    for (int32_t done = 0; done < n; done += PIECE) {
        const int32_t m = std::min(PIECE, n - done);
        const int64_t base = (int64_t{x} + done) * 8, end = int64_t{m} * 8;
        int32_t a[8], b[8];
        for (int s = 0; s < 8; s++) {
            a[s] = b[s] = 0;
            if (from[s] < to[s]) {
                a[s] = static_cast<int32_t>(std::clamp<int64_t>(from[s] - base, 0, end));
                b[s] = static_cast<int32_t>(std::clamp<int64_t>(to[s] - base, 0, end));
            }
        }
        if (avx2) span_counts_avx2(a, b, m, cov + x + done);
        else span_counts(a, b, m, cov + x + done);
    }
}

// Folds the lanes of the four vectors by one step: halves, pairs, neighbours.
template <int Step>
__attribute__((target("avx2"), always_inline)) inline __m256i other_lanes(__m256i v) {
    if constexpr (Step == 0) return _mm256_permute2x128_si256(v, v, 1);
    else if constexpr (Step == 1) return _mm256_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
    else return _mm256_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1));
}
template <int Step>
__attribute__((target("avx2"), always_inline)) inline void fold_lanes(__m256i& amin, __m256i& amax, __m256i& bmin,
                                                                      __m256i& bmax) {
    amin = _mm256_min_epi32(amin, other_lanes<Step>(amin)), amax = _mm256_max_epi32(amax, other_lanes<Step>(amax));
    bmin = _mm256_min_epi32(bmin, other_lanes<Step>(bmin)), bmax = _mm256_max_epi32(bmax, other_lanes<Step>(bmax));
}

// The coverage of one pixel row under eight spans, one a sample row, in samples of
// the window [sx0, sx1) (empty where from >= to), with AVX2 and 32-bit lanes (the
// window must be narrower than 2^27 pixels): the spans are cut to the window in one
// pass, the pixels that all eight cover whole are full and the others count their
// samples. It writes whole groups of eight coverage bytes, up to 7 past the run, and
// gives the run's pixels, or false when no span reaches the window.
__attribute__((target("avx2"), always_inline)) inline bool lanes_row_avx2(__m256i A, __m256i B, __m256i IN, bool alike,
                                                                          uint8_t* cov, bool full_bytes,
                                                                          CoverageRun* run);

__attribute__((target("avx2"))) bool single_row_avx2(const int64_t* from, const int64_t* to, int64_t sx0, int64_t sx1,
                                                     uint8_t* cov, bool full_bytes, CoverageRun* run) {
    const __m256i lo = _mm256_set1_epi64x(sx0), hi = _mm256_set1_epi64x(sx1);
    const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    __m128i a4[2], b4[2], in4[2];
    for (int q = 0; q < 2; q++) {
        const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 4 * q));
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(to + 4 * q));
        const __m256i a = _mm256_blendv_epi8(f, lo, _mm256_cmpgt_epi64(lo, f));
        const __m256i b = _mm256_blendv_epi8(t, hi, _mm256_cmpgt_epi64(t, hi));
        const __m256i in = _mm256_cmpgt_epi64(b, a);
        // Cut and non-empty: both ends lie in [0, window], which fits 32 bits.
        a4[q] = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_and_si256(_mm256_sub_epi64(a, lo), in), even));
        b4[q] = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_and_si256(_mm256_sub_epi64(b, lo), in), even));
        in4[q] = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(in, even));
    }
    const __m256i A = _mm256_set_m128i(a4[1], a4[0]), B = _mm256_set_m128i(b4[1], b4[0]);
    const __m256i IN = _mm256_set_m128i(in4[1], in4[0]);
    return lanes_row_avx2(A, B, IN, from[0] == from[7] && to[0] == to[7], cov, full_bytes, run);
}

// The counting of single_row_avx2 from the spans cut to the window: A and B their
// starts and ends in window samples (0 where empty), IN the rows where they are not
// empty; alike when the eight rows may all be the same.
__attribute__((target("avx2"), always_inline)) inline bool lanes_row_avx2(__m256i A, __m256i B, __m256i IN, bool alike,
                                                                          uint8_t* cov, bool full_bytes,
                                                                          CoverageRun* run) {
    const int mask = _mm256_movemask_ps(_mm256_castsi256_ps(IN));
    if (mask == 0) return false;
    if (mask == 0xFF && alike) {
        // All eight rows alike (a box between its corners): at most two pixels counted,
        // each 8 times its columns' overlap.
        const __m256i first = _mm256_setzero_si256();
        const __m256i same = _mm256_and_si256(_mm256_cmpeq_epi32(A, _mm256_permutevar8x32_epi32(A, first)),
                                              _mm256_cmpeq_epi32(B, _mm256_permutevar8x32_epi32(B, first)));
        if (_mm256_movemask_ps(_mm256_castsi256_ps(same)) == 0xFF) {
            const int32_t a = _mm256_cvtsi256_si32(A), b = _mm256_cvtsi256_si32(B);
            const int32_t p0 = a >> 3, p1 = (b + 7) >> 3;
            int32_t f0 = (a + 7) >> 3, f1 = b >> 3;
            if (f0 >= f1) f0 = f1 = p1;
            auto count = [&](int32_t i) {
                const int32_t d = std::max(std::min(b, 8 * i + 8) - std::max(a, 8 * i), 0);
                cov[i] = static_cast<uint8_t>((static_cast<uint32_t>(8 * d) * 255u) >> 6);
            };
            for (int32_t i = p0; i < f0; i++) count(i);
            const bool stretch = f1 - f0 >= FULL_STRETCH;
            if (f0 < f1 && (full_bytes || !stretch)) std::memset(cov + f0, 255, static_cast<size_t>(f1 - f0));
            for (int32_t i = f1; i < p1; i++) count(i);
            *run = stretch ? CoverageRun{p0, p1, f0, f1} : CoverageRun{p0, p1};
            return true;
        }
    }
    // The least start and greatest end of the non-empty rows (empty ones are 0, 0), the
    // greatest start and least end of all.
    const __m256i big = _mm256_set1_epi32(INT32_MAX);
    __m256i amin = _mm256_blendv_epi8(big, A, IN), amax = A, bmin = B, bmax = B;
    fold_lanes<0>(amin, amax, bmin, bmax);
    fold_lanes<1>(amin, amax, bmin, bmax);
    fold_lanes<2>(amin, amax, bmin, bmax);
    const int32_t a_min = _mm256_cvtsi256_si32(amin), b_max = _mm256_cvtsi256_si32(bmax);
    const int32_t in_from = _mm256_cvtsi256_si32(amax), in_to = _mm256_cvtsi256_si32(bmin);
    const int32_t p0 = a_min >> 3, p1 = (b_max + 7) >> 3;
    int32_t f0 = (in_from + 7) >> 3, f1 = in_to >> 3;
    if (mask != 0xFF || f0 >= f1) f0 = f1 = p1;
    int32_t ab[16];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ab), A);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ab + 8), B);
    counts_avx2(ab, p0, f0, cov);
    const bool stretch = f1 - f0 >= FULL_STRETCH;
    if (f0 < f1 && (full_bytes || !stretch)) std::memset(cov + f0, 255, static_cast<size_t>(f1 - f0));
    counts_avx2(ab, f1, p1, cov);
    *run = stretch ? CoverageRun{p0, p1, f0, f1} : CoverageRun{p0, p1};
    return true;
}

// segment_spans_avx2 along the middle of a segment's pen and single_row_avx2 on its
// spans in one: the spans are cut to the window [sx0, sx1) while they are integral
// doubles (exact below 2^50) and counted from 32-bit lanes. -1 (nothing written) when a
// value reaches 2^50, else whether the row has a run.
__attribute__((target("avx2"))) int middle_row_avx2(const ShapeScanner::Segment& g, const double* cy, int64_t sx0,
                                                    int64_t sx1, uint8_t* cov, bool full_bytes, CoverageRun* run) {
    const __m256d one = _mm256_set1_pd(1);
    const __m256d lo = _mm256_set1_pd(static_cast<double>(sx0)), hi = _mm256_set1_pd(static_cast<double>(sx1));
    __m128i a4[2], b4[2];
    for (int q = 0; q < 2; q++) {
        const __m256d c = _mm256_loadu_pd(cy + 4 * q);
        __m256d lv, hv, a, b, ok;
        long_sides_avx2(g, c, &lv, &hv);
        if (!span_ends_avx2(g, c, lv, hv, &a, &b, &ok)) return -1;
        // The span [a, b + 1) where the row has one, else [0, 0); cut to the window.
        const __m256d t = _mm256_add_pd(b, _mm256_and_pd(ok, one));
        const __m256d ca = _mm256_max_pd(a, lo), cb = _mm256_min_pd(t, hi);
        const __m256d in = _mm256_cmp_pd(cb, ca, _CMP_GT_OQ);
        a4[q] = _mm256_cvttpd_epi32(_mm256_and_pd(_mm256_sub_pd(ca, lo), in));
        b4[q] = _mm256_cvttpd_epi32(_mm256_and_pd(_mm256_sub_pd(cb, lo), in));
    }
    const __m256i A = _mm256_set_m128i(a4[1], a4[0]), B = _mm256_set_m128i(b4[1], b4[0]);
    return lanes_row_avx2(A, B, _mm256_cmpgt_epi32(B, A), false, cov, full_bytes, run) ? 1 : 0;
}

}  // namespace

int ShapeScanner::middle_row(int64_t y, int64_t sx0, int64_t sx1, uint8_t* cov, bool full_bytes, CoverageRun* run) {
    constexpr int64_t EXACT = int64_t{1} << 50;
    if (!avx2_ || segs_.empty() || !(sx0 > -EXACT && sx1 < EXACT)) return -1;
    double cy[8];
    if (segs_.size() == 1) {
        // A line: its one segment is the active list's only piece while it reaches the
        // rows (the list itself catches up when next asked).
        const Segment& g = segs_[0];
        if (!(y >= g.mid0 && y <= g.mid1)) return -1;
        row_centres(y, cy);
        if (cy[7] < g.ylo || cy[0] > g.yhi) return -1;
        return middle_row_avx2(g, cy, sx0, sx1, cov, full_bytes, run);
    }
    row_centres(y, cy);
    advance(segs_, cy[0], cy[7], [&](const Segment& g) { return !(cy[0] > g.yhi); });
    if (active_.size() != 1) return active_.size() > 1 ? -2 : -1;
    const Segment& g = segs_[static_cast<size_t>(active_[0])];
    if (!(y >= g.mid0 && y <= g.mid1)) return -1;
    return middle_row_avx2(g, cy, sx0, sx1, cov, full_bytes, run);
}

CoverageRows::CoverageRows(const ShapeSpec& s8, int64_t x0, int32_t w, bool fast, bool full_bytes)
    : scan_(s8),
      x0_(x0),
      w_(std::max(w, 0)),
      fast_(fast),
      full_bytes_(full_bytes),
      narrow_avx2_(scan_.avx2() && w_ < (1 << 27)),
      box_(s8.kind != ShapeKind::polygon && s8.kind != ShapeKind::polyline) {
    shape_row_range(s8, &y0, &y1);
    cov_.resize(static_cast<size_t>(w_) + 8);
    steps_.assign(static_cast<size_t>(w_) + 2, 0);
    runs_.reserve(8);
}

int32_t CoverageRows::single_row(const int64_t* from, const int64_t* to) {
    // Cut to the window and made relative to it; the pixels that all eight rows cover
    // whole are full, the others count their samples span by span.
    const int64_t sx0 = x0_ * 8, sx1 = sx0 + int64_t{w_} * 8;
    if (narrow_avx2_) {
        CoverageRun run;
        if (single_row_avx2(from, to, sx0, sx1, cov_.data(), full_bytes_, &run)) runs_.push_back(run);
        return static_cast<int32_t>(runs_.size());
    }
    int64_t a[8], b[8], a_min = INT64_MAX, b_max = INT64_MIN, in_from = INT64_MIN, in_to = INT64_MAX;
    bool all = true;
    for (int s = 0; s < 8; s++) {
        a[s] = std::max(from[s], sx0) - sx0, b[s] = std::min(to[s], sx1) - sx0;
        if (a[s] >= b[s]) {
            all = false;
            continue;
        }
        a_min = std::min(a_min, a[s]), b_max = std::max(b_max, b[s]);
        in_from = std::max(in_from, a[s]), in_to = std::min(in_to, b[s]);
    }
    if (a_min >= b_max) return static_cast<int32_t>(runs_.size());
    const int32_t p0 = static_cast<int32_t>(a_min >> 3), p1 = static_cast<int32_t>((b_max + 7) >> 3);
    uint8_t* cov = cov_.data();
    const int32_t f0 = static_cast<int32_t>((in_from + 7) >> 3), f1 = static_cast<int32_t>(in_to >> 3);
    if (all && f0 < f1) {
        single_span_counts(a, b, p0, f0 - p0, cov, scan_.avx2());
        const bool stretch = f1 - f0 >= FULL_STRETCH;
        if (full_bytes_ || !stretch) std::memset(cov + f0, 255, static_cast<size_t>(f1 - f0));
        single_span_counts(a, b, f1, p1 - f1, cov, scan_.avx2());
        runs_.push_back(stretch ? CoverageRun{p0, p1, f0, f1} : CoverageRun{p0, p1});
    } else {
        single_span_counts(a, b, p0, p1 - p0, cov, scan_.avx2());
        runs_.push_back({p0, p1});
    }
    return static_cast<int32_t>(runs_.size());
}

int32_t CoverageRows::apart_rows(int64_t sx0) {
    // Every sample row with the same number of spans, the k-th spans of the rows apart
    // from the (k + 1)-th (a pixel between them): each k-th set is counted on its own.
    const size_t k = spans_[0].size();
    for (int sub = 1; sub < 8; sub++)
        if (spans_[sub].size() != k) return 0;
    int32_t last_hi = INT32_MIN;
    for (size_t i = 0; i < k; i++) {
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (int sub = 0; sub < 8; sub++) lo = std::min(lo, spans_[sub][i].from), hi = std::max(hi, spans_[sub][i].to);
        if ((lo >> 3) <= last_hi) return 0;
        last_hi = static_cast<int32_t>((hi + 7) >> 3);
    }
    int64_t from[8], to[8];
    for (size_t i = 0; i < k; i++) {
        for (int sub = 0; sub < 8; sub++) from[sub] = spans_[sub][i].from + sx0, to[sub] = spans_[sub][i].to + sx0;
        single_row(from, to);
    }
    return static_cast<int32_t>(runs_.size());
}

int32_t CoverageRows::path_row(int64_t py) {
    // Each segment's spans in the 8 sample rows, in order of their first pixels; those
    // a pixel apart from all before are counted on their own, the others joined to the
    // group before them row by row while each row's two spans overlap or touch.
    constexpr int CAP = 16;
    int64_t f[CAP][8], t[CAP][8];
    const int n = scan_.segment_sets(py * 8, f, t, CAP);
    if (n < 0) return -1;
    int64_t lo[CAP], hi[CAP];
    int order[CAP], m = 0;
    for (int k = 0; k < n; k++) {
        int64_t l = INT64_MAX, h = INT64_MIN;
        for (int r = 0; r < 8; r++) {
            if (f[k][r] >= t[k][r]) {
                f[k][r] = t[k][r] = 0;
                continue;
            }
            l = std::min(l, f[k][r]), h = std::max(h, t[k][r]);
        }
        if (l >= h) continue;
        lo[k] = l, hi[k] = h;
        int i = m++;
        for (; i > 0 && lo[order[i - 1]] > l; i--) order[i] = order[i - 1];
        order[i] = k;
    }
    if (m == 0) return 0;
    int64_t gf[8], gt[8], group_hi = hi[order[0]];
    std::memcpy(gf, f[order[0]], sizeof gf), std::memcpy(gt, t[order[0]], sizeof gt);
    for (int i = 1; i < m; i++) {
        const int k = order[i];
        if ((lo[k] >> 3) > ((group_hi + 7) >> 3)) {
            single_row(gf, gt);
            std::memcpy(gf, f[k], sizeof gf), std::memcpy(gt, t[k], sizeof gt);
            group_hi = hi[k];
            continue;
        }
        for (int r = 0; r < 8; r++) {
            const int64_t a = f[k][r], b = t[k][r];
            if (a >= b) continue;
            if (gf[r] >= gt[r]) {
                gf[r] = a, gt[r] = b;
            } else if (a <= gt[r] && gf[r] <= b) {
                gf[r] = std::min(gf[r], a), gt[r] = std::max(gt[r], b);
            } else {
                // Two spans in a sample row that share pixels: the general way, from
                // these spans.
                runs_.clear();
                for (int sub = 0; sub < 8; sub++) {
                    spans_[sub].clear();
                    for (int j = 0; j < m; j++) push(spans_[sub], f[order[j]][sub], t[order[j]][sub]);
                    merge(spans_[sub]);
                }
                return -2;
            }
        }
        group_hi = std::max(group_hi, hi[k]);
    }
    single_row(gf, gt);
    return static_cast<int32_t>(runs_.size());
}

int32_t CoverageRows::row(int64_t py) {
    int64_t from[8], to[8];
    if (!fast_ && box_) {
        // A box's rows between its corners: the same span (or an outline's two sides, a
        // pixel apart) in all 8 sample rows. A pixel row like the one before keeps its
        // runs and coverage.
        Span band[2];
        const int n = scan_.box_band(py * 8, band);
        if (n == 1 || (n == 2 && ((band[0].to + 7) >> 3) < (band[1].from >> 3))) {
            bool same = n == band_n_;
            for (int k = 0; k < n && same; k++) same = band[k].from == band_[k].from && band[k].to == band_[k].to;
            if (same) return static_cast<int32_t>(runs_.size());
            runs_.clear();
            for (int k = 0; k < n; k++) {
                for (int r = 0; r < 8; r++) from[r] = band[k].from, to[r] = band[k].to;
                single_row(from, to);
                band_[k] = band[k];
            }
            band_n_ = n;
            return static_cast<int32_t>(runs_.size());
        }
        band_n_ = 0;
    }
    runs_.clear();
    int middle = -1;
    if (!fast_ && narrow_avx2_ && scan_.path()) {
        CoverageRun run;
        middle = scan_.middle_row(py * 8, x0_ * 8, (x0_ + w_) * 8, cov_.data(), full_bytes_, &run);
        if (middle >= 0) {
            if (middle > 0) runs_.push_back(run);
            return middle;
        }
    }
    // (More than one segment reaching the rows: not single ones.)
    if (!fast_ && middle != -2 && scan_.single_rows(py * 8, from, to)) return single_row(from, to);
    bool have_spans = false;  // spans_ holds the sample rows' spans
    if (!fast_ && scan_.path()) {
        const int32_t n = path_row(py);
        if (n >= 0) return n;
        have_spans = n == -2;
    } else if (!fast_) {
        // A few spans in every sample row, the k-th of all rows a pixel apart from the
        // (k + 1)-th: each k-th set is counted on its own.
        int64_t f8[8][8], t8[8][8];
        const int n = scan_.few_rows(py * 8, f8, t8, spans_);
        if (n == 0) return 0;
        have_spans = n == -2;
        bool apart = n > 0;
        int64_t last_hi = INT64_MIN;
        for (int k = 0; k < n && apart; k++) {
            int64_t lo = INT64_MAX, hi = INT64_MIN;
            for (int r = 0; r < 8; r++) lo = std::min(lo, f8[k][r]), hi = std::max(hi, t8[k][r]);
            apart = k == 0 || (lo >> 3) > last_hi;
            last_hi = (hi + 7) >> 3;
        }
        if (apart) {
            for (int k = 0; k < n; k++) single_row(f8[k], t8[k]);
            return static_cast<int32_t>(runs_.size());
        }
        if (n > 0) {
            // The same spans, for the general way.
            for (int r = 0; r < 8; r++) {
                spans_[r].clear();
                for (int k = 0; k < n; k++) spans_[r].push_back({f8[k][r], t8[k][r]});
            }
            have_spans = true;
        }
    }
    const int64_t sx0 = x0_ * 8, sx1 = sx0 + int64_t{w_} * 8;
    const int sub0 = fast_ ? 4 : 0, sub1 = fast_ ? 5 : 8;
    // The sample rows' spans first, cut to the window and made relative to it.
    int64_t a_min = INT64_MAX, b_max = INT64_MIN;
    bool several = false;
    if (!have_spans) scan_.rows(py * 8 + sub0, sub1 - sub0, spans_ + sub0);
    for (int sub = sub0; sub < sub1; sub++) {
        std::vector<Span>& list = spans_[sub];
        size_t kept = 0;
        for (const Span& sp : list) {
            int64_t a = std::max(sp.from, sx0) - sx0, b = std::min(sp.to, sx1) - sx0;
            if (a >= b) continue;
            list[kept++] = {a, b};
            a_min = std::min(a_min, a), b_max = std::max(b_max, b);
        }
        list.resize(kept);
        several |= kept > 1;
    }
    runs_.clear();
    if (a_min >= b_max) return 0;
    const int32_t p0 = static_cast<int32_t>(a_min >> 3), p1 = static_cast<int32_t>((b_max + 7) >> 3);
    uint8_t* cov = cov_.data();
    if (fast_) {
        std::memset(cov + p0, 0, static_cast<size_t>(p1 - p0));
        for (const Span& sp : spans_[4]) {
            // A pixel is covered when its middle sample (4 of 0..7) is.
            for (int64_t x = (sp.from + 3) >> 3; x < ((sp.to + 3) >> 3); x++) cov[x] = 255;
        }
        runs_.push_back({p0, p1});
        return 1;
    }
    if (!several) {
        // One span a sample row (in window samples: the window starts at 0).
        for (int sub = 0; sub < 8; sub++) {
            from[sub] = to[sub] = 0;
            if (!spans_[sub].empty()) from[sub] = spans_[sub][0].from + sx0, to[sub] = spans_[sub][0].to + sx0;
        }
        return single_row(from, to);
    }
    if (int32_t n = apart_rows(sx0)) return n;
    // Several spans in a row: each adds its samples to the pixels it reaches, kept as
    // the differences between neighbouring pixels' counts: its first pixel gets
    // 8 - (a & 7), the whole pixels after it 8 each and its last pixel b & 7.
    int32_t* step = steps_.data();
    for (int sub = 0; sub < 8; sub++) {
        for (const Span& sp : spans_[sub]) {
            const int32_t fa = static_cast<int32_t>(sp.from >> 3), fb = static_cast<int32_t>(sp.to >> 3);
            const int32_t ra = static_cast<int32_t>(sp.from & 7), rb = static_cast<int32_t>(sp.to & 7);
            step[fa] += 8 - ra;
            step[fa + 1] += ra;
            step[fb] += rb - 8;
            step[fb + 1] -= rb;
        }
    }
    auto counts = [&](int32_t from, int32_t to) {
        int32_t sum = 0;
        for (int32_t x = from; x < to; x++) {
            sum += step[x];
            step[x] = 0;
            cov[x] = static_cast<uint8_t>((static_cast<uint32_t>(sum) * 255u) >> 6);
        }
    };
    // The pixels the spans reach, as apart runs, each summed on its own (the counts
    // fall back to 0 at each run's end).
    for (int sub = 0; sub < 8; sub++)
        for (const Span& sp : spans_[sub])
            runs_.push_back({static_cast<int32_t>(sp.from >> 3), static_cast<int32_t>((sp.to + 7) >> 3)});
    std::sort(runs_.begin(), runs_.end(), [](const CoverageRun& a, const CoverageRun& b) { return a.lo < b.lo; });
    size_t k = 0;
    for (size_t i = 1; i < runs_.size(); i++) {
        if (runs_[i].lo <= runs_[k].hi) runs_[k].hi = std::max(runs_[k].hi, runs_[i].hi);
        else runs_[++k] = runs_[i];
    }
    runs_.resize(k + 1);
    for (const CoverageRun& r : runs_) {
        counts(r.lo, r.hi);
        step[r.hi] = 0;  // the run's last difference; the next run starts past it
    }
    return static_cast<int32_t>(runs_.size());
}

void shape_coverage(const ShapeSpec& s8, int64_t x0, int64_t y0, int32_t w, int32_t h, uint8_t* out, int32_t stride,
                    bool fast) {
    if (w <= 0 || h <= 0 || !out) return;
    for (int32_t j = 0; j < h; j++) std::memset(out + static_cast<intptr_t>(j) * stride, 0, static_cast<size_t>(w));
    shape_coverage_rows(s8, x0, y0, w, h, fast, [&](int32_t j, const uint8_t* cov, int32_t lo, int32_t hi) {
        std::memcpy(out + static_cast<intptr_t>(j) * stride + lo, cov + lo, static_cast<size_t>(hi - lo));
    });
}

}  // namespace plat
