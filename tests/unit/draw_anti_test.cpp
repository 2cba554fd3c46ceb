// The anti-aliased drawing keywords blend their shapes straight onto the draw image;
// the oracle is the way through a shape image: imagealphaset's coverage image put on
// the image, which must give the same pixels bit for bit.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/sysvars.h"
#include "engine_fixture.h"
#include "graphics/alpha_keywords.h"
#include "graphics/draw_anti.h"
#include "graphics/draw_fill.h"
#include "graphics/graphics_state.h"
#include "graphics/image_object.h"
#include "platform/raster/blend_rows.h"
#include "platform/raster/coverage_kernels.h"
#include "platform/raster/shape_spans.h"

namespace {

class DrawAntiTest : public EngineFixture {
protected:
    uint32_t make(int32_t w, int32_t h, int32_t bits, uint32_t seed) {
        uint32_t handle = image_create(ctx, w, h, bits, 0, nullptr, nullptr, nullptr, nullptr);
        handles.push_back(handle);
        image_object* im = image_of(handle);
        std::mt19937 rng(seed);
        for (int32_t y = 0; y < h; y++) {
            uint8_t* row = plat::surface_row(im->dc, y);
            for (int32_t x = 0; x < im->dc->stride; x++) row[x] = static_cast<uint8_t>(rng());
        }
        return handle;
    }
    void set_current(uint32_t handle) {
        graphics_state* g = ctx->graphics;
        cell_addref(cell_ref(handle));
        cell_release(cell_ref(g->draw_image));
        g->draw_image = handle;
    }
    // The way through a shape image: what the keywords did before drawing straight.
    void through_image(const char* word, const std::vector<double>& values) {
        image_object* cur = image_get_current(ctx);
        vm_push_marker(ctx);
        for (auto it = values.rbegin(); it != values.rend(); ++it) vm_push(ctx, cell_from_double(ctx, *it));
        vm_push(ctx, S(word));
        int32_t n = arg_unframe(ctx);
        rect16 clip = cur->text.clip_rect;
        uint32_t h = alpha_set_from_args(ctx, n, &clip);
        if (image_object* shape = image_of(h)) image_put(ctx, h, shape->text.offset_x, shape->text.offset_y, true);
        cell_release(cell_ref(h));
    }
    void TearDown() override {
        for (uint32_t h : handles) cell_release(cell_ref(h));
        EngineFixture::TearDown();
    }
    std::vector<uint32_t> handles;
};

// The pixels of an image as bytes, row by row.
std::string bytes_of(const image_object* im) {
    std::string out;
    for (int32_t y = 0; y < im->dc->height; y++)
        out.append(reinterpret_cast<const char*>(plat::surface_row(im->dc, y)),
                   static_cast<size_t>(im->dc->width) * static_cast<size_t>(im->dc->bits / 8));
    return out;
}

TEST_F(DrawAntiTest, StraightBlendMatchesTheShapeImage) {
    struct shape {
        keyword_handler kw;
        const char* word;  // the shape word the keyword hands on, with its own arguments
        int32_t points;    // coordinates given as pairs (polygons), else 0
    };
    const shape shapes[] = {
        {kw_drawantiline, "line", 2},        {kw_drawantipolygon, "polygon", 5},
        {kw_drawantipolygonfilled, "polygonfilled", 6},
    };
    struct state {
        int32_t bits, filter, fast;
        bool clipped;
    };
    const state states[] = {{32, 0, 0, false}, {24, 0, 0, false}, {-32, 0, 0, false}, {32, 100, 0, false},
                            {24, 254, 0, true}, {32, 0, 1, false},  {32, 0, 0, true},   {32, 255, 0, false}};
    std::mt19937 rng(5);
    auto coord = [&](int32_t side) { return static_cast<double>(rng() % (side * 16)) / 8.0 - side / 2.0; };
    for (const state& st : states) {
        uint32_t a = make(97, 61, st.bits, 1), b = make(97, 61, st.bits, 1);
        for (uint32_t h : {a, b}) {
            image_object* im = image_of(h);
            im->text.colour = 0x3366CC;
            im->text.filter = st.filter;
            if (st.clipped) im->text.clip_rect = rect16{7, 5, 80, 44};
        }
        ctx->sysvars[SV_imagefastscale] = cell_from_int32(st.fast);
        for (int round = 0; round < 12; round++) {
            for (const shape& s : shapes) {
                std::vector<double> v;
                for (int32_t i = 0; i < s.points; i++) v.push_back(coord(97)), v.push_back(coord(61));
                if (s.kw == kw_drawantiline || s.kw == kw_drawantipolygon) v.push_back(0.125 + (rng() % 40) / 8.0);
                set_current(a);
                vm_push_marker(ctx);
                for (auto it = v.rbegin(); it != v.rend(); ++it) vm_push(ctx, cell_from_double(ctx, *it));
                s.kw(ctx);
                set_current(b);
                through_image(s.word, v);
            }
            // The box shapes hand on corners, pen and corner sizes of their own.
            double x1 = coord(97), y1 = coord(61), x2 = coord(97), y2 = coord(61), pen = 0.125 + (rng() % 30) / 8.0;
            double cw = rng() % 30, ch = rng() % 30;
            struct box {
                keyword_handler kw;
                std::vector<double> args;
                const char* word;
                std::vector<double> handed;
            };
            double cx = (x1 + x2) / 2, cy = (y1 + y2) / 2, r = std::abs(x2 - x1) / 2 + 0.5;
            const box boxes[] = {
                {kw_drawantibox, {x1, y1, x2, y2, pen}, "box", {x1, y1, x2, y2, pen}},
                {kw_drawantiboxround, {x1, y1, x2, y2, pen, cw, ch}, "boxround", {x1, y1, x2, y2, pen, cw, ch}},
                {kw_drawantirect, {x1, y1, x2, y2}, "rect", {x1, y1, x2, y2}},
                {kw_drawantirectround, {x1, y1, x2, y2, cw, ch}, "rectround", {x1, y1, x2, y2, cw, ch}},
                {kw_drawanticircle, {cx, cy, r, r * 0.75, pen}, "circle", {cx - r, cy - r * 0.75, cx + r, cy + r * 0.75, pen}},
                {kw_drawanticirclefilled, {cx, cy, r}, "circlefilled", {cx - r, cy - r, cx + r, cy + r}},
            };
            for (const box& bx : boxes) {
                set_current(a);
                vm_push_marker(ctx);
                for (auto it = bx.args.rbegin(); it != bx.args.rend(); ++it) vm_push(ctx, cell_from_double(ctx, *it));
                bx.kw(ctx);
                set_current(b);
                through_image(bx.word, bx.handed);
            }
            ASSERT_EQ(bytes_of(image_of(a)), bytes_of(image_of(b)))
                << "bits " << st.bits << " filter " << st.filter << " fast " << st.fast << " round " << round;
        }
    }
}

// The coverage rows worked out only where the spans reach are the coverage of the
// whole box: the plain way sets every sample of every row and reduces them all.
TEST(ShapeCoverageRows, MatchTheWholeBox) {
    std::mt19937 rng(9);
    auto whole = [](const plat::ShapeSpec& s, int64_t x0, int64_t y0, int32_t w, int32_t h, bool fast) {
        std::vector<uint8_t> out(static_cast<size_t>(w) * h, 0);
        std::vector<plat::Span> spans;
        for (int32_t j = 0; j < h; j++)
            for (int32_t x = 0; x < w; x++) {
                int32_t count = 0;
                for (int sub = fast ? 4 : 0; sub < (fast ? 5 : 8); sub++) {
                    plat::shape_row_spans(s, (y0 + j) * 8 + sub, spans);
                    for (int b = fast ? 4 : 0; b < (fast ? 5 : 8); b++) {
                        int64_t sx = (x0 + x) * 8 + b;
                        for (const plat::Span& sp : spans) count += sp.from <= sx && sx < sp.to;
                    }
                }
                out[static_cast<size_t>(j) * w + x] = fast ? (count ? 255 : 0) : static_cast<uint8_t>(count * 255 >> 6);
            }
        return out;
    };
    // Both forms of the row kernels: with AVX2 where the processor has it, and without.
    for (bool avx2 : {true, false}) {
        plat::blend_rows_allow_avx2(avx2);
        SCOPED_TRACE(avx2 ? "avx2" : "plain");
        // Paths and polygons of many points: the pieces come and go from the scan's active
        // list; thin and wide pens, and rows with several spans.
        for (int round = 0; round < 60; round++) {
            const int32_t counts[] = {1, 2, 3, 5, 9, 16};
            const int32_t count = counts[round % 6];
            std::vector<int64_t> pts(static_cast<size_t>(count) * 2);
            for (int64_t& p : pts) p = static_cast<int64_t>(rng() % 420) - 90;
            if (round % 5 == 4 && count > 1) pts[2] = pts[0];      // an upright first segment
            if (round % 7 == 6 && count > 1) pts[3] = pts[1];      // a level one
            plat::ShapeSpec s{};
            s.kind = round % 3 == 0 ? plat::ShapeKind::polyline : plat::ShapeKind::polygon;
            s.fill = round % 3 == 1;
            s.pen = round % 4 == 0 ? 1 : 1 + static_cast<int64_t>(rng() % 48);
            s.points = pts.data();
            s.count = count;
            const bool fast = round % 8 == 7;
            const int32_t w = 45, h = 40;
            std::vector<uint8_t> got(static_cast<size_t>(w) * h, 7);
            plat::shape_coverage(s, -4, -5, w, h, got.data(), w, fast);
            EXPECT_EQ(got, whole(s, -4, -5, w, h, fast)) << "path round " << round;
            // The scan's spans are the row spans, also when rows are asked for again.
            plat::ShapeScanner scan(s);
            std::vector<plat::Span> a, b;
            for (int64_t y : {-100, -3, 0, 1, 2, 50, 51, 200, 10, 11, 330, 400}) {
                scan.row_spans(y, a);
                plat::shape_row_spans(s, y, b);
                ASSERT_EQ(a.size(), b.size()) << "round " << round << " row " << y;
                for (size_t i = 0; i < a.size(); i++) EXPECT_TRUE(a[i].from == b[i].from && a[i].to == b[i].to);
            }
        }
        // One-pixel pens over a wider window: long lines (most rows along the middle of
        // the pen) and star outlines, whose segments meet, cross and lie side by side.
        for (int round = 0; round < 16; round++) {
            std::vector<int64_t> pts;
            const double cx = 480 + static_cast<double>(rng() % 160), cy = 360 + static_cast<double>(rng() % 120);
            const double turn = static_cast<double>(rng() % 360) * 3.14159265358979 / 180;
            const int32_t count = round % 2 ? 10 : 2;
            for (int32_t k = 0; k < count; k++) {
                const double r = round % 2 ? (k % 2 ? 160 : 400) : 500, a = turn + k * 3.14159265358979 / 5;
                pts.push_back(static_cast<int64_t>(cx + r * std::cos(a)));
                pts.push_back(static_cast<int64_t>(cy + r * std::sin(a)));
            }
            plat::ShapeSpec s{};
            s.kind = round % 2 ? plat::ShapeKind::polygon : plat::ShapeKind::polyline;
            s.pen = round % 4 < 2 ? 8 : 8 + static_cast<int64_t>(rng() % 9);
            s.points = pts.data();
            s.count = count;
            // The whole shape, and a window that cuts its pens at both sides.
            for (const int32_t x0 : {0, 25}) {
                const int32_t w = x0 ? 70 : 130, h = 110;
                std::vector<uint8_t> got(static_cast<size_t>(w) * h, 7);
                plat::shape_coverage(s, x0, 0, w, h, got.data(), w, false);
                EXPECT_EQ(got, whole(s, x0, 0, w, h, false)) << "one-pixel pen round " << round << " window " << x0;
            }
        }
        for (int round = 0; round < 40; round++) {
            int64_t pts[8];
            for (int64_t& p : pts) p = static_cast<int64_t>(rng() % 400) - 80;
            plat::ShapeSpec s{};
            s.kind = static_cast<plat::ShapeKind>(round % 5);
            s.fill = round % 3 != 0 && s.kind != plat::ShapeKind::polyline;  // a path is only ever an outline
            s.left = pts[0], s.top = pts[1], s.right = pts[2], s.bottom = pts[3];
            s.corner_w = 40, s.corner_h = 24;
            s.pen = 1 + static_cast<int64_t>(rng() % 30);
            s.points = pts;
            s.count = 4;
            bool fast = round % 4 == 3;
            const int32_t w = 37, h = 29;
            std::vector<uint8_t> got(static_cast<size_t>(w) * h, 7);
            plat::shape_coverage(s, -3, -2, w, h, got.data(), w, fast);
            EXPECT_EQ(got, whole(s, -3, -2, w, h, fast)) << "round " << round;
        }
        // Ellipses and rounded boxes, filled and outlined, eight sample rows at a time:
        // corners of none, of one sample, small, as large as the box and larger, boxes of
        // one sample and wider than the window, thin and wide pens.
        const int64_t corners[] = {0, 1, 9, 40, 150, 5000};
        for (int round = 0; round < 96; round++) {
            plat::ShapeSpec s{};
            s.kind = round % 2 ? plat::ShapeKind::round_rect : plat::ShapeKind::ellipse;
            s.fill = round % 3 != 2;
            s.pen = 1 + static_cast<int64_t>(rng() % 40);
            s.left = static_cast<int64_t>(rng() % 300) - 60, s.top = static_cast<int64_t>(rng() % 260) - 50;
            s.right = s.left + (round % 8 == 1 ? 1 : static_cast<int64_t>(rng() % (round % 3 ? 200 : 700)));
            s.bottom = s.top + (round % 8 == 3 ? 1 : static_cast<int64_t>(rng() % 200));
            s.corner_w = corners[round / 2 % 6], s.corner_h = corners[(round / 2 + round / 12) % 6];
            const int32_t w = 37, h = 29;
            std::vector<uint8_t> got(static_cast<size_t>(w) * h, 7);
            plat::shape_coverage(s, -3, -2, w, h, got.data(), w, false);
            EXPECT_EQ(got, whole(s, -3, -2, w, h, false)) << "box round " << round;
        }
    }
    plat::blend_rows_allow_avx2(true);
}

// The scan's rows of ellipses and rounded boxes are the row spans: small and large
// boxes (either side of the sizes worked out in integers), far from the origin, filled
// and outlined.
TEST(ShapeScanner, BoxRowsMatchTheRowSpans) {
    std::mt19937 rng(13);
    const int64_t sides[] = {1, 2, 7, 64, 801, 32767, 32768, 40001};
    const int64_t places[] = {0, -37, int64_t{1} << 41};
    for (int64_t w : sides)
        for (int64_t place : places) {
            const int64_t h = sides[rng() % 8];
            plat::ShapeSpec s{};
            s.kind = rng() % 2 ? plat::ShapeKind::ellipse : plat::ShapeKind::round_rect;
            s.fill = rng() % 2;
            s.left = place, s.top = -place / 2, s.right = place + w, s.bottom = -place / 2 + h;
            s.corner_w = static_cast<int64_t>(rng() % 300), s.corner_h = static_cast<int64_t>(rng() % 300);
            s.pen = 1 + static_cast<int64_t>(rng() % 40);
            plat::ShapeScanner scan(s);
            std::vector<plat::Span> a, b;
            // Every row of small boxes, a spread of rows of large ones.
            const int64_t step = std::max<int64_t>(1, h / 500);
            for (int64_t y = s.top - 2; y < s.bottom + 2; y += step) {
                scan.row_spans(y, a);
                plat::shape_row_spans(s, y, b);
                ASSERT_EQ(a.size(), b.size()) << w << " x " << h << " at " << place << " row " << y;
                for (size_t k = 0; k < a.size(); k++)
                    ASSERT_TRUE(a[k].from == b[k].from && a[k].to == b[k].to) << w << " x " << h << " row " << y;
            }
        }
}

}  // namespace
