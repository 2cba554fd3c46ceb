// The drawing and text state embedded in every image, layer and input field: text
// cursor, font, colours, translucency, clip rectangle, draw modes, shadow and layout
// flags, and the HTML and RTF readers' working state.
#pragma once
#include <cstdint>

#include "engine/value_cell.h"
#include "graphics/rect16.h"
#include "graphics/rich_text_state.h"

struct script_context;
struct font_object;
struct image_object;

// The part of the HTML and RTF readers' state that the text code itself uses.
struct text_parse_state {
    int32_t line_height_max;  // tallest font cell on the current line
    uint8_t line_start;       // a line began and its start x is not applied yet
    uint8_t in_link;          // inside an HTML link
    uint32_t read_serial;     // counts the reads of a rich text (a rewound copy shows a re-read)
};

struct text_state {
    value_cell text_cell;  // holds one reference
    font_object* font_record;  // cache of font_ref, null until resolved
    uint32_t font_ref;     // FONT handle word; holds one reference
    int32_t box_width, box_height;
    int32_t layout_width, layout_height;
    int32_t resolution_x, resolution_y;
    int32_t offset_x, offset_y;
    int32_t cursor_x, cursor_y;
    uint8_t center, clip, color_codes, draw, draw_back, font_codes, html, rtf, html_tabs, indent, justified, left,
        monospace, quick, right, scroll, wrap, wrap_punct;
    int32_t kern_char;
    int32_t first_line;
    int32_t max_first_line;
    int32_t shadow_filter;
    int32_t shadow_pos;
    int32_t shadow_dx, shadow_dy;
    int32_t shadow_x, shadow_y;
    int32_t tab_size;
    uint8_t indent_set;
    int32_t indent_x;
    uint32_t colour;       // 0xRRGGBB
    uint32_t back_colour;  // 0xRRGGBB
    int32_t filter;
    int32_t tint;
    rect16 clip_rect;
    uint8_t clip_region;   // a clip region is selected into the image's surface
    uint8_t mode_and, mode_or, mode_xor;
    uint8_t alpha;
    uint8_t flip_x, flip_y;
    uint8_t transparent;
    uint32_t transparent_colour;
    uint8_t html_anti_font, html_win_font;
    char html_face[256];
    char owner_name[256];
    int32_t link_count;
    int32_t html_font_size;
    uint8_t html_bold, html_italic, html_underline;
    text_parse_state parse_state;
    rich_text_state rich;
};

// Zeroes the record and sets the defaults; the resolution comes from the context's
// desktop size (96 without a context). The owner name may be null.
void text_state_init(script_context* ctx, text_state* ts, const char* owner_name);
// Makes dst a copy of src for a new owner: one more font reference, no text, no
// measured box, cursor at 0, 0, no clip region.
void text_state_copy(text_state* dst, const text_state* src);
// Replaces the state by a copy of the template, keeping its owner name.
void text_state_reset(script_context* ctx, text_state* ts, const text_state* templ);
// Saves the whole state, taking a reference on its font and its text.
void text_state_snapshot(text_state* save, const text_state* ts);
// Puts a snapshot back; HTML link hotspots made since stay with the state.
void text_state_restore(image_object* image, text_state* ts, text_state* save);
// Releases the font, the text and (with a context) the HTML link hotspot variables.
void text_state_release(script_context* ctx, text_state* ts);
// Stores a font in the state (one more reference when add_ref) and binds a system
// font to the image.
void text_state_set_font(image_object* image, text_state* ts, uint32_t font, bool add_ref);
// What binds a font to an image and gives the font record (set by the fonts); null
// for a handle that is no live font.
using text_font_binder = font_object* (*)(image_object* image, uint32_t font);
void text_state_set_font_binder(text_font_binder binder);
