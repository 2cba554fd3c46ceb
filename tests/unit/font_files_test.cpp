// Font files: the fixtures of each form (made from the published layouts by
// fixtures/fonts/make_fonts.py), round trips through fontsave and fontsavecompressed,
// damaged files refused, and the font keywords that work on the font records.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/files/file_device.h"
#include "engine/variables.h"
#include "engine_fixture.h"
#include "file_test_support.h"
#include "pinned_fonts.h"
#include "graphics/image_object.h"
#include "present/fonts/font_files.h"
#include "present/fonts/font_keywords.h"
#include "present/fonts/winfont.h"

using filetest::TempDir;

namespace {

std::string fixture(const char* name) { return std::string(LUMORA_FIXTURES) + "/fonts/" + name; }

std::vector<uint8_t> cells_of(const font_object* f) {
    return f && f->glyph_data ? std::vector<uint8_t>(f->glyph_data, f->glyph_data + f->glyph_bytes)
                              : std::vector<uint8_t>();
}

// Sets the checksum of a compressed font's header after a change of its bytes.
void fix_crc(std::string& bytes) {
    uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), 32);
    std::memcpy(&bytes[32], &crc, 4);
}

class Fonts : public EngineFixture {
protected:
    void SetUp() override {
        pin_test_fonts();
        EngineFixture::SetUp();
    }
    // Reads a font file with the reader; the font is kept until the test ends.
    font_object* read(const std::string& path) {
        value_cell f = file_open_read(ctx, path.c_str());
        if (handle_is_null(f)) return nullptr;
        uint32_t h = font_read_file(f);
        file_close(f);
        if (h == NIL_HANDLE) return nullptr;
        kept_.push_back(h);
        return font_of(h);
    }
    font_object* read_bytes(const std::string& bytes) {
        filetest::write_file(dir_ / "damaged", bytes);
        return read(dir_ / "damaged");
    }
    font_object* variable_font(const char* name) {
        value_cell* v = variable_find(ctx, S(name));
        return v ? font_of_cell(*v) : nullptr;
    }
    void TearDown() override {
        for (uint32_t h : kept_) cell_release(cell_ref(h));
        EngineFixture::TearDown();
    }
    image_object* current() { return image_get_current(ctx); }
    TempDir dir_;
    std::vector<uint32_t> kept_;
};

TEST_F(Fonts, FixturesOfEachFormRead) {
    struct expect {
        const char* file;
        int32_t cell_w, cell_h, first, count, bits, units, tab_unit, gap_space, gap_line, reserved;
        int32_t code;
        glyph_entry glyph;
        std::vector<uint8_t> cells;
    };
    const std::vector<expect> cases = {
        {"raw1.lmf", 5, 3, 65, 2, 1, 1, 7, 3, 2, -5, 66, {0, 5, 0, 1, 6}, {0x60, 0x90, 0xF0, 0xE0, 0xF0, 0xE8}},
        // Version 0 lacks the tab unit: it is the space gap.
        {"raw0.lmf", 5, 3, 65, 2, 1, 1, 3, 3, 2, -5, 65, {0, 4, 0, 1, 5}, {0x60, 0x90, 0xF0, 0xE0, 0xF0, 0xE8}},
        {"raw8.lmf", 2, 2, 97, 1, 8, 8, 3, 3, 2, -5, 97, {0, 16, 0, 8, 24}, {0, 64, 128, 255}},
        // Space gap = right gap + space extra; every glyph gets the left offset and the
        // right gap, and codes without a glyph advance by the right gap.
        {"plain1.qzf", 6, 4, 48, 3, 1, 1, 3, 3, 3, -1, 49, {1, 4, -2, 1, 6},
         {0x78, 0x84, 0x84, 0x78, 0x20, 0x60, 0x20, 0x70, 0xF8, 0x08, 0x70, 0xFC}},
        {"plain1.qzf", 6, 4, 48, 3, 1, 1, 3, 3, 3, -1, 200, {0, 0, -2, 1, 1},
         {0x78, 0x84, 0x84, 0x78, 0x20, 0x60, 0x20, 0x70, 0xF8, 0x08, 0x70, 0xFC}},
        {"deflated8.qzf", 3, 2, 250, 6, 8, 1, 1, 1, 0, 0, 255, {0, 3, 0, 0, 4}, {}},
        // Packed 4 bits: the high nibble is the left pixel; an odd row's last low nibble is unused.
        {"packed4.qzf", 3, 1, 65, 1, 8, 1, 0, 0, 0, 0, 65, {0, 3, 0, 0, 3}, {255, 0, 136}},
        {"packed4w5.qzf", 5, 2, 65, 2, 8, 1, 1, 1, 0, 0, 66, {0, 5, 0, 1, 6},
         {255, 0, 17, 34, 51, 0, 0, 0, 0, 170, 68, 85, 102, 119, 136, 255, 255, 255, 255, 255}},
        {"packed2.qzf", 3, 1, 65, 1, 8, 1, 0, 0, 0, 0, 65, {0, 3, 0, 0, 3}, {255, 170, 85}},
    };
    for (const expect& e : cases) {
        SCOPED_TRACE(e.file);
        font_object* f = read(fixture(e.file));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(std::string(f->magic, 3), "LMF");
        EXPECT_EQ(f->version, 1);
        EXPECT_EQ(f->cell_width, e.cell_w);
        EXPECT_EQ(f->cell_height, e.cell_h);
        EXPECT_EQ(f->first_char, e.first);
        EXPECT_EQ(f->char_count, e.count);
        EXPECT_EQ(f->bits_per_pixel, e.bits);
        EXPECT_EQ(f->units_per_pixel, e.units);
        EXPECT_EQ(f->tab_unit, e.tab_unit);
        EXPECT_EQ(f->gap_space, e.gap_space);
        EXPECT_EQ(f->gap_line, e.gap_line);
        EXPECT_EQ(f->reserved, e.reserved);
        EXPECT_EQ(f->style_a, 255);  // not taken from the file
        const glyph_entry& g = f->glyphs[e.code];
        EXPECT_EQ((std::vector<int32_t>{g.ink_left, g.ink_right, g.offset, g.trail, g.advance}),
                  (std::vector<int32_t>{e.glyph.ink_left, e.glyph.ink_right, e.glyph.offset, e.glyph.trail,
                                        e.glyph.advance}));
        EXPECT_EQ(f->glyph_bytes, static_cast<uint32_t>(f->char_count * f->cell_bytes));
        if (!e.cells.empty()) {
            EXPECT_EQ(cells_of(f), e.cells);
        }
    }
    // The deflated body: each cell's bytes count up; the widest advance is C + T.
    font_object* f = read(fixture("deflated8.qzf"));
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> up(36);
    for (int i = 0; i < 36; i++) up[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(cells_of(f), up);
    EXPECT_EQ(f->max_advance, 4);
    EXPECT_EQ(f->gap_char, 0);
}

// Every field and cell comes back from a saved font, plain and through gzip.
TEST_F(Fonts, SavedFontsReadBackIdentical) {
    for (int bits : {1, 8}) {
        font_object head{};
        head.cell_width = 11;
        head.cell_height = 7;
        head.first_char = 30;
        head.char_count = 200;
        head.bits_per_pixel = bits;
        head.anti_aliased = bits == 8;
        head.units_per_pixel = bits == 8 ? 8 : 1;
        head.gap_char = 2, head.gap_space = 5, head.gap_line = -1, head.reserved = 44;
        head.made_resolution_x = 120, head.made_resolution_y = 96, head.max_advance = 12;
        head.style_b = 77, head.tab_unit = 9;
        for (int c = 0; c < 256; c++) head.glyphs[c] = {c % 3, 5 + c % 6, -(c % 2), c % 4 - 1, 6 + c % 7};
        int64_t row = 0, total = 0;
        ASSERT_TRUE(font_cell_sizes(bits, 11, 7, 200, &row, &total));
        uint32_t h = font_new(total, &head);
        font_object* f = font_of(h);
        ASSERT_NE(f, nullptr);
        for (uint32_t i = 0; i < f->glyph_bytes; i++) f->glyph_data[i] = static_cast<uint8_t>(i * 37 + bits);
        cell_store(variable_global(ctx, S("roundtrip")), cell_ref(h));
        for (bool gz : {false, true}) {
            SCOPED_TRACE(std::to_string(bits) + (gz ? " gzip" : " plain"));
            std::string base = dir_ / (gz ? "gz" : "plain");
            // The argument names the font's variable and the file: "roundtrip" in the folder.
            std::string name = dir_ / "roundtrip";
            call(gz ? kw_fontsavecompressed : kw_fontsave, {S(name.c_str())});
            std::string bytes = filetest::read_file(name + ".lmf");
            ASSERT_GT(bytes.size(), 2u);
            if (gz) EXPECT_EQ(bytes.substr(0, 2), "\x1f\x8b");
            else EXPECT_EQ(bytes.size(), static_cast<size_t>(FONT_HEADER_BYTES) + f->glyph_bytes);
            font_object* back = read(name + ".lmf");
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(std::memcmp(static_cast<font_header*>(back), static_cast<font_header*>(f), FONT_HEADER_BYTES),
                      0);
            EXPECT_EQ(cells_of(back), cells_of(f));
        }
    }
    // A version 0 file is saved again as version 1, with the whole header.
    font_object* v0 = read(fixture("raw0.lmf"));
    ASSERT_NE(v0, nullptr);
    value_cell out = file_create(ctx, (dir_ / "v1.lmf").c_str());
    EXPECT_TRUE(font_write_raw(out, v0));
    file_close(out);
    std::string bytes = filetest::read_file(dir_ / "v1.lmf");
    ASSERT_EQ(bytes.size(), 5196u + 6);
    EXPECT_EQ(bytes[3], 1);
    font_object* v1 = read(dir_ / "v1.lmf");
    ASSERT_NE(v1, nullptr);
    EXPECT_EQ(v1->tab_unit, 3);
}

// Damaged and hostile files give no font; what the format leaves open loads bounded.
TEST_F(Fonts, DamagedFilesAreRefused) {
    std::string plain = filetest::read_file(fixture("plain1.qzf"));
    std::string deflated = filetest::read_file(fixture("deflated8.qzf"));
    std::string raw = filetest::read_file(fixture("raw1.lmf"));
    auto with = [](std::string s, size_t at, std::string bytes, bool crc = false) {
        s.replace(at, bytes.size(), bytes);
        if (crc) fix_crc(s);
        return s;
    };
    struct refused {
        const char* what;
        std::string bytes;
    };
    const std::vector<refused> cases = {
        {"a header byte changed", with(plain, 10, std::string(1, static_cast<char>(plain[10] ^ 1)))},
        {"the stored checksum changed", with(plain, 33, std::string(1, static_cast<char>(plain[33] ^ 0x5A)))},
        {"QZF with another fourth byte", with(plain, 3, "\x1b", true)},
        {"first char + count past 256", with(plain, 8, std::string("\xfa\x00\x0a\x00", 4), true)},
        {"cell width past the limit", with(plain, 12, "\xff\xff", true)},
        {"3 bits per pixel", with(plain, 28, "\x03", true)},
        {"a deflated body cut short", deflated.substr(0, deflated.size() - 6)},
        {"a body larger than the file could inflate to",
         with(deflated, 8, std::string("\x00\x00\xc8\x00\x2c\x01\x2c\x01", 8), true)},
        {"a deflated file without its skipped words", deflated.substr(0, 40)},
        {"a raw file claiming 4 bits with 1-bit data", with(raw, 52, std::string("\x04\x00\x00\x00", 4))},
        {"a negative cell width", with(raw, 8, std::string("\xfb\xff\xff\xff", 4))},
        {"glyph data shorter than count x cell", with(raw, 4, std::string("\x05\x00\x00\x00", 4))},
        {"a raw first char + count past 256", with(raw, 28, std::string("\xff\x00\x00\x00", 4))},
        {"another magic", "ABCDEFGH"},
        {"three bytes", "LMF"},
    };
    for (const refused& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_bytes(c.bytes), nullptr);
    }

    // Raw: 0 units per pixel becomes 1; ink past the cell is kept inside it; 4-bit
    // cells of the right size are widened; a file that ends early reads as zeros.
    font_object* f = read_bytes(with(raw, 68, std::string(4, '\0')));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->units_per_pixel, 1);
    f = read_bytes(with(raw, 72 + 20 * 65 + 4, std::string("\xe8\x03\x00\x00", 4)));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->glyphs[65].ink_right, 5);
    std::string four = with(raw, 52, std::string("\x04\x00\x00\x00", 4));
    four = with(four, 4, std::string("\x12\x00\x00\x00", 4)).substr(0, 5196) + std::string("\xf0\x10\x00", 3);
    f = read_bytes(four);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->bits_per_pixel, 8);
    EXPECT_EQ(cells_of(f), (std::vector<uint8_t>{255, 0, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The cut font's cells come where the whole one's lay when it was freed: the
    // bytes the file does not give are cleared all the same.
    filetest::write_file(dir_ / "whole.lmf", raw);
    value_cell file = file_open_read(ctx, (dir_ / "whole.lmf").c_str());
    uint32_t whole = font_read_file(file);
    file_close(file);
    ASSERT_NE(whole, NIL_HANDLE);
    EXPECT_EQ(cells_of(font_of(whole)), (std::vector<uint8_t>{0x60, 0x90, 0xf0, 0xe0, 0xf0, 0xe8}));
    cell_release(cell_ref(whole));
    f = read_bytes(raw.substr(0, 5196 + 2));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(cells_of(f), (std::vector<uint8_t>{0x60, 0x90, 0, 0, 0, 0}));
    // A compressed file that is not deflated and ends early loads with zeros.
    f = read_bytes(plain.substr(0, plain.size() - 4));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(cells_of(f)[7], 0x70);
    EXPECT_EQ(cells_of(f)[8], 0);
}

TEST_F(Fonts, LoadingNamesAndTheDefaultFont) {
    // A loaded font lives in the variable named after the file; loading again keeps it.
    std::string path = fixture("plain1.qzf");
    call(kw_fontload, {S(path.c_str())});
    font_object* f = variable_font("plain1");
    ASSERT_NE(f, nullptr);
    call(kw_fontload, {S(path.c_str())});
    EXPECT_EQ(variable_font("plain1"), f);
    call(kw_fontload, {S(path.c_str()), S("other")});
    EXPECT_NE(variable_font("other"), nullptr);
    EXPECT_EQ(ctx->stop_code, 0);

    // "default.qzf" that is nowhere is silent; the text state gets the built-in font.
    call(kw_fontload, {S("default.qzf")});
    EXPECT_EQ(ctx->stop_code, 0);
    image_object* im = current();
    ASSERT_NE(im, nullptr);
    font_object* d = text_state_font(ctx, &im->text);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(variable_font("defaultfont"), d);
    EXPECT_EQ(d->char_count, 224);
    EXPECT_EQ(d->bits_per_pixel, 8);
    EXPECT_NE(font_glyph_cell(d, 'A'), nullptr);

    // `font` with a loaded font makes it current; without an argument the default again.
    call(kw_font, {S("plain1")});
    EXPECT_EQ(text_state_font(ctx, &im->text), f);
    call(kw_var_fontsizex, {});
    expect_int(ctx->stack_top[0], 6);
    arg_drop(ctx, 1);
    call(kw_font, {});
    EXPECT_EQ(text_state_font(ctx, &im->text), d);

    // Any other name that opens no file raises MISSINGFILE.
    call(kw_fontload, {S("nothere")});
    EXPECT_EQ(ctx->stop_code, ERR_MISSINGFILE);
}

TEST_F(Fonts, GapsAndShadows) {
    call(kw_font, {S(fixture("plain1.qzf").c_str())});
    font_object* f = text_state_font(ctx, &current()->text);
    ASSERT_NE(f, nullptr);
    call(kw_var_fontgapspace, {I(9)});
    call(kw_var_fontgapline, {I(8)});
    call(kw_fontgaps, {I(2)});
    EXPECT_EQ(f->gap_char, 2);
    EXPECT_EQ(f->gap_space, 3);  // restored to the set-up value
    EXPECT_EQ(f->gap_line, 3);
    call(kw_fontgaps, {});
    EXPECT_EQ(f->gap_char, 0);

    struct shadow {
        std::vector<int64_t> args;
        int32_t pos, x, y;
    };
    const std::vector<shadow> cases = {
        {{0, 3, 2}, 8, 3, 2}, {{5, 4}, 5, 0, -4}, {{3, 2}, 3, -2, 0}, {{7}, 7, 0, 0},
        {{0, -3, -2}, 4, -3, -2}, {{0, 0, 5}, 1, 0, 5}, {{}, 0, 0, 0},
    };
    for (const shadow& c : cases) {
        std::vector<value_cell> args;
        for (int64_t v : c.args) args.push_back(I(v));
        vm_push_marker(ctx);
        for (auto it = args.rbegin(); it != args.rend(); ++it) vm_push(ctx, *it);
        if (c.args.empty()) current()->text.shadow_pos = 0;
        kw_fontshadow(ctx);
        const text_state& t = current()->text;
        EXPECT_EQ(t.shadow_pos, c.pos) << c.args.size();
        EXPECT_EQ(t.shadow_x, c.x) << c.args.size();
        EXPECT_EQ(t.shadow_y, c.y) << c.args.size();
    }
}

TEST_F(Fonts, SystemFontDescriptionKeywords) {
    auto font = [&] { return font_of(current()->text.font_ref); };
    // One word and one number: the word names the variable and is the face.
    call(kw_winfont, {S("Myface"), I(24)});
    ASSERT_NE(font(), nullptr);
    EXPECT_STREQ(font()->logfont.face, "Myface");
    EXPECT_EQ(font()->logfont.height, -24);
    EXPECT_EQ(font()->logfont.width, 0);
    EXPECT_EQ(variable_font("myface"), font());
    // Two words and three numbers: width, height and the angle.
    call(kw_winfont, {S("v"), S("Arial"), I(10), I(24), I(45)});
    EXPECT_STREQ(font()->logfont.face, "Arial");
    EXPECT_EQ(font()->logfont.width, 10);
    EXPECT_EQ(font()->logfont.height, -24);
    EXPECT_EQ(font()->logfont.orientation, 450);
    EXPECT_EQ(variable_font("v"), font());

    call(kw_winfontstyle, {S("bold"), S("off"), S("italic")});
    EXPECT_EQ(font()->logfont.weight, 400);
    EXPECT_EQ(font()->logfont.italic, 1);
    call(kw_fontstyle, {S("bold"), I(1)});
    EXPECT_EQ(font()->logfont.weight, 700);
    EXPECT_EQ(font()->style_a, 255);  // the 1 was taken as "on"
    call(kw_winfontstyle, {I(100), I(200)});
    EXPECT_EQ(font()->style_b, 100);
    EXPECT_EQ(font()->style_a, 200);
    call(kw_winfontstyle, {I(-5)});
    EXPECT_EQ(font()->style_a, 0);
    call(kw_winfontstyle, {S("swiss"), S("fixed"), S("underline")});
    EXPECT_EQ(font()->logfont.pitch_and_family, 0x21);
    EXPECT_EQ(font()->logfont.underline, 1);
    call(kw_winfontstyle, {S("anti"), S("off")});
    EXPECT_EQ(font()->anti_aliased, 1);
    EXPECT_EQ(font()->units_per_pixel, 8);
    call(kw_winfontstyle, {S("init")});
    EXPECT_EQ(font()->anti_aliased, 0);
    EXPECT_EQ(font()->units_per_pixel, 1);
    EXPECT_STREQ(font()->logfont.face, "Arial");
    EXPECT_EQ(font()->logfont.height, -16);
    EXPECT_EQ(ctx->stop_code, 0);
}

}  // namespace
