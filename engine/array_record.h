// The records of the ARRAY and ARRAYREF objects, apart from the array operations, so
// that the conversions can read arrays without depending on the code that changes them.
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
    uint8_t fresh_scope;   // a call's scope nothing was inserted into since it was made:
                           // its keys are the count, the arguments and the two return names
    uint8_t holds_scopes;  // a context's frames: its entries are scopes, none a variable
    uint8_t named_cells;   // a name's lookup remembered a variable among its entries
    owner_link owner;
    array_entry entries[1];  // count entries in ascending key order
};

inline constexpr int32_t ARRAYREF_MAX_INDEXES = 16;

// Holds one reference to its base and to each index in use.
struct arrayref_object {
    value_cell base;
    int32_t index_count;   // 0 to 16
    value_cell indexes[ARRAYREF_MAX_INDEXES];
};

// Key order: high words as signed, then low words as unsigned, which is the order of
// the two words read as one signed 64-bit number.
inline int64_t array_key_order(value_cell k) {
    return static_cast<int64_t>((static_cast<uint64_t>(k.hi) << 32) | k.lo);
}
inline int array_key_compare(value_cell a, value_cell b) {
    int64_t x = array_key_order(a), y = array_key_order(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// The array record of a cell holding a live ARRAY, else null.
inline array_object* array_of(value_cell c) { return obj_record<array_object>(c, OBJ_ARRAY); }
