// The colour-name dictionary (one for the whole run) and the conversions between
// colours and hue, saturation and brightness.
#pragma once
#include <cstdint>

#include "engine/value_cell.h"

struct script_context;

// Makes the dictionary with its built-in names; run when an object table is made.
void color_names_init();
// Forgets the dictionary when its table goes.
void color_names_forget();
// The value of a name (the interned STRING itself), if it is one.
bool color_name_find(value_cell name, uint32_t* value);
// Enters or changes a name, and removes one.
void color_name_set(value_cell name, value_cell value);
void color_name_remove(script_context* ctx, value_cell name);

// Hue in degrees, saturation and brightness in percent.
uint32_t color_hsb_to_rgb(double hue, double saturation, double brightness);
void color_rgb_to_hsb(uint32_t colour, double* hue, double* saturation, double* brightness);
