// The argument readers of every drawing, layer and text keyword: coordinates from
// numbers, measures or the placement words "left", "right", "center", "centre",
// "top", "bottom" (placed in the current image's clip rectangle); colours from names,
// one number or three numbers r g b; the on/off image attributes.
#pragma once
#include <cstdint>

#include "engine/value_cell.h"
#include "graphics/text_state.h"

struct script_context;

// word_kind (may be null) receives 1 for the centre word, 2 left/top, 3 right/bottom.
// Whether the cell is a STRING equal to the lower-case word in any letter case.
bool arg_is_word(value_cell c, const char* word);
double coord_cell_to_x_double_placed(script_context* ctx, value_cell c, int32_t size, int32_t* word_kind);
double coord_cell_to_y_double_placed(script_context* ctx, value_cell c, int32_t size, int32_t* word_kind);
int32_t coord_cell_to_x_placed(script_context* ctx, value_cell c, int32_t size, int32_t* word_kind);
int32_t coord_cell_to_y_placed(script_context* ctx, value_cell c, int32_t size, int32_t* word_kind);
double coord_cell_to_x_double(script_context* ctx, value_cell c);
double coord_cell_to_y_double(script_context* ctx, value_cell c);
int32_t coord_cell_to_x(script_context* ctx, value_cell c);
int32_t coord_cell_to_y(script_context* ctx, value_cell c);

// The top argument as a coordinate, popped, the count lowered; 0 and nothing removed
// when the count is 0 or less.
int32_t coord_pop_x(script_context* ctx, int32_t* count);
int32_t coord_pop_y(script_context* ctx, int32_t* count);

// A number, numeric text or a measure.
bool coord_is_numeric(value_cell c);
// A number or one of the placement words of the axis.
bool coord_is_x_arg(script_context* ctx, value_cell c);
bool coord_is_y_arg(script_context* ctx, value_cell c);
// Case-insensitive tests of a STRING against the placement words.
bool coord_is_word_center(value_cell c);
bool coord_is_word_left(value_cell c);
bool coord_is_word_right(value_cell c);
bool coord_is_word_top(value_cell c);
bool coord_is_word_bottom(value_cell c);

// The plain integer value of a cell: an integer's low 32 bits, a float truncated,
// an object by its number value.
int32_t arg_plain_int(script_context* ctx, value_cell c);

// A colour argument, popped: a name, a number, or three numbers r g b; with no
// argument the current image's draw colour (0 without a current image).
uint32_t color_pop_arg(script_context* ctx, int32_t* count);
// Replaces a colour name (the interned STRING, exact case) by its value.
bool color_lookup_name(value_cell* cell);
// Three numeric arguments on top become one colour value (red first).
void color_pack_rgb_args(script_context* ctx, int32_t* count);

// The body of the on/off image keywords: [on/off] [images ...].
void image_set_flag_attribute(script_context* ctx, uint8_t text_state::*flag);
