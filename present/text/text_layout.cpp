/*
 * Lays out text on an image: splits it into lines, aligns and draws them, and measures widths and
 * heights. Reading a code changes the parse state in the text state, so text_draw and text_height
 * first let measure_line find where a line breaks, get the state back, and then read that line
 * again. Both readings must treat soft newlines, line starts and kerning alike, or lines would end
 * elsewhere than measured. The text state also carries the cursor and the tallest font height met
 * on the line, which places glyphs vertically and decides when to scroll.
 */
#include "present/text/text_layout.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/context.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "graphics/draw_fill.h"
#include "graphics/draw_keywords.h"
#include "graphics/image_object.h"
#include "platform/raster/surface.h"
#include "present/fonts/font_keywords.h"
#include "present/fonts/winfont.h"

namespace {

int32_t units(const font_object* f) { return f->units_per_pixel > 0 ? f->units_per_pixel : 1; }
int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The limits 0 and 255 hold besides the font's own range, because the code then indexes `glyphs`.
bool font_has_code(const font_object* f, int32_t code) {
    return f && code >= f->first_char && code < f->first_char + f->char_count && code >= 0 && code < 256;
}

// Where glyph pixels go: a 24- or 32-bit surface with pixels is written directly,
// any other through the surface's pixel calls.
struct plot_target {
    plat::Surface* s;
    bool direct;
};

plot_target target_of(image_object* im) {
    plat::Surface* s = im->dc;
    return {s, s && s->pixels && (s->bits == 24 || s->bits == 32)};
}

// Plots a colour with a filter g (0 opaque): each channel moves from the pixel towards
// the colour by (256 - g) / 256.
void plot(const plot_target& t, int32_t x, int32_t y, uint32_t colour, int32_t g) {
    // There is no bounds check, so callers pass positions already clipped to the surface. The
    // lowest byte of the colour goes to the first byte of the pixel, and a 32-bit pixel keeps its
    // fourth. With a pixel at 100, a colour of 200 and g 128 the result is 150.
    if (t.direct) {
        uint8_t* p = plat::surface_row(t.s, y) + static_cast<ptrdiff_t>(x) * (t.s->bits / 8);
        for (int i = 0; i < 3; i++) {
            int32_t c = static_cast<int32_t>((colour >> (8 * i)) & 0xFF);
            if (g == 0) {
                p[i] = static_cast<uint8_t>(c);
            } else {
                int32_t v = p[i];
                p[i] = static_cast<uint8_t>(v - (((v - c) * (256 - g)) >> 8));
            }
        }
        return;
    }
    uint32_t out = colour;
    if (g != 0) {
        uint32_t px = plat::surface_get_pixel(t.s, x, y);
        out = 0;
        for (int i = 0; i < 3; i++) {
            int32_t v = static_cast<int32_t>((px >> (8 * i)) & 0xFF), c = static_cast<int32_t>((colour >> (8 * i)) & 0xFF);
            out |= static_cast<uint32_t>(static_cast<uint8_t>(v - (((v - c) * (256 - g)) >> 8))) << (8 * i);
        }
    }
    plat::surface_set_pixel(t.s, x, y, out);
}

// A system font's glyph drawn straight into the image, in the text colour (and the
// background colour over the glyph's box with draw_back).
void draw_system_glyph(const text_state* ts, image_object* im, font_object* f, int32_t code, int32_t gdi_x,
                       int32_t y, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
    plat::SystemFont* font = winfont_draw_font(f);
    if (!font) return;
    int32_t w = x1 - x0 + 1, h = y1 - y0 + 1;
    int32_t stride = (w + 7) / 8;
    std::vector<uint8_t> bits(static_cast<size_t>(stride) * static_cast<size_t>(h));
    // The bitmap covers just the visible box, so the glyph's origin is given relative to the box's
    // corner and may be negative.
    plat::system_font_draw_mono(font, code, bits.data(), stride, w, h, gdi_x - x0, y - y0);
    plot_target t = target_of(im);
    for (int32_t r = 0; r < h; r++)
        for (int32_t c = 0; c < w; c++) {
            bool ink = (bits[static_cast<size_t>(r) * stride + (c >> 3)] >> (7 - (c & 7))) & 1;
            if (ink && ts->draw) plot(t, x0 + c, y0 + r, ts->colour, 0);
            else if (!ink && ts->draw_back) plot(t, x0 + c, y0 + r, ts->back_colour, 0);
        }
}

}  // namespace

// A cell that is no string is replaced in place by its text, so the span's bytes belong to the
// caller's cell. The old value is released after the conversion, which still reads it.
text_span text_cell_span(script_context* ctx, value_cell* cell) {
    if (cell_is_nil(*cell)) return {nullptr, 0};
    if (!obj_live_of_kind(*cell, OBJ_STRING)) {
        value_cell s = cell_to_string(ctx, *cell);
        cell_release(*cell);
        *cell = s;
    }
    int32_t length = 0;
    const uint8_t* bytes = obj_bytes(*cell, &length);
    return {bytes, bytes ? length : 0};
}

namespace {

int32_t line_height_of(const font_object* f, const text_state* ts) {
    return std::max(f ? f->cell_height : 0, ts->parse_state.line_height_max);
}

}  // namespace

int32_t text_line_height(script_context* ctx, text_state* ts) {
    (void)ctx;
    return line_height_of(font_of(ts->font_ref), ts);
}

// `pen` is measured from the start of the line, since tabs depend on it. Besides returning the
// advance, the call raises line_height_max to the font's height, even for codes that move nothing;
// measuring and drawing both rely on that.
int32_t text_char_advance(script_context* ctx, text_state* ts, int32_t pen, int32_t code, int32_t* overhang) {
    if (overhang) *overhang = 0;
    font_object* f = text_state_font(ctx, ts);
    if (!f) return 0;
    ts->parse_state.line_height_max = std::max(ts->parse_state.line_height_max, f->cell_height);
    if (ts->monospace) return clamp32(int64_t{f->gap_char} + f->max_advance);
    if (code == TEXT_RTF_TAB) return rtf_tab_advance(ts, pen);
    if (code == TEXT_HTML_TAB) return html_tab_advance(ts, pen);
    if (code == TEXT_TAB) {
        // A negative tab size is the step in pixels, a positive one a number of the font's tab
        // units.
        int64_t step = ts->tab_size < 0   ? -int64_t{ts->tab_size}
                       : ts->tab_size > 0 ? int64_t{font_units_round(f->tab_unit, units(f))} * ts->tab_size
                                          : 0;
        // A tab size or unit of 0 moves nothing.
        if (step <= 0) return 0;
        // Moves to the next multiple of the step: with a step of 32, pen 50 advances 14, and pen
        // 64, already on a stop, advances a full 32.
        return clamp32(step - int64_t{pen} % step);
    }
    if (code == 32) return f->gap_space;
    if (code < 0 || code > 255) return 0;
    const glyph_entry& g = f->glyphs[code];
    if (g.advance == 0) return 0;
    if (overhang) *overhang = std::max(0, -font_units_ceil(g.trail, units(f)));
    return font_units_round(clamp32(int64_t{g.advance} + f->gap_char), units(f));
}

// `first` and `last` are the visible columns counted from the glyph's left ink edge, `top` and
// `bottom` the visible rows of the image; the drawing below stays inside them. `cell` is the
// glyph's own bitmap, or null for a system font.
void text_draw_glyph(script_context* ctx, text_state* ts, image_object* image, int32_t x, int32_t y, int32_t code,
                     bool no_dirty, font_object* f, const uint8_t* cell) {
    if (!image || !image->dc || !font_has_code(f, code)) return;
    const int32_t u = units(f);
    const glyph_entry& g = f->glyphs[code];
    const int32_t left = font_units_trunc(g.ink_left, u);
    const int32_t w = font_units_ceil(g.ink_right, u) - left;
    if (ts->monospace) x += (f->max_advance - w) / 2;
    // The system font call takes the x from before the glyph's offset is added, so it is kept
    // here.
    const int32_t gdi_x = x;
    x = clamp32(int64_t{x} + font_units_round(g.offset, u));
    const plat::Surface* s = image->dc;
    const rect16& clip = image->text.clip_rect;
    if (int64_t{x} + w - 1 < 0 || x >= s->width || int64_t{x} + w - 1 < clip.left || x > clip.right) return;
    int32_t first = 0, last = w - 1;
    if (x < 0) first = -x;
    if (x + first < clip.left) first = clip.left - x;
    if (x + last > clip.right) last = clip.right - x;
    if (x + last >= s->width) last = s->width - 1 - x;
    if (first > last) return;
    const int32_t h = f->cell_height;
    // The rows that show: inside the image and the clip rectangle. A glyph that shows
    // nothing marks nothing dirty.
    const int32_t top = std::max({y, static_cast<int32_t>(clip.top), 0});
    const int32_t bottom = static_cast<int32_t>(std::min<int64_t>({int64_t{y} + h - 1, clip.bottom, s->height - 1}));
    if (top > bottom) return;
    // Only the image's own text state marks the image dirty, ahead of the drawing and with the
    // clipped box.
    if (&image->text == ts && !no_dirty) paint_dirty_rect_hook(ctx, x + first, top, x + last, bottom, true);
    if (!cell) {
        draw_system_glyph(ts, image, f, code, gdi_x, y, x + first, x + last, top, bottom);
        return;
    }
    const bool one_bit = f->bits_per_pixel == 1;
    // Gives a coverage of 0 to 255 for one-bit and byte-per-pixel cells alike. Columns outside the
    // cell are empty, so an ink box wider than the bitmap reads nothing beyond the row.
    auto coverage = [&](const uint8_t* row, int32_t col) -> int32_t {
        if (col < 0 || col >= f->cell_width) return 0;
        if (one_bit) return (row[col >> 3] >> (7 - (col & 7))) & 1 ? 255 : 0;
        return row[col];
    };
    const uint32_t colour = ts->colour, back = ts->back_colour;
    const bool draw = ts->draw != 0, draw_back = ts->draw_back != 0;
    const plot_target t = target_of(image);
    if (t.direct && s->bits == 32 && ts->filter == 0) {
        for (int32_t yy = top; yy <= bottom; yy++) {
            const uint8_t* row = cell + static_cast<ptrdiff_t>(yy - y) * f->row_bytes;
            uint8_t* out = plat::surface_row(s, yy);
            for (int32_t i = first; i <= last; i++) {
                int32_t a = coverage(row, left + i);
                uint8_t* p = out + static_cast<ptrdiff_t>(x + i) * 4;
                if (one_bit) {
                    if (a && draw) std::memcpy(p, &colour, 4);
                    else if (!a && draw_back) std::memcpy(p, &back, 4);
                    continue;
                }
                if (draw_back && a < 255) {
                    if (a == 0) {
                        std::memcpy(p, &back, 4);
                    } else {
                        for (int k = 0; k < 4; k++)
                            p[k] = static_cast<uint8_t>(((back >> (8 * k) & 0xFF) * (255 - a) + p[k] * (a + 1)) / 256);
                    }
                }
                if (draw && a > 0) {
                    // Full coverage is stored directly, because the blend's weight of 255/256
                    // would turn 255 over 0 into 254.
                    if (a == 255) {
                        std::memcpy(p, &colour, 4);
                    } else {
                        for (int k = 0; k < 4; k++)
                            p[k] = static_cast<uint8_t>(((colour >> (8 * k) & 0xFF) * a + p[k] * (256 - a)) / 256);
                    }
                }
            }
        }
        return;
    }
    const int32_t filter = ts->filter;
    for (int32_t yy = top; yy <= bottom; yy++) {
        const uint8_t* row = cell + static_cast<ptrdiff_t>(yy - y) * f->row_bytes;
        for (int32_t i = first; i <= last; i++) {
            int32_t a = coverage(row, left + i);
            if (one_bit) {
                if (a && draw) plot(t, x + i, yy, colour, filter);
                else if (!a && draw_back) plot(t, x + i, yy, back, filter);
                continue;
            }
            if (draw_back && a < 255) {
                // With no text to draw over it, the background is thinned by the glyph's coverage,
                // which leaves the glyph cut out: filter 0 and coverage 55 plot it with filter 55.
                if (!draw) {
                    plot(t, x + i, yy, back, 255 - (255 - filter) * (255 - a) / 255);
                    continue;
                }
                plot(t, x + i, yy, back, filter);
            }
            // The opacities 255 - filter and a are multiplied and turned back into a filter:
            // filter 127 and coverage 128 give 255 - 64 = 191.
            if (draw && a > 0) plot(t, x + i, yy, colour, a == 255 ? filter : 255 - (255 - filter) * a / 255);
        }
    }
}

void text_draw_char(script_context* ctx, text_state* ts, image_object* image, int32_t x, int32_t y, int32_t code,
                    bool no_dirty) {
    font_object* f = text_state_font(ctx, ts);
    if (!font_has_code(f, code)) return;
    const uint8_t* cell = nullptr;
    // A null cell tells text_draw_glyph to use the system font, so a failed lookup in a font with
    // its own glyphs has to end here.
    if (f->glyph_data) {
        cell = font_glyph_cell(f, code);
        if (!cell) return;
    }
    // Glyphs stand on the bottom of the line: a 12-pixel font on a 20-pixel line is drawn 8 lower.
    y = clamp32(int64_t{y} + line_height_of(f, ts) - f->cell_height);
    // The shadow goes first, under the glyph, and is left out when the background is drawn, which
    // would paint over it. It borrows the text state's colour and filter, so both are put back
    // before the glyph itself is drawn.
    if (ts->draw && !ts->draw_back && (ts->shadow_x || ts->shadow_y)) {
        uint32_t colour = ts->colour;
        int32_t filter = ts->filter;
        ts->colour = ts->back_colour;
        if (ts->shadow_filter) ts->filter = 255 - (255 - ts->shadow_filter) * (255 - ts->filter) / 255;
        text_draw_glyph(ctx, ts, image, clamp32(int64_t{x} + ts->shadow_x), clamp32(int64_t{y} + ts->shadow_y), code,
                        no_dirty, f, cell);
        ts->colour = colour;
        ts->filter = filter;
    }
    text_draw_glyph(ctx, ts, image, x, y, code, no_dirty, f, cell);
}

// The box spans the full line height rather than the glyph's ink, and is widened for the shadow.
// It serves as a link area, so it is clipped; when nothing is left, the result is false and `box`
// stays untouched.
bool text_glyph_box(script_context* ctx, text_state* ts, image_object* image, int32_t x, int32_t y, int32_t code,
                    rect16* box) {
    font_object* f = text_state_font(ctx, ts);
    if (!font_has_code(f, code) || !image || !image->dc) return false;
    const int32_t u = units(f);
    const glyph_entry& g = f->glyphs[code];
    int64_t w = font_units_ceil(g.ink_right, u) - font_units_trunc(g.ink_left, u);
    int64_t h = line_height_of(f, ts);
    int64_t bx = int64_t{x} + font_units_round(g.offset, u), by = y;
    if (ts->shadow_x) {
        w += ts->shadow_dx;
        if (ts->shadow_x < 0) bx -= ts->shadow_dx;
    }
    if (ts->shadow_y) {
        h += ts->shadow_dy;
        if (ts->shadow_y < 0) by -= ts->shadow_dy;
    }
    const rect16& c = ts->clip_rect;
    int64_t l = std::max<int64_t>({bx, 0, c.left}), r = std::min<int64_t>({bx + w - 1, image->dc->width - 1, c.right});
    int64_t t = std::max<int64_t>(by, c.top), b = std::min<int64_t>(by + h - 1, c.bottom);
    if (l > r || t > b) return false;
    *box = rect16{static_cast<int16_t>(l), static_cast<int16_t>(t), static_cast<int16_t>(r), static_cast<int16_t>(b)};
    return true;
}

// Reading the text changes the text state, so a snapshot is put back at the end. Lines are split
// at newlines alone, with no wrapping. With last_line, the widths of earlier lines are discarded,
// so a text ending in a newline gives 0.
int32_t text_width(script_context* ctx, text_state* ts, text_span text, bool last_line) {
    if (!text_state_font(ctx, ts)) return 0;
    text_state save;
    text_state_snapshot(&save, ts);
    int64_t result = 0, n = 0;
    int32_t pos = 0;
    while (ctx->stop_code == 0) {
        int32_t code = text_read_char(ctx, text, &pos, ts, nullptr, true, false, &ts->parse_state);
        if (code == TEXT_END) break;
        if (code == TEXT_NEWLINE) {
            if (n > result && !last_line) result = n;
            n = 0;
            continue;
        }
        if (last_line && n == 0) result = 0;
        // The kerning character moves the pen back one pixel; a kern_char of 0 means there is
        // none.
        if (code == ts->kern_char && ts->kern_char != 0) {
            n -= 1;
            continue;
        }
        int32_t overhang = 0;
        n += text_char_advance(ctx, ts, clamp32(n), code, &overhang);
        if (overhang > 0) {
            // The overhang counts after the last character of a line.
            int32_t ahead = pos;
            // The look ahead uses copies of the position and parse state, so the main scan reads
            // the same code again.
            text_parse_state ps = ts->parse_state;
            int32_t next = text_read_char(ctx, text, &ahead, ts, nullptr, false, false, &ps);
            if (ahead >= text.length || next == TEXT_NEWLINE || next == TEXT_END) n += overhang;
        }
    }
    text_state_restore(nullptr, ts, &save);
    return clamp32(std::max(result, n));
}

namespace {

// The line heights recorded while a line is measured, for the first offsets of it.
constexpr int32_t HEIGHTS_MAX = 32768;

struct line_break {
    int32_t pos;     // where the line ends
    int32_t pen;     // the pen at the break
    int32_t spaces;  // spaces a justified line may widen
};

struct line_pass {
    script_context* ctx;
    text_state* ts;
    image_object* image;
    text_span text;
    bool drawing;       // text_draw's pass, else text_height's
    int32_t limit;      // text_draw: the right limit; text_height: the width
    // Reused from line to line: the entry at an offset from the line's start is the line height
    // reached before the code there.
    std::vector<uint16_t>* heights;
};

// `pos` is just past the newline. The signed comparison accepts bytes 33 to 127, so a newline
// followed by a blank, a control code, a byte from 128 up or the end of the text stays a real
// break.
bool soft_newline(const text_state* ts, text_span text, int32_t pos) {
    return ts->wrap && !ts->html && !ts->rtf && pos < text.length && static_cast<int8_t>(text.bytes[pos]) > 32;
}

int32_t trail_pixels(script_context* ctx, text_state* ts, int32_t code) {
    font_object* f = text_state_font(ctx, ts);
    return f && code >= 0 && code < 256 ? font_units_ceil(f->glyphs[code].trail, units(f)) : 0;
}

// Finds where the line starting at s breaks. `may_take_nothing`: the line starts right
// of the left edge, so it may end before its first character.
line_break measure_line(const line_pass& lp, int32_t s, int32_t start_pen, bool may_take_nothing) {
    // Reads ahead on the live text state until the line ends or overflows, then puts the state
    // back, so that the caller can read the line again from s. The result holds the end position,
    // the pen for alignment and the spaces; line_height_max is left at the height up to the break.
    script_context* ctx = lp.ctx;
    text_state* ts = lp.ts;
    text_state save;
    text_state_snapshot(&save, ts);
    int64_t pen = start_pen;
    const int32_t line_start_pen = start_pen;
    if (lp.drawing) ts->parse_state.line_height_max = 0;
    // A break_pos of -1 means no break yet; starting at s lets a first word that does not fit go
    // whole to the next line.
    int32_t break_pos = may_take_nothing ? s : -1, spaces = 0, last_pos = s, pos = s, stop_pos = s, prev = -1;
    int64_t break_pen = pen, last_pen = pen, over_pen = pen;
    int32_t over_pos = s, overhang = 0;
    // `found` tells that the latest break follows a blank, whose width is then taken off.
    bool found = false, overflow = false;
    ts->parse_state.line_start = 1;
    std::vector<uint16_t>& heights = *lp.heights;
    for (;;) {
        if (ctx->stop_code != 0) {
            stop_pos = pos;
            break;
        }
        int32_t p0 = pos;
        // Kept by offset, so that a taller font met after the break does not raise this line.
        if (p0 - s < static_cast<int32_t>(heights.size()))
            heights[p0 - s] = static_cast<uint16_t>(std::clamp(ts->parse_state.line_height_max, 0, 65535));
        int32_t code = text_read_char(ctx, lp.text, &pos, ts, lp.image, true, false, &ts->parse_state);
        if (code == TEXT_END) {
            stop_pos = p0;
            break;
        }
        if (code == TEXT_NEWLINE && pen > line_start_pen && soft_newline(ts, lp.text, pos)) {
            if (prev == 32 || char_is_tab(prev)) continue;
            code = 32;
        }
        if (ts->parse_state.line_start) pen = text_line_start_x(ts, line_start_pen);
        overhang = 0;
        if (code == TEXT_NEWLINE) {
            // The line ends at its newline: what follows is measured as a line of its
            // own, so a text of many short lines is measured once, not once a line.
            stop_pos = p0;
            break;
        } else if (code == ts->kern_char && ts->kern_char != 0) {
            pen -= 1;
        } else {
            pen += text_char_advance(ctx, ts, clamp32(pen - line_start_pen), code, &overhang);
        }
        if (code == 32 || char_is_tab(code)) {
            if (code == 32) spaces++;
            break_pen = pen;
            break_pos = pos;
            found = true;
            overhang = 0;
        }
        // When heights are measured, the empty space behind the last glyph may pass the width.
        int64_t limit = lp.drawing ? lp.limit : int64_t{lp.limit} + trail_pixels(ctx, ts, code);
        if (pen + overhang > limit && !ts->clip) {
            overflow = true;
            over_pos = pos;
            over_pen = pen;
            if (pos - s < static_cast<int32_t>(heights.size()))
                heights[pos - s] = static_cast<uint16_t>(std::clamp(ts->parse_state.line_height_max, 0, 65535));
            break;
        }
        last_pen = pen;
        last_pos = pos;
        // Punctuation stays on its line in full, so `found` is cleared and no width is taken off
        // for it.
        if (ts->wrap_punct && (code == '-' || code == ',' || code == ';')) {
            break_pen = pen;
            break_pos = pos;
            found = false;
        }
        prev = code;
    }
    line_break r{stop_pos, clamp32(pen), spaces};
    if (overflow) {
        if (break_pos < 0) {
            r.pos = last_pos;
            r.pen = clamp32(last_pen);
            // A character wider than the whole line is taken alone, so that the layout
            // always moves on.
            if (r.pos == s) {
                r.pos = over_pos;
                r.pen = clamp32(over_pen);
            }
        } else if (found) {
            r.pos = break_pos;
            // The trailing space counts neither for alignment nor for justifying: in "one two
            // three" broken before "three", spaces goes from 2 to 1.
            r.pen = clamp32(break_pen - text_char_advance(ctx, ts, 0, 32, nullptr));
            r.spaces = std::max(0, spaces - 1);
        } else {
            r.pos = break_pos;
            r.pen = clamp32(break_pen);
        }
    } else {
        // A line that ends at a newline or at the text's end is not stretched.
        r.spaces = 0;
    }
    // RTF sets the alignment as it reads a paragraph: the line is aligned as measured.
    const uint8_t align[4] = {ts->left, ts->right, ts->center, ts->justified};
    text_state_restore(lp.image, ts, &save);
    if (ts->rtf) ts->left = align[0], ts->right = align[1], ts->center = align[2], ts->justified = align[3];
    // Set after the restore, so that the drawing pass knows the full line height before its first
    // glyph; text_draw_char places glyphs by it.
    if (r.pos - s >= 0 && r.pos - s < static_cast<int32_t>(heights.size()))
        ts->parse_state.line_height_max = heights[r.pos - s];
    return r;
}

// After a line that did not end at a newline: spaces and tabs are dropped, and the next
// line starts at the first other code.
void skip_blanks(script_context* ctx, text_state* ts, image_object* image, text_span text, int32_t* pos) {
    for (;;) {
        // Position and parse state are saved before the read, so that the first code that is no
        // blank can be handed out again.
        int32_t p0 = *pos;
        text_parse_state ps = ts->parse_state;
        int32_t code = text_read_char(ctx, text, pos, ts, image, true, false, &ts->parse_state);
        if (code == 32 || char_is_tab(code)) continue;
        *pos = p0;
        ts->parse_state = ps;
        return;
    }
}

bool more_text(text_span text, int32_t pos) { return pos < text.length && text.bytes[pos] != 0; }

text_span without_trailing_nuls(text_span text) {
    while (text.length > 0 && text.bytes[text.length - 1] == 0) text.length--;
    return text;
}

}  // namespace

// A line is measured, shifted for its alignment and then read again to be drawn. The first `skip`
// lines are read but not drawn, and do not move the cursor down. With `fit`, drawing stops below
// the clip area; otherwise room is made by scrolling where the text state allows it.
void text_draw(script_context* ctx, text_state* ts, image_object* image, text_span text, int32_t skip, bool fit,
               int32_t left_x, int32_t right_x) {
    text = without_trailing_nuls(text);
    if (!text_state_font(ctx, ts)) return;
    // right_x is inclusive: 99 gives a limit of 100, which the pen may reach.
    const int32_t limit = clamp32(int64_t{right_x} + 1);
    // The first call after indent_set is cleared fixes the x where later lines start.
    if (ts->indent && !ts->indent_set) {
        ts->indent_x = ts->cursor_x;
        ts->indent_set = 1;
    }
    const int32_t newline_x = ts->indent ? ts->indent_x : left_x;
    std::vector<uint16_t> heights(static_cast<size_t>(std::min(text.length, HEIGHTS_MAX) + 1));
    line_pass lp{ctx, ts, image, text, true, limit, &heights};
    int32_t pos = 0;
    bool first_line = true;
    auto below_clip = [&] { return int64_t{ts->cursor_y} - text_line_height(ctx, ts) > ts->clip_rect.bottom; };
    while (more_text(text, pos) && ctx->stop_code == 0) {
        if (fit) {
            if (below_clip()) return;
        } else {
            text_make_room(ctx, ts);
        }
        ts->parse_state.line_height_max = 0;
        // Only the first line, begun right of the left x, may take nothing; every other
        // line takes at least one character, so the layout always moves on.
        const bool may_take_nothing = first_line && ts->cursor_x > left_x;
        const int32_t line_pos = pos;
        line_break br = measure_line(lp, pos, ts->cursor_x, may_take_nothing);
        first_line = false;
        // With a limit of 100 and a line from 0 to 60, the slack is 40: centred text starts at 20,
        // right-aligned text at 40.
        int64_t slack = int64_t{limit} - br.pen;
        double step = 0.0;
        bool justify = false;
        if (ts->center) {
            if (br.pen > 0) ts->cursor_x = clamp32(ts->cursor_x + slack / 2);
        } else if (ts->right) {
            if (br.pen > 0) ts->cursor_x = clamp32(ts->cursor_x + slack);
        } else if (ts->justified && br.spaces > 0) {
            step = static_cast<double>(slack) / br.spaces;
            justify = true;
        }
        double accumulated = 0.0;
        const int32_t line_start_pen = ts->cursor_x;
        // The second reading has to apply the indents of the line start anew.
        ts->parse_state.line_start = 1;
        bool at_newline = false;
        int32_t prev = -1;
        // Codes taken on this line: rich text hands out codes that consume no bytes
        // (bullets, list tabs), so a line ends at its break only once it took one.
        int32_t taken = 0;
        for (;;) {
            if (ctx->stop_code != 0) return;
            int32_t p0 = pos;
            text_parse_state ps0 = ts->parse_state;
            int32_t code = text_read_char(ctx, text, &pos, ts, image, true, true, &ts->parse_state);
            if (code == TEXT_END) return;  // the cursor stays after the last character
            // The same order as the measuring pass, so that both see the same line: a
            // newline is soft once something is on the line, the reader's line start
            // comes before the first code, and a kerning character moves the pen.
            if (code == TEXT_NEWLINE && ts->cursor_x > line_start_pen && soft_newline(ts, text, pos)) {
                if (prev == 32 || char_is_tab(prev)) continue;
                code = 32;
            }
            if (ts->parse_state.line_start) ts->cursor_x = text_line_start_x(ts, line_start_pen);
            // A newline is consumed by its line, while a code at the break is put back for the
            // next one.
            if ((p0 >= br.pos && (taken > 0 || may_take_nothing)) || code == TEXT_NEWLINE) {
                if (code == TEXT_NEWLINE) {
                    at_newline = true;
                } else {
                    pos = p0;
                    ts->parse_state = ps0;
                }
                break;
            }
            if (code == ts->kern_char && ts->kern_char != 0) {
                ts->cursor_x = clamp32(int64_t{ts->cursor_x} - 1);
                prev = code;
                continue;
            }
            // Skipped lines go through the same reading and advances, so they break as drawn ones
            // would.
            if (skip < 1) {
                if (fit) {
                    if (below_clip()) {
                        pos = p0;
                        ts->parse_state = ps0;
                        return;
                    }
                } else if (ts->scroll) {
                    // Without scrolling, making room changes nothing.
                    text_make_room(ctx, ts);
                }
                text_draw_char(ctx, ts, image, ts->cursor_x, ts->cursor_y, code, fit);
                rect16 box;
                if (ts->parse_state.in_link && text_glyph_box(ctx, ts, image, ts->cursor_x, ts->cursor_y, code, &box))
                    html_link_add_box(ctx, image, &ts->parse_state, box, ts);
            }
            taken++;
            ts->cursor_x = clamp32(
                int64_t{ts->cursor_x} +
                text_char_advance(ctx, ts, clamp32(int64_t{ts->cursor_x} - line_start_pen), code, nullptr));
            // Whole pixels are added and the fraction is carried on: a step of 2.5 adds 2, then 3.
            // The 0.001 keeps a sum that rounding left just under a whole number from losing a
            // pixel.
            if (code == 32 && justify) {
                accumulated += step;
                int32_t j = static_cast<int32_t>(std::clamp(accumulated + 0.001, -1e9, 1e9));
                ts->cursor_x = clamp32(int64_t{ts->cursor_x} + j);
                accumulated -= j;
            }
            prev = code;
        }
        ts->cursor_x = newline_x;
        if (skip > 0) {
            skip--;
        } else {
            font_object* f = text_state_font(ctx, ts);
            ts->cursor_y = clamp32(int64_t{ts->cursor_y} + text_line_height(ctx, ts) + (f ? f->gap_line : 0));
            ts->parse_state.line_height_max = 0;
        }
        if (!at_newline) skip_blanks(ctx, ts, image, text, &pos);
        // A reader that hands out codes without consuming bytes cannot stall the layout.
        if (pos == line_pos && taken == 0 && !at_newline && !may_take_nothing) return;
    }
}

void text_draw_string(script_context* ctx, text_state* ts, text_span text) {
    image_object* im = image_get_current(ctx);
    if (!im) return;
    text_draw(ctx, ts, im, text, 0, false, ts->clip_rect.left, ts->clip_rect.right);
}

// Lays the text out without drawing and gives one of three results. Mode 0 gives the height in
// pixels, without the gap after the last line. A positive mode gives a byte position: where the
// line that passes that height starts, or where reading ended if the lines fit. A negative mode
// gives the number of the first line from which the rest fits into -mode pixels.
int32_t text_height(script_context* ctx, text_state* ts, text_span text, int32_t width, int32_t mode) {
    text = without_trailing_nuls(text);
    if (!text_state_font(ctx, ts)) return mode < 0 ? 1 : 0;
    if (width <= 0) width = 1000000;
    text_state save;
    text_state_snapshot(&save, ts);
    std::vector<uint16_t> heights(static_cast<size_t>(std::min(text.length, HEIGHTS_MAX) + 1));
    line_pass lp{ctx, ts, nullptr, text, false, width, &heights};
    // A ring of the lines from which the rest may fit: (height before the line, its
    // number), the oldest first.
    struct line_top {
        int64_t t;
        int32_t n;
    };
    constexpr int32_t TOPS = 1024;
    std::vector<line_top> tops(mode < 0 ? TOPS : 1);
    tops[0] = {0, 1};
    int32_t top_first = 0, top_count = 1;
    int64_t total = 0;
    int32_t pos = 0, last_start = 0, line = 1;
    while (more_text(text, pos) && ctx->stop_code == 0) {
        if (mode > 0 && total > mode) break;
        last_start = pos;
        line_break br = measure_line(lp, pos, 0, false);
        int64_t pen = 0;
        int32_t prev = -1;
        bool at_newline = false;
        int32_t taken = 0;
        ts->parse_state.line_start = 1;
        for (;;) {
            int32_t p0 = pos;
            text_parse_state ps0 = ts->parse_state;
            int32_t code = text_read_char(ctx, text, &pos, ts, nullptr, true, false, &ts->parse_state);
            if (code == TEXT_END) break;
            if (code == TEXT_NEWLINE && pen > 0 && soft_newline(ts, text, pos)) {
                if (prev == 32 || char_is_tab(prev)) continue;
                code = 32;
            }
            if (ts->parse_state.line_start) pen = text_line_start_x(ts, 0);
            if ((p0 >= br.pos && taken > 0) || code == TEXT_NEWLINE) {
                if (code == TEXT_NEWLINE) {
                    at_newline = true;
                } else {
                    pos = p0;
                    ts->parse_state = ps0;
                }
                break;
            }
            if (code == ts->kern_char && ts->kern_char != 0) pen -= 1;
            else pen += text_char_advance(ctx, ts, clamp32(pen), code, nullptr);
            prev = code;
            taken++;
        }
        if (at_newline || more_text(text, pos) || pen != 0) {
            font_object* f = text_state_font(ctx, ts);
            int32_t gap = f ? f->gap_line : 0;
            total += text_line_height(ctx, ts) + gap;
            ts->parse_state.line_height_max = 0;
            line++;
            if (mode < 0) {
                int64_t bottom = total - gap;
                while (top_count > 1 && bottom - tops[top_first].t > -int64_t{mode}) {
                    top_first = (top_first + 1) % TOPS;
                    top_count--;
                }
                if (top_count == TOPS) {
                    top_first = (top_first + 1) % TOPS;
                    top_count--;
                }
                tops[(top_first + top_count) % TOPS] = {total, line};
                top_count++;
            }
        }
        if (!at_newline) skip_blanks(ctx, ts, nullptr, text, &pos);
        // A reader that hands out codes without consuming bytes cannot stall the layout.
        if (pos == last_start && taken == 0 && !at_newline) break;
    }
    font_object* f = text_state_font(ctx, ts);
    if (total != 0) total -= f ? f->gap_line : 0;
    text_state_restore(nullptr, ts, &save);
    // The last gap is already off: with lines of 20, a gap of 5 and mode 45, two lines come to 50
    // and stop the loop, but 45 fits, so the result is the start of the third line.
    if (mode > 0) return total > mode ? last_start : pos;
    if (mode < 0) return tops[top_first].n;
    return clamp32(total);
}

// The height is measured with the text wrapped at box_width, and both results are capped by the
// box.
void text_box_size(script_context* ctx, text_state* ts, text_span text, int32_t* width, int32_t* height) {
    *width = std::min(ts->box_width, text_width(ctx, ts, text, false));
    *height = std::min(ts->box_height, text_height(ctx, ts, text, ts->box_width, 0));
}

// Returns true just when the line does not fit and scrolling is off; after a scroll it is false,
// with the cursor on the bottom line.
bool text_make_room(script_context* ctx, text_state* ts) {
    const font_object* f = text_state_font(ctx, ts);
    if (!f) return false;
    const int32_t lh = line_height_of(f, ts);
    const rect16& c = ts->clip_rect;
    // The rows that stick out below the clip area: line height 20, cursor_y 90 and bottom 99 give
    // 10, and the cursor then moves up to 80.
    int64_t over = int64_t{lh} + ts->cursor_y - c.bottom - 1;
    if (over <= 0) return false;
    if (!ts->scroll) return true;
    const int32_t l = c.left, t = c.top, r = c.right, b = c.bottom;
    ts->cursor_y = b - lh + 1;
    // A clip area without width or height has nothing to move or fill.
    if (r < l || b < t) return false;
    paint_dirty_rect_hook(ctx, l, t, r, b, true);
    image_object* im = image_current_if_any(ctx);
    // Some rows remain: they move up by `over`, and the freed rows at the bottom, 90 to 99 when
    // `over` is 10 and b is 99, take the background.
    if (over <= int64_t{b} - t) {
        draw_move_area(ctx, l, static_cast<int32_t>(t + over), r, b, l, t);
        draw_fill_rect(im, l, static_cast<int32_t>(b - over + 1), r, b, ts->back_colour);
    } else {
        // Everything scrolls out: the whole area takes the background.
        draw_fill_rect(im, l, t, r, b, ts->back_colour);
    }
    paint_refresh_hook(ctx);
    return false;
}
