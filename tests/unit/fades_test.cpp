// Fades: every transition's window pictures against a scalar oracle written from the
// transition table, the driver on an injected clock, the keywords, and the faults
// around empty, outside, freed, transparent and very long fades.
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "engine_fixture.h"
#include "engine/sysvars.h"
#include "engine/variables.h"
#include "graphics/graphics_record.h"
#include "graphics/image_object.h"
#include "platform/display.h"
#include "present/fades/fade_keywords.h"
#include "present/fades/fade_object.h"
#include "present/fades/fade_routines.h"
#include "present/layers/layer_keywords.h"
#include "present/paint.h"
#include "present/present_state.h"
#include "present/window.h"

namespace {

// ---- the oracle: for each step, the cells it reveals ----

using cell = std::pair<int, int>;  // column, row
using step_cells = std::vector<cell>;

struct oracle_grid {
    int C, R;
    std::vector<step_cells> steps;
    step_cells* cur = nullptr;
    void begin() { steps.emplace_back(), cur = &steps.back(); }
    void add(int c, int r) {
        if (c >= 0 && c <= C && r >= 0 && r <= R) cur->push_back({c, r});
    }
    void row(int c1, int r, int c2) {
        for (int c = std::min(c1, c2); c <= std::max(c1, c2); c++) add(c, r);
    }
    void col(int c, int r1, int r2) {
        for (int r = std::min(r1, r2); r <= std::max(r1, r2); r++) add(c, r);
    }
    void row_alt(int c1, int r, int c2) {
        for (int c = c1; c <= c2; c += 2) add(c, r);
    }
    void col_alt(int c, int r1, int r2) {
        for (int r = r1; r <= r2; r += 2) add(c, r);
    }
    void line(int c1, int r1, int c2, int r2) {
        if (r1 == r2) return row(c1, r1, c2);
        if (c1 == c2) return col(c1, r1, r2);
        int dx = std::abs(c2 - c1), dy = std::abs(r2 - r1), sx = c2 > c1 ? 1 : -1, sy = r2 > r1 ? 1 : -1;
        int longer = std::max(dx, dy), shorter = std::min(dx, dy), e = 0, c = c1, r = r1;
        for (int i = 0; i <= longer; i++) {
            add(c, r);
            if (dx >= dy) c += sx; else r += sy;
            e += shorter;
            if (e >= longer) {
                e -= longer;
                if (dx >= dy) r += sy; else c += sx;
            }
        }
    }
    void ring(int dx, int dy) {
        row(dx, dy, C - dx), row(dx, R - dy, C - dx), col(dx, dy, R - dy), col(C - dx, dy, R - dy);
    }
};

// The transition table, phase by phase, as the steps come.
std::vector<step_cells> oracle_steps(int t, int C, int R, int gap) {
    oracle_grid g{C, R, {}};
    switch (t) {
    case 1: for (int k = 0; k <= C; k++) g.begin(), g.col(k, 0, R); break;
    case 2: for (int k = 0; k <= C; k++) g.begin(), g.col(C - k, 0, R); break;
    case 3: for (int k = 0; k <= C / 2; k++) g.begin(), g.col(k, 0, R), g.col(C - k, 0, R); break;
    case 4: {
        int h = C / 2;
        for (int k = 0; k <= h; k++) g.begin(), g.col(h - k, 0, R), g.col(C - (h - k), 0, R);
        break;
    }
    case 5: for (int k = 0; k <= C; k++) g.begin(), g.col_alt(k, 0, R), g.col_alt(C - k, 1, R); break;
    case 6:
        for (int k = 0; k <= C; k++) g.begin(), g.col_alt(k, 0, R);
        for (int c = C; c >= 0; c--) g.begin(), g.col_alt(c, 1, R);
        break;
    case 7: {
        int m = (R + 1) / 2;
        for (int k = 0; k <= C; k++) g.begin(), g.col(k, 0, m);
        for (int c = C; c >= 0; c--) g.begin(), g.col(c, m + 1, R);
        break;
    }
    case 8: {
        int h = (C + 2) / 2;
        for (int k = 0; k < h; k++) g.begin(), g.col(k, 0, R), g.col(h + k, 0, R);
        break;
    }
    case 9: for (int k = 0; k <= R; k++) g.begin(), g.row(0, R - k, C); break;
    case 10: for (int k = 0; k <= R; k++) g.begin(), g.row(0, k, C); break;
    case 11: for (int k = 0; k <= R / 2; k++) g.begin(), g.row(0, k, C), g.row(0, R - k, C); break;
    case 12: {
        int h = R / 2;
        for (int k = 0; k <= h; k++) g.begin(), g.row(0, h - k, C), g.row(0, R - (h - k), C);
        break;
    }
    case 13: {
        int o = (R + 1) % 2 == 1 ? 1 : 0;
        for (int k = 0; k < (R + 2) / 2; k++) {
            g.begin();
            if (o + 2 * k <= R) g.row(0, o + 2 * k, C);
            g.row(0, R - 2 * k, C);
        }
        break;
    }
    case 14: {
        int h = (R + 2) / 2;
        for (int k = 0; k < h; k++) g.begin(), g.row(0, R - k, C), g.row(0, R - h - k, C);
        break;
    }
    case 15: {
        int w = (C + 1) / 2;
        for (int k = 0; k <= R; k++) g.begin(), g.row(0, R - k, w - 1);
        for (int r = 0; r <= R; r++) g.begin(), g.row(w, r, C);
        break;
    }
    case 16: {
        int w = (C + 1) / 2, h = (R + 1) / 2;
        for (int r = R; r >= h; r--) g.begin(), g.row(0, r, w - 1);
        for (int r = h - 1; r >= 0; r--) g.begin(), g.row(w, r, C);
        for (int r = 0; r <= h - 1; r++) g.begin(), g.row(0, r, w - 1);
        for (int r = h; r <= R; r++) g.begin(), g.row(w, r, C);
        break;
    }
    case 17:
        for (int k = 0; k <= R; k++) g.begin(), g.row_alt(0, R - k, C);
        for (int r = 0; r <= R; r++) g.begin(), g.row_alt(1, r, C);
        break;
    case 18:
        for (int r = R; r >= 0; r -= 2) g.begin(), g.row_alt(0, r, C);
        for (int r = 1; r <= R; r += 2) g.begin(), g.row_alt(1, r, C);
        for (int r = R - 1; r >= 0; r -= 2) g.begin(), g.row_alt(0, r, C);
        for (int r = 0; r <= R; r += 2) g.begin(), g.row_alt(1, r, C);
        break;
    case 20: {
        int cols = C + 1, rows = R + 1, total = cols * rows, bits = 0;
        while ((1 << bits) <= total) bits++;
        int width = std::max(bits, 1) + 1;
        uint32_t taps = fade_sparkle_taps(width), mask = (1u << width) - 1, reg = 1;
        for (int s = 0; s < std::max(cols, rows); s++) {
            g.begin();
            for (int i = 0; i < std::min(cols, rows); i++) {
                uint32_t v;
                do {
                    v = (reg - 1) & mask;
                    bool low = reg & 1;
                    reg >>= 1;
                    if (low) reg ^= taps;
                } while (v >= static_cast<uint32_t>(total));
                g.add(static_cast<int>(v) / rows, static_cast<int>(v) % rows);
            }
        }
        break;
    }
    case 21: {
        auto diag = [&](int d) {
            g.begin();
            for (int c = 0; c <= C; c++)
                if (d - c >= 0 && d - c <= R) g.add(c, d - c);
        };
        int lo = std::min(C, R), hi = std::max(C, R);
        for (int d = 0; d <= lo; d++) diag(d);
        for (int d = lo; d <= hi; d++) diag(d);
        for (int d = hi; d <= C + R; d++) diag(d);
        break;
    }
    case 22: {
        int m = std::min(C / 2, R / 2);
        for (int k = 0; k <= m; k++) g.begin(), g.ring(m - k, m - k);
        break;
    }
    case 23: {
        int m = std::min(C / 2, R / 2);
        for (int k = 0; k <= m; k++) g.begin(), g.ring(k, k);
        break;
    }
    case 24:
    case 32: {
        int cx = (C + 1) / 2, cy = (R + 1) / 2;
        auto ray = [&](int c, int r) { g.begin(), g.line(cx, cy, c, r); };
        if (t == 24) {
            for (int c = cx; c <= C; c++) ray(c, 0);
            for (int r = 0; r <= R; r++) ray(C, r);
            for (int c = C; c >= 0; c--) ray(c, R);
            for (int r = R; r >= 0; r--) ray(0, r);
            for (int c = 0; c <= cx - 1; c++) ray(c, 0);
        } else {
            for (int c = cx; c >= 0; c--) ray(c, 0);
            for (int r = 0; r <= R; r++) ray(0, r);
            for (int c = 0; c <= C; c++) ray(c, R);
            for (int r = R; r >= 0; r--) ray(C, r);
            for (int c = C; c >= cx + 1; c--) ray(c, 0);
        }
        break;
    }
    case 25: for (int k = 0; k <= C; k++) g.begin(), g.line(0, 0, C - k, R), g.line(C, R, k, 0); break;
    case 26:
    case 27: {
        int hc = (C + 2) / 2, hr = (R + 2) / 2, n = std::max(hc, hr);
        int ix = hc >= hr ? 256 : hc * 256 / hr, iy = hr >= hc ? 256 : hr * 256 / hc;
        for (int k = 0; k < n; k++) {
            int j = t == 26 ? k : n - 1 - k;
            g.begin(), g.ring(ix * j / 256, iy * j / 256);
        }
        break;
    }
    case 28: for (int k = 0; k <= gap; k++) { g.begin(); for (int s = 0; s <= R + 1; s += gap) g.row(0, R - s - k, C); } break;
    case 29: for (int k = 0; k <= gap; k++) { g.begin(); for (int s = 0; s <= R + 1; s += gap) g.row(0, s + k, C); } break;
    case 30: for (int k = 0; k <= gap; k++) { g.begin(); for (int s = 0; s <= C + 1; s += gap) g.col(s + k, 0, R); } break;
    case 31: for (int k = 0; k <= gap; k++) { g.begin(); for (int s = 0; s <= C + 1; s += gap) g.col(C - s - k, 0, R); } break;
    default: break;
    }
    return g.steps;
}

// For the slides: each step's (source band, target band) copies, in order.
std::vector<std::vector<std::pair<int, int>>> oracle_slides(int t, int C, int R) {
    std::vector<std::vector<std::pair<int, int>>> steps;
    int last = t == 34 || t == 35 ? C : R;
    for (int k = 0; k <= last; k++) {
        steps.emplace_back();
        auto& s = steps.back();
        if (t == 19 || t == 34)
            for (int target = last; target >= k; target--) s.push_back({k, target});
        else
            for (int target = 0; target <= last - k; target++) s.push_back({last - k, target});
    }
    return steps;
}

// ---- the fixture ----

class FadesTest : public EngineFixture {
protected:
    static uint64_t fake_now;
    static uint64_t fake_clock() { return fake_now; }

    void SetUp() override {
        EngineFixture::SetUp();
        window_open_main(ctx);
        ASSERT_TRUE(window_main_alive(ctx));
        fake_now = uint64_t{1} << 40;
        fade_set_clock(fake_clock);
    }
    void TearDown() override {
        fade_set_clock(nullptr);
        EngineFixture::TearDown();
    }
    image_object* screen() { return image_get_current(ctx); }
    static uint32_t& px(image_object* im, int x, int y) {
        return reinterpret_cast<uint32_t*>(plat::surface_row(im->bitmap, y))[x];
    }
    uint32_t window_pixel(int x, int y) { return plat::window_client_pixel(window_main(ctx)->hwnd, x, y); }
    static uint32_t old_colour(int x, int y) { return 0x400000u | static_cast<uint32_t>(x * 256 + y); }
    // The screen filled with the old picture, shown in the window.
    void show_old_picture() {
        image_object* s = screen();
        for (int y = 0; y < s->bitmap->height; y++)
            for (int x = 0; x < s->bitmap->width; x++) px(s, x, y) = old_colour(x, y);
        paint_dirty_screen(ctx);
        paint_refresh(ctx);
    }
    uint32_t new_image(int w, int h, uint32_t seed) {
        std::mt19937 rng(seed);
        uint32_t im = image_create(ctx, w, h, 32, 0, nullptr, nullptr, nullptr, nullptr);
        image_object* r = image_of(im);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) px(r, x, y) = rng() & 0xFFFFFF;
        return im;
    }
    fade_object* fade(const char* name) {
        value_cell* v = variable_find(ctx, S(name));
        return v ? fade_of_cell(*v) : nullptr;
    }
    int32_t check(const char* name) {
        call(kw_imagefadecheck, {S(name)});
        value_cell r = ctx->stack_top[0];
        vm_pop(ctx);
        return cell_is_int(r) ? static_cast<int32_t>(r.lo) : -1;
    }
    // An image argument: a reference of its own, as a variable read pushes one.
    static value_cell held(uint32_t h) {
        cell_addref(cell_ref(h));
        return cell_ref(h);
    }
    void begin(std::initializer_list<value_cell> args) { call(kw_imagefadebegin, args); }
    void begin_xy(std::initializer_list<value_cell> args) { call(kw_imagefadexybegin, args); }
};
uint64_t FadesTest::fake_now = 0;

struct geometry {
    int w, h, cw, ch, x, y;
};

// Every cell transition, on grids with odd and even sides, cells that do not divide
// the image, and a single cell: after each step the window shows the new picture
// exactly in the cells revealed so far (cut to the image) and the old one elsewhere.
TEST_F(FadesTest, EveryCellTransitionRevealsWhatTheTableSays) {
    const geometry geometries[] = {{13, 9, 2, 2, 5, 3}, {10, 7, 3, 2, 2, 6}, {1, 1, 2, 2, 4, 4}, {24, 6, 2, 3, 0, 0}};
    for (const geometry& gm : geometries) {
        call(kw_imagefadesize, {I(gm.cw), I(gm.ch)});
        const int C = (gm.w + gm.cw - 1) / gm.cw - 1, R = (gm.h + gm.ch - 1) / gm.ch - 1;
        for (int t = 1; t <= 35; t++) {
            if (fade_is_slide(t)) continue;
            SCOPED_TRACE(testing::Message() << "transition " << t << " grid " << C << "x" << R);
            show_old_picture();
            uint32_t im = new_image(gm.w, gm.h, 7 + t);
            image_object* ni = image_of(im);
            begin_xy({S("f"), I(t), I(gm.x), I(gm.y), held(im), I(0)});
            // The current image holds the new picture from the start.
            EXPECT_EQ(px(screen(), gm.x, gm.y), px(ni, 0, 0));
            int bars = t >= 30 ? C + 1 : R + 1;
            auto steps = oracle_steps(t, C, R, std::max(1, bars / 10));
            std::set<cell> shown;
            for (size_t k = 0; k < steps.size(); k++) {
                ASSERT_EQ(check("f"), 1) << "step " << k;
                for (const cell& c : steps[k]) shown.insert(c);
                for (int y = 0; y < gm.y + gm.h + 3; y++)
                    for (int x = 0; x < gm.x + gm.w + 3; x++) {
                        int ix = x - gm.x, iy = y - gm.y;
                        bool inside = ix >= 0 && iy >= 0 && ix < gm.w && iy < gm.h;
                        bool revealed = inside && shown.count({ix / gm.cw, iy / gm.ch});
                        uint32_t want = revealed ? px(ni, ix, iy) : old_colour(x, y);
                        ASSERT_EQ(window_pixel(x, y), want) << "step " << k << " at " << x << "," << y;
                    }
            }
            EXPECT_EQ(fade("f")->step_count, static_cast<int32_t>(steps.size()));
            EXPECT_EQ(check("f"), 0);
            EXPECT_EQ(check("f"), 0);
            call(kw_imagefadefree, {S("f")});
            cell_release(cell_ref(im));
        }
    }
}

// The slides copy bands of the new image into the current image; the window and the
// current image show the same bands after each step.
TEST_F(FadesTest, SlidesCopyTheirBandsInOrder) {
    // The last: partly left of the screen, so the bands start inside a cell.
    const geometry geometries[] = {{9, 7, 2, 2, 3, 2}, {6, 5, 4, 2, 1, 1}, {11, 6, 3, 2, -4, 1}};
    for (const geometry& gm : geometries) {
        call(kw_imagefadesize, {I(gm.cw), I(gm.ch)});
        const int C = (gm.w + gm.cw - 1) / gm.cw - 1, R = (gm.h + gm.ch - 1) / gm.ch - 1;
        for (int t : {19, 33, 34, 35}) {
            SCOPED_TRACE(testing::Message() << "slide " << t);
            show_old_picture();
            uint32_t im = new_image(gm.w, gm.h, 3 + t);
            image_object* ni = image_of(im);
            begin_xy({S("f"), I(t), I(gm.x), I(gm.y), held(im), I(0)});
            // Nothing is put before the first step.
            EXPECT_EQ(px(screen(), gm.x + 4, gm.y), old_colour(gm.x + 4, gm.y));
            int W = gm.x + gm.w + 3, H = gm.y + gm.h + 3;
            std::vector<uint32_t> want(static_cast<size_t>(W * H));
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) want[static_cast<size_t>(y * W + x)] = old_colour(x, y);
            bool columns = t == 34 || t == 35;
            for (const auto& step : oracle_slides(t, C, R)) {
                ASSERT_EQ(check("f"), 1);
                for (auto [s, target] : step)
                    for (int iy = 0; iy < gm.h; iy++)
                        for (int ix = 0; ix < gm.w; ix++) {
                            int band = columns ? ix / gm.cw : iy / gm.ch;
                            if (band != target) continue;
                            int sx = columns ? s * gm.cw + ix % gm.cw : ix, sy = columns ? iy : s * gm.ch + iy % gm.ch;
                            if (sx >= gm.w || sy >= gm.h || gm.x + ix < 0) continue;
                            want[static_cast<size_t>((gm.y + iy) * W + gm.x + ix)] = px(ni, sx, sy);
                        }
                for (int y = 0; y < H; y++)
                    for (int x = 0; x < W; x++) {
                        ASSERT_EQ(window_pixel(x, y), want[static_cast<size_t>(y * W + x)]) << x << "," << y;
                        ASSERT_EQ(px(screen(), x, y), want[static_cast<size_t>(y * W + x)]) << x << "," << y;
                    }
            }
            EXPECT_EQ(check("f"), 0);
            // At the end every row (column) shows its own band.
            for (int iy = 0; iy < gm.h; iy++)
                for (int ix = std::max(0, -gm.x); ix < gm.w; ix++)
                    ASSERT_EQ(px(screen(), gm.x + ix, gm.y + iy), px(ni, ix, iy));
            call(kw_imagefadefree, {S("f")});
            cell_release(cell_ref(im));
        }
    }
}

// The blend row against a byte-at-a-time transcription, for every weight and shift.
TEST(FadeBlendRow, MatchesTheScalarMixBitForBit) {
    std::mt19937 rng(5);
    std::vector<uint32_t> a(67), b(67), out(67);
    for (auto& v : a) v = rng();
    for (auto& v : b) v = rng();
    a[0] = 0xFFFFFFFF, b[0] = 0, a[1] = 0, b[1] = 0xFFFFFFFF;
    for (int bits = 1; bits <= 8; bits++)
        for (uint32_t k = 0; k <= (1u << bits); k++) {
            fade_blend_row(out.data(), a.data(), b.data(), 67, k, bits);
            for (size_t i = 0; i < a.size(); i++)
                for (int byte = 0; byte < 4; byte++) {
                    uint32_t o = (a[i] >> (8 * byte)) & 255, n = (b[i] >> (8 * byte)) & 255;
                    uint32_t want = (o * ((1u << bits) - k) + n * k) >> bits;
                    ASSERT_EQ((out[i] >> (8 * byte)) & 255, want) << bits << " " << k << " " << i;
                }
        }
}

// The blend: 65 steps without a duration, each step's picture in the current image
// and the window, the last exactly the new picture; a timed pass that measures no
// time gives the most steps.
TEST_F(FadesTest, BlendMixesOldAndNewByStep) {
    // A small picture, and one many cache lines wide at a column that starts no line.
    const geometry sizes[] = {{7, 5, 0, 0, 10, 20}, {75, 6, 0, 0, 3, 7}};
    uint32_t im = 0;
    for (const geometry& g : sizes) {
        SCOPED_TRACE(g.w);
        show_old_picture();
        cell_release(cell_ref(im));
        im = new_image(g.w, g.h, 11);
        image_object* ni = image_of(im);
        begin_xy({S("b"), S("blend"), I(g.x), I(g.y), held(im), I(0)});
        for (int k = 0; k <= 64; k++) {
            ASSERT_EQ(check("b"), 1);
            if (k == 0) {
                EXPECT_EQ(fade("b")->step_count, 65);
                // The current image holds the new picture, the window the old one.
                EXPECT_EQ(px(screen(), g.x + g.w - 1, g.y) & 0xFFFFFF, px(ni, g.w - 1, 0));
                EXPECT_EQ(window_pixel(g.x + g.w - 1, g.y), old_colour(g.x + g.w - 1, g.y));
                continue;
            }
            for (int y = 0; y < g.h; y++)
                for (int x = 0; x < g.w; x++) {
                    uint32_t o = old_colour(g.x + x, g.y + y), n = px(ni, x, y), want = 0;
                    for (int byte = 0; byte < 3; byte++) {
                        uint32_t ob = (o >> (8 * byte)) & 255, nb = (n >> (8 * byte)) & 255;
                        want |= ((ob * (64 - static_cast<uint32_t>(k)) + nb * static_cast<uint32_t>(k)) >> 6) << (8 * byte);
                    }
                    ASSERT_EQ(px(screen(), g.x + x, g.y + y) & 0xFFFFFF, want) << k;
                    ASSERT_EQ(window_pixel(g.x + x, g.y + y), want) << k;
                }
        }
        EXPECT_EQ(check("b"), 0);
        EXPECT_EQ(window_pixel(g.x - 1, g.y), old_colour(g.x - 1, g.y));
    }
    image_object* ni = image_of(im);
    // With a duration, the injected clock stands still: the pass takes no time. The
    // timed pass has weight 0: the old picture, in the current image and the window.
    show_old_picture();
    begin_xy({S("b"), S("blend"), I(10), I(20), held(im), I(100)});
    ASSERT_EQ(check("b"), 1);
    EXPECT_EQ(fade("b")->step_count, 257);
    EXPECT_EQ(px(screen(), 16, 24) & 0xFFFFFF, old_colour(16, 24));
    EXPECT_EQ(window_pixel(16, 24), old_colour(16, 24));
    fake_now = fade("b")->start_time + fade("b")->duration;
    ASSERT_EQ(check("b"), 1);
    for (int byte = 0; byte < 3; byte++) {
        uint32_t ob = (old_colour(16, 24) >> (8 * byte)) & 255, nb = (px(ni, 6, 4) >> (8 * byte)) & 255;
        EXPECT_EQ((px(screen(), 16, 24) >> (8 * byte)) & 255, (ob * 255 + nb) >> 8);
        EXPECT_EQ((window_pixel(16, 24) >> (8 * byte)) & 255, (ob * 255 + nb) >> 8);
    }
    call(kw_imagefadefree, {S("b")});
    cell_release(cell_ref(im));
}

// The mask image: a value says in which step its pixels come; a mask smaller than
// the picture is tiled; deep masks take at most 256 steps.
TEST_F(FadesTest, MaskValuesDecideTheStepOfEachPixel) {
    show_old_picture();
    uint32_t mask = image_create(ctx, 3, 2, 8, 0, nullptr, nullptr, nullptr, nullptr);
    const uint8_t levels[2][3] = {{0, 255, 2}, {2, 0, 255}};
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) plat::surface_row(image_of(mask)->bitmap, y)[x] = levels[y][x];
    *variable_global(ctx, S("m")) = cell_ref(mask);
    uint32_t im = new_image(8, 5, 2);
    image_object* ni = image_of(im);
    begin_xy({S("f"), S("m"), I(30), I(40), held(im), I(0)});
    EXPECT_EQ(fade("f")->transition, 0);
    for (int k = 0; k <= 255; k++) {
        uint64_t presents = plat::window_present_count(window_main(ctx)->hwnd);
        ASSERT_EQ(check("f"), 1);
        if (k == 0) {
            EXPECT_EQ(fade("f")->step_count, 256);
        }
        // Steps without pixels of their value show nothing.
        if (k != 0 && k != 2 && k != 255) {
            EXPECT_EQ(plat::window_present_count(window_main(ctx)->hwnd), presents);
        }
        if (k != 0 && k != 2 && k != 255 && k != 3) continue;
        for (int y = 0; y < 5; y++)
            for (int x = 0; x < 8; x++) {
                int level = levels[y % 2][x % 3];
                uint32_t want = level <= k ? px(ni, x, y) : old_colour(30 + x, 40 + y);
                ASSERT_EQ(window_pixel(30 + x, 40 + y), want) << k << " " << x << "," << y;
            }
    }
    EXPECT_EQ(check("f"), 0);
    // A mask larger than the picture: only its part over the picture counts, and its
    // highest value still sets the step count.
    uint32_t wide = image_create(ctx, 11, 6, 8, 0, nullptr, nullptr, nullptr, nullptr);
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 11; x++) plat::surface_row(image_of(wide)->bitmap, y)[x] = static_cast<uint8_t>(x < 8 && y < 5 ? (x + 2 * y) % 3 : 9);
    show_old_picture();
    begin_xy({S("f"), held(wide), I(30), I(40), held(im), I(0)});
    for (int k = 0; k <= 9; k++) {
        ASSERT_EQ(check("f"), 1);
        if (k == 0) EXPECT_EQ(fade("f")->step_count, 10);
        for (int y = 0; y < 5; y++)
            for (int x = 0; x < 8; x++)
                ASSERT_EQ(window_pixel(30 + x, 40 + y), (x + 2 * y) % 3 <= k ? px(ni, x, y) : old_colour(30 + x, 40 + y))
                    << k << " " << x << "," << y;
    }
    EXPECT_EQ(check("f"), 0);
    cell_release(cell_ref(wide));
    // A 32-bit mask whose values span 2^24: 256 steps at most.
    uint32_t deep = image_create(ctx, 2, 1, 32, 0, nullptr, nullptr, nullptr, nullptr);
    px(image_of(deep), 0, 0) = 0x000000;
    px(image_of(deep), 1, 0) = 0xFFFFFF;
    begin_xy({S("f"), held(deep), I(30), I(40), held(im), I(0)});
    ASSERT_EQ(check("f"), 1);
    EXPECT_EQ(fade("f")->step_count, 256);
    // No mask at all: the picture at once.
    begin_xy({S("f"), S("no such mask"), I(30), I(40), held(im), I(0)});
    EXPECT_EQ(ctx->stop_code.load(), 0);
    ASSERT_EQ(check("f"), 1);
    EXPECT_EQ(window_pixel(31, 41), px(ni, 1, 1));
    EXPECT_EQ(check("f"), 0);
    call(kw_imagefadefree, {S("f")});
    cell_release(cell_ref(im));
}

// The mask's levels are worked out when the fade begins; a mask or a clip changed
// before the first step still counts as it is then.
TEST_F(FadesTest, MaskChangedBeforeTheFirstStepCounts) {
    uint32_t mask = image_create(ctx, 2, 1, 8, 0, nullptr, nullptr, nullptr, nullptr);
    uint8_t* levels = plat::surface_row(image_of(mask)->bitmap, 0);
    uint32_t im = new_image(6, 4, 5);
    image_object* ni = image_of(im);
    const rect16 whole = screen()->text.clip_rect;
    for (bool clip : {false, true}) {
        SCOPED_TRACE(clip ? "clip" : "mask");
        show_old_picture();
        // Levels 0 and 1 at the first step: changed after the fade began, or the clip
        // cut to the picture's first three columns then.
        levels[0] = clip ? 0 : 4, levels[1] = clip ? 1 : 4;
        begin_xy({S("f"), held(mask), I(30), I(40), held(im), I(0)});
        levels[0] = 0, levels[1] = 1;
        if (clip) screen()->text.clip_rect = rect16{0, 0, 32, 200};
        const int right = clip ? 33 : 36;
        for (int k = 0; k <= 1; k++) {
            ASSERT_EQ(check("f"), 1);
            EXPECT_EQ(fade("f")->step_count, 2);
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 6; x++) {
                    const bool now = 30 + x < right && x % 2 <= k;
                    ASSERT_EQ(window_pixel(30 + x, 40 + y), now ? px(ni, x, y) : old_colour(30 + x, 40 + y))
                        << k << " " << x << "," << y;
                }
        }
        EXPECT_EQ(check("f"), 0);
        call(kw_imagefadefree, {S("f")});
        screen()->text.clip_rect = whole;
    }
    cell_release(cell_ref(im));
    cell_release(cell_ref(mask));
}

// The current image and the window after each mask step, against the boxes of the
// levels: a step copies its level's box of the old picture (old pixels, those of the
// levels so far new) into the current image and shows it; outside every box so far
// the current image keeps the new image the first step put, the window the old
// picture. The boxes cover parts of the picture only in the first case; the second
// tiles a mask over a picture many cache lines wide, at a column that starts no line,
// and after the first step overwrites the new image (the steps still bring the
// picture it held then). Each with a new image put as a plain copy, and with a
// transparent one (no key pixels) put as a put draws it.
TEST_F(FadesTest, MaskStepsLeaveTheBoxesOfTheirLevels) {
    struct mask_case {
        int W, H, X, Y, mw, mh;
        bool scribble;  // the new image overwritten after the first step
        int (*level)(int mx, int my);
    };
    const mask_case cases[] = {
        // A mask larger than the picture: level 0 at one pixel, level 1 at two, level
        // 3 in a block, level 2 elsewhere.
        {9, 7, 4, 3, 12, 9, false,
         [](int x, int y) {
             if (x == 1 && y == 1) return 0;
             if ((x == 5 && y == 3) || (x == 6 && y == 4)) return 1;
             if (x >= 2 && x <= 4 && y >= 4 && y <= 5) return 3;
             return 2;
         }},
        // Levels 0 to 4 scattered over a 23 x 4 tile, level 0 in every tile row.
        {70, 9, 5, 2, 23, 4, true, [](int x, int y) { return x == 3 * y + 1 ? 0 : (x * 7 + y * 3) % 5; }},
    };
    for (const mask_case& mc : cases) {
        const int W = mc.W, H = mc.H, X = mc.X, Y = mc.Y;
        uint32_t mask = image_create(ctx, mc.mw, mc.mh, 8, 0, nullptr, nullptr, nullptr, nullptr);
        for (int y = 0; y < mc.mh; y++)
            for (int x = 0; x < mc.mw; x++) plat::surface_row(image_of(mask)->bitmap, y)[x] = static_cast<uint8_t>(mc.level(x, y));
        auto level = [&](int x, int y) { return mc.level(x % mc.mw, y % mc.mh); };
        int levels = 0;
        for (int y = 0; y < mc.mh; y++)
            for (int x = 0; x < mc.mw; x++) levels = std::max(levels, mc.level(x, y) + 1);
        struct box {
            int l, t, r, b;
        };
        std::vector<box> boxes(static_cast<size_t>(levels), box{W, H, -1, -1});
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                box& b = boxes[static_cast<size_t>(level(x, y))];
                b = box{std::min(b.l, x), std::min(b.t, y), std::max(b.r, x), std::max(b.b, y)};
            }
        for (bool transparent : {false, true}) {
            SCOPED_TRACE(testing::Message() << W << " x " << H << (transparent ? " transparent" : " plain"));
            show_old_picture();
            uint32_t im = new_image(W, H, 21);
            image_object* ni = image_of(im);
            ni->text.transparent = transparent ? 1 : 0;
            ni->text.transparent_colour = 0xFF00FF;
            std::vector<uint32_t> fresh(static_cast<size_t>(W * H));
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) fresh[static_cast<size_t>(y * W + x)] = px(ni, x, y);
            begin_xy({S("f"), held(mask), I(X), I(Y), held(im), I(0)});
            std::vector<int> current(W * H, -1), shown(W * H, -1);  // the step that last wrote a pixel
            for (int k = 0; k < levels; k++) {
                ASSERT_EQ(check("f"), 1);
                if (k == 0) EXPECT_EQ(fade("f")->step_count, levels);
                if (k == 0 && mc.scribble)
                    for (int y = 0; y < H; y++)
                        for (int x = 0; x < W; x++) px(ni, x, y) = 0x123456;
                const box& b = boxes[static_cast<size_t>(k)];
                for (int y = b.t; y <= b.b; y++)
                    for (int x = b.l; x <= b.r; x++) current[y * W + x] = shown[y * W + x] = k;
                for (int y = -1; y <= H; y++)
                    for (int x = -1; x <= W; x++) {
                        const bool inside = x >= 0 && y >= 0 && x < W && y < H;
                        const uint32_t old = old_colour(X + x, Y + y);
                        const uint32_t fresh_pixel = inside ? fresh[static_cast<size_t>(y * W + x)] : 0;
                        auto at = [&](int step) { return step < 0 || level(x, y) <= step ? fresh_pixel : old; };
                        const uint32_t want_current = inside ? at(current[y * W + x]) : old;
                        const uint32_t want_window = inside && shown[y * W + x] >= 0 ? at(shown[y * W + x]) : old;
                        ASSERT_EQ(px(screen(), X + x, Y + y) & 0xFFFFFF, want_current) << k << " " << x << "," << y;
                        ASSERT_EQ(window_pixel(X + x, Y + y), want_window) << k << " " << x << "," << y;
                    }
            }
            EXPECT_EQ(check("f"), 0);
            call(kw_imagefadefree, {S("f")});
            cell_release(cell_ref(im));
        }
        cell_release(cell_ref(mask));
    }
}

// The current image faded into itself at an offset: the new picture is the current
// image as it was, moved (as a put moves a block inside one image), whichever way the
// rows are walked.
TEST_F(FadesTest, PictureFadesOfTheCurrentImageIntoItself) {
    const uint32_t self = ctx->graphics->screen_image;
    const int w = screen()->bitmap->width, h = screen()->bitmap->height;
    for (const char* t : {"blend", "no such mask"})
        for (int d : {4, -4}) {
            SCOPED_TRACE(testing::Message() << t << " " << d);
            show_old_picture();
            begin_xy({S("f"), S(t), I(d), I(d), held(self), I(0)});
            while (check("f") == 1) {}
            for (int y = 0; y < h; y += 7)
                for (int x = 0; x < w; x += 13) {
                    const int sx = x - d, sy = y - d;
                    const uint32_t want = sx >= 0 && sy >= 0 && sx < w && sy < h ? old_colour(sx, sy) : old_colour(x, y);
                    ASSERT_EQ(px(screen(), x, y) & 0xFFFFFF, want) << x << "," << y;
                    ASSERT_EQ(window_pixel(x, y), want) << x << "," << y;
                }
            call(kw_imagefadefree, {S("f")});
        }
}

// The current image slid into itself at an offset: each step's band copies move their
// blocks as a put does, in the order the slide makes them, whichever way the rows are
// walked.
TEST_F(FadesTest, SlidesOfTheCurrentImageIntoItself) {
    const uint32_t self = ctx->graphics->screen_image;
    const int w = screen()->bitmap->width, h = screen()->bitmap->height, cw = 40, ch = 30;
    const int C = (w + cw - 1) / cw - 1, R = (h + ch - 1) / ch - 1;
    call(kw_imagefadesize, {I(cw), I(ch)});
    for (int t : {19, 33, 34, 35})
        for (int d : {4, -4}) {
            SCOPED_TRACE(testing::Message() << "slide " << t << " " << d);
            show_old_picture();
            std::vector<uint32_t> want(static_cast<size_t>(w * h));
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) want[static_cast<size_t>(y * w + x)] = old_colour(x, y);
            begin_xy({S("f"), I(t), I(d), I(d), held(self), I(0)});
            const bool columns = t == 34 || t == 35;
            int k = 0;
            for (const auto& step : oracle_slides(t, C, R)) {
                SCOPED_TRACE(testing::Message() << "step " << k++);
                ASSERT_EQ(check("f"), 1);
                for (auto [s, target] : step) {
                    // One band's block, read whole before it is written.
                    std::vector<std::pair<size_t, uint32_t>> block;
                    for (int iy = 0; iy < h; iy++)
                        for (int ix = 0; ix < w; ix++) {
                            int band = columns ? ix / cw : iy / ch;
                            if (band != target) continue;
                            int sx = columns ? s * cw + ix % cw : ix, sy = columns ? iy : s * ch + iy % ch;
                            int x = d + ix, y = d + iy;
                            if (sx >= w || sy >= h || x < 0 || y < 0 || x >= w || y >= h) continue;
                            block.push_back({static_cast<size_t>(y * w + x), want[static_cast<size_t>(sy * w + sx)]});
                        }
                    for (auto [at, v] : block) want[at] = v;
                }
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++) {
                        ASSERT_EQ(px(screen(), x, y) & 0xFFFFFF, want[static_cast<size_t>(y * w + x)]) << x << "," << y;
                        ASSERT_EQ(window_pixel(x, y), want[static_cast<size_t>(y * w + x)]) << x << "," << y;
                    }
            }
            EXPECT_EQ(check("f"), 0);
            call(kw_imagefadefree, {S("f")});
        }
}

// A layer over a blend or a mask fade stays over it in the window at every step; with
// var_windowupdate 0 the steps change the current image and the window waits.
TEST_F(FadesTest, PictureFadesUnderLayersAndHeldBack) {
    uint32_t im = new_image(12, 10, 8);
    for (const char* t : {"blend", "mask"}) {
        SCOPED_TRACE(t);
        show_old_picture();
        screen()->text.colour = 0x00FF00;
        call(kw_layerrect, {S("top"), I(0), I(0), I(3), I(3)});
        call(kw_layerposition, {S("top"), I(14), I(12)});
        paint_refresh(ctx);
        begin_xy({S("f"), S(t), I(10), I(10), held(im), I(0)});
        int steps = 0;
        while (check("f") == 1) {
            steps++;
            ASSERT_EQ(window_pixel(15, 13), 0x00FF00u) << steps;
        }
        EXPECT_EQ(window_pixel(10, 10), px(image_of(im), 0, 0));
        EXPECT_EQ(window_pixel(21, 19), px(image_of(im), 11, 9));
        call(kw_imagefadefree, {S("f"), S("top")});
        paint_refresh(ctx);

        show_old_picture();
        cell_store(&ctx->sysvars[SV_windowupdate], cell_from_int32(0));
        begin_xy({S("f"), S(t), I(10), I(10), held(im), I(0)});
        while (check("f") == 1) {}
        EXPECT_EQ(px(screen(), 21, 19) & 0xFFFFFF, px(image_of(im), 11, 9));
        EXPECT_EQ(window_pixel(21, 19), old_colour(21, 19));
        cell_store(&ctx->sysvars[SV_windowupdate], cell_from_int32(1));
        paint_refresh(ctx);
        EXPECT_EQ(window_pixel(21, 19), px(image_of(im), 11, 9));
        call(kw_imagefadefree, {S("f")});
    }
    cell_release(cell_ref(im));
}

// The step clock: step 0 at once, step k at k / steps of the duration, late steps one
// per check without waiting, and nothing after the end.
TEST_F(FadesTest, StepsComeAtTheirTimes) {
    show_old_picture();
    call(kw_imagefadesize, {I(2), I(2)});
    uint32_t im = new_image(8, 4, 1);  // leftright: 4 columns, 4 steps
    begin({S("f"), S("leftright"), held(im), I(100)});
    fade_object* f = fade("f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->duration, ((100ull << 24) / 100) << 8);
    EXPECT_EQ(check("f"), 1);
    EXPECT_EQ(f->step, 1);
    const uint64_t quarter = f->duration / 4;
    fake_now = f->start_time + quarter - 1;
    EXPECT_EQ(check("f"), 1);  // not due: waits
    EXPECT_EQ(f->step, 1);
    EXPECT_EQ(window_pixel(2, 0), old_colour(2, 0));
    fake_now = f->start_time + quarter;
    EXPECT_EQ(check("f"), 1);
    EXPECT_EQ(f->step, 2);
    // Late: every check runs the next step, none is skipped.
    fake_now = f->start_time + 50 * f->duration;
    EXPECT_EQ(check("f"), 1);
    EXPECT_EQ(f->step, 3);
    EXPECT_EQ(window_pixel(5, 0), px(image_of(im), 5, 0));
    EXPECT_EQ(window_pixel(6, 0), old_colour(6, 0));
    EXPECT_EQ(check("f"), 1);
    EXPECT_EQ(f->step, 4);
    EXPECT_EQ(window_pixel(7, 3), px(image_of(im), 7, 3));
    EXPECT_EQ(check("f"), 0);
    EXPECT_EQ(check("f"), 0);
    // Names that hold no fade.
    *variable_global(ctx, S("n")) = I(5);
    EXPECT_EQ(check("n"), 0);
    EXPECT_EQ(check("nothing"), 0);
    // A negative duration is none at all.
    begin({S("f"), S("leftright"), held(im), I(-50)});
    EXPECT_EQ(fade("f")->duration, 0u);
    for (int k = 0; k < 4; k++) EXPECT_EQ(check("f"), 1);
    EXPECT_EQ(check("f"), 0);
    // The longest duration with many steps: step 1500 of 2000 is due at 3/4 of it,
    // not at a wrapped time.
    uint32_t wide = new_image(4000, 2, 1);
    begin({S("f"), S("leftright"), held(wide), I(0x3FFFFFFF)});
    f = fade("f");
    EXPECT_EQ(check("f"), 1);
    f->step = 1500;
    fake_now = f->start_time + f->duration / 2;
    EXPECT_EQ(check("f"), 1);
    EXPECT_EQ(f->step, 1500);
    fake_now = f->start_time + f->duration / 4 * 3 + 4;
    EXPECT_EQ(check("f"), 1);
    EXPECT_EQ(f->step, 1501);
    // A stopped script ends the stepping.
    ctx->stop_code.store(1);
    EXPECT_EQ(check("f"), 0);
    ctx->stop_code.store(0);
    call(kw_imagefadefree, {S("f")});
    cell_release(cell_ref(im));
    cell_release(cell_ref(wide));
}

// Transition arguments and cell sizes.
TEST_F(FadesTest, TransitionArgumentsAndCellSizes) {
    struct {
        value_cell arg;
        int transition;
    } cases[] = {{S("leftright"), 1}, {S("blend"), 36}, {S("sliderightleft"), 35}, {I(99), 1}, {I(-3), 1},
                 {I(0), 1},           {I(36), 36},      {S("12"), 12},           {S("LeftRight"), 0}, {S("x.bmp"), 0}};
    uint32_t im = new_image(4, 4, 1);
    for (auto& c : cases) {
        begin({S("f"), c.arg, held(im)});
        EXPECT_EQ(fade("f")->transition, c.transition);
    }
    EXPECT_EQ(ctx->stop_code.load(), 0);  // no MISSINGFILE for a word that names nothing
    // Without a transition: 0, without a mask.
    begin({S("f")});
    EXPECT_EQ(fade("f")->transition, 0);
    EXPECT_EQ(image_of(fade("f")->mask_image), nullptr);

    // Cell sizes: a byte from 128 up reads as negative (2); 8 and 0 set 8 x 8 for all;
    // one transition alone; none resets all.
    call(kw_imagefadesize, {I(200)});
    begin({S("f"), S("updown"), held(im)});
    EXPECT_EQ(fade("f")->cell_width, 2);
    call(kw_imagefadesize, {I(8), I(0)});
    begin({S("f"), S("updown"), held(im)});
    EXPECT_EQ(fade("f")->cell_height, 8);
    call(kw_imagefadesize, {I(5), I(3), S("boxin")});
    begin({S("f"), S("boxin"), held(im)});
    EXPECT_EQ(fade("f")->cell_width, 5);
    EXPECT_EQ(fade("f")->cell_height, 3);
    begin({S("f"), S("boxout"), held(im)});
    EXPECT_EQ(fade("f")->cell_width, 8);
    call(kw_imagefadesize, {});
    // With no sizes set, a 640 x 480 image has 320 columns and 240 rows.
    uint32_t big = new_image(640, 480, 1);
    begin({S("f"), S("boxin"), held(big)});
    EXPECT_EQ(fade("f")->last_column, 319);
    EXPECT_EQ(fade("f")->last_row, 239);
    call(kw_imagefadefree, {S("f*")});
    EXPECT_EQ(variable_find(ctx, S("f")), nullptr);
    cell_release(cell_ref(im));
    cell_release(cell_ref(big));
}

// Without an image the fade brings the current colour in, the clip rectangle's size,
// at the position given (plus the image offset, none here).
TEST_F(FadesTest, NoImageFadesTheCurrentColour) {
    show_old_picture();
    screen()->text.colour = 0x123456;
    screen()->text.clip_rect = rect16{10, 10, 19, 14};
    begin_xy({S("f"), S("leftright"), I(10), I(10)});
    fade_object* f = fade("f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->image_width, 10);
    EXPECT_EQ(f->image_height, 5);
    EXPECT_EQ(px(screen(), 10, 10) & 0xFFFFFF, 0x123456u);
    while (check("f") == 1) {}
    EXPECT_EQ(window_pixel(19, 14), 0x123456u);
    EXPECT_EQ(window_pixel(20, 14), old_colour(20, 14));
    call(kw_imagefadefree, {S("f")});
}

// Empty images, areas outside the screen, the bar size at 0, a fade freed while it
// runs and one replaced by another under its name.
TEST_F(FadesTest, EmptyOutsideAndFreedFades) {
    show_old_picture();
    // A new image without pixels (the clip rectangle of a 0-wide image) ends at once.
    screen()->text.clip_rect = rect16{5, 5, 4, 5};
    for (const char* t : {"leftright", "sparkle", "blend", "slideupdown", "boxin"}) {
        begin({S("e"), S(t)});
        EXPECT_EQ(check("e"), 0) << t;
    }
    screen()->text.clip_rect = rect16{0, 0, 639, 479};
    // Far outside the screen: every step runs, nothing is drawn.
    uint32_t im = new_image(6, 6, 9);
    for (const char* t : {"clock", "sparkle", "blend", "slidedownup", "diagonal"}) {
        begin_xy({S("o"), S(t), I(-5000), I(900), held(im), I(0)});
        int guard = 0;
        while (check("o") == 1 && guard < 10000) guard++;
        EXPECT_LT(guard, 10000) << t;
    }
    // Positions at the ends of the integers, with an image offset added.
    image_of(im)->text.offset_x = 30000;
    for (double far : {2147480000.0, -2147480000.0}) {
        begin_xy({S("o"), S("boxout"), D(far), D(-far), held(im), I(0)});
        while (check("o") == 1) {}
    }
    image_of(im)->text.offset_x = 0;
    EXPECT_EQ(window_pixel(0, 479), old_colour(0, 479));
    // Partly outside: only the part on the screen changes.
    begin_xy({S("o"), S("sparkle"), I(-3), I(-3), held(im), I(0)});
    while (check("o") == 1) {}
    EXPECT_EQ(window_pixel(2, 2), px(image_of(im), 5, 5));
    EXPECT_EQ(window_pixel(3, 3), old_colour(3, 3));
    // var_imagefadebarsize 0 divides nothing.
    ctx->sysvars[SV_imagefadebarsize] = I(0);
    begin({S("o"), S("hbarupdown"), held(im), I(0)});
    while (check("o") == 1) {}
    ctx->sysvars[SV_imagefadebarsize] = I(10);
    // Freed half way: a later check finds no fade.
    begin({S("r"), S("slideupdown"), held(im), I(0)});
    EXPECT_EQ(check("r"), 1);
    call(kw_imagefadefree, {S("r")});
    EXPECT_EQ(check("r"), 0);
    // A new fade under the same name ends the old one.
    begin({S("r"), S("leftright"), held(im), I(0)});
    begin({S("r"), S("rightleft"), held(im), I(0)});
    EXPECT_EQ(fade("r")->transition, 2);
    call(kw_imagefadefree, {S("r")});
    cell_release(cell_ref(im));
}

// A transparent slide: the key colour never shows, the old picture stays under it
// between steps and after the last one, and the current image ends as a put draws it.
TEST_F(FadesTest, TransparentSlideKeepsTheOldPictureUnderTheKey) {
    show_old_picture();
    call(kw_imagefadesize, {I(2), I(2)});
    uint32_t im = new_image(6, 5, 4);
    image_object* ni = image_of(im);
    const uint32_t key = 0xFF00FF;
    for (int y = 0; y < 5; y++) px(ni, 1, y) = key;
    ni->text.transparent = 1;
    ni->text.transparent_colour = key;
    begin_xy({S("s"), S("slideupdown"), I(20), I(30), held(im), I(0)});
    ASSERT_NE(image_of(fade("s")->snapshot), nullptr);
    while (check("s") == 1) {
        for (int y = 30; y < 35; y++) {
            ASSERT_NE(window_pixel(21, y), key) << y;
            ASSERT_NE(px(screen(), 21, y) & 0xFFFFFF, key) << y;
        }
    }
    for (int y = 0; y < 5; y++) {
        EXPECT_EQ(window_pixel(21, 30 + y), old_colour(21, 30 + y));
        EXPECT_EQ(px(screen(), 21, 30 + y) & 0xFFFFFF, old_colour(21, 30 + y));
        EXPECT_EQ(px(screen(), 22, 30 + y) & 0xFFFFFF, px(ni, 2, y));
    }
    // A band of the last row of an image whose height is no multiple of the cell
    // height stays inside the image.
    EXPECT_EQ(px(screen(), 22, 35) & 0xFFFFFF, old_colour(22, 35));
    call(kw_imagefadefree, {S("s")});
    EXPECT_EQ(px(screen(), 21, 31) & 0xFFFFFF, old_colour(21, 31));
    cell_release(cell_ref(im));
}

// A layer above the fade area stays over the revealed picture.
TEST_F(FadesTest, RevealsComposeWithTheLayersAbove) {
    show_old_picture();
    screen()->text.colour = 0x00FF00;
    call(kw_layerrect, {S("top"), I(0), I(0), I(3), I(3)});
    call(kw_layerposition, {S("top"), I(12), I(12)});
    paint_refresh(ctx);
    uint32_t im = new_image(10, 10, 6);
    begin_xy({S("f"), S("downup"), I(10), I(10), held(im), I(0)});
    while (check("f") == 1) {}
    EXPECT_EQ(window_pixel(13, 13), 0x00FF00u);
    EXPECT_EQ(window_pixel(10, 10), px(image_of(im), 0, 0));
    EXPECT_EQ(window_pixel(19, 19), px(image_of(im), 9, 9));
    call(kw_imagefadefree, {S("f")});
    cell_release(cell_ref(im));
}

}  // namespace
