// Font objects (kind FONT): the glyph metrics of 256 codes and the glyph cells, 1 bit
// or 8-bit coverage per pixel, or a system font description drawn through the
// platform. Making fonts, giving a text state its font, the built-in default font.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

#include "engine/value_cell.h"
#include "graphics/text_state.h"
#include "platform/system_fonts.h"

struct script_context;
struct image_object;

static_assert(std::endian::native == std::endian::little, "font records are stored as they lie in memory");

// Metrics of one character code, in glyph-table units (pixels x units_per_pixel).
struct glyph_entry {
    int32_t ink_left;   // first column of the glyph's pixels in its cell
    int32_t ink_right;  // end column (exclusive)
    int32_t offset;     // offset of the glyph from the pen
    int32_t trail;      // blank after the ink; negative is an overhang
    int32_t advance;    // how far the pen moves; 0: no glyph for the code
};

// The stored part of a font: byte for byte the header of a raw font file.
struct font_header {
    char magic[3];  // "LMF"
    uint8_t version;
    uint32_t glyph_bytes;
    int32_t cell_width, cell_height;
    int32_t made_resolution_x, made_resolution_y;
    int32_t max_advance;
    int32_t first_char, char_count;
    int32_t gap_char, gap_space, gap_line;
    int32_t reserved;
    int32_t bits_per_pixel;
    uint8_t anti_aliased;
    uint8_t reserved_bytes[3];
    int32_t style_b, style_a;
    int32_t units_per_pixel;
    glyph_entry glyphs[256];
    int32_t tab_unit;
};
inline constexpr int32_t FONT_HEADER_BYTES = 5196;
inline constexpr int32_t FONT_HEADER_BYTES_V0 = 5192;
static_assert(sizeof(font_header) == FONT_HEADER_BYTES);
static_assert(offsetof(font_header, anti_aliased) == 56 && offsetof(font_header, glyphs) == 72);

// The system font description a font is made from (the Windows font fields).
struct font_description {
    int32_t height, width, escapement, orientation, weight;
    uint8_t italic, underline, strike_out, char_set;
    uint8_t out_precision, clip_precision, quality, pitch_and_family;
    char face[32];
};

inline constexpr int32_t FONT_BOUND_MAX = 32;

struct font_object : font_header {
    uint32_t self_ref;
    uint8_t* glyph_data;  // the cells, right behind the record; null without cells
    value_cell name_cell;  // the variable that holds a system-made font
    font_description logfont;
    plat::SystemFont* gdi_font;  // the platform font made from logfont, or null
    plat::SystemFont* draw_font; // the same at 1 x, for drawing an anti-aliased one directly
    int32_t bound_count;
    image_object* bound_images[FONT_BOUND_MAX];
    uint8_t render_all;
    int32_t row_bytes, cell_bytes;
    int32_t saved_gap_char, saved_gap_space, saved_gap_line;
    int32_t depth_code, pixels_per_byte, pixels_per_byte_code, pixel_index_mask, pixel_mask;
    // Rasterising a system font into the cells.
    int32_t margin_x, margin_y, raster_width, raster_height, origin_x, origin_y;
    uint8_t rendered[256];
    int32_t rendered_count;
    uint8_t* raster_draw;      // 1 bit per pixel, raster size (x 8 when anti-aliased)
    uint8_t* raster_coverage;  // unused: the coverage is summed straight into the cells
    int32_t raster_stride;
};

// The largest cell side and cell space a font may have; bigger files are refused.
inline constexpr int32_t FONT_CELL_MAX = 2048;
inline constexpr int64_t FONT_GLYPH_BYTES_MAX = int64_t{32} << 20;

// The record of a live FONT handle word, or null.
font_object* font_of(uint32_t handle);
font_object* font_of_cell(value_cell c);
bool font_is_handle(uint32_t handle);

// Row and cell sizes of a header, in 64 bits; false when they break the limits.
bool font_cell_sizes(int32_t bits, int32_t width, int32_t height, int32_t count, int64_t* row, int64_t* total);

// A new FONT with n bytes of cells behind the record, copied from the template (or
// with the defaults); NIL_HANDLE when n breaks the limits or no memory is left.
uint32_t font_new(int64_t n, const font_object* templ);
// The same from a template, its n bytes of cells not zeroed: for a reader that
// writes every one of them (what the file does not give, it clears).
uint32_t font_new_unfilled(int64_t n, const font_object* templ);
// Derives the saved gaps, the depth values, row and cell sizes, glyph_bytes and
// tab_unit.
void font_setup(font_object* f);
// Glyph-table units to pixels.
int32_t font_units_ceil(int32_t v, int32_t d);
int32_t font_units_round(int32_t v, int32_t d);
int32_t font_units_trunc(int32_t v, int32_t d);

// The built-in default font as a raw font file (generated at build time); null in a
// program built without it.
const uint8_t* font_builtin_bytes(uint32_t* size);

// Makes the platform font of a record that has none, from its description (at 8
// times the size for an anti-aliased font).
void winfont_make_gdi_font(font_object* f);
// The platform font that text in a system font is drawn with straight into an image:
// the font itself, or for an anti-aliased one (made 8 times larger for its cells) the
// same face at its own size; null without a platform font.
plat::SystemFont* winfont_draw_font(font_object* f);
// Binding a system font to the images that draw with it (at most 32 each).
bool winfont_bind_image(font_object* f, image_object* image);
bool winfont_unbind_image(image_object* image);
void winfont_unbind_all(font_object* f);
void winfont_free_bitmaps(font_object* f);

// Registers the FONT kind and the text state's font binding.
void fonts_register();
