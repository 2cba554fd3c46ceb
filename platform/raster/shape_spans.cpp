#include "platform/raster/shape_spans.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/raster/shapes.h"

namespace plat {

namespace {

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

Span round_rect_row(int64_t l, int64_t t, int64_t r, int64_t b, int64_t cw, int64_t ch, int64_t y) {
    if (y < t || y >= b || l >= r) return {0, 0};
    cw = std::min(cw, r - l);
    ch = std::min(ch, b - t);
    if (cw <= 0 || ch <= 0) return {l, r};
    if (y < t + ch && 2 * y - (2 * t + ch - 1) <= 0) {
        Span a = ellipse_row(l, t, l + cw, t + ch, y), c = ellipse_row(r - cw, t, r, t + ch, y);
        if (a.from >= a.to || c.from >= c.to) return {0, 0};
        return {a.from, c.to};
    }
    if (y >= b - ch && 2 * y - (2 * (b - ch) + ch - 1) >= 0) {
        Span a = ellipse_row(l, b - ch, l + cw, b, y), c = ellipse_row(r - cw, b - ch, r, b, y);
        if (a.from >= a.to || c.from >= c.to) return {0, 0};
        return {a.from, c.to};
    }
    return {l, r};
}

// The convex box shapes: one span a row.
Span box_row(const ShapeSpec& s, int64_t l, int64_t t, int64_t r, int64_t b, int64_t cw, int64_t ch, int64_t y) {
    switch (s.kind) {
    case ShapeKind::rect: return (y >= t && y < b && l < r) ? Span{l, r} : Span{0, 0};
    case ShapeKind::ellipse: return ellipse_row(l, t, r, b, y);
    default: return round_rect_row(l, t, r, b, cw, ch, y);
    }
}

void push(std::vector<Span>& out, int64_t from, int64_t to) {
    if (from < to) out.push_back({from, to});
}

void merge(std::vector<Span>& out) {
    if (out.size() < 2) return;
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
    default: {
        int64_t l = std::min(s.left, s.right), r = std::max(s.left, s.right);
        int64_t t = std::min(s.top, s.bottom), b = std::max(s.top, s.bottom);
        Span o = box_row(s, l, t, r, b, s.corner_w, s.corner_h, y);
        if (o.from >= o.to) break;
        int64_t p = std::max<int64_t>(s.pen, 1);
        if (s.fill || r - l <= 2 * p || b - t <= 2 * p) {
            push(out, o.from, o.to);
            break;
        }
        Span in = box_row(s, l + p, t + p, r - p, b - p, std::max<int64_t>(s.corner_w - 2 * p, 0),
                          std::max<int64_t>(s.corner_h - 2 * p, 0), y);
        if (in.from >= in.to) {
            push(out, o.from, o.to);
        } else {
            push(out, o.from, in.from);
            push(out, in.to, o.to);
        }
        break;
    }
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

bool shape_coverage_row(const ShapeSpec& s8, int64_t x0, int64_t py, int32_t w, bool fast, uint8_t* cov,
                        std::vector<uint8_t>& band, std::vector<Span> (&spans)[8], int32_t* lo, int32_t* hi,
                        const CoverageKernels& k) {
    const int64_t sx0 = x0 * 8, sx1 = sx0 + int64_t{w} * 8;
    const int sub0 = fast ? 4 : 0, sub1 = fast ? 5 : 8;
    // The sample rows' spans first, cut to the window, and the columns they reach.
    int64_t a_min = INT64_MAX, b_max = INT64_MIN;
    for (int sub = sub0; sub < sub1; sub++) {
        std::vector<Span>& list = spans[sub];
        shape_row_spans(s8, py * 8 + sub, list);
        size_t kept = 0;
        for (const Span& sp : list) {
            int64_t a = std::max(sp.from, sx0) - sx0, b = std::min(sp.to, sx1) - sx0;
            if (a >= b) continue;
            list[kept++] = {a, b};
            a_min = std::min(a_min, a), b_max = std::max(b_max, b);
        }
        list.resize(kept);
    }
    if (a_min >= b_max) return false;
    const int32_t p0 = static_cast<int32_t>(a_min >> 3), p1 = static_cast<int32_t>((b_max + 7) >> 3);
    if (fast) {
        std::memset(cov + p0, 0, static_cast<size_t>(p1 - p0));
        for (const Span& sp : spans[4]) {
            // A pixel is covered when its middle sample (4 of 0..7) is.
            for (int64_t x = (sp.from + 3) >> 3; x < ((sp.to + 3) >> 3); x++) cov[x] = 255;
        }
        *lo = p0, *hi = p1;
        return true;
    }
    // Pixels that every sample row covers whole are full; only the bytes of the rest
    // (from p0 to f0 and from f1 to p1) are cleared, set and reduced. The reduction
    // works on groups of 8 bytes whose lanes do not mix, so the bytes it reads past a
    // part are never written out.
    int32_t f0 = p1, f1 = p1;
    {
        int64_t from = INT64_MIN, to = INT64_MAX;
        bool single = true;
        for (int sub = 0; sub < 8 && single; sub++) {
            single = spans[sub].size() == 1;
            if (single) from = std::max(from, spans[sub][0].from), to = std::min(to, spans[sub][0].to);
        }
        if (single && ((from + 7) >> 3) < (to >> 3)) {
            f0 = static_cast<int32_t>((from + 7) >> 3), f1 = static_cast<int32_t>(to >> 3);
            std::memset(cov + f0, 255, static_cast<size_t>(f1 - f0));
        }
    }
    const int32_t bw = (w + 15) / 8 * 8;
    if (band.size() < static_cast<size_t>(bw) * 8) band.resize(static_cast<size_t>(bw) * 8);
    for (int sub = 0; sub < 8; sub++) {
        uint8_t* bits = band.data() + static_cast<size_t>(sub) * static_cast<size_t>(bw);
        std::memset(bits + p0, 0, static_cast<size_t>(f0 - p0));
        std::memset(bits + f1, 0, static_cast<size_t>(p1 - f1));
        for (const Span& sp : spans[sub]) {
            int64_t a = sp.from, b = sp.to;
            int64_t fa = a >> 3, fb = b >> 3;
            if (fa == fb) {
                bits[fa] |= static_cast<uint8_t>(((1u << (b - a)) - 1) << (a & 7));
                continue;
            }
            bits[fa] |= static_cast<uint8_t>(0xFFu << (a & 7));
            // Bytes of full pixels inside f0..f1 may be set too: they are never read.
            if (fb > fa + 1) std::memset(bits + fa + 1, 0xFF, static_cast<size_t>(fb - fa - 1));
            if (b & 7) bits[fb] |= static_cast<uint8_t>((1u << (b & 7)) - 1);
        }
    }
    if (f0 > p0) k.reduce(cov + p0, band.data() + p0, bw, f0 - p0);
    if (p1 > f1) k.reduce(cov + f1, band.data() + f1, bw, p1 - f1);
    *lo = p0, *hi = p1;
    return true;
}

void shape_coverage(const ShapeSpec& s8, int64_t x0, int64_t y0, int32_t w, int32_t h, uint8_t* out, int32_t stride,
                    bool fast, const CoverageKernels* kernels) {
    if (w <= 0 || h <= 0 || !out) return;
    for (int32_t j = 0; j < h; j++) std::memset(out + static_cast<intptr_t>(j) * stride, 0, static_cast<size_t>(w));
    shape_coverage_rows(
        s8, x0, y0, w, h, fast,
        [&](int32_t j, const uint8_t* cov, int32_t lo, int32_t hi) {
            std::memcpy(out + static_cast<intptr_t>(j) * stride + lo, cov + lo, static_cast<size_t>(hi - lo));
        },
        kernels);
}

}  // namespace plat
