// "When" triggers (object kind WHEN): making, finding and resetting them, the when
// list of a context, the mask hit test, and the test of one input event against
// every enabled trigger that the input intake runs on the window threads.
#pragma once
#include <cstdint>

#include "engine/context.h"
#include "present/triggers/when_record.h"

// A new trigger, registered with the context and appended to its when list: enabled,
// at the current call level, both rectangles empty. The returned reference is the
// holder's (a variable or a hotspot); NIL_CELL when memory ran out.
value_cell when_new(script_context* ctx);
// The trigger a handle word names, or null.
when_object* when_of(uint32_t handle);
inline when_object* when_of_cell(value_cell c) {
    return cell_is_ref(c) ? when_of(c.hi) : nullptr;
}
// The cell that holds the trigger an argument names at an index (a WHEN, an ARRAY of
// them, or the name of a variable holding either), or null. With `create` a name
// that holds no trigger gets a new one in the global variable of that name; with
// `reset` a trigger found starts over as a new one.
value_cell* when_resolve(script_context* ctx, value_cell* arg, int32_t index, bool create, bool reset);
// Sets the enabled flag under the input lock.
void when_set_enabled(script_context* ctx, when_object* w, bool on);
// Whether the point (screen-image coordinates) lies on a pixel of the trigger's mask
// image equal to its mask value; false without a mask or outside the image.
bool when_mask_hit(const when_object* w, int32_t x, int32_t y);
struct input_event;
// Tests one key, button or move event (at x, y in screen-image coordinates; 0, 0 for
// keys) against every enabled trigger and queues the ones that fire. Called by the
// input intake while it holds the input lock, on whichever thread the event came.
void when_test_event(script_context* ctx, const input_event& event, int32_t x, int32_t y);
// The destructor of the kind.
void when_destroy(uint32_t handle);
// Forgets the when list as the context goes (the triggers that outlive it keep no
// link to it).
void when_list_release(script_context* ctx);

// The full value of an image's pixels: (2^bits) - 1, 0xFFFFFF above 24 bits.
uint32_t when_full_mask_value(value_cell image);
