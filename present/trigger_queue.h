// The queue of "when" triggers that the window threads fill and the script thread
// dispatches between instructions.
#pragma once
#include "engine/context.h"

// Runs the next due trigger as a gosub or goto to its label, from the current level;
// false when none is due.
bool vm_dispatch_trigger(script_context* ctx);
bool when_dispatch_next(script_context* ctx);
// Empties the trigger queue.
void when_queue_reset(script_context* ctx);
