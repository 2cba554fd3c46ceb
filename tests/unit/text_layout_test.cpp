// Text layout and drawing on a small font made here (glyphs of known widths, 1-bit and
// 8-bit cells): measurements, line breaks, alignment, justification, tabs, kerning,
// line gaps, shadows, clipping and scrolling, checked as grids of pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "graphics/graphics_record.h"
#include "graphics/image_object.h"
#include "platform/raster/shapes.h"
#include "platform/raster/surface.h"
#include "present/fonts/font_keywords.h"
#include "present/fonts/font_object.h"
#include "present/text/text_keywords.h"
#include "present/text/text_layout.h"
#include "test_font.h"

namespace {

class TextLayout : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        font_ = make_font(1);
        // An image of 20 x 12 is the current draw image.
        graphics_state* g = ctx->graphics;
        uint32_t old = g->draw_image;
        g->draw_image = image_create(ctx, 20, 12, 32, 0, nullptr, nullptr, nullptr, nullptr);
        cell_release(cell_ref(old));
        im_ = image_get_current(ctx);
        ASSERT_NE(im_, nullptr);
        ASSERT_EQ(im_->dc->width, 20);
        text_state_set_font(im_, &im_->text, font_, true);
        im_->text.colour = 0xFFFFFF;
    }
    void TearDown() override {
        cell_release(cell_ref(font_));
        EngineFixture::TearDown();
    }
    static text_span span(const std::string& s) {
        return {reinterpret_cast<const uint8_t*>(s.data()), static_cast<int32_t>(s.size())};
    }
    void draw(const std::string& s) {
        text_draw(ctx, &im_->text, im_, span(s), 0, false, im_->text.clip_rect.left, im_->text.clip_rect.right);
    }
    // The image as rows of '#' (the text colour), '.' (black) and other letters.
    std::string grid(int rows = -1) {
        std::string out;
        int h = rows < 0 ? im_->dc->height : rows;
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < im_->dc->width; x++) {
                uint32_t p = plat::surface_get_pixel(im_->dc, x, y) & 0xFFFFFF;
                out += p == 0xFFFFFF ? '#' : p == 0 ? '.' : p == 0x0000FF ? 's' : '?';
            }
            out += '\n';
        }
        return out;
    }
    int32_t width(const std::string& s, bool last = false) { return text_width(ctx, &im_->text, span(s), last); }
    int32_t height(const std::string& s, int32_t w, int32_t mode = 0) {
        return text_height(ctx, &im_->text, span(s), w, mode);
    }
    uint32_t font_ = NIL_HANDLE;
    image_object* im_ = nullptr;
};

TEST_F(TextLayout, Measurements) {
    struct width_case {
        const char* text;
        int32_t width, last;
    };
    // Tabs stop every 8 x 2 pixels from the line start; "~" moves one pixel left.
    const width_case cases[] = {
        {"ab", 7, 7},         {"a b", 9, 9}, {"ab\ni", 7, 2}, {"ab\n", 7, 0},
        {"a\tb", 19, 19},     {"a~b", 6, 6}, {"", 0, 0},      {"\xe9", 0, 0},
    };
    for (const width_case& c : cases) {
        std::string s = c.text;
        EXPECT_EQ(width(s), c.width) << c.text;
        EXPECT_EQ(width(s, true), c.last) << c.text;
    }
    EXPECT_EQ(width(std::string("a\0b", 3)), 4);
    // A space advances the space gap whatever the character gap; others add it.
    font_of(font_)->gap_char = 10;
    EXPECT_EQ(width("a a"), 14 + 2 + 14);
    font_of(font_)->gap_char = 0;
    // Monospace: every code advances the widest advance plus the gap.
    im_->text.monospace = 1;
    EXPECT_EQ(width("aib"), 12);
    im_->text.monospace = 0;
    // Tabs of 0 do not move; negative sizes are pixels.
    im_->text.tab_size = 0;
    EXPECT_EQ(width("a\tb"), 7);
    im_->text.tab_size = -5;
    EXPECT_EQ(width("a\tb"), 8);
    // Heights: lines of 4 with a gap of 1 between them.
    EXPECT_EQ(height("a", 0), 4);
    EXPECT_EQ(height("a\nb", 0), 4);  // a single newline between words reads as a space
    EXPECT_EQ(height("a\n\nb", 0), 14);
    im_->text.wrap = 0;
    EXPECT_EQ(height("a\nb", 0), 9);
    im_->text.wrap = 1;
    EXPECT_EQ(height("a\n", 0), 4);
    EXPECT_EQ(height("", 0), 0);
    EXPECT_EQ(height("aa aa aa", 9), 14);  // two words a line
    EXPECT_EQ(height("aa aa aa", 9, -9), 2);
    EXPECT_EQ(height("aa aa aa", 9, 6), 3);  // where the line that passes 6 pixels starts
}

TEST_F(TextLayout, DrawsGlyphsAtTheCursor) {
    draw("abi");
    EXPECT_EQ(grid(5),
              "###.#..#............\n"
              "###.##.#............\n"
              "###.#.##............\n"
              "###.##.#............\n"
              "....................\n");
    EXPECT_EQ(im_->text.cursor_x, 9);
    EXPECT_EQ(im_->text.cursor_y, 0);
    // Monospace: every code takes the widest advance, its ink centred in it.
    plat::surface_fill_rect(im_->dc, plat::RasterRect{0, 0, 20, 12}, 0);
    im_->text.monospace = 1;
    im_->text.cursor_x = 0;
    draw("ibi");
    EXPECT_EQ(grid(5),
              ".#..#....#..........\n"
              ".#..##...#..........\n"
              ".#..#.#..#..........\n"
              ".#..##...#..........\n"
              "....................\n");
    EXPECT_EQ(im_->text.cursor_x, 12);
    // A palette image takes the pixels through its own colour mapping.
    uint32_t pal = image_create(ctx, 20, 12, 8, 0, nullptr, nullptr, nullptr, nullptr);
    image_object* p8 = image_of(pal);
    plat::surface_set_pixel(p8->dc, 19, 11, 0xFFFFFF);
    const uint32_t white = plat::surface_get_pixel(p8->dc, 19, 11), dark = plat::surface_get_pixel(p8->dc, 0, 0);
    im_->text.monospace = 0;
    im_->text.cursor_x = 0, im_->text.cursor_y = 0;
    text_draw(ctx, &im_->text, p8, span("a"), 0, false, 0, 19);
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 5; x++)
            EXPECT_EQ(plat::surface_get_pixel(p8->dc, x, y), x < 3 && y < 4 ? white : dark) << x << "," << y;
    cell_release(cell_ref(pal));
}

TEST_F(TextLayout, BreaksAlignsAndJustifies) {
    im_->text.clip_rect = {0, 0, 17, 11};
    draw("aa aa aa");
    EXPECT_EQ(grid(),
              "###.###...###.###...\n"
              "###.###...###.###...\n"
              "###.###...###.###...\n"
              "###.###...###.###...\n"
              "....................\n"
              "###.###.............\n"
              "###.###.............\n"
              "###.###.............\n"
              "###.###.............\n"
              "....................\n"
              "....................\n"
              "....................\n");
}

TEST_F(TextLayout, CentresRightAlignsAndJustifies) {
    im_->text.center = 1, im_->text.left = 0;
    draw("ab");
    EXPECT_EQ(grid(1), "......###.#.........\n");  // slack 13: 6 to the left
    im_->text.center = 0, im_->text.right = 1;
    im_->text.cursor_x = 0, im_->text.cursor_y = 5;
    draw("ab");
    EXPECT_EQ(grid(6).substr(21 * 5), ".............###.#..\n");
    plat::surface_fill_rect(im_->dc, plat::RasterRect{0, 0, 20, 12}, 0);
    // Justified: the first line's one space takes the slack; the last line stays left.
    im_->text.right = 0, im_->text.justified = 1;
    im_->text.cursor_x = 0, im_->text.cursor_y = 0;
    im_->text.clip_rect = {0, 0, 18, 11};
    draw("aa aa aa");
    EXPECT_EQ(grid(6),
              "###.###....###.###..\n"
              "###.###....###.###..\n"
              "###.###....###.###..\n"
              "###.###....###.###..\n"
              "....................\n"
              "###.###.............\n");
}

TEST_F(TextLayout, ShadowsClippingAndCoverage) {
    call(kw_fontshadow, {I(0), I(1), I(1)});  // one right, one below
    im_->text.back_colour = 0x0000FF;
    draw("a");
    EXPECT_EQ(grid(5),
              "###.................\n"
              "###s................\n"
              "###s................\n"
              "###s................\n"
              ".sss................\n");
    call(kw_fontshadow, {});
    // The box a character covers (for HTML links): a shadow to the left widens it.
    rect16 box{};
    ASSERT_TRUE(text_glyph_box(ctx, &im_->text, im_, 5, 2, 'a', &box));
    EXPECT_EQ(std::vector<int>({box.left, box.top, box.right, box.bottom}), std::vector<int>({5, 2, 7, 5}));
    im_->text.shadow_x = -2, im_->text.shadow_dx = 2;
    ASSERT_TRUE(text_glyph_box(ctx, &im_->text, im_, 5, 2, 'a', &box));
    EXPECT_EQ(std::vector<int>({box.left, box.top, box.right, box.bottom}), std::vector<int>({3, 2, 7, 5}));
    im_->text.shadow_x = 0, im_->text.shadow_dx = 0;
    EXPECT_FALSE(text_glyph_box(ctx, &im_->text, im_, 30, 2, 'a', &box));  // beyond the image
    EXPECT_FALSE(text_glyph_box(ctx, &im_->text, im_, 5, 2, 'z' + 100, &box));  // outside the font
    plat::surface_fill_rect(im_->dc, plat::RasterRect{0, 0, 20, 12}, 0);
    // A glyph partly left of the clip rectangle shows from its first column inside.
    im_->text.clip_rect = {1, 1, 6, 2};
    im_->text.cursor_x = 0, im_->text.cursor_y = 0;
    draw("ab");
    EXPECT_EQ(grid(4),
              "....................\n"
              ".##.##..............\n"
              ".##.#.#.............\n"
              "....................\n");
    // 8-bit cells: the fast path blends by coverage; a filter takes the general path.
    uint32_t soft = make_font(8);
    text_state_set_font(im_, &im_->text, soft, false);
    im_->text.clip_rect = {0, 0, 19, 11};
    im_->text.cursor_x = 0, im_->text.cursor_y = 6;
    draw("b");
    EXPECT_EQ(plat::surface_get_pixel(im_->dc, 1, 8), 0x7F7F7Fu);  // 255 x 128 / 256
    EXPECT_EQ(plat::surface_get_pixel(im_->dc, 0, 8), 0xFFFFFFu);
    im_->text.filter = 100;
    im_->text.cursor_x = 10, im_->text.cursor_y = 6;
    draw("b");
    EXPECT_EQ(plat::surface_get_pixel(im_->dc, 10, 8), 0x9C9C9Cu);  // 0 - ((0 - 255) x 156 >> 8)
}

// The glyph blends, bit for bit against a plain transcription of the rules: the fast
// path (32 bits, no filter) on all four bytes, the general path (a filter, or 24 bits)
// on blue, green and red, for every mix of text and background drawing.
uint8_t fast_byte(int p, int c, int a) { return static_cast<uint8_t>((c * a + p * (256 - a)) / 256); }
uint8_t back_byte(int p, int b, int a) { return static_cast<uint8_t>((b * (255 - a) + p * (a + 1)) / 256); }
void plot_oracle(uint8_t* p, uint32_t c, int g) {
    for (int k = 0; k < 3; k++) {
        int ch = static_cast<int>((c >> (8 * k)) & 0xFF);
        p[k] = g == 0 ? static_cast<uint8_t>(ch) : static_cast<uint8_t>(p[k] - (((p[k] - ch) * (256 - g)) >> 8));
    }
}
void blend_oracle(uint8_t* p, int a, bool fast, bool draw, bool back, uint32_t colour, uint32_t back_colour, int f) {
    if (fast) {
        if (back && a < 255)
            for (int k = 0; k < 4; k++)
                p[k] = a == 0 ? static_cast<uint8_t>(back_colour >> (8 * k)) : back_byte(p[k], (back_colour >> (8 * k)) & 0xFF, a);
        if (draw && a > 0)
            for (int k = 0; k < 4; k++)
                p[k] = a == 255 ? static_cast<uint8_t>(colour >> (8 * k)) : fast_byte(p[k], (colour >> (8 * k)) & 0xFF, a);
        return;
    }
    if (back && a < 255) {
        if (!draw) {
            plot_oracle(p, back_colour, 255 - (255 - f) * (255 - a) / 255);
            return;
        }
        plot_oracle(p, back_colour, f);
    }
    if (draw && a > 0) plot_oracle(p, colour, a == 255 ? f : 255 - (255 - f) * a / 255);
}

TEST_F(TextLayout, GlyphBlendsMatchTheirOracle) {
    uint32_t soft = make_font(8);
    font_object* f = font_of(soft);
    const uint8_t levels[12] = {0, 1, 64, 127, 128, 129, 200, 254, 255, 30, 90, 250};
    uint8_t* cell = f->glyph_data + ('a' - 32) * f->cell_bytes;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 3; x++) cell[y * f->row_bytes + x] = levels[y * 3 + x];
    text_state_set_font(im_, &im_->text, soft, false);
    std::mt19937 rng(3);
    for (int bits : {32, 24}) {
        uint32_t target = image_create(ctx, 20, 12, bits, 0, nullptr, nullptr, nullptr, nullptr);
        image_object* t = image_of(target);
        const int bpp = bits / 8;
        for (int filter : {0, 1, 100, 255})
            for (int mix = 1; mix < 4; mix++) {
                const bool draw = mix & 1, back = mix & 2;
                t = image_of(target);
                std::vector<uint8_t> want;
                for (int y = 0; y < 12; y++) {
                    uint8_t* row = plat::surface_row(t->dc, y);
                    for (int i = 0; i < 20 * bpp; i++) row[i] = static_cast<uint8_t>(rng());
                    want.insert(want.end(), row, row + 20 * bpp);
                }
                text_state& ts = im_->text;
                ts.colour = rng() & 0xFFFFFF, ts.back_colour = rng() & 0xFFFFFF;
                ts.filter = filter, ts.draw = draw, ts.draw_back = back;
                ts.cursor_x = 3, ts.cursor_y = 4;
                for (int y = 0; y < 4; y++)
                    for (int x = 0; x < 3; x++)
                        blend_oracle(&want[static_cast<size_t>((4 + y) * 20 * bpp + (3 + x) * bpp)], levels[y * 3 + x],
                                     bits == 32 && filter == 0, draw, back, ts.colour, ts.back_colour, filter);
                text_draw(ctx, &ts, t, span("a"), 0, false, 0, 19);
                for (int y = 0; y < 12; y++)
                    ASSERT_EQ(0, std::memcmp(plat::surface_row(t->dc, y), &want[static_cast<size_t>(y * 20 * bpp)],
                                             static_cast<size_t>(20 * bpp)))
                        << bits << " bits, filter " << filter << ", mix " << mix << ", row " << y;
            }
        cell_release(cell_ref(target));
    }
}

TEST_F(TextLayout, ScrollsTheClipArea) {
    im_->text.clip_rect = {0, 0, 19, 8};
    im_->text.scroll = 1;
    im_->text.wrap = 0;
    draw("a\nb\ni");
    EXPECT_EQ(grid(10),
              "#...................\n"
              "##..................\n"
              "#.#.................\n"
              "##..................\n"
              "....................\n"
              "#...................\n"
              "#...................\n"
              "#...................\n"
              "#...................\n"
              "....................\n");
    EXPECT_EQ(im_->text.cursor_y, 5);
}

// Input that could stall or overrun the layout: each draws what fits, and ends.
TEST_F(TextLayout, HostileLayoutsEnd) {
    im_->text.clip_rect = {0, 0, 5, 11};
    draw("WWW");  // each wider than the line: one a line
    EXPECT_EQ(im_->text.cursor_y, 10);
    EXPECT_EQ(height("WWW", 5), 14);
    plat::surface_fill_rect(im_->dc, plat::RasterRect{0, 0, 20, 12}, 0);
    const std::string blank = grid();
    im_->text.clip_rect = {5, 0, 4, 11};  // no width at all
    im_->text.cursor_x = 5, im_->text.cursor_y = 0;
    draw("ab ab");
    EXPECT_EQ(grid(), blank);
    im_->text.clip_rect = {0, 6, 19, 5};  // no height, scrolling
    im_->text.scroll = 1, im_->text.wrap = 0;
    im_->text.cursor_x = 0, im_->text.cursor_y = 6;
    draw("a\nb\na");
    EXPECT_EQ(grid(), blank);
    im_->text.scroll = 0, im_->text.wrap = 1;
    im_->text.clip_rect = {0, 0, 19, 11};
    im_->text.tab_size = 0;
    EXPECT_EQ(width("\t\t"), 0);
    im_->text.cursor_x = 0, im_->text.cursor_y = 0;
    plat::surface_fill_rect(im_->dc, plat::RasterRect{0, 0, 20, 12}, 0);
    draw("~~a");  // kerned left of the line start: cut at the image's edge
    EXPECT_EQ(grid(1), "#...................\n");
    std::string every;
    for (int c = 1; c < 256; c++) every += static_cast<char>(c);
    im_->text.cursor_x = 9000, im_->text.cursor_y = -9000;
    draw(every);
    EXPECT_GT(width(every), 0);
    // 10 MB of words, wrapped into the image and far below it: measured and drawn once.
    std::string big;
    while (big.size() < (10u << 20)) big += "ab aa\tb i~a\n\nab ";
    im_->text.cursor_x = 0, im_->text.cursor_y = 0;
    draw(big);
    EXPECT_GT(im_->text.cursor_y, 1000000);
    EXPECT_EQ(width(big), width("ab ab aa\tb i~a"));
    EXPECT_GT(height(big, 0), 1000000);
    EXPECT_EQ(ctx->stop_code, 0);
}

// A newline between two words reads as a space once something is on the line, in the
// measuring pass and the drawing pass alike; one that starts a text is a line break.
TEST_F(TextLayout, SoftNewlines) {
    draw("ab\nab");
    EXPECT_EQ(grid(5),
              "###.#....###.#......\n"
              "###.##...###.##.....\n"
              "###.#.#..###.#.#....\n"
              "###.##...###.##.....\n"
              "....................\n");
    EXPECT_EQ(im_->text.cursor_y, 0);
    draw("\nab");
    EXPECT_EQ(im_->text.cursor_x, 7);
    EXPECT_EQ(im_->text.cursor_y, 5);
    // After a space the newline is dropped; a newline before a blank stays a break.
    EXPECT_EQ(height("ab \nab", 16), 4);
    EXPECT_EQ(height("ab \nab", 15), 9);
    EXPECT_EQ(height("ab\n ab", 0), 9);
}

// The rich-text readers plug in through their registration point: a reader that
// turns "[a]" into a colour change and reads everything else as it is.
int32_t test_read(script_context*, text_span text, int32_t* pos, text_state* ts, image_object*, bool tags, bool,
                  text_parse_state*) {
    while (*pos < text.length) {
        if (text.length - *pos >= 3 && std::memcmp(text.bytes + *pos, "[a]", 3) == 0) {
            *pos += 3;
            if (tags) ts->colour = 0x0000FF;
            continue;
        }
        return text.bytes[(*pos)++];
    }
    return TEXT_END;
}

TEST_F(TextLayout, ARegisteredReaderReadsTextWhileItsFlagIsOn) {
    text_reader mine{};
    mine.read_char = test_read;
    text_reader before = text_reader_set_html(mine);
    EXPECT_EQ(width("a[a]b"), 11);  // plain: the tag is text
    im_->text.html = 1;
    EXPECT_EQ(width("a[a]b"), 7);
    EXPECT_EQ(im_->text.colour, 0xFFFFFFu);  // measuring leaves the state as it was
    draw("a[a]b");
    EXPECT_EQ(grid(1), "###.s...............\n");
    EXPECT_EQ(im_->text.colour, 0x0000FFu);  // the reader's choice stays after drawing
    text_reader_set_html(before);
}

TEST_F(TextLayout, Keywords) {
    call(kw_text, {S("center"), I(2), S("ab")});
    EXPECT_EQ(grid(3).substr(42), "......###.#.........\n");
    EXPECT_EQ(im_->text.left, 1);  // the alignment is back
    EXPECT_EQ(im_->text.center, 0);
    // Two numbers alone only place the cursor.
    call(kw_text, {I(3), I(4)});
    EXPECT_EQ(im_->text.cursor_x, 3);
    EXPECT_EQ(im_->text.cursor_y, 4);
    call(kw_textln, {I(0), I(0), S("a"), S("b")});
    EXPECT_EQ(im_->text.cursor_x, 0);
    EXPECT_EQ(im_->text.cursor_y, 10);
    EXPECT_EQ(call(kw_textwidth, {S("ab"), S("a")}), 2);
    expect_int(ctx->stack_top[0], 7);
    expect_int(ctx->stack_top[1], 4);
    arg_drop(ctx, 2);
    EXPECT_EQ(call(kw_textwidthlast, {S("ab\n")}), 1);
    expect_int(ctx->stack_top[0], 0);
    arg_drop(ctx, 1);
    call(kw_textheight, {S("a\n")});
    expect_int(ctx->stack_top[0], 4);
    arg_drop(ctx, 1);
    call(kw_textheight, {S("aa aa aa"), I(9), I(4)});  // from "aa aa"
    expect_int(ctx->stack_top[0], 9);
    arg_drop(ctx, 1);
    EXPECT_EQ(ctx->stop_code, 0);
}

TEST(HtmlEntities, Decode) {
    struct entity_case {
        const char* text;
        int32_t code, after;
    };
    const entity_case cases[] = {
        {"&eacute;x", 233, 8}, {"&EACUTE;", 0, 0}, {"&#65;", 65, 5}, {"&#x41;", 0, 0},   {"&#0x41;", 0, 0},
        {"&amp;", 38, 5},      {"&toolongname;", 0, 0}, {"&lt", 0, 0}, {"&#0;", 0, 0}, {"&#65x;", 65, 6}, {"&yuml;", 255, 6},
    };
    for (const entity_case& c : cases) {
        int32_t pos = 0;
        text_span t{reinterpret_cast<const uint8_t*>(c.text), static_cast<int32_t>(std::strlen(c.text))};
        EXPECT_EQ(html_entity_decode(t, &pos), c.code) << c.text;
        EXPECT_EQ(pos, c.after) << c.text;
    }
}

}  // namespace
