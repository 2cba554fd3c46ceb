#include "engine/keyword_protocol.h"

#include <cstring>

#include "engine/array.h"
#include "engine/context.h"
#include "engine/number_text.h"

namespace {

// The position of a text among the words, found without the lookup array (for a
// table whose array could not be made for want of memory, or a text never interned).
int32_t option_index_scan(const option_table* table, int32_t n, const void* bytes, int32_t length) {
    for (int32_t i = 1; i < n; i++) {
        const char* word = table->words[i];
        if (std::strlen(word) == static_cast<size_t>(length) && std::memcmp(word, bytes, static_cast<size_t>(length)) == 0)
            return i;
    }
    return 0;
}

}  // namespace

int32_t arg_option_index(option_table* table, int32_t n, value_cell key) {
    if (!table || n <= 0) return 0;
    if (table->cache == 0 || table->generation != obj_table_generation()) {
        table->generation = obj_table_generation();
        value_cell lookup = array_new();
        bool whole = !cell_is_nil(lookup);
        for (int32_t i = 1; i < n && whole; i++) {
            uint32_t word = string_intern_literal(table->words[i]);
            whole = word != NIL_HANDLE && array_set(&lookup, cell_ref(word), cell_from_int32(i));
        }
        if (!whole) {
            // A lookup missing words would answer wrongly for the rest of the run.
            cell_release(lookup);
            table->cache = 0;
            int32_t length = 0;
            const uint8_t* bytes = obj_live_of_kind(key, OBJ_STRING) ? obj_bytes(key, &length) : nullptr;
            return bytes ? option_index_scan(table, n, bytes, length) : 0;
        }
        table->cache = lookup.hi;  // kept for the whole run
    }
    value_cell cache = cell_ref(table->cache);
    value_cell* found = array_find(&cache, key);
    return found && cell_is_int(*found) ? static_cast<int32_t>(found->lo) : 0;
}

int32_t arg_option_index_text(option_table* table, int32_t n, const char* text) {
    // Looked up, not interned: finding the text's position needs no memory.
    int32_t length = static_cast<int32_t>(std::strlen(text));
    uint32_t h = string_lookup(text, length, OBJ_STRING);
    if (h == 0) return option_index_scan(table, n, text, length);
    int32_t r = arg_option_index(table, n, cell_ref(h));
    cell_release(cell_ref(h));
    return r;
}

int32_t cell_to_onoff(script_context* ctx, value_cell c) {
    uint32_t word_on = string_intern_literal("on");
    uint32_t word_off = string_intern_literal("off");
    if (c.lo == 0 && c.hi == word_on) return 1;
    if (c.lo == 0 && c.hi == word_off) return 0;
    if (!cell_is_integer(c)) return -1;
    if (cell_is_int(c)) return static_cast<int32_t>(c.lo);
    return static_cast<int32_t>(cell_to_int(ctx, c));
}
