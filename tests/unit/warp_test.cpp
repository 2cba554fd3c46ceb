// The texture mapper against a plain transcription of the subdivision (no pruning, no
// bands, no blocks, pixel by pixel), on random sources, targets, corners and filter
// levels, with and without AVX2; the keywords, plain and anti-aliased, against a plain
// transcription of their steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "graphics/warp.h"
#include "platform/raster/surface.h"

namespace {

struct oracle_map {
    const plat::Surface* src;
    plat::Surface* dst;
    int32_t f;

    uint32_t read(const plat::Surface* s, int64_t x, int64_t y) const {
        if (x < 0 || y < 0 || x >= s->width || y >= s->height) return 0xFFFFFFFF;
        if (s->bits == 24 || s->bits == 32) {
            const uint8_t* p = plat::surface_row(s, static_cast<int32_t>(y)) + x * (s->bits / 8);
            return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        }
        return plat::surface_get_pixel(s, static_cast<int32_t>(x), static_cast<int32_t>(y));
    }

    void leaf(int64_t p0x, int64_t p0y, int64_t sl, int64_t st) const {
        int64_t tx = p0x >> 16, ty = p0y >> 16;
        if (tx < 0 || ty < 0 || tx >= dst->width || ty >= dst->height) return;
        uint32_t s = read(src, sl >> 16, st >> 16);
        if (f != 0) {
            uint32_t t = read(dst, tx, ty), out = 0;
            for (int k = 0; k < 24; k += 8) {
                int32_t tc = (t >> k) & 255, sc = (s >> k) & 255;
                out |= uint32_t((tc - (((256 - f) * (tc - sc)) >> 8)) & 255) << k;
            }
            s = out;
        }
        if (dst->bits == 24 || dst->bits == 32) {
            uint8_t* p = plat::surface_row(dst, static_cast<int32_t>(ty)) + tx * (dst->bits / 8);
            p[0] = s & 255, p[1] = (s >> 8) & 255, p[2] = (s >> 16) & 255;
        } else {
            plat::surface_set_pixel(dst, static_cast<int32_t>(tx), static_cast<int32_t>(ty), s);
        }
    }

    void step(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t x3, int64_t y3,
              int64_t sl, int64_t st, int64_t sr, int64_t sb) const {
        while (std::llabs(x0 - x1) > 65535 || std::llabs(x0 - x2) > 65535 || std::llabs(x0 - x3) > 65535 ||
               std::llabs(y0 - y1) > 65535 || std::llabs(y0 - y2) > 65535 || std::llabs(y0 - y3) > 65535) {
            int64_t m01x = (x0 + x1) >> 1, m01y = (y0 + y1) >> 1;
            int64_t m12x = (x1 + x2) >> 1, m12y = (y1 + y2) >> 1;
            int64_t m32x = (x3 + x2) >> 1, m32y = (y3 + y2) >> 1;
            int64_t m03x = (x3 + x0) >> 1, m03y = (y3 + y0) >> 1;
            int64_t cx = (m01x + m32x) >> 1, cy = (m01y + m32y) >> 1;
            int64_t sm = (sl + sr) >> 1, tm = (st + sb) >> 1;
            step(x0, y0, m01x, m01y, cx, cy, m03x, m03y, sl, st, sm, tm);
            step(m01x, m01y, x1, y1, m12x, m12y, cx, cy, sm, st, sr, tm);
            step(cx, cy, m12x, m12y, x2, y2, m32x, m32y, sm, tm, sr, sb);
            x0 = m03x, y0 = m03y, x1 = cx, y1 = cy, x2 = m32x, y2 = m32y;
            st = tm, sr = sm;
        }
        leaf(x0, y0, sl, st);
    }
};

void oracle(plat::Surface* dst, const warp_point p[4], const plat::Surface* src, int32_t f) {
    oracle_map m{src, dst, f & 255};
    m.step(int64_t{p[0].x} << 16, int64_t{p[0].y} << 16, int64_t{p[1].x} << 16, int64_t{p[1].y} << 16,
           int64_t{p[2].x} << 16, int64_t{p[2].y} << 16, int64_t{p[3].x} << 16, int64_t{p[3].y} << 16, 0, 0,
           int64_t{src->width} << 16, int64_t{src->height} << 16);
}

plat::Surface* noise(std::mt19937& rng, int w, int h, int bits) {
    plat::Surface* s = plat::surface_create(w, h, bits, nullptr, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < s->stride; x++) plat::surface_row(s, y)[x] = static_cast<uint8_t>(rng());
    return s;
}

bool same_pixels(const plat::Surface* a, const plat::Surface* b) {
    return std::memcmp(a->pixels, b->pixels, size_t(a->stride) * size_t(a->height)) == 0;
}

struct surfaces {
    plat::Surface *src, *a, *b;
    ~surfaces() {
        plat::surface_destroy(src);
        plat::surface_destroy(a);
        plat::surface_destroy(b);
    }
};

void expect_matches(std::mt19937& rng, int sw, int sh, int sbits, int tw, int th, int tbits, const warp_point p[4],
                    int32_t f, const char* what) {
    surfaces s{noise(rng, sw, sh, sbits), noise(rng, tw, th, tbits), nullptr};
    s.b = plat::surface_create(tw, th, tbits, nullptr, 0);
    std::vector<uint8_t> before(static_cast<const uint8_t*>(s.a->pixels),
                                static_cast<const uint8_t*>(s.a->pixels) + size_t(s.a->stride) * size_t(th));
    oracle(s.a, p, s.src, f);
    for (bool avx2 : {true, false}) {
        warp_allow_avx2(avx2);
        std::memcpy(s.b->pixels, before.data(), before.size());
        warp_map_surface(s.b, p, s.src, f);
        EXPECT_TRUE(same_pixels(s.a, s.b)) << what << ": source " << sw << "x" << sh << "x" << sbits << " target " << tw
                                           << "x" << th << "x" << tbits << " corners (" << p[0].x << "," << p[0].y
                                           << ") (" << p[1].x << "," << p[1].y << ") (" << p[2].x << "," << p[2].y
                                           << ") (" << p[3].x << "," << p[3].y << ") filter " << f << " avx2 " << avx2;
    }
    warp_allow_avx2(true);
}

TEST(Warp, RandomQuadsMatchTheOracle) {
    std::mt19937 rng(20261227);
    const int depths[] = {32, 24, 8};
    for (int round = 0; round < 150; round++) {
        int sw = 1 + int(rng() % 70), sh = 1 + int(rng() % 70);
        int tw = 1 + int(rng() % 160), th = 1 + int(rng() % 160);
        int sbits = depths[rng() % 3], tbits = depths[rng() % 3];
        warp_point p[4];
        for (warp_point& c : p) c = {int32_t(rng() % 260) - 50, int32_t(rng() % 260) - 50};
        int32_t f = rng() % 3 == 0 ? int32_t(rng() % 256) : 0;
        expect_matches(rng, sw, sh, sbits, tw, th, tbits, p, f, "random quad");
    }
}

TEST(Warp, RotationsOfLargeImagesMatchInParallel) {
    // Big enough that the rows are shared among threads.
    std::mt19937 rng(7);
    for (double turn : {0.0, 0.5235987755982988, -2.0, 3.14159}) {
        int sw = 300 + int(rng() % 200), sh = 200 + int(rng() % 200);
        warp_point p[4] = {{40, 30}, {40 + sw - 1, 30}, {40 + sw - 1, 30 + sh - 1}, {40, 30 + sh - 1}};
        for (warp_point& c : p) warp_rotate_point(40 + sw / 2, 30 + sh / 2, &c, turn);
        expect_matches(rng, sw, sh, 32, 640, 600, 32, p, 0, "rotation");
        expect_matches(rng, sw, sh, 24, 640, 600, 32, p, 100, "rotation with filter");
    }
}

TEST(Warp, TurnsScalesAndOddShapesMatchTheOracle) {
    // Turns by the angles scripts use, at the size drawn and four times it (as the
    // anti-aliased forms draw), and shapes whose parts end at different depths.
    std::mt19937 rng(117);
    const double degree = 0.017453292519943295;
    for (double turn : {0.0, 90 * degree, 180 * degree, 270 * degree, 30 * degree, 1 * degree, 123.5 * degree,
                        -47 * degree})
        for (int32_t scale : {1, 4}) {
            int sw = 97, sh = 61;
            warp_point p[4] = {{0, 0}, {sw - 1, 0}, {sw - 1, sh - 1}, {0, sh - 1}};
            for (warp_point& c : p) warp_rotate_point(sw / 2, sh / 2, &c, turn);
            int32_t a = std::min({p[0].x, p[1].x, p[2].x, p[3].x}), b = std::min({p[0].y, p[1].y, p[2].y, p[3].y});
            for (warp_point& c : p) c = {(c.x - a) * scale + 3, (c.y - b) * scale + 2};
            expect_matches(rng, sw, sh, 24, 130 * scale, 130 * scale, 32, p, 0, "turn");
            expect_matches(rng, sw, sh, 32, 130 * scale, 130 * scale, 24, p, 200, "turn with filter");
        }
    const warp_point shapes[][4] = {
        {{10, 10}, {300, 40}, {250, 260}, {30, 200}},    // a perspective: near and far parts
        {{0, 0}, {400, 0}, {210, 30}, {190, 30}},        // a wedge narrowing to a point
        {{50, 50}, {250, 250}, {50, 250}, {250, 50}},    // crossed (bow-tie)
        {{20, 20}, {220, 120}, {220, 120}, {20, 20}},    // flat: a line
        {{77, 77}, {77, 77}, {77, 77}, {77, 77}},        // one point
        {{-900, -700}, {1200, -650}, {1100, 900}, {-800, 950}},  // mostly off the target
        {{5, 5}, {6, 5}, {6, 300}, {5, 300}},            // a column one pixel wide
    };
    for (const auto& q : shapes) expect_matches(rng, 83, 59, 24, 320, 300, 32, q, 0, "shape");
    // A source far wider than the quad (its span passes what a block holds).
    warp_point squeeze[4] = {{2, 2}, {30, 4}, {29, 9}, {3, 8}};
    expect_matches(rng, 5000, 6, 24, 40, 16, 32, squeeze, 0, "squeezed source");
}

TEST(Warp, CornersBeyondSixteenBitsStayExact) {
    // Corners past 32767 pixels, whose 16.16 sums pass 32 bits: the midpoints stay right.
    std::mt19937 rng(99);
    warp_point far[4] = {{40000, -5}, {40150, 2}, {40170, 25}, {39990, 18}};
    expect_matches(rng, 13, 7, 32, 40200, 20, 32, far, 0, "far corners");
    warp_point wide[4] = {{-1500, 3}, {1600, 1}, {1600, 6}, {-1500, 8}};
    expect_matches(rng, 5, 3, 24, 300, 10, 24, wide, 0, "a quad wider than the target");
}

TEST(Warp, EdgeRulesOfTheMapper) {
    // A 100 x 50 source onto corners 99 and 49 pixels apart: column 99 and row 49 stay.
    plat::Surface* src = plat::surface_create(100, 50, 32, nullptr, 0);
    plat::Surface* dst = plat::surface_create(120, 60, 32, nullptr, 0);
    for (int y = 0; y < 50; y++)
        for (int x = 0; x < 100; x++) plat::surface_set_pixel(src, x, y, 0x123456);
    warp_point p[4] = {{0, 0}, {99, 0}, {99, 49}, {0, 49}};
    warp_map_surface(dst, p, src, 0);
    EXPECT_EQ(plat::surface_get_pixel(dst, 0, 0), 0x123456u);
    EXPECT_EQ(plat::surface_get_pixel(dst, 98, 48), 0x123456u);
    EXPECT_EQ(plat::surface_get_pixel(dst, 99, 48), 0u);
    EXPECT_EQ(plat::surface_get_pixel(dst, 98, 49), 0u);
    // A filter of 255 takes (t - s) >> 8 away from the target.
    plat::Surface* white = plat::surface_create(120, 60, 32, nullptr, 0);
    std::memset(white->pixels, 0xFF, size_t(white->stride) * 60);
    warp_map_surface(white, p, src, 255);
    uint32_t t = plat::surface_get_pixel(white, 10, 10);
    EXPECT_EQ(t, uint32_t(255 - ((255 - 0x12) >> 8)) << 16 | uint32_t(255 - ((255 - 0x34) >> 8)) << 8 |
                     uint32_t(255 - ((255 - 0x56) >> 8)));
    plat::surface_destroy(src);
    plat::surface_destroy(dst);
    plat::surface_destroy(white);
}

TEST(Warp, RotatePointTurnsClockwise) {
    // About the centre (0, 10): the point (0, 0) lies straight up, 10 away.
    struct {
        double turn;
        warp_point in, out;
    } cases[] = {
        {1.5707963267948966, {0, 0}, {10, 10}},   // a quarter turn: to the right
        {3.141592653589793, {0, 0}, {0, 20}},     // half a turn: straight down
        {-1.5707963267948966, {0, 0}, {-10, 10}}, // back a quarter: to the left
        {2.0, {0, 10}, {0, 10}},                  // the centre itself stays
        {0.0, {7, 3}, {6, 3}},                    // a turn by 0 may move a point: 6.999... truncates
    };
    for (auto& c : cases) {
        warp_point p = c.in;
        warp_rotate_point(0, 10, &p, c.turn);
        EXPECT_EQ(p.x, c.out.x) << c.turn;
        EXPECT_EQ(p.y, c.out.y) << c.turn;
    }
}

}  // namespace

// ---- the anti-aliased keywords, drawn in bands, against one whole pass ----

#include "engine/number_text.h"
#include "engine/sysvars.h"
#include "engine/variables.h"
#include "graphics/image_object.h"
#include "graphics/image_scale.h"
#include "tests/unit/engine_fixture.h"

namespace {

class AntiWarp : public EngineFixture {
protected:
    static void fill_noise(std::mt19937& rng, image_object* im) {
        plat::Surface* s = im->dc;
        for (int y = 0; y < s->height; y++) {
            uint8_t* row = plat::surface_row(s, y);
            for (int x = 0; x < s->width * (s->bits / 8); x++) row[x] = static_cast<uint8_t>(rng());
        }
    }
    uint32_t image(int w, int h, int bits) {
        uint32_t hw = image_create(ctx, w, h, bits, 0, nullptr, nullptr, nullptr, nullptr);
        held.push_back(hw);
        return hw;
    }
    void set_fast(int v) { cell_store(&ctx->sysvars[SV_imagefastscale], cell_from_int32(v)); }
    // A 24-bit noise picture held by the variable "src".
    uint32_t source_named_src(std::mt19937& rng, int w, int h) {
        uint32_t src = image(w, h, 24);
        fill_noise(rng, image_of(src));
        value_cell name = S("src");
        cell_store(variable_global(ctx, name), cell_ref(src));
        cell_addref(cell_ref(src));
        cell_release(name);
        return src;
    }
    // One whole pass: the fourfold work image over the whole box at once.
    void whole_pass(image_object* target, int32_t tx, int32_t ty, warp_point p[4], image_object* src, bool scale_up) {
        int32_t a = std::min({p[0].x, p[1].x, p[2].x, p[3].x}), b = std::min({p[0].y, p[1].y, p[2].y, p[3].y});
        int32_t w = std::max({p[0].x, p[1].x, p[2].x, p[3].x}) - a, h = std::max({p[0].y, p[1].y, p[2].y, p[3].y}) - b;
        uint32_t wh = image_create_like_current(ctx, w * 4, h * 4, 32, 0, nullptr);
        image_object* wk = image_of(wh);
        for (int y = 0; y < h * 4; y++) {
            uint32_t* row = reinterpret_cast<uint32_t*>(plat::surface_row(wk->dc, y));
            std::fill(row, row + w * 4, target->text.colour);
        }
        if (scale_up) {
            set_fast(1);
            image_blit_scaled(ctx, wk, 0, 0, w * 4, h * 4, target, a, b, w, h, plat::RasterOp::copy);
        }
        warp_point q[4];
        for (int i = 0; i < 4; i++) q[i] = {(p[i].x - a) * 4, (p[i].y - b) * 4};
        warp_map_quad(wk, q, src);
        set_fast(0);
        image_blit_scaled(ctx, target, tx, ty, w, h, wk, 0, 0, w * 4, h * 4, plat::RasterOp::copy);
        image_destroy_temp(&wk);
    }
    std::vector<uint32_t> held;
    void TearDown() override {
        for (uint32_t h : held) cell_release(cell_ref(h));
        EngineFixture::TearDown();
    }
};

TEST_F(AntiWarp, BandsGiveTheWholePassPixels) {
    std::mt19937 rng(41);
    uint32_t src = source_named_src(rng, 300, 220);
    image_object* screen = image_get_current(ctx);
    ASSERT_TRUE(screen && screen->dc);
    // Corners that make boxes of several bands, one partly off the image, one past it
    // on every side (whole tiles outside it).
    const int32_t cases[][8] = {{20, 10, 30, 470, 630, 460, 600, 5},
                                {-60, -40, 10, 400, 500, 300, 420, -20},
                                {-150, -60, -100, 560, 760, 520, 700, -100},
                                {100, 100, 110, 150, 160, 150, 150, 100}};
    // A filtered target takes the image blits band by band; the others the workers.
    for (int32_t filter : {0, 90})
    for (const auto& c : cases) {
        screen->text.filter = filter;
        fill_noise(rng, screen);
        uint32_t ref = image(screen->dc->width, screen->dc->height, 32);
        image_object* r = image_of(ref);
        std::memcpy(r->dc->pixels, screen->dc->pixels, size_t(screen->dc->stride) * size_t(screen->dc->height));
        r->text.colour = screen->text.colour;
        r->text.filter = filter;
        // In place on the current image.
        call(kw_imageantiwarp, {S("src"), I(c[0]), I(c[1]), I(c[2]), I(c[3]), I(c[4]), I(c[5]), I(c[6]), I(c[7])});
        warp_point p[4] = {{c[0], c[1]}, {c[6], c[7]}, {c[4], c[5]}, {c[2], c[3]}};
        int32_t a = std::min({p[0].x, p[1].x, p[2].x, p[3].x}), b = std::min({p[0].y, p[1].y, p[2].y, p[3].y});
        whole_pass(r, a, b, p, image_of(src), true);
        EXPECT_TRUE(same_pixels(screen->dc, r->dc)) << c[0] << "," << c[1] << " filter " << filter;
        // Into a new image.
        call(kw_imageantiwarp, {S("src"), S("out"), I(c[0]), I(c[1]), I(c[2]), I(c[3]), I(c[4]), I(c[5]), I(c[6]),
                                I(c[7])});
        value_cell out_name = S("out");
        image_object* out = image_of_cell(*variable_global(ctx, out_name));
        cell_release(out_name);
        ASSERT_TRUE(out);
        uint32_t want = image(out->dc->width, out->dc->height, 32);
        image_object* wv = image_of(want);
        for (int y = 0; y < wv->dc->height; y++) {
            uint32_t* row = reinterpret_cast<uint32_t*>(plat::surface_row(wv->dc, y));
            std::fill(row, row + wv->dc->width, screen->text.colour);
        }
        wv->text.colour = screen->text.colour;
        whole_pass(wv, 0, 0, p, image_of(src), false);
        EXPECT_TRUE(same_pixels(out->dc, wv->dc)) << "new image " << c[0] << "," << c[1];
    }
}

}  // namespace

namespace {

// The anti-aliased steps as written: a work image four times the box filled with the
// draw colour (over the box's own pixels scaled up, drawing in place), the mapper's
// transcription into it with the corners four times as far, and each 4 x 4 block of
// bytes averaged (truncated) into the box.
struct anti_case {
    bool anti, rotate, var;
    int32_t args[8];  // rotation: x, y, angle in degrees; warping: the four corners
};

class KeywordOracle : public AntiWarp {
protected:
    plat::Surface* copy_of(const plat::Surface* s) {
        plat::Surface* c = plat::surface_create(s->width, s->height, s->bits, nullptr, 0);
        std::memcpy(c->pixels, s->pixels, size_t(s->stride) * size_t(s->height));
        return c;
    }
    // The corners the keyword maps onto, as it computes them: p[0] the source's
    // top-left, then top-right, bottom-right, bottom-left.
    void corners(const anti_case& k, int32_t w, int32_t h, warp_point p[4]) {
        if (!k.rotate) {
            const int32_t* v = k.args;
            p[0] = {v[0], v[1]}, p[1] = {v[6], v[7]}, p[2] = {v[4], v[5]}, p[3] = {v[2], v[3]};
            return;
        }
        int32_t x = k.var ? 0 : k.args[0], y = k.var ? 0 : k.args[1];
        p[0] = {x, y}, p[1] = {x + w - 1, y}, p[2] = {x + w - 1, y + h - 1}, p[3] = {x, y + h - 1};
        value_cell angle = D(k.args[2]);
        double turn = cell_to_double(ctx, angle) * 0.017453292519943295;
        for (int i = 0; i < 4; i++) warp_rotate_point(x + w / 2, y + h / 2, &p[i], turn);
    }
    // What the keyword leaves: the current image (in place) or the new image.
    plat::Surface* expected(const anti_case& k, const plat::Surface* current, uint32_t colour, const plat::Surface* src) {
        warp_point p[4];
        corners(k, src->width, src->height, p);
        int32_t a = std::min({p[0].x, p[1].x, p[2].x, p[3].x}), b = std::min({p[0].y, p[1].y, p[2].y, p[3].y});
        int32_t w = std::max({p[0].x, p[1].x, p[2].x, p[3].x}) - a, h = std::max({p[0].y, p[1].y, p[2].y, p[3].y}) - b;
        if (!k.anti) {
            plat::Surface* out;
            if (k.var) {
                out = plat::surface_create(w, h, src->bits, nullptr, 0);
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++) plat::surface_set_pixel(out, x, y, colour);
                for (warp_point& c : p) c.x -= a, c.y -= b;
            } else {
                out = copy_of(current);
            }
            oracle(out, p, src, 0);
            return out;
        }
        plat::Surface* work = plat::surface_create(4 * w, 4 * h, 32, nullptr, 0);
        for (int y = 0; y < 4 * h; y++)
            for (int x = 0; x < 4 * w; x++) {
                uint32_t v = colour;
                int32_t cx = a + x / 4, cy = b + y / 4;
                if (!k.var && cx >= 0 && cy >= 0 && cx < current->width && cy < current->height)
                    std::memcpy(&v, plat::surface_row(current, cy) + size_t(cx) * 4, 4);
                std::memcpy(plat::surface_row(work, y) + size_t(x) * 4, &v, 4);
            }
        warp_point q[4];
        for (int i = 0; i < 4; i++) q[i] = {(p[i].x - a) * 4, (p[i].y - b) * 4};
        oracle(work, q, src, 0);
        plat::Surface* out = k.var ? plat::surface_create(w, h, 32, nullptr, 0) : copy_of(current);
        int32_t ox = k.var ? 0 : a, oy = k.var ? 0 : b;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                if (ox + x < 0 || oy + y < 0 || ox + x >= out->width || oy + y >= out->height) continue;
                for (int c = 0; c < 4; c++) {
                    uint32_t sum = 0;
                    for (int dy = 0; dy < 4; dy++)
                        for (int dx = 0; dx < 4; dx++) sum += plat::surface_row(work, 4 * y + dy)[(4 * x + dx) * 4 + c];
                    plat::surface_row(out, oy + y)[(ox + x) * 4 + c] = static_cast<uint8_t>(sum / 16);
                }
            }
        plat::surface_destroy(work);
        return out;
    }
};

TEST_F(KeywordOracle, RotationAndWarpingMatchTheirSteps) {
    std::mt19937 rng(2117);
    uint32_t src = source_named_src(rng, 97, 61);
    cell_store(&ctx->sysvars[SV_floatdegrees], cell_from_int32(1));
    image_object* screen = image_get_current(ctx);
    ASSERT_TRUE(screen && screen->dc);
    ASSERT_EQ(screen->dc->bits, 32);
    screen->text.colour = 0x3366CC;
    const anti_case cases[] = {
        // Turns by 0, a quarter, a half, three quarters and odd angles, in place and
        // into a new image; one in place reaching past the left and bottom edges.
        {true, true, false, {40, 30, 0}},      {true, true, false, {40, 30, 90}},
        {true, true, false, {200, 100, 180}},  {true, true, false, {300, 200, 270}},
        {true, true, false, {100, 50, 30}},    {true, true, false, {-50, 440, 123}},
        {true, true, true, {0, 0, 30}},        {true, true, true, {0, 0, -47}},
        {true, true, true, {0, 0, 90}},        {true, true, true, {0, 0, 1}},
        {false, true, false, {40, 30, 30}},    {false, true, true, {0, 0, 180}},
        // Warps: a perspective, a crossed shape, one partly off the image, a thin one.
        {true, false, false, {10, 10, 30, 200, 250, 260, 300, 40}},
        {true, false, true, {50, 50, 250, 50, 50, 250, 250, 250}},
        {true, false, false, {600, -20, 580, 150, 700, 160, 720, 0}},
        {true, false, true, {5, 5, 5, 90, 6, 90, 6, 5}},
        {false, false, false, {10, 10, 30, 200, 250, 260, 300, 40}},
    };
    for (const anti_case& k : cases) {
        fill_noise(rng, screen);
        plat::Surface* current = copy_of(screen->dc);
        keyword_handler h = k.rotate ? (k.anti ? kw_imageantirotate : kw_imagerotate)
                                     : (k.anti ? kw_imageantiwarp : kw_imagewarp);
        set_fast(0);
        if (k.rotate && k.var) call(h, {S("src"), S("out"), D(k.args[2])});
        else if (k.rotate) call(h, {I(k.args[0]), I(k.args[1]), S("src"), D(k.args[2])});
        else if (k.var)
            call(h, {S("src"), S("out"), I(k.args[0]), I(k.args[1]), I(k.args[2]), I(k.args[3]), I(k.args[4]),
                     I(k.args[5]), I(k.args[6]), I(k.args[7])});
        else
            call(h, {S("src"), I(k.args[0]), I(k.args[1]), I(k.args[2]), I(k.args[3]), I(k.args[4]), I(k.args[5]),
                     I(k.args[6]), I(k.args[7])});
        // The fourfold picture is filled with the target's draw colour: a new image
        // draws with its own (full) colour, though it is first filled with the
        // current image's.
        const plat::Surface* got = screen->dc;
        uint32_t colour = screen->text.colour, fill = screen->text.colour;
        if (k.var) {
            value_cell out_name = S("out");
            image_object* out = image_of_cell(*variable_global(ctx, out_name));
            cell_release(out_name);
            ASSERT_TRUE(out && out->dc);
            got = out->dc;
            colour = out->text.colour;
            EXPECT_TRUE(same_pixels(screen->dc, current)) << "a new image leaves the current one alone";
        }
        plat::Surface* want = expected(k, current, k.anti ? colour : fill, image_of(src)->dc);
        ASSERT_EQ(got->width, want->width);
        ASSERT_EQ(got->height, want->height);
        ASSERT_EQ(got->bits, want->bits);
        EXPECT_TRUE(same_pixels(got, want)) << (k.anti ? "anti " : "plain ") << (k.rotate ? "rotate " : "warp ")
                                            << (k.var ? "new image " : "in place ") << k.args[0] << "," << k.args[1]
                                            << "," << k.args[2];
        EXPECT_EQ(sysvar_int_value(ctx, SV_imagefastscale, -1), 0);
        plat::surface_destroy(current);
        plat::surface_destroy(want);
    }
    // A non-zero setting reads back as 1 after an anti-aliased drawing.
    set_fast(7);
    call(kw_imageantirotate, {I(10), I(10), S("src"), D(30)});
    EXPECT_EQ(sysvar_int_value(ctx, SV_imagefastscale, -1), 1);
}

}  // namespace
