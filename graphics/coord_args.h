// Coordinates from argument cells: numbers, measures, or the placement words "left",
// "right", "center", "centre", "top", "bottom" placed in the current image's clip
// rectangle.
#pragma once
#include <cstdint>

#include "engine/value_cell.h"

struct script_context;

// word_kind (may be null) receives 1 for the centre word, 2 left/top, 3 right/bottom.
double coord_cell_to_x_double_placed(script_context* ctx, value_cell c, int32_t size, int32_t* word_kind);
double coord_cell_to_y_double_placed(script_context* ctx, value_cell c, int32_t size, int32_t* word_kind);
int32_t coord_cell_to_x_placed(script_context* ctx, value_cell c, int32_t size, int32_t* word_kind);
int32_t coord_cell_to_y_placed(script_context* ctx, value_cell c, int32_t size, int32_t* word_kind);
int32_t coord_cell_to_x(script_context* ctx, value_cell c);
int32_t coord_cell_to_y(script_context* ctx, value_cell c);
