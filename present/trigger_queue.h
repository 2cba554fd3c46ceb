// The queue of "when" triggers that the window threads fill and the script thread
// dispatches between instructions.
#pragma once
#include "engine/context.h"

// Runs the next due trigger as a gosub or goto to its label, from the current level;
// false when none is due.
bool vm_dispatch_trigger(script_context* ctx);
bool when_dispatch_next(script_context* ctx);
struct input_event;
// Tests one key, button or move event (at x, y in screen-image coordinates; 0, 0 for
// keys) against every enabled "when" object and queues the triggers that fire. Called
// by the input intake while it holds the input-queue lock, on whichever thread the
// event came; takes the trigger-queue lock after it. Whoever queues a trigger makes
// the interpreter look (window_request_attention, engine/yield.h).
void when_test_event(script_context* ctx, const input_event& event, int32_t x, int32_t y);
// Empties the trigger queue.
void when_queue_reset(script_context* ctx);
