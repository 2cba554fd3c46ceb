// Reading a text as character codes for layout: plain text here, and the registration
// point through which the HTML and RTF readers take over when a text state asks for
// them. HTML character references are decoded here too.
//
// How a rich-text reader plugs in: the unit that owns it fills a `text_reader` and
// calls `text_reader_set_html` or `text_reader_set_rtf` once from its registration
// function (called from subsystems_register(), before any text is laid out). From then
// on every routine of the layout (text_width, text_height, text_draw, the layers' and
// the input fields' text) reads through it whenever the state's `html` or `rtf` flag
// is on (`rtf` first when both are); with the flag off, or with no reader registered,
// the text is read as plain text. A reader keeps its working state in the text
// state's `parse_state` (graphics/text_state.h), which snapshots copy by value, so
// measuring passes can run it ahead and put it back; that record may grow fields of
// the readers' own.
#pragma once
#include <cstdint>

#include "graphics/rect16.h"
#include "graphics/text_state.h"

struct script_context;
struct image_object;

// Codes besides the characters 1 to 255.
inline constexpr int32_t TEXT_END = 0;
inline constexpr int32_t TEXT_NEWLINE = 10;
inline constexpr int32_t TEXT_TAB = 9;
inline constexpr int32_t TEXT_RTF_TAB = 0x10009;   // to the next RTF tab stop
inline constexpr int32_t TEXT_HTML_TAB = 0x20009;  // to the HTML list indent
inline bool char_is_tab(int32_t code) { return code == TEXT_TAB || code == TEXT_RTF_TAB || code == TEXT_HTML_TAB; }

// A text being read: its bytes and length (bytes may be null when length is 0).
struct text_span {
    const uint8_t* bytes;
    int32_t length;
};

// What a rich-text reader (HTML or RTF) provides. Only read_char is required; a null
// entry falls back to the plain behaviour given with each.
struct text_reader {
    // The next code at text[*pos], moving *pos past what it consumed (tags included);
    // TEXT_END (0) at the end of the text or a NUL byte, without moving. With `tags`
    // the reader acts on tags (changing the state: colours, font, flags); with
    // `drawing` the characters are being drawn (links make hotspots). `image` is the
    // target (null while measuring); `ps` is &ts->parse_state. Plain: each byte.
    int32_t (*read_char)(script_context* ctx, text_span text, int32_t* pos, text_state* ts, image_object* image,
                         bool tags, bool drawing, text_parse_state* ps);
    // Where a line starts once the reader's indentation is applied to x; must clear
    // ps.line_start. Plain: x.
    int32_t (*line_start_x)(text_state* ts, int32_t x);
    // The advance of the reader's own tab code (TEXT_RTF_TAB for the RTF reader,
    // TEXT_HTML_TAB for the HTML one) at a pen relative to the line's start. Plain: 0.
    int32_t (*tab_advance)(text_state* ts, int32_t pen);
    // Adds a drawn character's box to the current link (HTML; called while
    // ps.in_link is set). Plain: nothing.
    void (*link_add_box)(script_context* ctx, image_object* image, text_parse_state* ps, const rect16& box,
                         text_state* ts);
};
// Registers the reader used while `html` / `rtf` is on; returns the one it replaces
// (all null when none was registered).
text_reader text_reader_set_html(const text_reader& reader);
text_reader text_reader_set_rtf(const text_reader& reader);

// The next code of the text: the state's reader when its html or rtf flag is on and
// that reader is there, else plain text (each byte a code, "\r" skipped, 0 at a NUL
// byte or the end without moving).
int32_t text_read_char(script_context* ctx, text_span text, int32_t* pos, text_state* ts, image_object* image,
                       bool tags, bool drawing, text_parse_state* ps);
// The x at which a line begins (the reader's indentation applied); clears line_start.
int32_t text_line_start_x(text_state* ts, int32_t x);
// The advances of the two readers' tab codes (0 without the reader).
int32_t rtf_tab_advance(text_state* ts, int32_t pen);
int32_t html_tab_advance(text_state* ts, int32_t pen);
// Adds a drawn character's box to the current HTML link (nothing without the reader).
void html_link_add_box(script_context* ctx, image_object* image, text_parse_state* ps, const rect16& box,
                       text_state* ts);

// An HTML character reference at text[*pos] ("&"): one of the 99 named entities or
// "#" and decimal digits, closed by ";" within 7 characters; its code, moving *pos
// past the ";"; 0, with *pos unchanged, when it is none.
int32_t html_entity_decode(text_span text, int32_t* pos);
