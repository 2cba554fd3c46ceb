// The 37 step routines of the transitions: cell reveals (wipes, fingers, sparkle,
// clocks, boxes, bars), the slides, the mask image and the blend.
#pragma once
#include <cstdint>

#include "engine/context.h"
#include "present/fades/fade_record.h"

// One step of the fade's transition: on the first call it works out its geometry and
// sets the step count; every call brings in the part of the new picture that belongs
// to the fade's current step.
using fade_routine = void (*)(script_context* ctx, fade_object* f);
fade_routine fade_routine_of(int32_t transition);

// The transition words, 1-based (slot 0 unused).
extern const char* const fade_transition_words[FADE_TRANSITIONS];

// Whether a transition slides the new picture in (it is not put in at the start).
bool fade_is_slide(int32_t transition);

// The steps a cell transition takes on a grid of last column C and last row R (the
// bars with the given gap).
int32_t fade_cell_steps(int32_t transition, int32_t last_column, int32_t last_row, int32_t bar_gap);

// The distance between bars for a grid side of `cells` cells and var_imagefadebarsize.
int32_t fade_bar_gap(int32_t cells, int32_t bar_size);

// The sparkle's feedback mask for a register width of 1 to 32 bits.
uint32_t fade_sparkle_taps(int32_t width);

// One row of the blend: each byte of out = (a·(2^bits - k) + b·k) >> bits, for
// 1 <= bits <= 8 and 0 <= k <= 2^bits.
void fade_blend_row(uint32_t* out, const uint32_t* a, const uint32_t* b, int32_t n, uint32_t k, int32_t bits);

// Makes the pictures of the mask and blend transitions when the fade begins, resident
// in memory, so that their first step only fills them.
void fade_prepare_pictures(script_context* ctx, fade_object* f);

// Frees the pictures and work data of the mask and blend transitions.
void fade_release_pictures(fade_object* f);
