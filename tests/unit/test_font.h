// A small bitmap font for the text tests: a few glyphs of known widths, in 1-bit or
// 8-bit cells.
#pragma once
#include <cstdint>

#include "present/fonts/font_object.h"

// Cells 3 x 4. "a" fills its cell and advances 4; "b" is a 3-column shape advancing 3;
// "i" is one column (column 1 of its cell) advancing 2; "W" draws like "a" but
// advances 12; a space advances 2; lines are 4 high with a gap of 1.
inline uint32_t make_font(int bits) {
    font_object head{};
    head.cell_width = 3;
    head.cell_height = 4;
    head.first_char = 32;
    head.char_count = 96;
    head.bits_per_pixel = bits;
    head.units_per_pixel = 1;
    head.gap_space = 2;
    head.gap_line = 1;
    head.tab_unit = 2;
    head.max_advance = 4;
    head.glyphs['a'] = {0, 3, 0, 1, 4};
    head.glyphs['b'] = {0, 3, 0, 0, 3};
    head.glyphs['i'] = {1, 2, 0, 0, 2};
    head.glyphs['W'] = {0, 3, 0, 9, 12};
    int64_t row = 0, total = 0;
    font_cell_sizes(bits, 3, 4, 96, &row, &total);
    uint32_t h = font_new(total, &head);
    font_object* f = font_of(h);
    auto put = [&](int code, const char* rows) {  // 4 rows of 3 pixels, '#' ink, '+' half
        uint8_t* cell = f->glyph_data + (code - 32) * f->cell_bytes;
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 3; x++) {
                char c = rows[y * 3 + x];
                if (bits == 1 && c == '#') cell[y * f->row_bytes] |= static_cast<uint8_t>(0x80 >> x);
                if (bits == 8) cell[y * f->row_bytes + x] = c == '#' ? 255 : c == '+' ? 128 : 0;
            }
    };
    put('a', "############");
    put('b', "#..##.#+###.");
    put('i', ".#..#..#..#.");
    put('W', "############");
    return h;
}
