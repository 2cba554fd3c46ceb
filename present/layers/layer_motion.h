// Moving layers along their lines, curves and buffer paths, and the script thread's
// drain of the redraw ring that applies what the animation thread advanced.
#pragma once
#include <cstdint>

#include "engine/context.h"
#include "present/layers/layer_record.h"

// Places the layer for its current step and marks it.
void layer_step_line(script_context* ctx, uint32_t layer);
void layer_step_curve(script_context* ctx, uint32_t layer);
void layer_step_path(script_context* ctx, uint32_t layer);

// Applies every layer in the redraw ring (moves it, draws its frames, removes it when
// it expired), then shows the changes when show is set.
void anim_drain_redraws(script_context* ctx, bool show);
