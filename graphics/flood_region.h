// The tolerant flood fill: grows a region of similar colour from a seed into a one-bit
// result image, by whole rectangles.
#pragma once
#include <cstdint>

#include "graphics/rect16.h"

struct script_context;
struct image_object;

struct flood_state {
    script_context* ctx;
    image_object* source;
    image_object* result;  // one bit, 1 = filled; pixel 0, 0 is the clip corner
    uint8_t border_mode;   // 1: fill what does not match the reference
    uint32_t reference;    // blue << 16 | green << 8 | red
    int32_t tolerance_sq;
    rect16 bounds;
};

// Fills the state and grows the region. colour is used in border mode (blue in the
// high byte, red in the low one); percent is the tolerance. The state is zeroed by the
// caller, or holds a result image to reuse (the caller owns the result either way).
void draw_flood_begin(script_context* ctx, flood_state* st, image_object* source, int32_t x, int32_t y,
                      int32_t width, int32_t height, uint8_t border_mode, uint32_t colour, double percent);
void draw_flood_region(flood_state* st, rect16 seed);
// A pixel as the flood compares it: blue << 16 | green << 8 | red, all ones outside.
uint32_t flood_read_pixel(const image_object* im, int32_t x, int32_t y);
