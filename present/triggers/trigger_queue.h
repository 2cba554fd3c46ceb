// The queue of "when" triggers that the window threads fill and the script thread
// dispatches between instructions. Every operation takes the trigger-queue lock
// (re-entrant); callers that also hold the input lock take that one first.
#pragma once
#include "engine/context.h"
#include "present/triggers/when_record.h"

// Whether a label (a name, or a call record's label) still names something to run:
// a script label, or for a gosub also a bound command. A label removed since it was
// given runs nothing.
bool when_label_runnable(value_cell label, bool go_to);

// Runs the next due trigger as a gosub or goto to its label, from the current level;
// false when none is due.
bool vm_dispatch_trigger(script_context* ctx);

// Appends an entry due at now + the trigger's period and asks for the interpreter's
// attention; false (nothing queued) when the queue is full.
bool when_queue_trigger(script_context* ctx, when_object* w, int32_t x, int32_t y);
// Removes the entry at a 1-based position (1 .. count), keeping the others in order;
// with clear_states the trigger's inside and outside states become 0.
bool when_queue_remove(script_context* ctx, int32_t position, bool clear_states);
// Removes every entry of the trigger at or after the position.
void when_queue_remove_from(script_context* ctx, when_object* w, int32_t first);
// Removes every entry of the trigger.
void when_queue_purge(script_context* ctx, when_object* w);
// The position of the entry to dispatch next, or 0; drops the later entries of a
// unique or disabled trigger it picks.
int32_t when_next_due(script_context* ctx);
// The entry at a 1-based position (valid until the queue next changes).
when_trigger* when_queue_at(script_context* ctx, int32_t position);
// Empties the trigger queue.
void when_queue_reset(script_context* ctx);
