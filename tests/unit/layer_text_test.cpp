// Text layers: a layer's text measured into its box and drawn by the compositor,
// wrapped at the box's width, from its first shown line, clipped to the rectangle
// being composed; checked against a scalar oracle of the test font's glyphs.
#include <random>
#include <string>
#include <vector>

#include "engine/variables.h"
#include "engine_fixture.h"
#include "graphics/image_object.h"
#include "platform/raster/surface.h"
#include "present/layers/layer_anim.h"
#include "present/layers/layer_compose.h"
#include "present/layers/layer_keywords.h"
#include "present/layers/layer_object.h"
#include "present/present_state.h"
#include "present/window.h"
#include "test_font.h"

namespace {

// The 1-bit rows of the test font's "a" and "b" (advances 4 and 3, a space 2, lines of
// 4 with a gap of 1).
const char* const GLYPH_A[4] = {"###", "###", "###", "###"};
const char* const GLYPH_B[4] = {"#..", "##.", "#.#", "##."};

class LayerText : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        window_open_main(ctx);
        ASSERT_TRUE(window_main_alive(ctx));
        anim_set_manual(ctx, true);
        font_ = make_font(1);
        image_object* screen = image_get_current(ctx);
        text_state_set_font(screen, &screen->text, font_, true);
        screen->text.colour = COLOUR;
        w_ = screen->bitmap->width, h_ = screen->bitmap->height;
        std::mt19937 rng(7);
        for (int y = 0; y < h_; y++)
            for (int x = 0; x < w_; x++) px(screen, x, y) = rng() & 0x7F7F7F;
    }
    void TearDown() override {
        cell_release(cell_ref(font_));
        EngineFixture::TearDown();
    }
    static uint32_t& px(image_object* im, int x, int y) {
        return reinterpret_cast<uint32_t*>(plat::surface_row(im->bitmap, y))[x];
    }
    layer_object* rec(const char* name) {
        value_cell* v = variable_find(ctx, S(name));
        return v ? layer_of_cell(*v) : nullptr;
    }
    // The screen image with lines of "a", "b" and spaces drawn from (x, y), cut to the box.
    std::vector<uint32_t> oracle(int x, int y, const std::vector<std::string>& lines, const rect16& box) {
        std::vector<uint32_t> out(static_cast<size_t>(w_) * h_);
        image_object* screen = image_screen(ctx);
        for (int yy = 0; yy < h_; yy++)
            for (int xx = 0; xx < w_; xx++) out[static_cast<size_t>(yy * w_ + xx)] = px(screen, xx, yy);
        for (size_t n = 0; n < lines.size(); n++) {
            int pen = x, top = y + static_cast<int>(n) * 5;
            for (char c : lines[n]) {
                if (c == ' ') {
                    pen += 2;
                    continue;
                }
                const char* const* g = c == 'a' ? GLYPH_A : GLYPH_B;
                for (int r = 0; r < 4; r++)
                    for (int k = 0; k < 3; k++) {
                        int px_x = pen + k, px_y = top + r;
                        if (g[r][k] == '#' && px_x >= box.left && px_x <= box.right && px_y >= box.top &&
                            px_y <= box.bottom)
                            out[static_cast<size_t>(px_y * w_ + px_x)] = COLOUR;
                    }
                pen += c == 'a' ? 4 : 3;
            }
        }
        return out;
    }
    image_object* composite() { return image_of(ctx->present->composite_image); }
    void compose(const rect16& r) { layer_compose_rect(ctx, composite(), image_screen(ctx), r); }
    void scribble() {
        for (int y = 0; y < h_; y++)
            for (int x = 0; x < w_; x++) px(composite(), x, y) = MARK;
    }
    // Composes the whole picture, then again in uneven tiles, and compares both.
    void expect_composite(const std::vector<uint32_t>& want, const char* what) {
        compose(rect16{0, 0, static_cast<int16_t>(w_ - 1), static_cast<int16_t>(h_ - 1)});
        expect_pixels(want, what, "whole");
        scribble();
        for (int ty = 0; ty < h_; ty += 3)
            for (int tx = 0; tx < w_; tx += 7)
                compose(rect16{static_cast<int16_t>(tx), static_cast<int16_t>(ty),
                               static_cast<int16_t>(std::min(w_ - 1, tx + 6)),
                               static_cast<int16_t>(std::min(h_ - 1, ty + 2))});
        expect_pixels(want, what, "tiles");
    }
    void expect_pixels(const std::vector<uint32_t>& want, const char* what, const char* how) {
        for (int y = 0; y < h_; y++)
            for (int x = 0; x < w_; x++)
                ASSERT_EQ(px(composite(), x, y) & 0xFFFFFF, want[static_cast<size_t>(y * w_ + x)])
                    << what << " " << how << " at " << x << "," << y;
    }
    static constexpr uint32_t COLOUR = 0xFFEE00, MARK = 0xABCDEF;
    uint32_t font_ = NIL_HANDLE;
    int w_ = 0, h_ = 0;
};

TEST_F(LayerText, MeasuredIntoItsBoxAndComposedLikeTheOracle) {
    call(kw_layertext, {S("t"), S("ab ab ab")});
    // Unsized, the box is the text's own: one line of 25 pixels, 4 high.
    ASSERT_NE(rec("t"), nullptr);
    EXPECT_EQ(rec("t")->layer_text.box_width, 25);
    EXPECT_EQ(rec("t")->layer_text.box_height, 4);
    EXPECT_EQ(rec("t")->layer_text.max_first_line, 1);
    // 17 pixels wide: "ab ab" and "ab" on two lines.
    call(kw_layertextwidth, {S("t"), I(17)});
    call(kw_layertextheight, {S("t"), I(9)});
    call(kw_layerposition, {S("t"), I(30), I(20)});
    EXPECT_EQ(rec("t")->layer_text.layout_width, 25);
    EXPECT_EQ(rec("t")->layer_text.layout_height, 9);
    rect16 box{30, 20, 46, 28};
    expect_composite(oracle(30, 20, {"ab ab", "ab"}, box), "two lines");
    // One line high: the second line is the last page, and shows alone from its top.
    call(kw_layertextheight, {S("t"), I(4)});
    EXPECT_EQ(rec("t")->layer_text.max_first_line, 2);
    call(kw_layertextline, {S("t"), I(2)});
    expect_composite(oracle(30, 20, {"ab"}, rect16{30, 20, 46, 23}), "second line");
    // Cut at the left edge of the picture: lines still break at the box's width.
    call(kw_layertextline, {S("t"), I(1)});
    call(kw_layertextheight, {S("t"), I(9)});
    call(kw_layerposition, {S("t"), I(-5), I(0)});
    expect_composite(oracle(-5, 0, {"ab ab", "ab"}, rect16{0, 0, 11, 8}), "cut");
    // A text offset moves the text inside its box.
    call(kw_layerposition, {S("t"), I(30), I(20)});
    call(kw_layertextoffset, {S("t"), I(2), I(1)});
    expect_composite(oracle(32, 21, {"ab ab", "ab"}, box), "offset");
}

TEST_F(LayerText, DrawsOnlyInsideTheRectangleComposed) {
    call(kw_layertext, {S("t"), S("aaaa")});
    call(kw_layerposition, {S("t"), I(10), I(10)});
    std::vector<uint32_t> want = oracle(10, 10, {"aaaa"}, rect16{10, 10, 24, 13});
    scribble();
    // A rectangle through the middle of the second and third glyphs.
    rect16 r{15, 11, 19, 12};
    compose(r);
    for (int y = 8; y < 16; y++)
        for (int x = 8; x < 28; x++) {
            bool inside = x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
            ASSERT_EQ(px(composite(), x, y) & 0xFFFFFF, inside ? want[static_cast<size_t>(y * w_ + x)] : MARK)
                << x << "," << y;
        }
    // Hidden, the text is neither in the box nor drawn.
    call(kw_layerhide, {S("t")});
    scribble();
    compose(rect16{0, 0, static_cast<int16_t>(w_ - 1), static_cast<int16_t>(h_ - 1)});
    EXPECT_EQ(px(composite(), 12, 12) & 0xFFFFFF, px(image_screen(ctx), 12, 12) & 0xFFFFFF);
}

}  // namespace
