// Shapes as rows of covered spans, for drawing with wide pens at pixel resolution and
// for anti-aliasing at eight samples a pixel. A pixel (or sample) is covered when its
// centre lies inside the shape. Boxes cover left..right - 1 and top..bottom - 1; an
// outline pen of a box shape lies inside the box (inside-frame); lines and polygon
// outlines are drawn with a round pen centred on the path.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/raster/coverage_kernels.h"
#include "platform/raster/surface.h"

namespace plat {

enum class ShapeKind : uint8_t { rect, ellipse, round_rect, polygon, polyline };

struct ShapeSpec {
    ShapeKind kind;
    bool fill;                         // interior, else the outline of width pen
    int64_t left, top, right, bottom;  // the box of rect, ellipse and round_rect
    int64_t corner_w, corner_h;        // round_rect's corner ellipse
    int64_t pen;                       // outline width (at least 1)
    const int64_t* points;             // polygon and polyline: x, y pairs
    int32_t count;                     // points
};

struct CoverageRun;

// A half-open run of covered x positions.
struct Span {
    int64_t from, to;
};

// The covered spans of row y, sorted and merged, replacing out's contents.
void shape_row_spans(const ShapeSpec& s, int64_t y, std::vector<Span>& out);
// The rows that may hold covered spans: [*y0, *y1).
void shape_row_range(const ShapeSpec& s, int64_t* y0, int64_t* y1);

// Stands in for the shape calls with an inside-frame pen of any width: the covered
// pixels, cut to the surface's clip region, set to the colour.
void surface_shape(Surface* surface, const ShapeSpec& s, uint32_t rgb);

// A shape prepared for scanning its rows from top to bottom: each row gives the spans
// shape_row_spans gives, at the cost of only the path segments and polygon edges that
// reach it (an active list over the pieces sorted by their top). Rows asked for out of
// order start the scan again.
class ShapeScanner {
public:
    explicit ShapeScanner(const ShapeSpec& s);
    void row_spans(int64_t y, std::vector<Span>& out);
    // The spans of the n rows from y (n at most 8) into out[0] .. out[n - 1].
    void rows(int64_t y, int n, std::vector<Span>* out);
    // The 8 rows from y when each has at most one span: [from[r], to[r]) (empty where
    // from >= to); false when a row may have more.
    bool single_rows(int64_t y, int64_t* from, int64_t* to);
    // The spans of the 8 rows from y of a box shape when they are all alike (between
    // its corners): their count (1 or 2) into spans, else 0.
    int box_band(int64_t y, Span* spans) const;
    // The spans of the 8 rows from y when every row has the same number n of them (at
    // most 8): from[k][r], to[k][r] the k-th span of row r, and n returned (0 when no row
    // has any); -1 when the rows' counts differ or the rows are not worked out this way
    // (paths, which take segment_sets). With spans given, rows whose counts differ (or
    // with more than 8) put each row's spans into spans[0] .. spans[7] and give -2.
    int few_rows(int64_t y, int64_t (*from)[8], int64_t (*to)[8], std::vector<Span>* spans = nullptr);
    // The spans of the 8 rows from y of a path, a set of 8 for each of its segments that
    // may reach them (from >= to where a row is empty): at most cap sets into from[k],
    // to[k], and their count; -1 when there are more.
    int segment_sets(int64_t y, int64_t (*from)[8], int64_t (*to)[8], int cap);
    // The coverage of the pixel row whose sample rows start at y, for the window of
    // samples [sx0, sx1), when only one segment of a path reaches its rows and they lie
    // along the middle of its pen: as CoverageRows counts it (cov and run relative to
    // the window), 1 with a run, 0 without; -2 (nothing written) when more than one
    // segment reaches the rows, -1 (nothing written) in every other case.
    int middle_row(int64_t y, int64_t sx0, int64_t sx1, uint8_t* cov, bool full_bytes, CoverageRun* run);
    // Whether the shape is a path: a polyline or a polygon's outline.
    bool path() const { return !segs_.empty(); }
    // Whether the row kernels use AVX2 (decided once for the shape).
    bool avx2() const { return avx2_; }

    // A path segment with the parts that do not depend on the row worked out once.
    struct Segment {
        double ax, ay, bx, by;
        double ylo, yhi;  // the row centres it can reach
        bool quad;        // of length > 0: the pen's rectangle along it
        double qx[4], qy[4], ex[4], ey[4];  // its corners, and each side's x and y extent
        // The first rows y of eight whose centres all lie along the middle of the pen,
        // away from its ends: mid0 <= y <= mid1 (none when mid0 > mid1).
        int64_t mid0, mid1;
    };
    // An edge of a filled polygon, crossing the row centres ylo <= cy < yhi.
    struct Edge {
        double ax, ay, dx, dy, ylo, yhi;
    };

private:
    const ShapeSpec s_;
    const bool avx2_;
    // The 8 rows of a small ellipse (sides below 2^15) from y into from and to.
    void (*const ellipse8_)(int64_t l, int64_t t, int64_t r, int64_t b, int64_t y, int64_t* from, int64_t* to);
    double rho_ = 0;
    std::vector<Segment> segs_;
    std::vector<Edge> edges_;
    std::vector<int32_t> active_;
    size_t next_ = 0;
    double last_cy_ = -INFINITY;
    std::vector<double> xs_[8];
    bool box_rows8(int64_t l, int64_t t, int64_t r, int64_t b, int64_t corner_w, int64_t corner_h, int64_t y,
                   int64_t* from, int64_t* to) const;
    template <class Piece, class Reaches>
    void advance(const std::vector<Piece>& pieces, double first, double last, Reaches still);
};

// A run of pixels of one coverage row: pixel offsets lo .. hi - 1, of which full_lo ..
// full_hi - 1 are fully covered: a stretch of at least FULL_STRETCH pixels, or none
// (full_lo >= full_hi).
constexpr int32_t FULL_STRETCH = 32;
struct CoverageRun {
    int32_t lo, hi;
    int32_t full_lo = 0, full_hi = 0;
};

// The coverage (0 to 255, 8 x 8 samples a pixel) of a shape given in eighths of a
// pixel, a pixel row at a time from top to bottom, for the w pixels from x0 of the
// shape's pixel grid. fast: one sample a pixel (0 or 255).
class CoverageRows {
public:
    // full_bytes false: the coverage bytes of a run's full stretch are left unwritten
    // (for a caller that takes them as full from the run).
    CoverageRows(const ShapeSpec& s8, int64_t x0, int32_t w, bool fast, bool full_bytes = true);
    // The runs of pixel row py that hold coverage, left to right, apart and not
    // touching; cov()[lo] .. cov()[hi - 1] is the coverage of each run, and every pixel
    // outside them has none. Rows must come in increasing order.
    int32_t row(int64_t py);
    const CoverageRun* runs() const { return runs_.data(); }
    const uint8_t* cov() const { return cov_.data(); }
    // The sample rows that may hold covered spans: [y0, y1).
    int64_t y0, y1;

private:
    int32_t single_row(const int64_t* from, const int64_t* to);
    int32_t apart_rows(int64_t sx0);
    int32_t path_row(int64_t py);
    ShapeScanner scan_;
    const int64_t x0_;
    const int32_t w_;
    const bool fast_;
    const bool full_bytes_;
    const bool narrow_avx2_;  // single rows in 32-bit AVX2 lanes
    const bool box_;          // a rectangle, ellipse or rounded box
    int band_n_ = 0;          // the last row's spans when it was a band of box_band's (1 or 2)
    Span band_[2];
    std::vector<uint8_t> cov_;
    std::vector<int32_t> steps_;  // coverage differences between neighbouring pixels
    std::vector<Span> spans_[8];
    std::vector<CoverageRun> runs_;
};

// The coverage of the w x h pixels whose top-left pixel is (x0, y0) in the shape's
// pixel grid, into rows of out (stride bytes apart).
void shape_coverage(const ShapeSpec& s8, int64_t x0, int64_t y0, int32_t w, int32_t h, uint8_t* out,
                    int32_t stride, bool fast);

// The same coverage a row at a time, worked out only where the row's spans reach:
// row(j, cov, lo, hi) is called for each run of pixels with coverage in the rows j of
// the h rows, left to right, with cov[lo] .. cov[hi - 1] the coverage of pixels x0 + lo
// .. x0 + hi - 1 (every pixel outside the runs has none).
// The same with each run whole: row(j, cov, run), where the coverage bytes of the run's
// full stretch are not written when full_bytes is false.
template <class Row>
void shape_coverage_runs(const ShapeSpec& s8, int64_t x0, int64_t y0, int32_t w, int32_t h, bool fast,
                         bool full_bytes, Row row) {
    if (w <= 0 || h <= 0) return;
    CoverageRows rows(s8, x0, w, fast, full_bytes);
    for (int32_t j = 0; j < h; j++) {
        int64_t py = y0 + j;
        if ((py + 1) * 8 <= rows.y0 || py * 8 >= rows.y1) continue;
        int32_t n = rows.row(py);
        for (int32_t i = 0; i < n; i++) row(j, rows.cov(), rows.runs()[i]);
    }
}

template <class Row>
void shape_coverage_rows(const ShapeSpec& s8, int64_t x0, int64_t y0, int32_t w, int32_t h, bool fast, Row row) {
    if (w <= 0 || h <= 0) return;
    CoverageRows rows(s8, x0, w, fast);
    for (int32_t j = 0; j < h; j++) {
        int64_t py = y0 + j;
        if ((py + 1) * 8 <= rows.y0 || py * 8 >= rows.y1) continue;
        int32_t n = rows.row(py);
        for (int32_t i = 0; i < n; i++) row(j, rows.cov(), rows.runs()[i].lo, rows.runs()[i].hi);
    }
}

}  // namespace plat
