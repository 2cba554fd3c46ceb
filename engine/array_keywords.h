// The array keywords, and finding the array a value or the variable it names holds.
#pragma once
#include "engine/array.h"

// The array the cell refers to, else the one held by the variable the cell names,
// else null.
array_object* array_resolve(script_context* ctx, value_cell c);
// The cell itself when it holds an array, else the variable it names when that
// holds one, else null.
value_cell* array_cell_resolve(script_context* ctx, value_cell* c);

void kw_array(script_context* ctx);
void kw_arraylabel(script_context* ctx);
void kw_arrayindex(script_context* ctx);
void kw_arrayref(script_context* ctx);
void kw_arrayremove(script_context* ctx);
