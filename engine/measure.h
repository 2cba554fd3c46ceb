// Measures: lengths kept as an absolute part in pixels, a part in inches and a
// fraction of the image size, combined by addition and subtraction and turned
// into pixels only when a coordinate is needed.
#pragma once
#include <cstdint>

#include "engine/measure_record.h"

struct script_context;

// The handle word of a new zero-filled MEASURE with its own handle set; nil on failure.
uint32_t measure_new();

// A measure in pixels, given the image's pixels per inch and its size along the
// axis: absolute + pixels_per_inch x inches + size x fraction, whatever the has-flags.
double measure_pixels(const measure_object* m, double pixels_per_inch, double size);

// One operator step where either of the two top cells (right operand on top,
// left below it) is a MEASURE: replaces both by the resulting MEASURE. Addition
// and subtraction work part by part; every other operator gives a measure with
// no part present.
void measure_operate(script_context* ctx, int32_t opcode);

// The unit keywords: each argument, read as a double, is replaced in place by a
// new MEASURE with one part present (inches, or the fraction for topercentage).
void kw_tocentimeters(script_context* ctx);
void kw_tomillimeters(script_context* ctx);
void kw_toinches(script_context* ctx);
void kw_topicas(script_context* ctx);
void kw_topoints(script_context* ctx);
void kw_topercentage(script_context* ctx);
