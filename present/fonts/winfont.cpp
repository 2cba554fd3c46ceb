/*
 * Turns the description of a system font, held in the current image's text state, into a measured
 * glyph table and, for fontdefine, into a bitmap font of its own. The keywords change the
 * description first, then winfont_build remakes the platform font and measures it, so no field of
 * the glyph table is valid before that. winfont_make_bitmap takes the measured font and sets up a
 * new one with glyph cells and a scratch raster. The cells are filled by render_char, either in
 * one go through font_render_all or glyph by glyph through font_glyph_cell, and the scratch
 * bitmaps are given up once the last glyph is done.
 */
#include "present/fonts/winfont.h"

#include <algorithm>
#include <cstring>

#include "engine/context.h"
#include "engine/files/file_device.h"
#include "engine/heap.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/variables.h"
#include "graphics/coord_args.h"
#include "graphics/image_object.h"

namespace {

// The state's font when it is a system font description of its own; a state with no
// font or a bitmap font gets a new default description first.
font_object* own_system_font(image_object* im) {
    font_object* f = font_of(im->text.font_ref);
    if (f && !f->glyph_data) return f;
    uint32_t h = font_new(0, nullptr);
    if (h == NIL_HANDLE) return nullptr;
    // The new font becomes the image's before it is returned, so changes the keywords make to its
    // description land on the font that winfont_build later finds through the text state.
    text_state_set_font(im, &im->text, h, false);
    return font_of(h);
}

// The start of the description keywords: the current image, the argument count and
// the image's own system font description; with none, the arguments are dropped.
font_object* keyword_start(script_context* ctx, image_object** im, int32_t* n) {
    *im = image_get_current(ctx);
    *n = arg_unframe(ctx);
    // When a font comes back, the arguments are still on the stack and the caller must drop them
    // itself once it has read them.
    font_object* f = *im ? own_system_font(*im) : nullptr;
    if (!f) arg_drop(ctx, *n);
    return f;
}

// The clear comes first so that a short name leaves nothing of a longer earlier one behind it; the
// copy stops at 31 bytes however long the text is.
void set_face(script_context* ctx, font_object* f, value_cell c) {
    char text[64];
    cell_format(ctx, text, c, 32);
    std::memset(f->logfont.face, 0, sizeof f->logfont.face);
    std::memcpy(f->logfont.face, text, std::min<size_t>(std::strlen(text), 31));
}

void store_in_name(script_context* ctx, const font_object* f) {
    // A font that was never named is not stored (there is no variable to take it).
    if (!cell_is_ref(f->name_cell)) return;
    if (value_cell* v = variable_global(ctx, f->name_cell)) {
        // The variable gets a counted reference of its own, taken before the store hands the cell
        // over.
        cell_addref(cell_ref(f->self_ref));
        cell_store(v, cell_ref(f->self_ref));
    }
}

// The smallest multiple of s not below v: 13 with a step of 32 gives 32, and 26 with a step of 4
// gives 28.
int32_t round_up(int32_t v, int32_t s) { return font_units_ceil(v, s) * s; }

}  // namespace

void winfont_build(image_object* image, text_state* ts) {
    // Without an image (a text being measured) the font is made all the same.
    font_object* f = ts ? font_of(ts->font_ref) : nullptr;
    if (!f) return;
    // Bindings to the former platform font are undone before it is remade, and the measuring below
    // needs the new one in place.
    winfont_unbind_all(f);
    winfont_make_gdi_font(f);
    winfont_bind_image(f, image);
    // The platform font is measured in samples, s of them to a pixel each way. The value is used
    // as a divisor below, so it is never let under 1.
    const int32_t s = f->units_per_pixel > 0 ? f->units_per_pixel : 1;
    // Cleared ahead of the measuring, so that a font without metrics ends with an empty range and
    // no widths left over from its earlier description.
    f->gap_line = 0;
    f->first_char = 0;
    f->char_count = 0;
    std::memset(f->glyphs, 0, sizeof f->glyphs);
    const plat::SystemFontMetrics* m = plat::system_font_metrics(f->gdi_font);
    if (m) {
        f->gap_line = font_units_round(m->external_leading, s);
        f->first_char = std::clamp(m->first_char, 0, 255);
        // The lower bound is one below first_char, so a last character before the first gives an
        // empty range: first 32 and last 10 make last 31, a count of 0, and the loop does not run.
        int32_t last = std::clamp(m->last_char, f->first_char - 1, 255);
        f->tab_unit = m->average_width;
        f->char_count = last - f->first_char + 1;
        for (int32_t code = f->first_char; code <= last; code++) {
            plat::SystemGlyphWidths w{};
            // A code whose widths cannot be had keeps its zeroed entry but still counts in the
            // range.
            if (!plat::system_font_widths(f->gdi_font, code, &w)) continue;
            // An underline runs the whole width of the glyph.
            if (f->logfont.underline) w = {0, w.a + w.b + w.c, 0};
            glyph_entry& g = f->glyphs[code];
            g.ink_left = 0;
            // The part of the left bearing that fills whole pixels goes to offset, and the rest
            // stays inside the cell. With s 4 and widths a 6, b 20, c 2, offset is 4, ink_right 22
            // and advance 28.
            g.offset = w.a / s * s;
            g.ink_right = w.a + w.b - g.offset;
            g.trail = w.c;
            g.advance = w.a + w.b + w.c;
        }
    }
    // Both maxima are gathered in samples and turned into pixels afterwards; the zeroed entries
    // outside the range cannot raise them.
    int32_t cell = 0, widest = 0;
    for (const glyph_entry& g : f->glyphs) {
        cell = std::max(cell, g.ink_right);
        widest = std::max(widest, g.advance);
    }
    f->cell_width = font_units_ceil(cell, s);
    f->max_advance = font_units_ceil(widest, s);
    f->gap_char = 0;
    f->cell_height = m ? font_units_ceil(m->height, s) : 0;
    // A font whose range leaves out code 32 gets its space gap from a zero advance.
    f->gap_space = font_units_round(f->glyphs[32].advance, s);
    font_setup(f);
}

// The new font starts from wf's measures: the lines below read cell sizes, range and gdi_font from
// f without setting them. So wf must have been through winfont_build.
uint32_t winfont_make_bitmap(const text_state* ts, font_object* wf, bool render_all) {
    if (!wf) return NIL_HANDLE;
    int64_t row = 0, total = 0;
    if (!font_cell_sizes(wf->bits_per_pixel, wf->cell_width, wf->cell_height, wf->char_count, &row, &total))
        return NIL_HANDLE;
    uint32_t h = font_new(total, wf);
    font_object* f = font_of(h);
    if (!f) return NIL_HANDLE;
    f->made_resolution_x = ts->resolution_x;
    f->made_resolution_y = ts->resolution_y;
    const int32_t s = f->units_per_pixel > 0 ? f->units_per_pixel : 1;
    // The margins take ink that spills over the cell's edge, as only the middle of the raster is
    // read back. A cell 20 pixels wide gives (20 + 7) / 2 = 13, rounded up to 32, and a raster 84
    // pixels wide.
    f->margin_x = round_up((f->cell_width + 7) / 2, 32);
    f->margin_y = round_up((f->cell_height + 7) / 2, 32);
    f->raster_width = f->cell_width + 2 * f->margin_x;
    f->raster_height = f->cell_height + 2 * f->margin_y;
    f->origin_x = f->margin_x * s;
    f->origin_y = f->margin_y * s;
    // One bit per sample, rounded up to whole bytes: 84 pixels at s 4 are 336 bits, or 42 bytes.
    f->raster_stride = (f->raster_width * s + 7) / 8;
    // Without a raster render_char does nothing, so a font with no platform font or no characters
    // is still returned, with its cells undrawn.
    if (f->gdi_font && f->char_count > 0)
        f->raster_draw = static_cast<uint8_t*>(
            heap_alloc(static_cast<size_t>(f->raster_stride) * static_cast<size_t>(f->raster_height * s)));
    if (render_all) font_render_all(f);
    return h;
}

namespace {

// Draws one glyph in black and white at s times its size into the shared raster, then reduces the
// middle of it to the glyph's cell. The guard makes repeated calls for the same code harmless and
// turns away codes outside the range. The cell's bits are OR-ed in when s is 1, so the cell must
// be zero beforehand.
void render_char(font_object* f, int32_t c) {
    if (c < f->first_char || c >= f->first_char + f->char_count || f->rendered[c] || !f->raster_draw) return;
    const glyph_entry& g = f->glyphs[c];
    const int32_t s = f->units_per_pixel > 0 ? f->units_per_pixel : 1;
    uint8_t* cell = f->glyph_data + static_cast<int64_t>(c - f->first_char) * f->cell_bytes;
    // A glyph without ink, such as a space, has nothing to draw but is still marked as done below,
    // or the count would never reach char_count.
    if (g.ink_right > 0) {
        const int32_t w = f->raster_width * s, h = f->raster_height * s, stride = f->raster_stride;
        std::memset(f->raster_draw, 0, static_cast<size_t>(stride) * static_cast<size_t>(h));
        // The glyph is centred in its advance rounded up to whole pixels, and offset is taken back
        // out. With s 4 and an advance of 26, the rounded width is 28 and the shift 1 sample.
        int32_t x = f->origin_x + (round_up(g.advance, s) - g.advance) / 2 - g.offset;
        plat::system_font_draw_mono(f->gdi_font, c, f->raster_draw, stride, w, h, x, f->origin_y);
        // The leftmost sample of a byte is its highest bit.
        auto bit = [&](int32_t px, int32_t py) {
            return (f->raster_draw[static_cast<ptrdiff_t>(py) * stride + (px >> 3)] >> (7 - (px & 7))) & 1;
        };
        for (int32_t cy = 0; cy < f->cell_height; cy++) {
            uint8_t* out = cell + static_cast<ptrdiff_t>(cy) * f->row_bytes;
            if (s == 1) {
                for (int32_t cx = 0; cx < f->cell_width; cx++)
                    if (bit(f->margin_x + cx, f->margin_y + cy)) out[cx >> 3] |= static_cast<uint8_t>(0x80u >> (cx & 7));
                continue;
            }
            // The average of the s x s samples each pixel covers.
            for (int32_t cx = 0; cx < f->cell_width; cx++) {
                int32_t set = 0;
                for (int32_t sy = 0; sy < s; sy++)
                    for (int32_t sx = 0; sx < s; sx++) set += bit((f->margin_x + cx) * s + sx, (f->margin_y + cy) * s + sy);
                // Half the divisor is added to round to nearest. With s 4, 8 of 16 samples set
                // give (2040 + 8) / 16 = 128, and all 16 give 255.
                out[cx] = static_cast<uint8_t>((set * 255 + s * s / 2) / (s * s));
            }
        }
    }
    f->rendered[c] = 1;
    // The raster serves no purpose after the last glyph, so it goes with the other bitmaps;
    // callers must not count on raster_draw after this call.
    if (++f->rendered_count >= f->char_count) winfont_free_bitmaps(f);
}

}  // namespace

void font_render_all(font_object* f) {
    if (!f) return;
    // The raster is tested on every turn because render_char may free it halfway, when the later
    // codes had been drawn earlier.
    for (int32_t c = f->first_char; c < f->first_char + f->char_count && f->raster_draw; c++) render_char(f, c);
}

const uint8_t* font_glyph_cell(font_object* f, int32_t code) {
    if (!f || !f->glyph_data || code < f->first_char || code >= f->first_char + f->char_count) return nullptr;
    // A glyph that cannot be drawn for want of a raster still gets its cell returned, as it
    // stands.
    if (!f->rendered[code]) render_char(f, code);
    return f->glyph_data + static_cast<int64_t>(code - f->first_char) * f->cell_bytes;
}

// Reads an optional variable name and face, then sizes, then an angle, each recognised by whether
// the argument is numeric. What is not given keeps its value from the existing description. The
// arguments are read in place on the stack, so they are dropped only at the end.
void kw_winfont(script_context* ctx) {
    image_object* im = nullptr;
    int32_t n = 0;
    font_object* f = keyword_start(ctx, &im, &n);
    if (!f) return;
    // The handle is kept because the font is looked up again after the rebuild, when the pointer
    // may no longer hold.
    uint32_t self = f->self_ref;
    f->made_resolution_x = im->text.resolution_x;
    f->made_resolution_y = im->text.resolution_y;
    const value_cell* a = ctx->stack_top;
    int32_t i = 0;
    if (i < n && !coord_is_numeric(a[i])) {
        value_cell name = variable_name_from_path(ctx, a[i]);
        cell_store(&f->name_cell, name);
        // With two texts the second is the face; with one, the same text serves as variable name
        // and face.
        if (i + 1 < n && !coord_is_numeric(a[i + 1])) i++;
        set_face(ctx, f, a[i]);
        i++;
    }
    if (i < n && coord_is_numeric(a[i])) {
        // Two numbers are width and height, while a single one is the height with width 0. An
        // angle therefore needs both sizes before it. The height is stored negative, which in a
        // Windows font description asks for the character height rather than the cell height.
        if (i + 1 < n && coord_is_numeric(a[i + 1])) {
            f->logfont.width = coord_cell_to_x(ctx, a[i]);
            f->logfont.height = -coord_cell_to_y(ctx, a[i + 1]);
            i += 2;
        } else {
            f->logfont.width = 0;
            f->logfont.height = -coord_cell_to_y(ctx, a[i]);
            i++;
        }
    }
    if (i < n && coord_is_numeric(a[i])) {
        // Tenths of a degree: 45.5 becomes 455. The range test keeps the cast to 32 bits defined,
        // and a value that is not a number fails it and gives 0.
        double angle = cell_to_double(ctx, a[i]) * 10.0;
        f->logfont.orientation = angle > -2e9 && angle < 2e9 ? static_cast<int32_t>(angle) : 0;
    }
    winfont_build(im, &im->text);
    arg_drop(ctx, n);
    if ((f = font_of(self))) store_in_name(ctx, f);
}

namespace {

// The slot of a word is its case number in apply_style, so the two must change together. Slot 0 is
// empty, which leaves 0 free to mean no match.
const char* const STYLE_WORDS[] = {
    nullptr,     "ansi",    "anti",      "bold",   "chinesebig5", "decorative", "default",  "device",
    "dontcare",  "dos",     "draft",     "extrabold", "extralight", "fixed",    "hangeul",  "heavy",
    "init",      "italic",  "light",     "medium", "modern",      "normal",     "oem",      "proof",
    "raster",    "render",  "script",    "semibold", "shiftjis",  "strikeout",  "swiss",    "symbol",
    "thin",      "truetype", "truetypeonly", "underline", "variable", "wide"};
option_table style_words = {0, STYLE_WORDS, 0};
constexpr int32_t STYLE_WORD_COUNT = 38;  // with slot 0

// Family and pitch share one byte, family in the high four bits: setting family 0x50 on 0x21 gives
// 0x51.
void set_family(font_description& d, uint8_t family) {
    d.pitch_and_family = static_cast<uint8_t>((d.pitch_and_family & 0x0F) | family);
}
void set_pitch(font_description& d, uint8_t pitch) {
    d.pitch_and_family = static_cast<uint8_t>((d.pitch_and_family & 0xF0) | pitch);
}

// The weight words share one field, so the last one given wins, and switching any of them off
// returns to 400 rather than to an earlier weight. Character sets and output precisions are set
// whatever the on flag says.
void apply_style(font_object* f, int32_t word, bool on) {
    font_description& d = f->logfont;
    auto weight = [&](int32_t w) { d.weight = on ? w : 400; };
    switch (word) {
    case 1: d.char_set = 0; break;
    case 2: f->anti_aliased = 1; break;
    case 3: weight(700); break;
    case 4: d.char_set = 136; break;
    case 5: set_family(d, on ? 0x50 : 0); break;
    case 6: d.char_set = 1; break;
    case 7: d.out_precision = 5; break;
    case 8: set_family(d, 0); break;
    case 9: f->style_a = 255; break;
    case 10: d.quality = on ? 1 : 0; break;
    case 11: weight(800); break;
    case 12: weight(200); break;
    case 13: set_pitch(d, on ? 1 : 0); break;
    case 14: d.char_set = 129; break;
    case 15: weight(900); break;
    // Wipes the whole description, so style words given before it in the same statement lose what
    // they set there. The clear also supplies the zero after the five letters copied.
    case 16:
        std::memset(&d, 0, sizeof d);
        std::memcpy(d.face, "Arial", 5);
        d.height = -16;
        f->anti_aliased = 0;
        f->style_a = 255;
        break;
    case 17: d.italic = on ? 1 : 0; break;
    case 18: weight(300); break;
    case 19: weight(500); break;
    case 20: set_family(d, on ? 0x30 : 0); break;
    case 21: d.weight = 400; break;
    case 22: d.char_set = 255; break;
    case 23: d.quality = on ? 2 : 0; break;
    case 24: d.out_precision = 6; break;
    case 25: f->render_all = 1; break;
    case 26: set_family(d, on ? 0x40 : 0); break;
    case 27: weight(600); break;
    case 28: d.char_set = 128; break;
    case 29: d.strike_out = on ? 1 : 0; break;
    case 30: set_family(d, on ? 0x20 : 0); break;
    case 31: d.char_set = 2; break;
    case 32: weight(100); break;
    case 33: d.out_precision = 4; break;
    case 34: d.out_precision = 7; break;
    case 35: d.underline = on ? 1 : 0; break;
    case 36: set_pitch(d, on ? 2 : 0); break;
    default: break;  // "wide" and unknown words
    }
}

}  // namespace

void kw_winfontstyle(script_context* ctx) {
    image_object* im = nullptr;
    int32_t n = 0;
    font_object* f = keyword_start(ctx, &im, &n);
    if (!f) return;
    const value_cell* a = ctx->stack_top;
    int32_t numbers = 0;
    for (int32_t i = 0; i < n; i++) {
        if (coord_is_numeric(a[i])) {
            int64_t v = cell_to_int(ctx, a[i]);
            // From the second number on, the earlier value moves to style_b: 40, 200 leaves
            // style_b 40 and style_a 200, while a single number leaves style_b alone.
            if (numbers++ > 0) f->style_b = f->style_a;
            f->style_a = static_cast<int32_t>(std::clamp<int64_t>(v, 0, 255));
            continue;
        }
        int32_t word = arg_option_index(&style_words, STYLE_WORD_COUNT, a[i]);
        bool on = true;
        if (i + 1 < n) {
            int32_t onoff = cell_to_onoff(ctx, a[i + 1]);
            // The next argument is used up only if it reads as on or off; otherwise the word
            // counts as on and that argument gets its own turn.
            if (onoff == 0 || onoff == 1) {
                on = onoff == 1;
                i++;
            }
        }
        if (word > 0) apply_style(f, word, on);
    }
    // One rebuild after all the words, so the font is remade and measured once per statement.
    winfont_build(im, &im->text);
    arg_drop(ctx, n);
}

void kw_fontstyle(script_context* ctx) { kw_winfontstyle(ctx); }

// Works in two stages: kw_winfont describes and measures a system font on the image, then a bitmap
// font made from it takes its place, both in the image and in the named variable. As the image
// then holds a font with glyph data, the next winfont or winfontstyle starts from a new
// description.
void kw_fontdefine(script_context* ctx) {
    kw_winfont(ctx);
    image_object* im = image_get_current(ctx);
    font_object* wf = im ? font_of(im->text.font_ref) : nullptr;
    if (!wf) return;
    uint32_t h = winfont_make_bitmap(&im->text, wf, wf->render_all != 0);
    font_object* f = font_of(h);
    if (!f) return;
    text_state_set_font(im, &im->text, h, false);
    store_in_name(ctx, f);
}
