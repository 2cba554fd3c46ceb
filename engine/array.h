// The ARRAY object, the engine's one associative container (sorted by key), and
// the ARRAYREF object naming an element of an array variable.
#pragma once
#include <cstdint>

#include "engine/array_record.h"
#include "engine/context.h"
#include "engine/object_table.h"
#include "engine/value_cell.h"

// Counts the changes of shape of every ARRAY (entries inserted or removed, blocks
// moved); a pointer into an array's entries is valid only within one epoch.
extern uint64_t g_array_epoch;
// Counts the changes that may move any name's variable: a scope entering or leaving the
// frames other than at their end, a name made common, labels bound. A change of one
// array's shape forgets only the names it concerns (array_moved, name_forget), so the
// per-name memory of where a variable lives (object_slot::var_epoch) stays valid
// however many calls come and go and however many locals they make.
extern uint64_t g_name_epoch;
inline void array_changed() {
    g_array_epoch++;
    g_name_epoch++;
}
// A change of the shape of a fresh call scope, or of the level by entering or leaving one.
inline void array_scope_changed() { g_array_epoch++; }
// Forgets where the variable lookup last found the variable of a name (a key that is
// a live object): its next lookup searches the scopes again.
inline void name_forget(value_cell key) {
    if (!cell_is_ref(key)) return;
    if (object_slot* s = obj_live_cell(key)) s->var_epoch = 0;
}
// A change of an array's shape that moves the cells of its entries from `from` on (a
// block move: all of them). The frames gaining or losing a scope may move any name's
// variable; any other array's change forgets the names whose variables were
// remembered in the cells that move. An inserted or removed name is forgotten by the
// caller (a new variable may hide one further down).
inline void array_moved(array_object* a, int32_t from, bool block_move = false) {
    if (a->holds_scopes) {
        if (block_move)
            array_scope_changed();
        else
            array_changed();
        return;
    }
    array_scope_changed();
    if (!a->named_cells) return;
    for (int32_t i = from < 0 ? 0 : from; i < a->count; i++) name_forget(a->entries[i].key);
}


value_cell array_new();
// A new empty array with the capacity that fits `count` entries.
value_cell array_new_room(int32_t count);
// A new ARRAY holding the count n under key 0 and args[0..n) under the keys 1..n, as
// a script call's scope starts; the array takes over the arguments' references.
value_cell array_new_arguments(const value_cell* args, int32_t n);
// A script routine's scope as a call leaves it: `count` under key 0 (the count n
// when the call is made), args[0..n) under 1..n, and two named values (the return
// counter and depth) under their names, with the capacity that inserting those two
// one by one would have given. The references of the values move in; the names get
// one each. Nil when out of memory.
value_cell array_new_call_scope(const value_cell* args, int32_t n, value_cell count, uint32_t name1, value_cell value1,
                                uint32_t name2, value_cell value2, array_object** record = nullptr);
array_object* array_ensure(value_cell* cell);
// The entry index of the key, or the bitwise complement of the index where it would
// be inserted. Inline: every variable lookup runs it.
inline int32_t array_search(const array_object* a, value_cell key) {
    int64_t k = array_key_order(key);
    int32_t lo = 0, hi = a->count;
    while (lo < hi) {
        int32_t mid = static_cast<int32_t>((static_cast<uint32_t>(lo) + static_cast<uint32_t>(hi)) >> 1);
        int64_t m = array_key_order(a->entries[mid].key);
        if (m == k) return mid;
        if (k < m)
            hi = mid;
        else
            lo = mid + 1;
    }
    return ~lo;
}
value_cell* array_find(value_cell* cell, value_cell key);
// The value cell under the key, a nil entry made when missing; null (-1 for the index)
// when memory for the entry could not be had.
value_cell* array_at(value_cell* cell, value_cell key);
int32_t array_slot_index(value_cell* cell, value_cell key);
// Store the value under the key; false, storing nothing, when memory for a new entry
// (or for the array itself) could not be had.
bool array_set(value_cell* cell, value_cell key, value_cell value);
bool array_put(value_cell* cell, array_object* a, int32_t search, value_cell key, value_cell value);
void array_insert_at(array_object* a, int32_t index, value_cell key, value_cell value);
void array_remove_at(script_context* ctx, array_object* a, int32_t index);
bool array_remove(script_context* ctx, value_cell* cell, value_cell key);
// Append or prepend under the next list key and return it; nil when memory for the
// entry could not be had.
value_cell array_append(value_cell* cell, value_cell value);
value_cell array_prepend(value_cell* cell, value_cell value);
void array_pop_last(script_context* ctx, value_cell* cell);
void array_adjust(value_cell* cell);
// Whether array_adjust would leave the array's capacity as it is.
inline bool array_fit_keeps(const array_object* a) {
    return a->count > 0 && a->capacity > a->count + 2 && a->capacity < a->count + 22;
}
// The ARRAY destructor, run by the object table: releases the label, removes the
// entries from the last to the first (restoring them into the owner's context when
// the restore flag is set) and detaches the owner link.
void array_destroy(uint32_t handle);

// A new ARRAYREF with the given base (one reference added) and no indexes; nil when
// out of memory.
value_cell arrayref_new(value_cell base);
// Adds an index (one reference added); false, storing nothing, once 16 are in use.
bool arrayref_add_index(arrayref_object* r, value_cell index);
// The ARRAYREF destructor: releases the base and the indexes.
void arrayref_destroy(uint32_t handle);

// Pushes a value as `at` does: a TIMER as its milliseconds, an ARRAY replaced by its
// values (or, with keys, its keys) from the last entry to the first, nested arrays
// flattened; anything else with a new reference. Arrays nested deeper than 256
// levels (an array that holds itself) stop with STACKOVERFLOW.
void at_push_value(script_context* ctx, value_cell v, bool keys);

// Taking an entry out: its key and value references pass to the caller, who ends
// them with array_entry_leave; false for an index out of range.
bool array_entry_take(array_object* a, int32_t index, value_cell* key, value_cell* value);
// An entry that left an array: with restore, its value goes back to the variable the
// key names (through the registered restore sink); then both references are released.
void array_entry_leave(script_context* ctx, bool restore, value_cell key, value_cell value);
// The restore sink of save sets, registered by the variables.
using array_restore_fn = void (*)(script_context* ctx, value_cell key, value_cell value);
void array_restore_set(array_restore_fn sink);

// Registers the ARRAY and ARRAYREF kinds.
void array_register();
