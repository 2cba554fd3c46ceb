// Where the window hands its key and mouse messages: the input intake turns them into
// system-variable updates, input-queue entries and triggers. Called on the display
// thread (or, headless, where the event is injected).
#pragma once
#include <cstdint>

#include "engine/context.h"

// A key message (0x100 down, 0x101 up, 0x102 character) with its code and flags.
void input_key_message(script_context* ctx, int32_t message, int32_t code, int32_t flags);
// A mouse event (type 8 move, 2 to 7 the buttons); whether it was queued.
bool input_post_event(script_context* ctx, int32_t type, int32_t x, int32_t y, int32_t value);
