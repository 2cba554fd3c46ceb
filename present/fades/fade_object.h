// Fades (kind FADE): a new picture brought onto the screen through one of 37
// transitions, one step per call as its time comes. The record, preparing a fade,
// the step timing and its end.
#pragma once
#include <cstdint>

#include "engine/context.h"
#include "engine/value_cell.h"
#include "present/fades/fade_record.h"

fade_object* fade_of(uint32_t handle);
fade_object* fade_of_cell(value_cell c);

// A new fade holding the name (one reference for the caller), registered with the
// context.
uint32_t fade_new(script_context* ctx, value_cell name);
// Sets the transition (and the mask image) from a transition argument: false when
// it named neither a transition, a number nor an image.
bool fade_set_transition(script_context* ctx, value_cell* arg, fade_object* f);
// imagefadebegin (with_position false) and imagefadexybegin (true), frame removed.
void fade_begin(script_context* ctx, int32_t n, bool with_position);
// Runs the next step when it is due: 1 while the fade runs, 0 once it has ended.
int32_t fade_step(uint32_t handle);
void fade_destroy(uint32_t handle);

// The context the fade draws in, or null when it has gone or stopped.
script_context* fade_context(const fade_object* f);

void fades_register();
