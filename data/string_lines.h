// Texts as lines: picking, blanking and removing lines, counting them, building a
// text of lines and wrapping long lines. A line break is a CR LF pair, a lone CR or
// a lone LF.
#pragma once
#include <cstdint>

struct script_context;

// Where lines n to n + count - 1 (n, count >= 1) begin and end in a text. With
// `with_break` the end lies after the break that ends the last of them (removal),
// else on that break's first byte.
struct line_span {
    int64_t start;
    int64_t end;
};
line_span string_line_span(const uint8_t* bytes, int64_t length, int64_t n, int64_t count, bool with_break);

void kw_strline(script_context* ctx);
void kw_strlineclear(script_context* ctx);
void kw_strlineremove(script_context* ctx);
void kw_strlinecount(script_context* ctx);
void kw_strlinenumber(script_context* ctx);
void kw_strlist(script_context* ctx);
void kw_strwrap(script_context* ctx);
