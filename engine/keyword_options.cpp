#include "engine/keyword_protocol.h"

#include <cstring>

#include "engine/array.h"
#include "engine/context.h"
#include "engine/number_text.h"

int32_t arg_option_index(option_table* table, int32_t n, value_cell key) {
    if (!table || n <= 0) return 0;
    if (table->cache == 0 || table->generation != obj_table_generation()) {
        table->generation = obj_table_generation();
        value_cell lookup = array_new();
        for (int32_t i = 1; i < n; i++) {
            uint32_t word = string_intern_literal(table->words[i]);
            array_set(&lookup, cell_ref(word), cell_from_int32(i));
        }
        table->cache = lookup.hi;  // kept for the whole run
    }
    value_cell cache = cell_ref(table->cache);
    value_cell* found = array_find(&cache, key);
    return found && cell_is_int(*found) ? static_cast<int32_t>(found->lo) : 0;
}

int32_t arg_option_index_text(option_table* table, int32_t n, const char* text) {
    uint32_t h = string_intern(text, static_cast<int32_t>(std::strlen(text)), OBJ_STRING);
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
