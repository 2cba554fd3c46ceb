#include "engine/variables.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "engine/array.h"
#include "engine/clock.h"
#include "engine/heap.h"
#include "engine/keyword_protocol.h"
#include "engine/membuf.h"
#include "engine/script_addresses.h"
#include "engine/number_text.h"
#include "platform/memory.h"
#include "platform/text_codepage.h"

// A common value lives in the two words after the handler: lo, then hi, as in a cell.
static_assert(offsetof(object_slot, label_or_common_hi) == offsetof(object_slot, common_lo) + 4);
static_assert(sizeof(value_cell) == 8 && alignof(value_cell) <= alignof(uint32_t));

script_context* g_records_owner = nullptr;

namespace {

inline value_cell* common_cell(object_slot* s) { return reinterpret_cast<value_cell*>(&s->common_lo); }

inline value_cell level_key(int32_t level) { return cell_from_int32(level); }

// "_with", interned on first use (as a static name it then stays for the table's life).
uint32_t name_with() {
    static uint32_t handle = 0, generation = 0;
    if (generation != obj_table_generation() || handle == 0) {
        handle = string_intern_literal("_with");
        generation = obj_table_generation();
    }
    return handle;
}

// ---- call records ----

// Program-heap room a record stands for, and room kept free beside them, so that a
// call under a memory ceiling runs out where its ARRAY scope would.
constexpr int64_t CALL_RECORD_ROOM = 512;
constexpr int64_t CALL_RECORDS_SPARE = int64_t{1} << 20;

void settle_owner() {
    if (script_context* ctx = g_records_owner)
        call_records_settle(ctx);
    else
        g_obj_settle = nullptr;
}

// The variable of a name in a call record, or null: its keys are 0..n and the two names.
value_cell* record_variable(call_record* r, value_cell name) {
    if (cell_is_int(name)) {
        int64_t k = cell_int64(name);
        if (k >= 0 && k <= r->n && cells_equal(name, cell_from_int32(static_cast<int32_t>(k)))) return &r->slots[k];
        return nullptr;
    }
    if (cells_equal(name, cell_ref(r->name1))) return &r->value1;
    if (cells_equal(name, cell_ref(r->name2))) return &r->value2;
    return nullptr;
}

// Whether any call record holds the name.
bool records_hold(script_context* ctx, value_cell name) {
    call_record* top = record_top(ctx);
    if (!top) return false;
    if (!cell_is_int(name)) return record_variable(top, name) != nullptr;  // the names are the same in all
    int64_t k = cell_int64(name);
    if (k < 0 || k > CALL_RECORD_ARGS) return false;
    for (int32_t i = 0; i < ctx->call_record_count; i++)
        if (record_variable(&ctx->call_records[i], name)) return true;
    return false;
}

// The record's cells in the order its ARRAY would release them.
template <class F>
void record_cells(call_record* r, F f) {
    value_cell* named[2] = {&r->value1, &r->value2};
    if (array_key_compare(cell_ref(r->name2), cell_ref(r->name1)) > 0) std::swap(named[0], named[1]);
    f(*named[0]);
    f(*named[1]);
    for (int32_t i = r->n; i >= 0; i--) f(r->slots[i]);
}

// Leaves the current level when its scope is a call record whose cells can go
// without destroying an object; false, with nothing changed, otherwise.
bool record_pop(script_context* ctx) {
    call_record* r = record_current(ctx);
    if (!r) return false;
    if (record_holds_objects(r)) {
        // A release that destroys an object must come in its ARRAY's turn, after the
        // ARRAY's own slot: such a scope is made an ARRAY first. Releases that
        // destroy nothing may come in any order.
        int32_t cells = r->n + 3;
        bool last = false;
        record_cells(r, [&](value_cell c) {
            if (object_slot* s = cell_is_ref(c) ? obj_live_cell(c) : nullptr; s && s->references <= cells) last = true;
        });
        if (last) return false;
        record_cells(r, [](value_cell c) { cell_release(c); });
    }
    record_leave(ctx);
    return true;
}

int32_t frames_search_at_or_below(const array_object* f, int32_t level) {
    int32_t s = array_search(f, level_key(level));
    return s >= 0 ? s : ~s - 1;
}

// The index in the frames ARRAY of the highest level at or below `level`, or -1.
inline int32_t frames_index_at_or_below(const array_object* f, int32_t level) {
    if (f->count == 0) return -1;
    // Levels are normally contiguous, so the entry is usually found by its offset.
    value_cell k0 = f->entries[0].key;
    if (k0.hi == 0) {
        int64_t guess = static_cast<int64_t>(level) - static_cast<int64_t>(k0.lo);
        if (guess >= 0 && guess < f->count) {
            value_cell k = f->entries[guess].key;
            if (k.hi == 0 && k.lo == static_cast<uint32_t>(level)) return static_cast<int32_t>(guess);
        }
    }
    return frames_search_at_or_below(f, level);
}

// The name in the scopes from the current level down to 0; *level gets the level, and
// *where (when given) the scope it was found in.
value_cell* find_in_scopes(script_context* ctx, value_cell name, int32_t* level, array_object** where = nullptr) {
    if (ctx->call_record_count && records_hold(ctx, name)) call_records_settle(ctx);
    array_object* f = array_of(ctx->frames);
    if (!f) return nullptr;
    for (int32_t i = frames_index_at_or_below(f, ctx->scope_level); i >= 0; i--) {
        value_cell k = f->entries[i].key;
        if (!cell_is_int(k) || cell_int64(k) < 0) break;
        array_object* scope = array_of(f->entries[i].value);
        if (!scope) continue;
        int32_t j = array_search(scope, name);
        if (j >= 0) {
            *level = static_cast<int32_t>(cell_int64(k));
            if (where) *where = scope;
            return &scope->entries[j].value;
        }
    }
    return nullptr;
}

// An element path copied out of an ARRAYREF, so that it stays usable when a store
// releases the object.
struct name_path {
    value_cell base;
    int32_t count;
    value_cell indexes[ARRAYREF_MAX_INDEXES];
};

// Splits a name into its base and indexes; false for a plain name (base = name).
bool name_split(value_cell name, name_path* p) {
    p->base = name;
    p->count = 0;
    const auto* r = obj_record<arrayref_object>(name, OBJ_ARRAYREF);
    if (!r) return false;
    p->base = r->base;
    int32_t n = r->index_count;
    if (n < 0) n = 0;
    if (n > ARRAYREF_MAX_INDEXES) n = ARRAYREF_MAX_INDEXES;
    p->count = n;
    for (int32_t i = 0; i < n; i++) p->indexes[i] = r->indexes[i];
    return true;
}

// Follows the indexes from a cell, creating entries (and arrays) on the way.
value_cell* path_create(value_cell* p, const name_path& path) {
    for (int32_t i = 0; i < path.count && p; i++) p = array_at(p, path.indexes[i]);
    return p;
}

// Pops the stack down to `depth` cells, taking frame markers out in step with the
// marker depth, so a handler that left its frame or extra results is cleaned up.
void stack_unwind_to(script_context* ctx, int32_t depth) {
    while (vm_depth(ctx) > depth) {
        value_cell c = ctx->stack_top[0];
        if (cell_is_marker(c) && vm_depth(ctx) == ctx->marker_depth) {
            ctx->marker_depth = static_cast<int32_t>(c.lo);
            ctx->stack_top++;
        } else {
            vm_pop(ctx);
        }
    }
}

// Calls a handler as a keyword inside two frame markers, with at most one argument;
// the first result (a new reference) goes to *result when asked for, everything the
// handler left is dropped.
void call_as_keyword(script_context* ctx, object_slot* s, uint32_t name_hi, const value_cell* arg,
                     value_cell* result) {
    if (result) *result = NIL_CELL;
    if (ctx->stack_top - ctx->stack_limit < 3) {
        error_raise(ctx, ERR_STACKOVERFLOW);
        return;
    }
    int32_t before = vm_depth(ctx);
    vm_push_marker(ctx);
    vm_push_marker(ctx);
    if (arg) {
        cell_addref(*arg);
        vm_push(ctx, *arg);
    }
    uint32_t saved_name = ctx->call_name;
    ctx->call_name = name_hi;
    s->handler(ctx);
    ctx->call_name = saved_name;
    if (result && vm_depth(ctx) > before + 1 && !cell_is_marker(ctx->stack_top[0])) {
        *result = ctx->stack_top[0];
        cell_addref(*result);
    }
    stack_unwind_to(ctx, before);
}

inline bool is_keyword_slot(const object_slot* s) { return s && (s->flags & SLOT_KEYWORD); }
inline bool has_handler(const object_slot* s) { return (s->flags & SLOT_HANDLER) && s->handler; }

// ---- memory addresses ----
// Script addresses are honoured only inside the blocks of the script address table
// (engine/script_addresses.h): memory-buffer storage, image pixels, global blocks.

value_cell text_at_address(script_context* ctx, int64_t address) {
    uint32_t room = 0;
    const uint8_t* p = script_address_at(static_cast<uint32_t>(address), &room);
    if (!p) return NIL_CELL;
    const void* nul = std::memchr(p, 0, room);
    size_t len = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : room;
    return text_cell(ctx, p, static_cast<int64_t>(len));
}

// Writes the text form of a value at a script address when it lies wholly in one
// block of the table.
void write_at_address(script_context* ctx, int64_t address, value_cell value) {
    value_cell text = cell_to_string(ctx, value);
    int32_t len = 0;
    const uint8_t* bytes = obj_bytes(text, &len);
    if (bytes && len > 0) {
        if (uint8_t* at = script_address_resolve(static_cast<uint32_t>(address), static_cast<uint64_t>(len)))
            std::memcpy(at, bytes, static_cast<size_t>(len));
    }
    cell_release(text);
}

void write_into_membuf(script_context* ctx, value_cell target, value_cell value) {
    value_cell text = cell_to_string(ctx, value);
    int32_t len = 0;
    const uint8_t* bytes = obj_bytes(text, &len);
    membuf_object* b = membuf_record(target);
    if (b && b->data && bytes && len > 0) {
        int32_t n = len < b->size ? len : b->size;
        if (n > 0) std::memmove(b->data, bytes, static_cast<size_t>(n));
    }
    cell_release(text);
}

// ---- environment ----

constexpr size_t ENV_MAX = 65535;

// The environment variable named by a STRING, as a STRING (cut at 65,535 bytes);
// nil when it is missing or empty.
value_cell env_value(script_context* ctx, value_cell name) {
    int32_t len = 0;
    const uint8_t* bytes = obj_bytes(name, &len);
    if (!bytes) return NIL_CELL;
    std::string key = plat::cp1252_to_utf8(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(len)));
    if (key.empty() || key.find('=') != std::string::npos || key.find('\0') != std::string::npos) return NIL_CELL;
    const char* v = std::getenv(key.c_str());
    if (!v || !*v) return NIL_CELL;
    std::string text = plat::utf8_to_cp1252(v);
    if (text.size() > ENV_MAX) text.resize(ENV_MAX);
    if (text.empty()) return NIL_CELL;
    return text_cell(ctx, text.data(), static_cast<int64_t>(text.size()));
}

// ---- wildcards ----

inline uint8_t ascii_lower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; }

bool is_pattern(value_cell c) {
    object_slot* s = obj_live_of_kind(c, OBJ_STRING);
    if (!s || s->length <= 0) return false;
    for (int32_t i = 0; i < s->length; i++)
        if (s->data[i] == '*' || s->data[i] == '?') return true;
    return false;
}

bool value_of_kind(value_cell v, int32_t kind) {
    if (kind == -1) return true;
    object_slot* s = obj_live_cell(v);
    if (kind == 0) return s == nullptr;
    return s && s->kind == kind;
}

// A growing block of cells from the program heap.
struct cell_list {
    value_cell* cells = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};

bool list_add(cell_list* l, value_cell c) {
    if (l->count == l->capacity) {
        int32_t cap = l->capacity ? l->capacity * 2 : 64;
        auto* p = static_cast<value_cell*>(heap_realloc(l->cells, sizeof(value_cell) * static_cast<size_t>(cap)));
        if (!p) return false;
        l->cells = p;
        l->capacity = cap;
    }
    l->cells[l->count++] = c;
    return true;
}

// Adds the names of all variables matching the pattern and holding the kind.
void list_matches(script_context* ctx, cell_list* out, value_cell pattern, int32_t kind) {
    int32_t plen = 0;
    const uint8_t* pbytes = obj_bytes(pattern, &plen);
    call_records_settle(ctx);
    array_object* f = array_of(ctx->frames);
    if (!f) return;
    for (int32_t i = frames_index_at_or_below(f, ctx->scope_level); i >= 0; i--) {
        value_cell k = f->entries[i].key;
        if (!cell_is_int(k) || cell_int64(k) < 0) break;
        array_object* scope = array_of(f->entries[i].value);
        if (!scope) continue;
        for (int32_t j = 0; j < scope->count; j++) {
            const array_entry& e = scope->entries[j];
            if (!value_of_kind(e.value, kind)) continue;
            int32_t tlen = 0;
            const uint8_t* tbytes = obj_live_of_kind(e.key, OBJ_STRING) ? obj_bytes(e.key, &tlen) : nullptr;
            if (!string_wildcard_match(pbytes, plen, tbytes, tlen, false)) continue;
            if (!list_add(out, e.key)) return;
            cell_addref(e.key);
        }
    }
}

// ---- pairs of name and value ----

// Runs `store` for each (name, value) pair of the n arguments on top, popping them; a
// final name without a value gets nil.
template <class F>
void for_each_pair(script_context* ctx, int32_t n, F store) {
    if (n > vm_depth(ctx)) n = vm_depth(ctx);
    while (n > 0) {
        bool has_value = n >= 2;
        value_cell name = ctx->stack_top[0];
        value_cell value = has_value ? ctx->stack_top[1] : NIL_CELL;
        store(name, value, has_value);
        vm_pop(ctx);
        n--;
        if (has_value) {
            vm_pop(ctx);
            n--;
        }
    }
}

void store_new_ref(value_cell* p, value_cell value) {
    if (!p) return;
    cell_addref(value);
    cell_store(p, value);
}

// Stores into a variable's cell found or made since the heap had refused `refused`
// allocations. When the cell is missing because memory ran out, the script stops:
// a value is never silently dropped.
void store_or_stop(script_context* ctx, value_cell* p, value_cell value, uint64_t refused) {
    if (!p && heap_refusals() != refused) {
        error_out_of_memory(ctx);
        return;
    }
    store_new_ref(p, value);
}

}  // namespace

// ---- scopes ----

value_cell* scope_cell(script_context* ctx, int32_t level) {
    if (ctx->call_record_count) call_records_settle(ctx);
    array_object* f = array_of(ctx->frames);
    if (!f) return nullptr;
    int32_t i = frames_index_at_or_below(f, level);
    if (i < 0) return nullptr;
    value_cell k = f->entries[i].key;
    if (k.hi != 0 || k.lo != static_cast<uint32_t>(level)) return nullptr;
    return &f->entries[i].value;
}

namespace {
// Marks the context's frames ARRAY as the one holding scopes.
void frames_mark(script_context* ctx) {
    if (array_object* f = array_of(ctx->frames)) f->holds_scopes = 1;
}
}  // namespace

value_cell* scope_cell_make(script_context* ctx, int32_t level) {
    if (value_cell* c = scope_cell(ctx, level)) return c;
    value_cell* c = array_at(&ctx->frames, level_key(level));
    frames_mark(ctx);
    return c;
}

bool scope_enter(script_context* ctx) {
    array_changed();
    ctx->scope_level++;
    ctx->call_level_mark = ctx->scope_level;
    ctx->vars_changed = 1;
    int32_t level = ctx->scope_level;
    // The arguments are the cells above the frame marker (or all, without one).
    int32_t n = 0;
    while (ctx->stack_top + n < ctx->stack_base && !cell_is_marker(ctx->stack_top[n])) n++;
    value_cell fresh = array_new_arguments(ctx->stack_top, n);
    bool made = array_of(fresh) != nullptr;
    if (made) {
        ctx->stack_top += n;  // their references moved into the scope
    } else {
        arg_drop(ctx, n);
    }
    array_set(&ctx->frames, level_key(level), fresh);
    frames_mark(ctx);
    cell_release(fresh);
    // Without memory for the call's scope the call cannot be made: the script stops
    // rather than run on without its arguments.
    if (!made || !scope_cell(ctx, level)) {
        error_out_of_memory(ctx);
        return false;
    }
    if (ctx->stack_top >= ctx->stack_base || vm_depth(ctx) != ctx->marker_depth) {
        error_raise(ctx, ERR_STACKCORRUPT);
        return false;
    }
    ctx->marker_depth = static_cast<int32_t>(ctx->stack_top[0].lo);
    ctx->stack_top++;
    return true;
}

namespace {

// Whether the frames ARRAY has an entry for the level (scope_cell without the search
// when no entry can be at or above the level).
bool level_has_scope(script_context* ctx, int32_t level) {
    const array_object* f = array_of(ctx->frames);
    if (!f || f->count == 0) return false;
    int c = array_key_compare(f->entries[f->count - 1].key, level_key(level));
    if (c < 0) return false;
    if (c == 0) return true;
    return scope_cell(ctx, level) != nullptr;
}

}  // namespace

array_object* scope_current_find(script_context* ctx) {
    value_cell* c = nullptr;
    // Usually the frames' last entry.
    if (array_object* f = array_of(ctx->frames); f && f->count > 0 &&
                                                 cells_equal(f->entries[f->count - 1].key, level_key(ctx->scope_level)))
        c = &f->entries[f->count - 1].value;
    else
        c = scope_cell(ctx, ctx->scope_level);
    array_object* a = c ? array_of(*c) : nullptr;
    ctx->level_scope = a;
    ctx->level_scope_level = ctx->scope_level;
    ctx->level_scope_epoch = g_array_epoch;
    return a;
}

value_cell* scope_current_variable(script_context* ctx, value_cell name) {
    if (call_record* r = record_current(ctx)) return record_variable(r, name);
    array_object* a = scope_current(ctx);
    if (!a) return nullptr;
    // In a fresh call scope the two return names are the last entries.
    if (a->fresh_scope && a->count >= 2) {
        if (cells_equal(a->entries[a->count - 1].key, name)) return &a->entries[a->count - 1].value;
        if (cells_equal(a->entries[a->count - 2].key, name)) return &a->entries[a->count - 2].value;
    }
    int32_t i = array_search(a, name);
    return i >= 0 ? &a->entries[i].value : nullptr;
}


namespace {

// Whether the frames ARRAY has room at its end for the level's entry.
bool frames_ready_for(const script_context* ctx, int32_t level) {
    const array_object* f = array_of(ctx->frames);
    if (!f || f->count >= f->capacity - 2) return false;
    return f->count == 0 || array_key_compare(f->entries[f->count - 1].key, level_key(level)) < 0;
}

// Puts a fresh call scope for the level into the frames, at their end when they are
// ready for it; its one reference moves in.
void frames_append(script_context* ctx, int32_t level, value_cell scope) {
    if (!frames_ready_for(ctx, level)) {
        array_set(&ctx->frames, level_key(level), scope);
        frames_mark(ctx);
        cell_release(scope);
        return;
    }
    array_object* f = array_of(ctx->frames);
    array_scope_changed();
    f->entries[f->count] = array_entry{scope, level_key(level)};
    f->count++;
    if (!array_fit_keeps(f)) array_adjust(&ctx->frames);
}

}  // namespace

namespace {

// Removes the level's entry from the frames, as array_remove would. When it is their
// last entry, the usual case, only the names of the scope's variables are forgotten:
// no other name's variable moves when the innermost scope goes.
void frames_remove_level(script_context* ctx, int32_t level) {
    array_object* f = array_of(ctx->frames);
    if (!f || f->count == 0 || !cells_equal(f->entries[f->count - 1].key, level_key(level))) {
        array_remove(ctx, &ctx->frames, level_key(level));
        return;
    }
    if (const array_object* scope = array_of(f->entries[f->count - 1].value))
        for (int32_t i = 0; i < scope->count; i++) name_forget(scope->entries[i].key);
    array_scope_changed();
    bool restore = f->restore != 0;
    array_entry e = f->entries[f->count - 1];
    f->entries[f->count - 1] = array_entry{value_cell{0, 0}, value_cell{0, 0}};
    f->count--;
    array_adjust(&ctx->frames);
    array_entry_leave(ctx, restore, e.key, e.value);
}

}  // namespace

bool scope_push_ready(const script_context* ctx) { return frames_ready_for(ctx, ctx->scope_level + 1); }

void scope_push(script_context* ctx, value_cell scope, array_object* record) {
    // The new scope hides variables below it only of its named keys, the call names,
    // whose variables the lookup does not remember.
    LM_ASSERT(record->fresh_scope);
    ctx->scope_level++;
    ctx->call_level_mark = ctx->scope_level;
    ctx->vars_changed = 1;
    frames_append(ctx, ctx->scope_level, scope);
    ctx->level_scope = record;
    ctx->level_scope_level = ctx->scope_level;
    ctx->level_scope_epoch = g_array_epoch;
}

bool call_record_push(script_context* ctx, const value_cell* args, int32_t n, uint32_t name1, int32_t value1,
                      uint32_t name2, int32_t value2) {
    if (!ctx->ops || n > CALL_RECORD_ARGS || (g_obj_settle && g_records_owner != ctx)) return false;
    int32_t count = ctx->call_record_count;
    // The room in the program heap is checked for the next 64 records at a time.
    if (count >= CALL_RECORDS_MAX ||
        (count % 64 == 0 && heap_limit() - heap_in_use() < CALL_RECORDS_SPARE + CALL_RECORD_ROOM * (count + 64)))
        return false;
    if (count == ctx->call_record_capacity) {
        int32_t capacity = count ? count * 2 : 64;
        auto* grown = static_cast<call_record*>(
            plat::mem_realloc(ctx->call_records, sizeof(call_record) * static_cast<size_t>(capacity)));
        if (!grown) return false;
        ctx->call_records = grown;
        ctx->call_record_capacity = capacity;
    }
    record_enter(ctx, args, n, name1, value1, name2, value2);
    g_records_owner = ctx;
    g_obj_settle = settle_owner;
    return true;
}

void call_records_settle(script_context* ctx) {
    int32_t count = ctx->call_record_count;
    if (count == 0) return;
    ctx->call_record_count = 0;
    if (g_records_owner == ctx) {
        g_records_owner = nullptr;
        g_obj_settle = nullptr;
    }
    array_scope_changed();  // the records' cells move
    for (int32_t i = 0; i < count; i++) {
        call_record& r = ctx->call_records[i];
        array_object* record = nullptr;
        value_cell scope =
            array_new_call_scope(r.slots + 1, r.n, r.slots[0], r.name1, r.value1, r.name2, r.value2, &record);
        if (!record) {
            // As a call without memory for its scope: the script stops.
            record_cells(&r, [](value_cell c) { cell_release(c); });
            error_report(ctx, ERR_STACKOVERFLOW, " (out of memory)");
            continue;
        }
        frames_append(ctx, r.level, scope);
    }
}

void call_records_release(script_context* ctx) {
    call_records_settle(ctx);
    plat::mem_free(ctx->call_records);
    ctx->call_records = nullptr;
    ctx->call_record_capacity = 0;
}

void scope_leave(script_context* ctx) {
    int32_t level = ctx->scope_level;
    if (level < 0) return;
    if (ctx->call_record_count) {
        if (record_pop(ctx)) return;
        call_records_settle(ctx);
    }
    // A fresh call scope at the frames' end, the usual case: no save stack to restore,
    // and its entry is the last one, removed as array_remove would.
    array_object* own = scope_current(ctx);
    bool fresh = own && own->fresh_scope;
    array_object* f = array_of(ctx->frames);
    int32_t removed = 0;
    if (fresh && f && f->count > 0 && cells_equal(f->entries[f->count - 1].key, level_key(level)) &&
        array_of(f->entries[f->count - 1].value) == own) {
        array_scope_changed();
        value_cell scope = f->entries[f->count - 1].value;
        f->entries[f->count - 1] = array_entry{value_cell{0, 0}, value_cell{0, 0}};
        f->count--;
        if (!array_fit_keeps(f)) array_adjust(&ctx->frames);
        cell_release(scope);
        removed = 1;
    }
    value_cell with = cell_ref(name_with());
    // Open save sets give their values back first, so that the level's own variables
    // are restored where they live rather than in a caller's scope.
    value_cell* first = fresh ? nullptr : array_find(scope_cell(ctx, level), with);
    bool open = first && array_of(*first);
    for (int32_t guard = 0; open && guard < STACK_CELLS; guard++) {
        value_cell* w = array_find(scope_cell(ctx, level), with);
        if (!w || !array_of(*w)) break;
        scope_with_pop(ctx);
    }
    // A release may recreate the level's scope (a restore of a variable that lived
    // there); such leftovers go too, a bounded number of times.
    for (; removed < 8 && level_has_scope(ctx, level); removed++) frames_remove_level(ctx, level);
    // The level's variables, when they were not those of a fresh scope, went with the
    // removals above, which counted as changes of the names.
    ctx->scope_level = level - 1;
    array_scope_changed();
    ctx->vars_changed = 1;
    // The caller's scope is usually the frames' last entry now: remember it.
    if (array_object* frames = array_of(ctx->frames); frames && frames->count > 0) {
        const array_entry& last = frames->entries[frames->count - 1];
        if (cells_equal(last.key, level_key(level - 1))) {
            ctx->level_scope = array_of(last.value);
            ctx->level_scope_level = level - 1;
            ctx->level_scope_epoch = g_array_epoch;
        }
    }
}

void scope_with_pop(script_context* ctx) {
    value_cell* w = array_find(scope_cell(ctx, ctx->scope_level), cell_ref(name_with()));
    if (w && array_of(*w)) array_pop_last(ctx, w);
}

void scope_store_result(script_context* ctx) {
    if (ctx->stack_top >= ctx->stack_base) return;
    value_cell top = ctx->stack_top[0];
    uint64_t refused = heap_refusals();
    store_or_stop(ctx, array_at(scope_cell_make(ctx, ctx->scope_level), cell_from_int32(0)), top, refused);
    ctx->vars_changed = 1;
}

// ---- finding, creating, assigning, removing ----

namespace {

// variable_lookup with the name's slot (null for a name that is no live object)
// already at hand.
value_cell* lookup_slot(script_context* ctx, value_cell name, object_slot* s, int32_t* level) {
    *level = -1;
    if (s && s->kind == OBJ_ARRAYREF) {
        name_path path;
        name_split(name, &path);
        object_slot* b = obj_live_cell(path.base);
        int32_t found = -1;
        value_cell* p = (b && (b->flags & SLOT_COMMON)) ? common_cell(b) : find_in_scopes(ctx, path.base, &found);
        if (!p) return nullptr;
        for (int32_t i = 0; i < path.count; i++) {
            p = array_find(p, path.indexes[i]);
            if (!p) {
                *level = found;
                return nullptr;
            }
        }
        *level = found;
        return p;
    }
    if (s && (s->flags & SLOT_COMMON)) return common_cell(s);
    if (!s) return find_in_scopes(ctx, name, level);
    if (s->var_epoch == g_name_epoch && s->var_owner == ctx->own_handle) {
        *level = s->var_level;
        return s->var_cell;
    }
    array_object* scope = nullptr;
    value_cell* p = find_in_scopes(ctx, name, level, &scope);
    // The variable of a call name, or any of a fresh call scope, moves with every call.
    // The scope is marked, so that a change of its shape forgets the name again.
    if (p && !scope->fresh_scope && !(s->flags & SLOT_CALL_NAME)) {
        scope->named_cells = 1;
        s->var_epoch = g_name_epoch;
        s->var_owner = ctx->own_handle;
        s->var_level = *level;
        s->var_cell = p;
    }
    return p;
}

value_cell* find_or_create_slot(script_context* ctx, value_cell name, object_slot* s) {
    int32_t level;
    if (value_cell* p = lookup_slot(ctx, name, s, &level)) return p;
    if (level >= 0) return variable_create_in(ctx, name, scope_cell_make(ctx, level));
    name_path path;
    if (name_split(name, &path)) {
        object_slot* b = obj_live_cell(path.base);
        if (b && (b->flags & SLOT_COMMON)) {
            // An element of a common value is made inside that value.
            ctx->vars_changed = 1;
            return path_create(common_cell(b), path);
        }
    }
    return variable_create_in(ctx, name, scope_cell_make(ctx, ctx->scope_level));
}

void assign_slot(script_context* ctx, value_cell name, object_slot* s, value_cell value) {
    if (is_keyword_slot(s)) {
        if (has_handler(s)) call_as_keyword(ctx, s, name.hi, &value, nullptr);
        return;
    }
    uint64_t refused = heap_refusals();
    store_or_stop(ctx, find_or_create_slot(ctx, name, s), value, refused);
    ctx->vars_changed = 1;
}

}  // namespace

value_cell* variable_lookup(script_context* ctx, value_cell name, int32_t* level) {
    return lookup_slot(ctx, name, obj_live_cell(name), level);
}

value_cell* variable_find_number_general(script_context* ctx, int32_t k) {
    // The innermost scope is the frames' last entry when it is the current level's; a
    // call's numbered slots 0..n sit at the entries of the same index.
    value_cell key = cell_from_int32(k);
    if (ctx->call_record_count) {
        if (call_record* r = record_current(ctx); r && k >= 0 && k <= r->n) return &r->slots[k];
        return variable_find(ctx, key);
    }
    if (array_object* scope = scope_current(ctx)) {
        if (k >= 0 && k < scope->count && cells_equal(scope->entries[k].key, key)) return &scope->entries[k].value;
        int32_t i = array_search(scope, key);
        if (i >= 0) return &scope->entries[i].value;
    }
    return variable_find(ctx, key);
}

value_cell* variable_find(script_context* ctx, value_cell name) {
    int32_t level;
    return lookup_slot(ctx, name, obj_live_cell(name), &level);
}

value_cell* variable_create_in(script_context* ctx, value_cell name, value_cell* scope) {
    if (!scope) return nullptr;
    name_path path;
    name_split(name, &path);
    value_cell* p = path_create(array_at(scope, path.base), path);
    ctx->vars_changed = 1;
    return p;
}

value_cell* variable_find_or_create(script_context* ctx, value_cell name) {
    return find_or_create_slot(ctx, name, obj_live_cell(name));
}

value_cell* variable_local(script_context* ctx, value_cell name) {
    return variable_create_in(ctx, name, scope_cell_make(ctx, ctx->scope_level));
}

value_cell* variable_global(script_context* ctx, value_cell name) {
    return variable_create_in(ctx, name, scope_cell_make(ctx, 0));
}

void variable_assign(script_context* ctx, value_cell name, value_cell value) {
    assign_slot(ctx, name, obj_live_cell(name), value);
}

bool variable_remove(script_context* ctx, value_cell name) {
    for (int32_t level = ctx->scope_level; level >= 0; level--) {
        value_cell* scope = scope_cell(ctx, level);
        if (!scope || !array_find(scope, name)) continue;
        ctx->vars_changed = 1;
        array_remove(ctx, scope, name);
        return true;
    }
    return false;
}

value_cell variable_value_of(script_context* ctx, value_cell name) {
    object_slot* s = obj_live_cell(name);
    if (is_keyword_slot(s) && has_handler(s)) {
        value_cell result;
        call_as_keyword(ctx, s, name.hi, nullptr, &result);
        return result;
    }
    if (value_cell* p = variable_find(ctx, name)) {
        cell_addref(*p);
        return *p;
    }
    return cell_from_int32(0);
}

// ---- wildcards and the free keywords ----

bool string_wildcard_match(const uint8_t* pattern, int32_t pattern_length, const uint8_t* text,
                           int32_t text_length, bool prefix) {
    if (!pattern || pattern_length < 0) pattern_length = 0;
    if (!text || text_length < 0) text_length = 0;
    if (pattern_length == 1 && pattern[0] == '*') return true;
    // Greedy walk with one way back to the latest '*': linear in the text for each
    // star, so no pattern can make the match take exponential time.
    int32_t p = 0, t = 0;
    int32_t star = -1, star_text = 0;
    while (true) {
        if (p == pattern_length && (prefix || t == text_length)) return true;
        if (p < pattern_length && pattern[p] == '*') {
            while (p < pattern_length && pattern[p] == '*') p++;
            if (p == pattern_length) return true;
            star = p;
            star_text = t;
            continue;
        }
        if (t < text_length && p < pattern_length &&
            (pattern[p] == '?' || ascii_lower(pattern[p]) == ascii_lower(text[t]))) {
            p++;
            t++;
            continue;
        }
        if (star < 0 || star_text >= text_length) return false;
        star_text++;
        p = star;
        t = star_text;
    }
}

void arg_expand_wildcards(script_context* ctx, value_cell* first, int32_t kind, int32_t* count) {
    int32_t n = *count;
    int32_t skip = static_cast<int32_t>(first - ctx->stack_top);
    if (n <= 0 || skip < 0 || skip + n > vm_depth(ctx)) return;
    bool any = false;
    for (int32_t i = 0; i < n && !any; i++) any = is_pattern(first[i]);
    if (!any) return;
    value_cell kept_local[8];
    value_cell* kept = skip <= 8 ? kept_local
                                 : static_cast<value_cell*>(heap_alloc(sizeof(value_cell) * static_cast<size_t>(skip)));
    if (!kept) return;
    cell_list out;
    cell_list patterns;
    for (int32_t i = 0; i < n; i++) {
        value_cell c = first[i];
        if (is_pattern(c)) {
            list_matches(ctx, &out, c, kind);
            if (!list_add(&patterns, c)) cell_release(c);
        } else if (!list_add(&out, c)) {
            cell_release(c);
        }
    }
    // Take the kept cells above the arguments, then the arguments, off the stack; their
    // references are in `kept`, `out` and `patterns` now.
    for (int32_t i = 0; i < skip; i++) kept[i] = ctx->stack_top[i];
    ctx->stack_top += skip + n;
    for (int32_t i = out.count - 1; i >= 0; i--) vm_push(ctx, out.cells[i]);
    for (int32_t i = skip - 1; i >= 0; i--) vm_push(ctx, kept[i]);
    for (int32_t i = 0; i < patterns.count; i++) cell_release(patterns.cells[i]);
    if (kept != kept_local) heap_free(kept);
    heap_free(out.cells);
    heap_free(patterns.cells);
    *count = out.count;
}

void variable_free_names(script_context* ctx, int32_t kind, int32_t n) {
    if (n > vm_depth(ctx)) n = vm_depth(ctx);
    arg_expand_wildcards(ctx, ctx->stack_top, kind, &n);
    if (n > vm_depth(ctx)) n = vm_depth(ctx);
    for (int32_t i = 0; i < n; i++) {
        variable_remove(ctx, ctx->stack_top[0]);
        vm_pop(ctx);
    }
}

void variable_free_args(script_context* ctx, int32_t kind) { variable_free_names(ctx, kind, arg_unframe(ctx)); }

// ---- at, inc and dec ----

value_cell at_value(script_context* ctx, value_cell arg) {
    if (value_cell* p = variable_find(ctx, arg)) {
        cell_addref(*p);
        return *p;
    }
    if (cell_is_integer(arg)) {
        int64_t address = cell_to_int(ctx, arg);
        return address > 255 ? text_at_address(ctx, address) : NIL_CELL;
    }
    if (obj_live_of_kind(arg, OBJ_STRING)) {
        value_cell v = env_value(ctx, arg);
        if (cell_is_nil(v)) error_raise(ctx, ERR_UNDEFINEDVARIABLE);
        return v;
    }
    if (array_of(arg) || cell_is_timer(arg)) {
        cell_addref(arg);
        return arg;
    }
    return NIL_CELL;
}

void at_push_values(script_context* ctx, int32_t n, bool keys) {
    if (n > vm_depth(ctx)) n = vm_depth(ctx);
    if (n <= 0) return;
    if (n == 1) {
        value_cell arg = ctx->stack_top[0];
        value_cell v = at_value(ctx, arg);
        if (!array_of(v) && !cell_is_timer(v)) {
            ctx->stack_top[0] = v;
            cell_release(arg);
            return;
        }
        ctx->stack_top++;
        at_push_value(ctx, v, keys);
        cell_release(v);
        cell_release(arg);
        return;
    }
    value_cell local[16];
    value_cell* values =
        n <= 16 ? local : static_cast<value_cell*>(heap_alloc(sizeof(value_cell) * static_cast<size_t>(n)));
    if (!values) {
        arg_drop(ctx, n);
        return;
    }
    for (int32_t i = 0; i < n; i++) values[i] = at_value(ctx, ctx->stack_top[i]);
    arg_drop(ctx, n);
    for (int32_t i = n - 1; i >= 0 && ctx->stop_code == 0; i--) at_push_value(ctx, values[i], keys);
    for (int32_t i = 0; i < n; i++) cell_release(values[i]);
    if (values != local) heap_free(values);
}

void variable_step(script_context* ctx, bool decrement) {
    int32_t n = arg_unframe(ctx);
    if (n > vm_depth(ctx)) n = vm_depth(ctx);
    if (n == 0) return;
    value_cell step = n >= 2 ? ctx->stack_top[1] : cell_from_int32(1);
    value_cell* p = variable_find_or_create(ctx, ctx->stack_top[0]);
    if (p) {
        value_cell old = *p;
        value_cell result;
        if (cell_is_float(old) || cell_is_float(step)) {
            double a = cell_to_double(ctx, old), b = cell_to_double(ctx, step);
            result = cell_from_double(ctx, decrement ? a - b : a + b);
        } else {
            uint64_t a = static_cast<uint64_t>(cell_to_int(ctx, old));
            uint64_t b = static_cast<uint64_t>(cell_to_int(ctx, step));
            result = cell_from_int64(static_cast<int64_t>(decrement ? a - b : a + b));
        }
        // The conversions above run no script code, so p still names the variable.
        cell_store(p, result);
    }
    ctx->vars_changed = 1;
    arg_drop(ctx, n);
}

// ---- keywords ----

void kw_set(script_context* ctx) {
    for_each_pair(ctx, arg_unframe(ctx), [ctx](value_cell target, value_cell value, bool has_value) {
        if (cell_is_int(target) && cell_int64(target) >= 65536) {
            if (has_value) write_at_address(ctx, cell_int64(target), value);
            return;
        }
        object_slot* s = obj_live_cell(target);
        if (s && s->kind == OBJ_MEMBUF) {
            if (has_value) write_into_membuf(ctx, target, value);
            return;
        }
        ctx->vars_changed = 1;
        assign_slot(ctx, target, s, value);
    });
}

void kw_local(script_context* ctx) {
    for_each_pair(ctx, arg_unframe(ctx), [ctx](value_cell name, value_cell value, bool) {
        uint64_t refused = heap_refusals();
        store_or_stop(ctx, variable_local(ctx, name), value, refused);
    });
    ctx->vars_changed = 1;
}

void kw_global(script_context* ctx) {
    for_each_pair(ctx, arg_unframe(ctx), [ctx](value_cell name, value_cell value, bool) {
        uint64_t refused = heap_refusals();
        store_or_stop(ctx, variable_global(ctx, name), value, refused);
    });
    ctx->vars_changed = 1;
}

void kw_common(script_context* ctx) {
    for_each_pair(ctx, arg_unframe(ctx), [ctx](value_cell name, value_cell value, bool) {
        object_slot* s = obj_live_cell(name);
        if (!s) return;
        bool was_common = (s->flags & SLOT_COMMON) != 0;
        // The name's own reference while common comes first, so that dropping the
        // bindings' references cannot destroy it.
        if (!was_common) s->references++;
        value_cell old = was_common ? *common_cell(s) : NIL_CELL;
        name_clear_label(s);
        name_clear_handler(s);
        cell_addref(value);
        *common_cell(s) = value;
        s->flags |= SLOT_COMMON;
        array_changed();  // where the name's variable lives has changed
        name_bindings_changed();
        cell_release(old);
        ctx->vars_changed = 1;
    });
}

void kw_declare(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n > vm_depth(ctx)) n = vm_depth(ctx);
    int32_t i = 0;
    int64_t first = 1;
    if (n > 0 && cell_is_integer(ctx->stack_top[0])) {
        first = cell_to_int(ctx, ctx->stack_top[0]);
        i = 1;
    }
    for (int64_t k = 0; i < n; i++, k++) {
        value_cell slot = cell_from_int64(first + k);
        value_cell* scope = scope_cell(ctx, ctx->scope_level);
        value_cell* p = array_find(scope, slot);
        value_cell v = p ? *p : NIL_CELL;
        cell_addref(v);
        if (p) array_remove(ctx, scope, slot);
        value_cell* q = variable_local(ctx, ctx->stack_top[i]);
        if (q)
            cell_store(q, v);
        else
            cell_release(v);
    }
    ctx->vars_changed = 1;
    arg_drop(ctx, n);
}

void kw_at(script_context* ctx) {
    // The short way first: one name whose value goes on the stack as it is.
    value_cell* top = ctx->stack_top;
    if (ctx->marker_depth == vm_depth(ctx) - 1 && vm_depth(ctx) >= 2 && cell_is_marker(top[1])) {
        value_cell name = top[0];
        if (value_cell* p = at_plain_variable(ctx, name)) {
            value_cell v = *p;
            cell_addref(v);
            ctx->marker_depth = static_cast<int32_t>(top[1].lo);
            top[1] = v;
            ctx->stack_top = top + 1;
            cell_release(name);
            return;
        }
    }
    at_push_values(ctx, arg_unframe(ctx), false);
}

void kw_vardef(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n > vm_depth(ctx)) n = vm_depth(ctx);
    bool all = true;
    for (int32_t i = 0; i < n && all; i++) all = variable_find(ctx, ctx->stack_top[i]) != nullptr;
    arg_drop(ctx, n);
    vm_push_int(ctx, all ? 1 : 0);
}

void kw_varenvdef(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n > vm_depth(ctx)) n = vm_depth(ctx);
    bool all = true;
    for (int32_t i = 0; i < n && all; i++) {
        value_cell name = cell_to_string(ctx, ctx->stack_top[i]);
        value_cell v = env_value(ctx, name);
        all = !cell_is_nil(v);
        cell_release(v);
        cell_release(name);
    }
    arg_drop(ctx, n);
    vm_push_int(ctx, all ? 1 : 0);
}

void kw_varmatch(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n > vm_depth(ctx)) n = vm_depth(ctx);
    arg_expand_wildcards(ctx, ctx->stack_top, -1, &n);
}

void kw_free(script_context* ctx) { variable_free_args(ctx, -1); }
void kw_varfree(script_context* ctx) { variable_free_args(ctx, 0); }

void kw_withpush(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n > vm_depth(ctx)) n = vm_depth(ctx);
    value_cell set = NIL_CELL;
    // A save set that cannot hold every name, or cannot be kept, would restore less
    // than it was asked to: the script stops instead.
    bool kept = true;
    for (int32_t i = 0; i < n; i++) {
        value_cell name = ctx->stack_top[0];
        value_cell v = variable_value_of(ctx, name);
        kept = array_set(&set, name, v) && kept;
        cell_release(v);
        vm_pop(ctx);
    }
    if (array_object* a = array_of(set)) {
        a->restore = 1;
        owner_attach(ctx, &a->owner);
    }
    value_cell with = cell_ref(name_with());
    value_cell* w = variable_local(ctx, with);
    if (w && !cell_is_nil(array_append(w, set))) {
        if (array_object* wa = array_of(*w)) {
            cell_addref(with);
            cell_store(&wa->label, with);
        }
    } else {
        kept = false;
    }
    if (!kept) error_out_of_memory(ctx);
    cell_release(set);
    ctx->vars_changed = 1;
}

void kw_withpop(script_context* ctx) {
    arg_drop(ctx, arg_unframe(ctx));
    scope_with_pop(ctx);
    ctx->vars_changed = 1;
}

void kw_inc(script_context* ctx) { variable_step(ctx, false); }
void kw_dec(script_context* ctx) { variable_step(ctx, true); }

void variables_register() { array_restore_set(variable_assign); }
