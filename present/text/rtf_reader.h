// The RTF text reader: groups, control words, the font and colour tables, paragraph
// numbering, indents and tab stops; and the one entry point through which the text
// layout reads rich text of either kind.
#pragma once
#include <cstdint>

#include "present/text/html_reader.h"

// Reader errors (reported negated, with the detail " RTF Parsing").
inline constexpr int32_t RTF_ERR_UNMATCHED_CLOSE = -1;
inline constexpr int32_t RTF_ERR_TOO_DEEP = -2;
inline constexpr int32_t RTF_ERR_OPEN_AT_END = -3;
inline constexpr int32_t RTF_ERR_BAD_HEX = -4;
inline constexpr int32_t RTF_ERR_END_IN_WORD = -7;

// The next code of the RTF text: a code above 0, 0 at the end, or an error below 0.
int32_t rtf_parse(rich_source& src);
// The next code of the text, RTF through the RTF reader and anything else through
// rich_next_code; a reader error is reported to the context (which stops the script)
// and gives 0.
int32_t rich_next_char(rich_source& src);
// A line's start x with the list and RTF paragraph indents applied; clears the
// line-start flag.
int32_t rtf_line_indent(text_state* ts, int32_t x);
// The advance of the RTF tab code at x.
int32_t rtf_tab_advance_at(text_state* ts, int32_t x);

// Registers both readers with the text layout.
void rich_text_register();
