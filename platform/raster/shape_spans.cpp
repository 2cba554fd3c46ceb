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

// The spans of row y of the box shapes: the shape, or its outline as the shape less
// the shape inset by the pen.
void box_spans(const ShapeSpec& s, int64_t y, std::vector<Span>& out) {
    int64_t l = std::min(s.left, s.right), r = std::max(s.left, s.right);
    int64_t t = std::min(s.top, s.bottom), b = std::max(s.top, s.bottom);
    Span o = box_row(s, l, t, r, b, s.corner_w, s.corner_h, y);
    if (o.from >= o.to) return;
    int64_t p = std::max<int64_t>(s.pen, 1);
    if (s.fill || r - l <= 2 * p || b - t <= 2 * p) {
        push(out, o.from, o.to);
        return;
    }
    Span in = box_row(s, l + p, t + p, r - p, b - p, std::max<int64_t>(s.corner_w - 2 * p, 0),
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

ShapeScanner::ShapeScanner(const ShapeSpec& s) : s_(s) {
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
    } else if (s.kind == ShapeKind::polygon && s.count >= 3) {
        for (int32_t i = 0; i < s.count; i++) {
            int32_t j = (i + 1) % s.count;
            double ax = static_cast<double>(s.points[2 * i]), ay = static_cast<double>(s.points[2 * i + 1]);
            double bx = static_cast<double>(s.points[2 * j]), by = static_cast<double>(s.points[2 * j + 1]);
            if (ay == by) continue;  // crosses no row centre
            edges_.push_back({ax, ay, bx - ax, by - ay, std::min(ay, by), std::max(ay, by)});
        }
        std::sort(edges_.begin(), edges_.end(), [](const Edge& a, const Edge& b) { return a.ylo < b.ylo; });
    }
}

// Brings the pieces whose top the row centre cy has reached into the active list and
// drops those it has passed (still(piece) false), keeping the list in piece order.
template <class Piece, class Reaches>
void ShapeScanner::advance(const std::vector<Piece>& pieces, double cy, Reaches still) {
    if (cy < last_cy_) next_ = 0, active_.clear();
    last_cy_ = cy;
    while (next_ < pieces.size() && !(cy < pieces[next_].ylo)) active_.push_back(static_cast<int32_t>(next_++));
    size_t kept = 0;
    for (int32_t i : active_)
        if (still(pieces[static_cast<size_t>(i)])) active_[kept++] = i;
    active_.resize(kept);
}

void ShapeScanner::row_spans(int64_t y, std::vector<Span>& out) {
    out.clear();
    const double cy = static_cast<double>(y) + 0.5;
    if (!segs_.empty()) {
        advance(segs_, cy, [&](const Segment& g) { return !(cy > g.yhi); });
        for (int32_t i : active_) {
            // capsule_row with the segment's parts already worked out.
            const Segment& g = segs_[static_cast<size_t>(i)];
            double l = INFINITY, h = -INFINITY;
            for (int e = 0; e < 2; e++) {
                double px = e ? g.bx : g.ax, py = e ? g.by : g.ay, d = cy - py;
                if (std::fabs(d) <= rho_) {
                    double k = std::sqrt(rho_ * rho_ - d * d);
                    l = std::min(l, px - k);
                    h = std::max(h, px + k);
                }
            }
            if (g.quad) {
                for (int k = 0; k < 4; k++) {
                    const double y0 = g.qy[k], y1 = g.qy[(k + 1) & 3];
                    if ((cy < y0 && cy < y1) || (cy > y0 && cy > y1)) continue;
                    double x = y0 == y1 ? g.qx[k] : g.qx[k] + (cy - y0) * g.ex[k] / g.ey[k];
                    l = std::min(l, x);
                    h = std::max(h, x);
                    if (y0 == y1) {
                        l = std::min(l, g.qx[(k + 1) & 3]);
                        h = std::max(h, g.qx[(k + 1) & 3]);
                    }
                }
            }
            if (!(l <= h)) continue;
            push(out, static_cast<int64_t>(std::ceil(l - 0.5)), static_cast<int64_t>(std::floor(h - 0.5)) + 1);
        }
    } else if (!edges_.empty()) {
        advance(edges_, cy, [&](const Edge& e) { return cy < e.yhi; });
        xs_.clear();
        for (int32_t i : active_) {
            const Edge& e = edges_[static_cast<size_t>(i)];
            xs_.push_back(e.ax + (cy - e.ay) * e.dx / e.dy);
        }
        std::sort(xs_.begin(), xs_.end());
        for (size_t k = 0; k + 1 < xs_.size(); k += 2)
            push(out, static_cast<int64_t>(std::ceil(xs_[k] - 0.5)), static_cast<int64_t>(std::ceil(xs_[k + 1] - 0.5)));
    } else if (s_.kind != ShapeKind::polygon && s_.kind != ShapeKind::polyline) {
        box_spans(s_, y, out);
    }
    merge(out);
}

CoverageRows::CoverageRows(const ShapeSpec& s8, int64_t x0, int32_t w, bool fast)
    : scan_(s8), x0_(x0), w_(std::max(w, 0)), fast_(fast) {
    shape_row_range(s8, &y0, &y1);
    cov_.resize(static_cast<size_t>(w_) + 8);
    steps_.assign(static_cast<size_t>(w_) + 2, 0);
}

int32_t CoverageRows::row(int64_t py) {
    const int64_t sx0 = x0_ * 8, sx1 = sx0 + int64_t{w_} * 8;
    const int sub0 = fast_ ? 4 : 0, sub1 = fast_ ? 5 : 8;
    // The sample rows' spans first, cut to the window and made relative to it.
    int64_t a_min = INT64_MAX, b_max = INT64_MIN;
    bool several = false;
    for (int sub = sub0; sub < sub1; sub++) {
        std::vector<Span>& list = spans_[sub];
        scan_.row_spans(py * 8 + sub, list);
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
    // Each span adds its samples to the pixels it reaches, kept as the differences
    // between neighbouring pixels' counts: its first pixel gets 8 - (a & 7), the whole
    // pixels after it 8 each and its last pixel b & 7.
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
    auto counts = [&](int32_t from, int32_t to, int32_t sum) {
        for (int32_t x = from; x < to; x++) {
            sum += step[x];
            step[x] = 0;
            cov[x] = static_cast<uint8_t>((static_cast<uint32_t>(sum) * 255u) >> 6);
        }
        return sum;
    };
    if (!several) {
        // One span a sample row: the pixels that all eight rows cover whole are full,
        // and only the steps at their two ends are not zero.
        int64_t from = INT64_MIN, to = INT64_MAX;
        bool all = true;
        for (int sub = 0; sub < 8 && all; sub++) {
            all = !spans_[sub].empty();
            if (all) from = std::max(from, spans_[sub][0].from), to = std::min(to, spans_[sub][0].to);
        }
        const int32_t f0 = static_cast<int32_t>((from + 7) >> 3), f1 = static_cast<int32_t>(to >> 3);
        if (all && f0 < f1) {
            counts(p0, f0, 0);
            step[f0] = 0;
            std::memset(cov + f0, 255, static_cast<size_t>(f1 - f0));
            counts(f1, p1, 64);
        } else {
            counts(p0, p1, 0);
        }
        step[p1] = 0;
        runs_.push_back({p0, p1});
        return 1;
    }
    // Several spans in a row: the pixels they reach, as apart runs, each summed on its
    // own (the counts fall back to 0 at each run's end).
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
        counts(r.lo, r.hi, 0);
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
