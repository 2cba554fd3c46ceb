// Anti-aliased drawing on a 1024 x 768 32-bit image: 10,000 random lines, 1,000
// filled circles of radius 50 and a full-image alpha blend, each with the shipped
// kernels and with the same arithmetic built without vectorisation; and the same
// lines, circles, stars and rounded rectangles drawn by the keywords beside cairo
// drawing them, the peer.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "bench/bench_engine.h"
#include "bench/coverage_reference.h"
#include "graphics/draw_anti.h"
#include "graphics/graphics_state.h"
#include "graphics/image_object.h"
#include "platform/raster/coverage_kernels.h"
#include "platform/raster/shape_spans.h"
#include "platform/raster/surface.h"

namespace {

constexpr int W = 1024, H = 768;

// One shape (in eighths) drawn like the anti-aliased keywords: coverage over the
// visible part of its box, written into a colour image's alpha bytes and blended.
void draw_shape(plat::Surface* s, const plat::ShapeSpec& spec, int64_t l, int64_t t, int64_t r, int64_t b,
                const plat::CoverageKernels& k, std::vector<uint8_t>& cov, std::vector<uint8_t>& img) {
    // The box is inclusive at both ends and is cut to the canvas, since the blend below writes
    // straight into surface rows. A box from -40 to 60 becomes 0 to 60, so w is 61.
    l = std::max<int64_t>(l, 0), t = std::max<int64_t>(t, 0);
    r = std::min<int64_t>(r, W - 1), b = std::min<int64_t>(b, H - 1);
    // A box wholly off the canvas would leave w or h at zero or below, which would turn into a
    // huge size in the resizes.
    if (l > r || t > b) return;
    int32_t w = static_cast<int32_t>(r - l + 1), h = static_cast<int32_t>(b - t + 1);
    // Both buffers belong to the caller, so their capacity carries over from shape to shape. The
    // coverage holds the whole box, while img holds one row and is refilled for every y.
    cov.resize(static_cast<size_t>(w) * h);
    img.resize(static_cast<size_t>(w) * 4);
    // Coverage is packed with a stride of w and is relative to the clipped corner, which is why it
    // is read back as y * w + x. This call takes no kernel table: within this function k decides
    // only the blend.
    plat::shape_coverage(spec, l, t, w, h, cov.data(), w, false);
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            // The components are 200, 80 and 40, as in the cairo runs. They stay at full strength,
            // and the coverage goes only into the fourth byte.
            img[4 * x] = 40, img[4 * x + 1] = 80, img[4 * x + 2] = 200;
            img[4 * x + 3] = cov[static_cast<size_t>(y) * w + x];
        }
        // Box coordinates turn back into surface coordinates here: row t + y, and l * 4 bytes
        // along it at four bytes a pixel.
        k.blend(plat::surface_row(s, static_cast<int32_t>(t) + y) + l * 4, img.data(), w, 0);
    }
}

// The generator is seeded anew in each iteration, so every iteration, and each kernel table, gets
// the same 10,000 lines. The surface is not cleared in between.
void lines(benchmark::State& state, const plat::CoverageKernels& k) {
    plat::Surface* s = plat::surface_create(W, H, 32, nullptr, 0);
    std::vector<uint8_t> cov, img;
    for (auto _ : state) {
        std::mt19937 rng(1);
        for (int i = 0; i < 10000; i++) {
            auto at = [&](int64_t n) { return static_cast<int64_t>(rng() % static_cast<uint64_t>(n)); };
            // Eighths of a pixel: x runs from 0 to 8191 and y from 0 to 6143. A braced list is
            // evaluated left to right, so the draws come in the order x1, y1, x2, y2, the same as
            // in the keyword and cairo line benchmarks that share seed 1.
            int64_t xy[4] = {at(W * 8), at(H * 8), at(W * 8), at(H * 8)};
            plat::ShapeSpec spec{};
            spec.kind = plat::ShapeKind::polyline;
            // Eight eighths make a pen of one pixel.
            spec.pen = 8;
            // The spec only points at xy, which must therefore outlive the draw_shape call; count
            // is in points, not numbers.
            spec.points = xy;
            spec.count = 2;
            // The box is in whole pixels, widened by one on each side to make room for the pen.
            // Ends at x = 800 and 1600 eighths give 99 to 201.
            draw_shape(s, spec, std::min(xy[0], xy[2]) / 8 - 1, std::min(xy[1], xy[3]) / 8 - 1,
                       std::max(xy[0], xy[2]) / 8 + 1, std::max(xy[1], xy[3]) / 8 + 1, k, cov, img);
        }
        // Makes the compiler treat the pixels as read, so that it can't drop the writes.
        benchmark::ClobberMemory();
    }
    plat::surface_destroy(s);
}

void circles(benchmark::State& state, const plat::CoverageKernels& k) {
    plat::Surface* s = plat::surface_create(W, H, 32, nullptr, 0);
    std::vector<uint8_t> cov, img;
    for (auto _ : state) {
        std::mt19937 rng(2);
        for (int i = 0; i < 1000; i++) {
            // Kept as signed 64-bit, so that cx - 50 goes below zero near the left and top edges
            // instead of wrapping.
            int64_t cx = rng() % W, cy = rng() % H;
            plat::ShapeSpec spec{};
            spec.kind = plat::ShapeKind::ellipse;
            spec.fill = true;
            // The spec takes eighths while the box takes pixels. With cx = 100 the ellipse spans
            // 400 to 1200 eighths, and the box covers pixels 50 to 150.
            spec.left = (cx - 50) * 8, spec.top = (cy - 50) * 8, spec.right = (cx + 50) * 8, spec.bottom = (cy + 50) * 8;
            draw_shape(s, spec, cx - 50, cy - 50, cx + 50, cy + 50, k, cov, img);
        }
        benchmark::ClobberMemory();
    }
    plat::surface_destroy(s);
}

void blend(benchmark::State& state, const plat::CoverageKernels& k) {
    plat::Surface* d = plat::surface_create(W, H, 32, nullptr, 0);
    plat::Surface* src = plat::surface_create(W, H, 32, nullptr, 0);
    std::mt19937 rng(3);
    // Random bytes fill the alpha channel too, so the blend meets the whole range of alpha values
    // rather than one constant case.
    for (int64_t i = 0; i < int64_t{src->stride} * H; i++) src->pixels[i] = static_cast<uint8_t>(rng());
    for (auto _ : state) {
        for (int y = 0; y < H; y++) k.blend(plat::surface_row(d, y), plat::surface_row(src, y), W, 0);
        benchmark::ClobberMemory();
    }
    // Counts the pixels of one image, 1024 * 768 * 4 = 3,145,728 bytes an iteration, not source
    // and destination together.
    state.SetBytesProcessed(state.iterations() * int64_t{W} * H * 4);
    plat::surface_destroy(d);
    plat::surface_destroy(src);
}

// Each pair below runs the same body with the same seed and differs only in the kernel table
// handed over.
void BM_AntiLines_10000(benchmark::State& s) { lines(s, plat::coverage_kernels()); }
void BM_AntiLines_10000_Reference(benchmark::State& s) { lines(s, coverage_reference_kernels()); }
void BM_AntiCircles_1000_r50(benchmark::State& s) { circles(s, plat::coverage_kernels()); }
void BM_AntiCircles_1000_r50_Reference(benchmark::State& s) { circles(s, coverage_reference_kernels()); }
void BM_AlphaBlend_1024x768(benchmark::State& s) { blend(s, plat::coverage_kernels()); }
void BM_AlphaBlend_1024x768_Reference(benchmark::State& s) { blend(s, coverage_reference_kernels()); }
// The keywords on a 1024 x 768 32-bit draw image: drawantiline with a pen of one
// pixel between random points (eighths of a pixel), drawanticirclefilled of radius 50.
struct keyword_canvas {
    // The engine is a member, so it is built before the constructor body creates the image and
    // torn down after the destructor body releases it. Both steps need a live context and object
    // table.
    bench_engine e;
    uint32_t image;
    keyword_canvas() {
        image = image_create(e.ctx, W, H, 32, 0, nullptr, nullptr, nullptr, nullptr);
        // 0xC85028 holds the bytes 200, 80 and 40, the components used by the cairo runs.
        image_of(image)->text.colour = 0xC85028;
        e.ctx->graphics->draw_image = image;
    }
    // The draw target is cleared first, so the graphics state doesn't keep a handle to an image
    // that has been released.
    ~keyword_canvas() { e.ctx->graphics->draw_image = NIL_HANDLE, cell_release(cell_ref(image)); }
    // Arguments go on in reverse above a marker, leaving the first on top: {cx, cy, 50} is pushed
    // as 50, cy, cx. Whatever the keyword leaves on the stack is dropped, so thousands of calls
    // don't pile up.
    void call(keyword_handler kw, std::initializer_list<double> values) {
        vm_push_marker(e.ctx);
        for (auto it = std::rbegin(values); it != std::rend(values); ++it) vm_push(e.ctx, cell_from_double(e.ctx, *it));
        kw(e.ctx);
        arg_drop(e.ctx, vm_depth(e.ctx));
    }
};

// The canvas is made before the timed loop, so engine start-up isn't measured, but turning the
// arguments into cells and pushing them is.
void BM_KeywordAntiLines_10000(benchmark::State& state) {
    keyword_canvas c;
    for (auto _ : state) {
        std::mt19937 rng(1);
        for (int i = 0; i < 10000; i++) {
            auto at = [&](int64_t n) { return static_cast<double>(rng() % static_cast<uint64_t>(n)) / 8; };
            double x1 = at(W * 8), y1 = at(H * 8), x2 = at(W * 8), y2 = at(H * 8);
            c.call(kw_drawantiline, {x1, y1, x2, y2, 1});
        }
    }
}
// Draws the same end points as the keyword run, from the same seed. Stroking also clears cairo's
// path, so each line starts afresh.
void BM_CairoLines_10000(benchmark::State& state) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 200 / 255.0, 80 / 255.0, 40 / 255.0);
    cairo_set_line_width(cr, 1);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (auto _ : state) {
        std::mt19937 rng(1);
        for (int i = 0; i < 10000; i++) {
            auto at = [&](int64_t n) { return static_cast<double>(rng() % static_cast<uint64_t>(n)) / 8; };
            double x1 = at(W * 8), y1 = at(H * 8), x2 = at(W * 8), y2 = at(H * 8);
            cairo_move_to(cr, x1, y1);
            cairo_line_to(cr, x2, y2);
            cairo_stroke(cr);
        }
        // Completes any drawing cairo still has pending, so that it falls inside the timed
        // iteration.
        cairo_surface_flush(s);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}
void BM_KeywordAntiCircles_1000_r50(benchmark::State& state) {
    keyword_canvas c;
    for (auto _ : state) {
        std::mt19937 rng(2);
        for (int i = 0; i < 1000; i++) {
            // Seed 2 and the order of draws, cx before cy, must match the cairo run, or the two
            // would draw different circles.
            double cx = rng() % W, cy = rng() % H;
            c.call(kw_drawanticirclefilled, {cx, cy, 50});
        }
    }
}
void BM_CairoCircles_1000_r50(benchmark::State& state) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 200 / 255.0, 80 / 255.0, 40 / 255.0);
    for (auto _ : state) {
        std::mt19937 rng(2);
        for (int i = 0; i < 1000; i++) {
            double cx = rng() % W, cy = rng() % H;
            cairo_arc(cr, cx, cy, 50, 0, 2 * 3.14159265358979323846);
            cairo_fill(cr);
        }
        cairo_surface_flush(s);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}
// 1,000 ten-point stars (outer radius 50, inner 20) filled and outlined with a pen of
// one pixel, and 1,000 rounded rectangles of 100 x 60 with corners of 16 x 16 (radius
// 8) filled and outlined, at random places; cairo draws the same shapes (even-odd fill,
// round joins, the outline inside the rectangle as the keyword's pen is).
constexpr double PI = 3.14159265358979323846;
// Takes exactly three numbers from rng, in the order cx, cy, turn, and returns 20 values as x, y
// pairs. Both star benchmarks call it inside the timed loop, so its cost falls on each alike.
std::vector<double> star(std::mt19937& rng) {
    double cx = rng() % W, cy = rng() % H, turn = (rng() % 360) * PI / 180;
    std::vector<double> xy;
    for (int k = 0; k < 10; k++) {
        // Even points lie on the outer radius and odd ones on the inner, 36 degrees apart. With
        // turn = 0, point 1 is at about cx + 16.2, cy + 11.8.
        double r = k % 2 ? 20 : 50, a = turn + k * PI / 5;
        xy.push_back(cx + r * std::cos(a));
        xy.push_back(cy + r * std::sin(a));
    }
    return xy;
}
// The stack is filled by hand because keyword_canvas::call takes an initializer list, which can't
// be made from a vector. The pen flag must fit the keyword, as it adds one argument.
void keyword_stars(benchmark::State& state, keyword_handler kw, bool pen) {
    keyword_canvas c;
    for (auto _ : state) {
        std::mt19937 rng(4);
        for (int i = 0; i < 1000; i++) {
            std::vector<double> xy = star(rng);
            vm_push_marker(c.e.ctx);
            // Pushed first, so the pen width ends up beneath the points as the last argument.
            if (pen) vm_push(c.e.ctx, cell_from_double(c.e.ctx, 1));
            for (auto it = xy.rbegin(); it != xy.rend(); ++it) vm_push(c.e.ctx, cell_from_double(c.e.ctx, *it));
            kw(c.e.ctx);
            arg_drop(c.e.ctx, vm_depth(c.e.ctx));
        }
    }
}
void cairo_stars(benchmark::State& state, bool pen) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 200 / 255.0, 80 / 255.0, 40 / 255.0);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_line_width(cr, 1);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (auto _ : state) {
        std::mt19937 rng(4);
        for (int i = 0; i < 1000; i++) {
            std::vector<double> xy = star(rng);
            cairo_move_to(cr, xy[0], xy[1]);
            // Pair 0 was used by the move, so the lines start at index 2. Closing the path adds
            // the tenth edge and gives the first corner a join instead of two line ends.
            for (size_t k = 2; k < xy.size(); k += 2) cairo_line_to(cr, xy[k], xy[k + 1]);
            cairo_close_path(cr);
            if (pen) cairo_stroke(cr);
            else cairo_fill(cr);
        }
        cairo_surface_flush(s);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}
void BM_KeywordAntiStarsFilled_1000(benchmark::State& s) { keyword_stars(s, kw_drawantipolygonfilled, false); }
void BM_CairoStarsFilled_1000(benchmark::State& s) { cairo_stars(s, false); }
void BM_KeywordAntiStars_1000(benchmark::State& s) { keyword_stars(s, kw_drawantipolygon, true); }
void BM_CairoStars_1000(benchmark::State& s) { cairo_stars(s, true); }

void keyword_round_rects(benchmark::State& state, bool pen) {
    keyword_canvas c;
    for (auto _ : state) {
        std::mt19937 rng(6);
        for (int i = 0; i < 1000; i++) {
            // The double constants matter: rng() % W is unsigned, and subtracting an integer 50
            // would wrap. x runs from -50 to 973, which keeps each shape's centre on the canvas.
            double x = rng() % W - 50.0, y = rng() % H - 30.0;
            // The outline keyword takes the pen width between the box and the corner sizes; the
            // filled one has no such argument.
            if (pen) c.call(kw_drawantiboxround, {x, y, x + 100, y + 60, 1, 16, 16});
            else c.call(kw_drawantirectround, {x, y, x + 100, y + 60, 16, 16});
        }
    }
}
void cairo_round_rects(benchmark::State& state, bool pen) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 200 / 255.0, 80 / 255.0, 40 / 255.0);
    cairo_set_line_width(cr, 1);
    for (auto _ : state) {
        std::mt19937 rng(6);
        for (int i = 0; i < 1000; i++) {
            double x = rng() % W - 50.0, y = rng() % H - 30.0, w = 100, h = 60, r = 8;
            // Cairo centres a stroke on its path, so the path moves in by half the pen: 99 x 59
            // with radius 7.5. The stroke's outer edge then lies on the 100 x 60 rectangle with
            // radius 8.
            if (pen) x += 0.5, y += 0.5, w -= 1, h -= 1, r -= 0.5;
            cairo_new_sub_path(cr);
            // With y pointing down, the corners run top right, bottom right, bottom left, top
            // left. cairo_arc joins each arc to the last point with a line, which draws three
            // sides, and closing the path draws the top.
            cairo_arc(cr, x + w - r, y + r, r, -PI / 2, 0);
            cairo_arc(cr, x + w - r, y + h - r, r, 0, PI / 2);
            cairo_arc(cr, x + r, y + h - r, r, PI / 2, PI);
            cairo_arc(cr, x + r, y + r, r, PI, 3 * PI / 2);
            cairo_close_path(cr);
            if (pen) cairo_stroke(cr);
            else cairo_fill(cr);
        }
        cairo_surface_flush(s);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}
void BM_KeywordAntiRoundRects_1000(benchmark::State& s) { keyword_round_rects(s, false); }
void BM_CairoRoundRects_1000(benchmark::State& s) { cairo_round_rects(s, false); }
void BM_KeywordAntiRoundBoxes_1000(benchmark::State& s) { keyword_round_rects(s, true); }
void BM_CairoRoundBoxes_1000(benchmark::State& s) { cairo_round_rects(s, true); }

// Each keyword is registered just before its cairo peer, so their figures come out side by side.
BENCHMARK(BM_KeywordAntiLines_10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoLines_10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeywordAntiCircles_1000_r50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoCircles_1000_r50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeywordAntiStarsFilled_1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoStarsFilled_1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeywordAntiStars_1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoStars_1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeywordAntiRoundRects_1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoRoundRects_1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeywordAntiRoundBoxes_1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoRoundBoxes_1000)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_AntiLines_10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AntiLines_10000_Reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AntiCircles_1000_r50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AntiCircles_1000_r50_Reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlphaBlend_1024x768)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AlphaBlend_1024x768_Reference)->Unit(benchmark::kMicrosecond);

}  // namespace
