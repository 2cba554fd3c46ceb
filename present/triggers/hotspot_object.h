// Hotspot objects (kind HOTSPOT): making and finding them, enabling their triggers,
// taking down what they show (layers, the hot cursor), clearing one for a new
// definition, and their destruction.
#pragma once
#include <cstdint>

#include "engine/context.h"
#include "present/triggers/hotspot_record.h"

// A new hotspot with one reference for the caller, named by the cell (a value that is
// no text is named by its text form); its layer names are built from the first 240
// bytes of the name. A nil name leaves the name and layer names nil. NIL_CELL when
// memory ran out.
value_cell hotspot_new(script_context* ctx, value_cell name);
hotspot_object* hotspot_of(uint32_t handle);
inline hotspot_object* hotspot_of_cell(value_cell c) { return cell_is_ref(c) ? hotspot_of(c.hi) : nullptr; }
bool hotspot_is_handle(value_cell c);

// The cell that holds the hotspot an argument names at an index (a HOTSPOT, an ARRAY
// of them, or the name of a variable holding either), or null. With `create` a name
// that holds no hotspot gets a new one in the global variable of that name; with
// `reset` a hotspot found is cleared for a new definition (it keeps its own
// reference, name and layer names).
value_cell* hotspot_resolve(script_context* ctx, value_cell* arg, int32_t index, bool create, bool reset);

// Enables or disables every trigger of the hotspot; disabling drops their waiting
// entries.
void hotspot_set_enabled(script_context* ctx, hotspot_object* h, bool on);

// The hot cursor: shown on entry when a hot or custom hot cursor is set (counted by
// the hotspot and by the context); restoring undoes one showing of this hotspot and,
// when no hotspot shows it any more, shows the script's own cursor again.
void hotspot_cursor_enter(script_context* ctx, hotspot_object* h);
void hotspot_restore_cursor(script_context* ctx, hotspot_object* h);
// Frees the hot layer (the pressed image) or the roll-over layers while shown.
void hotspot_free_hot_layer(script_context* ctx, hotspot_object* h);
void hotspot_free_roll_layers(script_context* ctx, hotspot_object* h);

// Releases an action's cells and zeroes it.
void hotspot_action_release(hotspot_action* a);
// Releases a trigger handle of the hotspot (0 afterwards).
void hotspot_release_when(hotspot_object* h, uint32_t* when);

// Calls a keyword handler with the arguments (args[0] the first) inside a frame of its
// own, and drops whatever it leaves.
void hotspot_call_keyword(script_context* ctx, void (*handler)(script_context*), const value_cell* args, int32_t n);

// The destructor of the kind.
void hotspot_destroy(uint32_t handle);
