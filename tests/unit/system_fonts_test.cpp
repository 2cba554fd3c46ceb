// System fonts made into bitmap fonts, against FreeType's own view of the same font
// file (fixtures/fonts/freetype_peer.py, through Python's FreeType bindings): the
// metrics, every glyph's widths, and the glyph cells bit for bit (1-bit fonts) or as
// the 8 x 8 average of the large font's bi-level glyphs (anti-aliased fonts). The
// fonts are pinned by fixtures/fonts/fonts.conf.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/variables.h"
#include "engine_fixture.h"
#include "pinned_fonts.h"
#include "graphics/image_object.h"
#include "present/fonts/font_keywords.h"
#include "present/fonts/winfont.h"

// fontconfig keeps what it reads of its configuration for the whole process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// One glyph as the peer reports it. a, b and c add up to its advance, top is how far its first row
// lies above the baseline, and each row holds packed pixels with the leftmost in the highest bit.
struct peer_glyph {
    int a = 0, b = 0, c = 0, top = 0, width = 0;
    std::vector<std::vector<uint8_t>> rows;
    // Anything outside the bitmap counts as blank, so callers may pass cell positions shifted by
    // any amount. For x = 10 the pixel is bit 5 of byte 1.
    bool ink(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= static_cast<int>(rows.size())) return false;
        return (rows[y][x >> 3] >> (7 - (x & 7))) & 1;
    }
};
struct peer_font {
    int ascent = 0, descent = 0, internal = 0, external = 0, average = 0;
    std::map<int, peer_glyph> glyphs;
};

// Only the exit status counts: Python ends with a nonzero one when the import fails, and SetUp
// then skips the test.
bool peer_available() {
    return std::system("/usr/bin/python3 -c 'import freetype' >/dev/null 2>&1") == 0;
}

// Returns an empty peer_font when the pipe cannot be opened, which callers notice through the
// glyph count they assert. The path is quoted so that blanks in it stay within one shell argument.
peer_font run_peer(const std::string& file, int height, int scale) {
    std::string cmd = "/usr/bin/python3 " + std::string(LUMORA_FIXTURES) + "/fonts/freetype_peer.py '" + file +
                      "' " + std::to_string(height) + " " + std::to_string(scale);
    peer_font out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    std::string text;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    pclose(p);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string kind;
        l >> kind;
        if (kind == "metrics") {
            l >> out.ascent >> out.descent >> out.internal >> out.external >> out.average;
            continue;
        }
        // A line that is not "metrics" is taken as a glyph: its first word is already read, then
        // come seven numbers and one word of hex digits per row.
        int code = 0, rows = 0;
        peer_glyph g;
        l >> code >> g.a >> g.b >> g.c >> g.top >> g.width >> rows;
        for (int r = 0; r < rows; r++) {
            std::string hex;
            l >> hex;
            std::vector<uint8_t> row;
            // Two digits make a byte, so "A510" becomes A5 and 10.
            for (size_t i = 0; i + 1 < hex.size(); i += 2) row.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            g.rows.push_back(row);
        }
        out.glyphs[code] = g;
    }
    return out;
}

class SystemFonts : public EngineFixture {
protected:
    void SetUp() override {
        // Pinning comes before the engine starts, because a configuration fontconfig had already
        // read would stay in force.
        pin_test_fonts();
        EngineFixture::SetUp();
        if (!plat::system_fonts_available()) GTEST_SKIP() << "FreeType or fontconfig cannot be loaded";
        if (!peer_available()) GTEST_SKIP() << "Python's FreeType bindings (python3-freetype) are not installed";
    }
    // fontdefine NAME FACE HEIGHT, after the given style words.
    font_object* define(const char* face, int height, std::initializer_list<const char*> styles) {
        call(kw_winfontstyle, {S("init")});
        for (const char* s : styles) call(kw_winfontstyle, {S(s)});
        call(kw_fontdefine, {S("peerfont"), S(face), I(height)});
        // The new font is read back from the text state of the current image. Without a current
        // image the result is null, and the callers' assertions stop the test.
        image_object* im = image_get_current(ctx);
        return im ? font_of(im->text.font_ref) : nullptr;
    }
};

TEST_F(SystemFonts, BiLevelFontsMatchFreeType) {
    struct face_case {
        const char* face;
        int height;
        const char* file;  // what fontconfig must map the face to
    };
    // The first four entries need a substitution to a family of another name; the last asks for
    // its family by its own name.
    const face_case cases[] = {
        {"Arial", 16, "LiberationSans-Regular.ttf"},
        {"Arial", 24, "LiberationSans-Regular.ttf"},
        {"Times New Roman", 20, "LiberationSerif-Regular.ttf"},
        {"Courier New", 13, "LiberationMono-Regular.ttf"},
        {"DejaVu Sans", 11, "DejaVuSans.ttf"},
    };
    for (const face_case& fc : cases) {
        SCOPED_TRACE(std::string(fc.face) + " " + std::to_string(fc.height));
        font_object* f = define(fc.face, fc.height, {});
        ASSERT_NE(f, nullptr);
        ASSERT_NE(f->gdi_font, nullptr);
        std::string file = plat::system_font_file(f->gdi_font);
        EXPECT_NE(file.find(fc.file), std::string::npos) << file;
        peer_font p = run_peer(file, -fc.height, 1);
        // Codes 32 to 255. Without this check an empty peer result would leave the loop below
        // nothing to compare, and the glyph checks would pass.
        ASSERT_EQ(p.glyphs.size(), 224u);
        EXPECT_EQ(f->bits_per_pixel, 1);
        EXPECT_EQ(f->cell_height, p.ascent + p.descent);
        EXPECT_EQ(f->gap_line, p.external);
        EXPECT_EQ(f->tab_unit, p.average);
        EXPECT_EQ(f->first_char, 32);
        EXPECT_EQ(f->char_count, 224);
        EXPECT_EQ(f->gap_space, p.glyphs[32].a + p.glyphs[32].b + p.glyphs[32].c);
        int mismatched = 0;
        for (auto& [code, g] : p.glyphs) {
            const glyph_entry& e = f->glyphs[code];
            EXPECT_EQ(e.offset, g.a) << code;
            // ink_right counts from offset. Here offset is a itself, so b remains; the
            // anti-aliased test has to subtract the rounded offset.
            EXPECT_EQ(e.ink_right, g.b) << code;
            EXPECT_EQ(e.trail, g.c) << code;
            EXPECT_EQ(e.advance, g.a + g.b + g.c) << code;
            const uint8_t* cell = font_glyph_cell(f, code);
            ASSERT_NE(cell, nullptr);
            // Row 0 of a cell is the top of the ascent. With an ascent of 15 and a top of 12 the
            // glyph's first row is cell row 3. Columns need no shift, as the left bearing is kept
            // in offset and not in the cell.
            int shift = p.ascent - g.top;
            for (int y = 0; y < f->cell_height; y++)
                for (int x = 0; x < f->cell_width; x++) {
                    bool ours = (cell[y * f->row_bytes + (x >> 3)] >> (7 - (x & 7))) & 1;
                    // Differences are counted, not reported one by one, so a wrong face gives one
                    // failure. Ink of ours outside the peer's bitmap counts too.
                    if (ours != g.ink(x, y - shift)) mismatched++;
                }
        }
        EXPECT_EQ(mismatched, 0);
    }
}

TEST_F(SystemFonts, AntiAliasedCellsAverageTheLargeGlyphs) {
    font_object* f = define("Arial", 16, {"anti"});
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->gdi_font, nullptr);
    EXPECT_EQ(f->units_per_pixel, 8);
    EXPECT_EQ(f->bits_per_pixel, 8);
    peer_font p = run_peer(plat::system_font_file(f->gdi_font), -16, 8);
    ASSERT_EQ(p.glyphs.size(), 224u);
    // A partly used last row still needs a whole pixel row: 147 large rows give 19.
    EXPECT_EQ(f->cell_height, (p.ascent + p.descent + 7) / 8);
    for (int code : {65, 103, 87, 105, 64, 0xE9, 49}) {
        SCOPED_TRACE(code);
        const peer_glyph& g = p.glyphs[code];
        const glyph_entry& e = f->glyphs[code];
        // Metrics stay in eighths of a pixel, with offset cut to a whole pixel. For a = 13, b =
        // 70, c = 10 the offset is 8, ink_right 75 and advance 93; dx below is then (96 - 93) / 2
        // + 5 = 6.
        int offset = g.a / 8 * 8, advance = g.a + g.b + g.c;
        EXPECT_EQ(e.offset, offset);
        EXPECT_EQ(e.ink_right, g.a + g.b - offset);
        EXPECT_EQ(e.advance, advance);
        // Where the large glyph lies in the cell's 8 x 8 samples.
        int dx = ((advance + 7) / 8 * 8 - advance) / 2 + (g.a - offset), dy = p.ascent - g.top;
        const uint8_t* cell = font_glyph_cell(f, code);
        ASSERT_NE(cell, nullptr);
        for (int y = 0; y < f->cell_height; y++)
            for (int x = 0; x < f->cell_width; x++) {
                int set = 0;
                for (int sy = 0; sy < 8; sy++)
                    for (int sx = 0; sx < 8; sx++) set += g.ink(x * 8 + sx - dx, y * 8 + sy - dy);
                // Adding 32 rounds to the nearest level: 32 of 64 samples give 128, and all 64
                // give 255.
                ASSERT_EQ(cell[y * f->row_bytes + x], (set * 255 + 32) / 64) << x << "," << y;
            }
    }
}

// Fonts rasterise each glyph on first use unless "render" asks for all at once, and
// free their work buffers after the last one.
TEST_F(SystemFonts, GlyphsRenderOnFirstUse) {
    font_object* f = define("Arial", 12, {});
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->rendered_count, 0);
    EXPECT_NE(f->raster_draw, nullptr);
    // Called only for its effect of rendering one glyph; the cell itself is not needed.
    font_glyph_cell(f, 'x');
    EXPECT_EQ(f->rendered_count, 1);
    font_render_all(f);
    EXPECT_EQ(f->rendered_count, f->char_count);
    EXPECT_EQ(f->raster_draw, nullptr);
    // This defines the same name again, so f is not used from here on and the variable must give
    // the new font.
    font_object* all = define("Arial", 12, {"render"});
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->rendered_count, all->char_count);
    EXPECT_EQ(all->raster_draw, nullptr);
    // The font is kept in the variable its name gives.
    value_cell* v = variable_find(ctx, S("peerfont"));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(font_of_cell(*v), all);
}

TEST_F(SystemFonts, FamilyList) {
    call(kw_fontfamilylist, {});
    int32_t len = 0;
    const uint8_t* bytes = obj_bytes(ctx->stack_top[0], &len);
    // The bytes belong to the string on the stack, so they are copied before arg_drop gives up its
    // reference.
    std::string all(reinterpret_cast<const char*>(bytes), static_cast<size_t>(len));
    arg_drop(ctx, 1);
    EXPECT_NE(all.find("Liberation Sans\r\n"), std::string::npos) << all;
    EXPECT_NE(all.find("DejaVu Sans Mono\r\n"), std::string::npos) << all;
    // Without an argument only family names are listed, so no style word may appear.
    EXPECT_EQ(all.find("Bold"), std::string::npos);
    call(kw_fontfamilylist, {S("Liberation Serif")});
    bytes = obj_bytes(ctx->stack_top[0], &len);
    std::string one(reinterpret_cast<const char*>(bytes), static_cast<size_t>(len));
    arg_drop(ctx, 1);
    // With a family the list names its styles, the regular one without a suffix. The order is part
    // of the comparison.
    EXPECT_EQ(one, "Liberation Serif\r\nLiberation Serif Italic\r\nLiberation Serif Bold\r\n"
                   "Liberation Serif Italic Bold\r\n");
}

}  // namespace
