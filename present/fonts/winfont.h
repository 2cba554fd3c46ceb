// System fonts as fonts of the program: the `winfont` and `winfontstyle` keywords
// that describe the current image's system font, measuring it into a glyph table, and
// rasterising it into glyph cells (`fontdefine`), all at once or each glyph on first use.
#pragma once
#include <cstdint>

#include "present/fonts/font_object.h"

struct script_context;
struct image_object;

// Remakes the state's font as a system font from its description, measures it and
// binds it to the image; nothing when either is missing.
void winfont_build(image_object* image, text_state* ts);
// A new bitmap font rasterised from a system font: its handle, or NIL_HANDLE.
uint32_t winfont_make_bitmap(const text_state* ts, font_object* system_font, bool render_all);
// The cell of a code inside the font's range, rasterised first when the font is made
// from a system font and the glyph is not yet; null outside the range or without cells.
const uint8_t* font_glyph_cell(font_object* f, int32_t code);
// Rasterises every glyph not yet done (before a font is saved).
void font_render_all(font_object* f);

void kw_winfont(script_context* ctx);
void kw_winfontstyle(script_context* ctx);
void kw_fontstyle(script_context* ctx);
void kw_fontdefine(script_context* ctx);
