// The rules every string keyword shares: how an argument cell becomes a text or a
// number, and how a result text is made (interned, or normalised into a number when
// it reads as one).
#pragma once
#include <cstdint>

#include "engine/number_text.h"
#include "engine/value_cell.h"

struct script_context;

// Bytes of an argument's text; bytes is never null (the empty text for nil).
struct text_view {
    const uint8_t* bytes;
    int32_t length;
    bool nil;
};

// The argument's text: nil is the empty text (nil set), a STRING gives its own bytes,
// any other value first has its cell replaced by its text. The bytes stay valid while
// the cell keeps its value.
text_view arg_text(script_context* ctx, value_cell* cell);
// The argument's number: the low 32 bits of its integer value.
int32_t arg_int32(script_context* ctx, value_cell cell);

// A result text that cannot be made (no memory for it, or longer than TEXT_LENGTH_MAX,
// engine/number_text.h) stops the script with an out-of-memory report and gives nil:
// a keyword never goes on with its text silently missing. text_cell, the interned
// STRING of bytes, is the engine's (engine/number_text.h).

// The bytes as a normalised text: the number a code word holds exactly, else the
// interned STRING.
value_cell normalized_cell(script_context* ctx, const void* bytes, int64_t length);

// A new private STRING of the given length, to be filled through *data. Nil (and a
// null *data) when it cannot be made.
value_cell text_new(script_context* ctx, int64_t length, uint8_t** data);
// Turns a filled private STRING into its result: interned, or normalised. A nil text
// (text_new failed and stopped the script) stays nil.
value_cell text_finish(script_context* ctx, value_cell text, bool normalize);

// White space: the bytes 9 to 13 and 32.
// The argument at top[i] of n as a NUL-terminated text (converted to a STRING in
// place); null when it is missing or nil. The text ends at its first zero byte for
// callers that take C texts.
const char* arg_c_text(script_context* ctx, int32_t n, int32_t i);

// Two hexadecimal digits per byte from `digits` ("0123456789ABCDEF" or lower case)
// into out (2 x n bytes).
void hex_encode(const uint8_t* bytes, int64_t n, uint8_t* out, const char* digits);
// Pairs of hexadecimal digits (either case) to bytes into out (at least length / 2
// bytes): any other byte drops a half-read pair. Returns the bytes written.
int64_t hex_decode(const uint8_t* text, int64_t length, uint8_t* out);

inline bool text_is_blank(uint8_t b) { return b == ' ' || (b >= 9 && b <= 13); }
inline bool text_is_letter(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
inline bool text_is_digit(uint8_t b) { return b >= '0' && b <= '9'; }
inline uint8_t text_fold(uint8_t b) { return (b >= 'A' && b <= 'Z') ? static_cast<uint8_t>(b + 32) : b; }
