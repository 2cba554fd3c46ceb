// Shapes as rows of covered spans, for drawing with wide pens at pixel resolution and
// for anti-aliasing at eight samples a pixel. A pixel (or sample) is covered when its
// centre lies inside the shape. Boxes cover left..right - 1 and top..bottom - 1; an
// outline pen of a box shape lies inside the box (inside-frame); lines and polygon
// outlines are drawn with a round pen centred on the path.
#pragma once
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

// The coverage (0 to 255, 8 x 8 samples a pixel) of a shape given in eighths of a
// pixel, for the w x h pixels whose top-left pixel is (x0, y0) in the shape's pixel
// grid, into rows of out (stride bytes apart). fast: one sample a pixel (0 or 255).
// The kernels default to the program's own.
void shape_coverage(const ShapeSpec& s8, int64_t x0, int64_t y0, int32_t w, int32_t h, uint8_t* out,
                    int32_t stride, bool fast, const CoverageKernels* kernels = nullptr);

// The same coverage a row at a time, worked out only where the row's spans reach:
// row(j, cov, lo, hi) is called for each row j of the h rows that the shape touches,
// with cov[lo] .. cov[hi - 1] the coverage of pixels x0 + lo .. x0 + hi - 1 (every
// pixel outside lo..hi has none; the values there are not set).
template <class Row>
void shape_coverage_rows(const ShapeSpec& s8, int64_t x0, int64_t y0, int32_t w, int32_t h, bool fast, Row row,
                         const CoverageKernels* kernels = nullptr);

// One row of shape_coverage_rows: the coverage of pixel row py into cov[lo] ..
// cov[hi - 1] of the w pixels from x0; false when the row has none. band holds at
// least 8 rows of (w + 15) / 8 * 8 bytes, spans one list for each of 8 sample rows.
bool shape_coverage_row(const ShapeSpec& s8, int64_t x0, int64_t py, int32_t w, bool fast, uint8_t* cov,
                        std::vector<uint8_t>& band, std::vector<Span> (&spans)[8], int32_t* lo, int32_t* hi,
                        const CoverageKernels& kernels);

template <class Row>
void shape_coverage_rows(const ShapeSpec& s8, int64_t x0, int64_t y0, int32_t w, int32_t h, bool fast, Row row,
                         const CoverageKernels* kernels) {
    if (w <= 0 || h <= 0) return;
    const CoverageKernels& k = kernels ? *kernels : coverage_kernels();
    std::vector<uint8_t> band, cov(static_cast<size_t>(w) + 8);
    std::vector<Span> spans[8];
    int64_t ry0, ry1;
    shape_row_range(s8, &ry0, &ry1);
    for (int32_t j = 0; j < h; j++) {
        int64_t py = y0 + j;
        if ((py + 1) * 8 <= ry0 || py * 8 >= ry1) continue;
        int32_t lo, hi;
        if (shape_coverage_row(s8, x0, py, w, fast, cov.data(), band, spans, &lo, &hi, k)) row(j, cov.data(), lo, hi);
    }
}

}  // namespace plat
