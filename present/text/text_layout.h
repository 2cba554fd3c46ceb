// Laying text out and drawing it with the program's bitmap fonts: character advances,
// line breaking, alignment and justification, tabs, kerning, line gaps, scrolling the
// clip area, and drawing glyph cells of 1 bit or 8-bit coverage (or a system font's
// glyphs) with colour, background, translucency and a shadow.
#pragma once
#include <cstdint>

#include "graphics/rect16.h"
#include "graphics/text_state.h"
#include "present/fonts/font_object.h"
#include "present/text/text_reader.h"

struct script_context;
struct image_object;

// The text a cell holds, for laying out: a STRING as it is, any other value converted
// to its text in place first (so the cell keeps the STRING); nil is the empty text.
// The bytes stay valid while the cell holds the STRING.
text_span text_cell_span(script_context* ctx, value_cell* cell);

// The larger of the font's cell height and the line's tallest cell so far.
int32_t text_line_height(script_context* ctx, text_state* ts);
// Pixels the pen moves for a code at a pen relative to the line's start; the
// overhang after the glyph when asked.
int32_t text_char_advance(script_context* ctx, text_state* ts, int32_t pen, int32_t code, int32_t* overhang);
// Draws one glyph of a font with its top at y.
void text_draw_glyph(script_context* ctx, text_state* ts, image_object* image, int32_t x, int32_t y, int32_t code,
                     bool no_dirty, font_object* f, const uint8_t* cell);
// Draws one character of a line whose top is y, with its shadow.
void text_draw_char(script_context* ctx, text_state* ts, image_object* image, int32_t x, int32_t y, int32_t code,
                    bool no_dirty);
// The box a character covers inside the image and the state's clip rectangle; false
// when it covers nothing there.
bool text_glyph_box(script_context* ctx, text_state* ts, image_object* image, int32_t x, int32_t y, int32_t code,
                    rect16* box);
// The widest line, or with `last_line` the width of the last line.
int32_t text_width(script_context* ctx, text_state* ts, text_span text, bool last_line);
// Mode 0: the total height at the width (<= 0: no limit); mode > 0: the offset of the
// line that passes that height; mode < 0: the first line from which the rest fits in
// -mode pixels.
int32_t text_height(script_context* ctx, text_state* ts, text_span text, int32_t width, int32_t mode);
// Lays out and draws at the text cursor between left x and right x, moving it; skips
// `skip` lines first; with `fit`, stops below the clip rectangle and marks nothing dirty.
void text_draw(script_context* ctx, text_state* ts, image_object* image, text_span text, int32_t skip, bool fit,
               int32_t left_x, int32_t right_x);
// text_draw on the current draw image between its clip rectangle's edges.
void text_draw_string(script_context* ctx, text_state* ts, text_span text);
// The box of a text: the smaller of the box size and the text's width and height.
void text_box_size(script_context* ctx, text_state* ts, text_span text, int32_t* width, int32_t* height);
// Whether the next line would end below the clip rectangle with scrolling off; with
// scrolling on, the clip area moves up to make room.
bool text_make_room(script_context* ctx, text_state* ts);
