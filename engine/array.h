// The ARRAY object, the engine's one associative container (sorted by key), and
// the ARRAYREF object naming an element of an array variable.
#pragma once
#include <cstdint>

#include "engine/context.h"
#include "engine/value_cell.h"

struct array_entry {
    value_cell value;
    value_cell key;
};

struct array_object {
    uint32_t self;         // own handle word
    int32_t count;
    int32_t capacity;      // multiple of 8, at least 8; room for capacity - 2 entries
    value_cell label;      // nil when none
    uint8_t restore;       // entries leaving assign their value back to the variable the key names
    owner_link owner;
    array_entry entries[1];  // count entries in ascending key order
};

struct arrayref_object {
    value_cell base;
    int32_t index_count;   // 0 to 16
    value_cell indexes[16];
};

// Key order: high words as signed, then low words as unsigned.
inline int array_key_compare(value_cell a, value_cell b) {
    int32_t ah = static_cast<int32_t>(a.hi), bh = static_cast<int32_t>(b.hi);
    if (ah != bh) return ah < bh ? -1 : 1;
    if (a.lo != b.lo) return a.lo < b.lo ? -1 : 1;
    return 0;
}

// The array record of a cell holding a live ARRAY, else null.
inline array_object* array_of(value_cell c) { return obj_record<array_object>(c, OBJ_ARRAY); }

value_cell array_new();
array_object* array_ensure(value_cell* cell);
int32_t array_search(const array_object* a, value_cell key);
value_cell* array_find(value_cell* cell, value_cell key);
value_cell* array_at(value_cell* cell, value_cell key);
int32_t array_slot_index(value_cell* cell, value_cell key);
void array_set(value_cell* cell, value_cell key, value_cell value);
void array_put(value_cell* cell, array_object* a, int32_t search, value_cell key, value_cell value);
void array_insert_at(array_object* a, int32_t index, value_cell key, value_cell value);
void array_remove_at(script_context* ctx, array_object* a, int32_t index);
bool array_remove(script_context* ctx, value_cell* cell, value_cell key);
value_cell array_append(value_cell* cell, value_cell value);
value_cell array_prepend(value_cell* cell, value_cell value);
void array_pop_last(script_context* ctx, value_cell* cell);
void array_adjust(value_cell* cell);
array_object* array_resolve(script_context* ctx, value_cell c);
value_cell* array_cell_resolve(script_context* ctx, value_cell* c);
// The ARRAY destructor, run by the object table.
void array_destroy(uint32_t handle);
