// The interpreter's side of the input queue and the active input field.
#pragma once
#include "engine/context.h"

// 1-based position of the first queued key event, 0 when none.
int32_t input_first_key_event(script_context* ctx);
// Whether text is waiting to be typed into the active field.
bool input_paste_pending(script_context* ctx);
// Services the active field with the key event at the position (0 for none) and
// moves to the next or previous field when it ended.
void input_field_service(script_context* ctx, int32_t key_position);
// Between two instructions: services the active field at once after a key event or
// a paste, otherwise every 33 ms.
void input_field_serve(script_context* ctx);
