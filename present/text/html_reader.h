// The HTML text reader: tags, comments, white space and entities turned into the codes
// the text layout draws, with fonts, colours, underline, lists, inline images and link
// hotspots changed as tags open and close; and the push-back stack of codes that the
// RTF reader shares.
#pragma once
#include <cstdint>

#include "graphics/rich_text_state.h"
#include "graphics/text_state.h"
#include "present/text/text_reader.h"

struct script_context;
struct image_object;

// The bullet of an unordered list item.
inline constexpr int32_t HTML_BULLET = 183;

// Where a rich-text reader takes its characters from, and what it may do: with `tags`
// the tags take effect, with `draw` images are drawn and link hotspots made.
struct rich_source {
    script_context* ctx;
    text_span text;
    int32_t* pos;
    text_state* ts;
    image_object* image;
    bool tags, draw;
    text_parse_state* ps;
};

// Clears the reader state for a new text (the links made stay counted).
void rich_state_reset(rich_text_state* rs);

// The next code: the last one pushed back, else the HTML reader's next (plain
// characters when the HTML option is off); 0 at the end.
int32_t rich_next_code(rich_source& src);
// Pushes a code back; dropped when the stack is full.
void rich_push_code(rich_text_state* rs, int32_t code);
// Pushes a text back so that it is read in order.
void rich_push_text(rich_text_state* rs, const char* text);

// The next code of the HTML text, moving the cursor.
int32_t html_next_token(rich_source& src);
// The advance of the list-item tab at x.
int32_t html_item_tab(text_state* ts, int32_t x);
// A line's start x with the list indentation applied.
int32_t html_line_indent(text_state* ts, int32_t x);
// Adds a drawn box to the open link's area, making the previous area a hotspot when
// the box lies far from it.
void html_add_link_area(script_context* ctx, image_object* image, text_state* ts, const rect16& box);
// Makes the area gathered so far into a link hotspot.
void html_make_link_hotspot(script_context* ctx, image_object* image, text_state* ts);
// Makes the text state's font match its HTML face, size and style.
void html_select_font(script_context* ctx, text_state* ts, image_object* image);
// Selects (or makes and keeps in the global variable of the cache name) the font
// described; the cache name is returned in `name` (room for 160 bytes).
void rich_select_font(script_context* ctx, text_state* ts, image_object* image, const char* face, int32_t size_key,
                      int32_t height, bool bold, bool italic, bool underline);
// Removes the variables of the text state's link hotspots.
void html_free_link_hotspots(script_context* ctx, text_state* ts);

// A colour attribute: "#" and hexadecimal digits, a colour name, or an integer.
uint32_t html_parse_color(const char* text);
