// Numbers and texts: the system's own parse and print algorithms, and the
// conversions of any cell to an integer, a double or a string.
#pragma once
#include <cstdint>

#include "engine/value_cell.h"

struct script_context;

int64_t number_parse_int(const char* text, int32_t length);
double number_parse_double(const char* text, int32_t length);
// Writes the decimal text of v, NUL-terminated (buffer of at least 24 bytes); returns its length.
int32_t number_int_to_text(char* buffer, int64_t v);
// Writes the float text of x with the given decimals (the context's var_floatdigits and
// var_floateuropean apply when a context is given); returns its length. Every integral
// digit is written; a fixed decimal count is honoured up to 47. Buffer: 400 bytes.
int32_t number_to_text(const script_context* ctx, double x, char* buffer, int32_t decimals);
uint32_t string_from_int(int64_t v);
uint32_t string_from_int_hex(uint64_t v);
uint32_t string_from_double(const script_context* ctx, double x);
double string_to_double(value_cell c);

int64_t cell_to_int(script_context* ctx, value_cell c);
double cell_to_double(script_context* ctx, value_cell c);
int64_t cell_force_int(script_context* ctx, value_cell* c);
double cell_force_double(script_context* ctx, value_cell* c);
// A cell holding a new reference to a STRING (nil for nil). A text that finds no
// memory stops the script (nil).
value_cell cell_to_string(script_context* ctx, value_cell c);
value_cell cell_to_text_string(script_context* ctx, value_cell c);
// The value's text form, NUL-terminated, never past size - 1 bytes; returns its length.
int32_t cell_format(script_context* ctx, char* buffer, value_cell c, int32_t size);
bool cell_is_integer(value_cell c);
bool cell_is_float(value_cell c);
bool string_looks_int(value_cell c);
bool string_looks_float(value_cell c);
// 1 integer literal, -1 decimal literal, 0 neither.
int number_literal_kind(const char* text, int32_t length);
int64_t cell_number_from_string(script_context* ctx, value_cell* c);

// The longest text an object holds; a longer result cannot be made.
inline constexpr int64_t TEXT_LENGTH_MAX = 0x7FFFFFF0;

// The interned STRING of bytes the script is given (the empty text for no bytes).
// When it cannot be made (no memory for it, or longer than any text) the script
// stops with an out-of-memory report and the result is nil.
value_cell text_cell(script_context* ctx, const void* bytes, int64_t length);

// Interned texts that are exact numbers.
code_word number_from_text_exact(const script_context* ctx, const char* text, int32_t length);
// The number the text holds exactly, else its interned STRING; a text that finds no
// memory stops the script (nil).
code_word string_or_number(script_context* ctx, const char* text, int32_t length);
void cell_normalize_text(script_context* ctx, value_cell* c);
void string_lower_in_cell(script_context* ctx, value_cell* c);
void string_upper_in_cell(script_context* ctx, value_cell* c);
// One byte's case in the program's code page.
uint8_t char_lower_cp(uint8_t c);
uint8_t char_upper_cp(uint8_t c);
