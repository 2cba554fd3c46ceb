#include "engine/array.h"
#include "engine/object_kinds.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "engine/clock.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"

uint64_t g_array_epoch = 1;
uint64_t g_name_epoch = 1;

namespace {

constexpr int32_t ARRAY_MIN_CAPACITY = 8;
constexpr int32_t ARRAY_STEP = 8;
// Largest capacity whose block length still fits a signed 32-bit object length.
constexpr int32_t ARRAY_MAX_CAPACITY =
    static_cast<int32_t>((0x7FFFFFF0 - offsetof(array_object, entries)) / sizeof(array_entry)) & ~(ARRAY_STEP - 1);

inline int32_t block_length(int32_t capacity) {
    return static_cast<int32_t>(offsetof(array_object, entries) +
                                sizeof(array_entry) * static_cast<size_t>(capacity - 2));
}

// The capacity the grow and shrink steps settle on for a count, starting from `capacity`.
int32_t capacity_fit(int32_t capacity, int32_t count) {
    while (capacity <= count + 2 && capacity <= ARRAY_MAX_CAPACITY - ARRAY_STEP) capacity += ARRAY_STEP;
    while (capacity >= count + 22 && capacity - ARRAY_STEP >= ARRAY_MIN_CAPACITY) capacity -= ARRAY_STEP;
    if (capacity < ARRAY_MIN_CAPACITY) capacity = ARRAY_MIN_CAPACITY;
    return capacity;
}

inline array_object* array_of_handle(uint32_t handle) { return array_of(cell_ref(handle)); }

// A new empty ARRAY with room for capacity - 2 entries; nil when out of memory.
value_cell array_new_capacity(int32_t capacity) {
    uint32_t h = obj_new(nullptr, block_length(capacity), OBJ_ARRAY);
    array_object* a = array_of_handle(h);
    if (!a) return NIL_CELL;
    a->self = h;
    a->count = 0;
    a->capacity = capacity;
    a->label = NIL_CELL;
    a->restore = 0;
    a->fresh_scope = 0;
    a->holds_scopes = 0;
    a->named_cells = 0;
    a->owner = {nullptr, 0};
    return cell_ref(h);
}

// Resizes the block to a capacity; false (and nothing changed) when memory runs out.
// The owner registry points at the link inside the block, so an attached array is
// detached across the resize and attached again at the block's new place.
bool array_set_capacity(array_object* a, int32_t capacity) {
    if (capacity == a->capacity) return true;
    array_moved(a, 0, true);
    uint32_t self = a->self;
    script_context* owner = a->owner.owner;
    if (owner) owner_detach(&a->owner);
    uint32_t h = obj_resize(self, block_length(capacity));
    array_object* b = array_of_handle(self);
    bool ok = b && h == self;
    if (ok) b->capacity = capacity;
    if (owner && b) owner_attach(owner, &b->owner);
    return ok;
}

// The array with room for one more entry. The adjust after an insertion keeps one
// place free; when its growth found no memory, the array grows now, so that the
// insertion that needs the room is the one that sees the refusal. Null when there is
// still no room.
array_object* array_room(array_object* a) {
    if (a->count < a->capacity - 2) return a;
    uint32_t self = a->self;
    if (!array_set_capacity(a, capacity_fit(a->capacity, a->count))) return nullptr;
    array_object* b = array_of_handle(self);
    return b && b->count < b->capacity - 2 ? b : nullptr;
}

// Where a save set's entries go back to: the variables, which register it.
array_restore_fn restore_sink = nullptr;

// The integer a key stands for when computing the next list key.
int64_t key_int(value_cell key) { return cell_is_int(key) ? cell_int64(key) : cell_to_int(g_context, key); }

// Places a value under a computed list key. The key normally sorts at the end (or the
// front); when it does not, the entry goes to its sorted place, and a key already in use
// is stepped on until a free one is found, so the order and the keys stay sound.
value_cell place_list_entry(value_cell* cell, value_cell value, int64_t k, int64_t step, bool at_end) {
    array_object* a = array_ensure(cell);
    if (!a) return NIL_CELL;
    value_cell key = cell_from_int64(k);
    int32_t index;
    if (a->count == 0) {
        index = 0;
    } else if (at_end && array_key_compare(key, a->entries[a->count - 1].key) > 0) {
        index = a->count;
    } else if (!at_end && array_key_compare(key, a->entries[0].key) < 0) {
        index = 0;
    } else {
        int32_t s = array_search(a, key);
        for (int32_t tries = 0; s >= 0 && tries <= a->count; tries++) {
            k += step;
            key = cell_from_int64(k);
            s = array_search(a, key);
        }
        if (s >= 0) return NIL_CELL;
        index = ~s;
    }
    a = array_room(a);
    if (!a) return NIL_CELL;
    array_insert_at(a, index, key, value);
    array_adjust(cell);
    return key;
}

// The depth past which nested arrays are taken for a cycle.
constexpr int32_t NESTING_LIMIT = 256;

}  // namespace

// Takes the entry at an index out of the array without releasing anything: its key and
// value references pass to the caller, who ends them with array_entry_leave.
bool array_entry_take(array_object* a, int32_t index, value_cell* key, value_cell* value) {
    if (a->count <= 0) return false;
    if (index < 0) index = 0;
    if (index > a->count - 1) index = a->count - 1;
    array_moved(a, index);
    name_forget(a->entries[index].key);
    *key = a->entries[index].key;
    *value = a->entries[index].value;
    int32_t after = a->count - 1 - index;
    if (after > 0)
        std::memmove(&a->entries[index], &a->entries[index + 1], sizeof(array_entry) * static_cast<size_t>(after));
    a->count--;
    a->entries[a->count] = array_entry{value_cell{0, 0}, value_cell{0, 0}};
    return true;
}

void array_entry_leave(script_context* ctx, bool restore, value_cell key, value_cell value) {
    if (restore && ctx && restore_sink) restore_sink(ctx, key, value);
    cell_release(key);
    cell_release(value);
}

void array_restore_set(array_restore_fn sink) { restore_sink = sink; }

value_cell array_new() { return array_new_capacity(ARRAY_MIN_CAPACITY); }

value_cell array_new_room(int32_t count) { return array_new_capacity(capacity_fit(ARRAY_MIN_CAPACITY, count)); }

array_object* array_ensure(value_cell* cell) {
    if (!cell) return nullptr;
    if (array_object* a = array_of(*cell)) return a;
    value_cell fresh = array_new();
    array_object* a = array_of(fresh);
    if (!a) return nullptr;
    cell_store(cell, fresh);
    return array_of(fresh);
}

value_cell* array_find(value_cell* cell, value_cell key) {
    if (!cell) return nullptr;
    array_object* a = array_of(*cell);
    if (!a) return nullptr;
    int32_t i = array_search(a, key);
    return i >= 0 ? &a->entries[i].value : nullptr;
}

int32_t array_slot_index(value_cell* cell, value_cell key) {
    array_object* a = array_ensure(cell);
    if (!a) return -1;
    int32_t i = array_search(a, key);
    if (i >= 0) return i;
    i = ~i;
    a = array_room(a);
    if (!a) return -1;
    array_insert_at(a, i, key, NIL_CELL);
    array_adjust(cell);
    return i;
}

value_cell* array_at(value_cell* cell, value_cell key) {
    int32_t i = array_slot_index(cell, key);
    if (i < 0) return nullptr;
    array_object* a = array_of(*cell);
    return a ? &a->entries[i].value : nullptr;
}

bool array_set(value_cell* cell, value_cell key, value_cell value) {
    array_object* a = array_ensure(cell);
    if (!a) return false;
    return array_put(cell, a, array_search(a, key), key, value);
}

bool array_put(value_cell* cell, array_object* a, int32_t search, value_cell key, value_cell value) {
    if (search >= 0 && search < a->count) {
        cell_addref(value);
        cell_store(&a->entries[search].value, value);
        return true;
    }
    a = array_room(a);
    if (!a) return false;
    array_insert_at(a, ~search, key, value);
    array_adjust(cell);
    return true;
}

void array_insert_at(array_object* a, int32_t index, value_cell key, value_cell value) {
    // The adjust after each insertion keeps one place free; a failed growth leaves none,
    // and then the entry is not stored rather than written past the block.
    if (a->count >= a->capacity - 2) return;
    if (index < 0) index = 0;
    if (index > a->count) index = a->count;
    int32_t after = a->count - index;
    array_moved(a, index);
    name_forget(key);
    a->fresh_scope = 0;
    if (after > 0)
        std::memmove(&a->entries[index + 1], &a->entries[index], sizeof(array_entry) * static_cast<size_t>(after));
    cell_addref(key);
    cell_addref(value);
    a->entries[index].key = key;
    a->entries[index].value = value;
    a->count++;
}

void array_remove_at(script_context* ctx, array_object* a, int32_t index) {
    bool restore = a->restore != 0;
    value_cell key, value;
    if (!array_entry_take(a, index, &key, &value)) return;
    array_entry_leave(ctx, restore, key, value);
}

bool array_remove(script_context* ctx, value_cell* cell, value_cell key) {
    if (!cell) return false;
    array_object* a = array_of(*cell);
    if (!a) return false;
    // Arrays used as stacks (the frames) lose their last entry most often.
    int32_t i = a->count > 0 && cells_equal(a->entries[a->count - 1].key, key) ? a->count - 1 : array_search(a, key);
    if (i < 0) return false;
    bool restore = a->restore != 0;
    value_cell k, v;
    array_entry_take(a, i, &k, &v);
    // The holder is adjusted before the entry's restore and release run, since those may
    // change the variables the cell lives in.
    array_adjust(cell);
    array_entry_leave(ctx, restore, k, v);
    return true;
}

value_cell array_append(value_cell* cell, value_cell value) {
    array_object* a = array_ensure(cell);
    if (!a) return NIL_CELL;
    int64_t k = a->count == 0 ? 0 : key_int(a->entries[a->count - 1].key) + 1;
    return place_list_entry(cell, value, k, 1, true);
}

value_cell array_prepend(value_cell* cell, value_cell value) {
    array_object* a = array_ensure(cell);
    if (!a) return NIL_CELL;
    int64_t k = a->count == 0 ? 0 : key_int(a->entries[0].key) - 1;
    return place_list_entry(cell, value, k, -1, false);
}

void array_pop_last(script_context* ctx, value_cell* cell) {
    if (!cell) return;
    array_object* a = array_of(*cell);
    if (!a || a->count == 0) return;
    bool restore = a->restore != 0;
    value_cell k, v;
    array_entry_take(a, a->count - 1, &k, &v);
    array_adjust(cell);
    array_entry_leave(ctx, restore, k, v);
}

void array_adjust(value_cell* cell) {
    if (!cell) return;
    array_object* a = array_of(*cell);
    if (!a) return;
    if (a->count == 0) {
        cell_store(cell, NIL_CELL);
        return;
    }
    if (array_fit_keeps(a)) return;
    array_set_capacity(a, capacity_fit(a->capacity, a->count));
}

void array_destroy(uint32_t handle) {
    object_slot* s = obj_slot_at(handle & CELL_INDEX_MASK);
    if (!s || !s->data) return;
    auto* a = reinterpret_cast<array_object*>(s->data);
    value_cell label = a->label;
    a->label = NIL_CELL;
    cell_release(label);
    // The slot's block stays in place until the destructor returns; entries go from
    // the last to the first, each restoring into the owner's context.
    script_context* owner = a->owner.owner;
    // A call scope that only ever held its own variables: nothing can reach it any more
    // (it has left the frames and no reference is left), so its entries are released
    // from the last to the first with one change of shape for all of them.
    if (a->fresh_scope && !a->restore && !owner && a->count > 0) {
        array_scope_changed();
        for (int32_t i = a->count - 1; i >= 0; i--) {
            array_entry e = a->entries[i];
            a->count = i;
            if (cell_is_ref(e.key)) cell_release(e.key);
            if (cell_is_ref(e.value)) cell_release(e.value);
            a = reinterpret_cast<array_object*>(s->data);
        }
    }
    // Without restore, entries only release their key and value: the same order, without
    // the general take-and-leave steps.
    while (!a->restore && a->count > 0) {
        array_moved(a, a->count - 1);
        name_forget(a->entries[a->count - 1].key);
        array_entry e = a->entries[a->count - 1];
        a->entries[a->count - 1] = array_entry{value_cell{0, 0}, value_cell{0, 0}};
        a->count--;
        if (cell_is_ref(e.key)) cell_release(e.key);
        if (cell_is_ref(e.value)) cell_release(e.value);
        a = reinterpret_cast<array_object*>(s->data);  // a release may have resized it
    }
    for (;;) {
        a = reinterpret_cast<array_object*>(s->data);
        if (a->count <= 0) break;
        bool restore = a->restore != 0;
        value_cell k, v;
        array_entry_take(a, a->count - 1, &k, &v);
        array_entry_leave(owner, restore, k, v);
    }
    a = reinterpret_cast<array_object*>(s->data);
    owner_detach(&a->owner);
}

void arrayref_destroy(uint32_t handle) {
    object_slot* s = obj_slot_at(handle & CELL_INDEX_MASK);
    if (!s || !s->data) return;
    auto* r = reinterpret_cast<arrayref_object*>(s->data);
    int32_t n = r->index_count;
    if (n < 0) n = 0;
    if (n > ARRAYREF_MAX_INDEXES) n = ARRAYREF_MAX_INDEXES;
    r->index_count = 0;
    value_cell base = r->base;
    r->base = NIL_CELL;
    cell_release(base);
    for (int32_t i = 0; i < n; i++) {
        value_cell c = r->indexes[i];
        r->indexes[i] = NIL_CELL;
        cell_release(c);
    }
}

value_cell arrayref_new(value_cell base) {
    uint32_t h = obj_new(nullptr, static_cast<int32_t>(sizeof(arrayref_object)), OBJ_ARRAYREF);
    auto* r = obj_record_handle<arrayref_object>(h, OBJ_ARRAYREF);
    if (!r) return NIL_CELL;
    cell_addref(base);
    r->base = base;
    r->index_count = 0;
    for (auto& c : r->indexes) c = NIL_CELL;
    return cell_ref(h);
}

bool arrayref_add_index(arrayref_object* r, value_cell index) {
    if (r->index_count < 0 || r->index_count >= ARRAYREF_MAX_INDEXES) return false;
    cell_addref(index);
    r->indexes[r->index_count++] = index;
    return true;
}

// ---- at / arrayindex bodies shared with the variables ----

namespace {

void push_value_nested(script_context* ctx, value_cell v, bool keys, int32_t depth) {
    if (array_object* a = array_of(v)) {
        if (depth >= NESTING_LIMIT) {
            error_raise(ctx, ERR_STACKOVERFLOW);
            return;
        }
        // The pushes run no script code, so the entries cannot change meanwhile.
        for (int32_t i = a->count - 1; i >= 0; i--) {
            if (keys) {
                value_cell k = a->entries[i].key;
                cell_addref(k);
                vm_push(ctx, k);
            } else {
                push_value_nested(ctx, a->entries[i].value, keys, depth + 1);
            }
            if (ctx->stop_code != 0) return;
            a = array_of(v);
            if (!a) return;
        }
        return;
    }
    if (cell_is_timer(v)) {
        vm_push_int(ctx, cell_to_int(ctx, v));
        return;
    }
    cell_addref(v);
    vm_push(ctx, v);
}

}  // namespace

void at_push_value(script_context* ctx, value_cell v, bool keys) { push_value_nested(ctx, v, keys, 0); }

value_cell array_new_arguments(const value_cell* args, int32_t n) {
    value_cell result = array_new_capacity(capacity_fit(ARRAY_MIN_CAPACITY, n + 1));
    array_object* a = array_of(result);
    if (!a) return result;
    a->entries[0] = array_entry{cell_from_int32(n), cell_from_int32(0)};
    for (int32_t i = 0; i < n; i++) a->entries[i + 1] = array_entry{args[i], cell_from_int32(i + 1)};
    a->count = n + 1;
    return result;
}

value_cell array_new_call_scope(const value_cell* args, int32_t n, value_cell count, uint32_t name1, value_cell value1,
                                uint32_t name2, value_cell value2, array_object** record) {
    int32_t capacity = capacity_fit(capacity_fit(capacity_fit(ARRAY_MIN_CAPACITY, n + 1), n + 2), n + 3);
    value_cell result = array_new_capacity(capacity);
    array_object* a = array_of(result);
    if (record) *record = a;
    if (!a) return result;
    a->entries[0] = array_entry{count, cell_from_int32(0)};
    for (int32_t i = 0; i < n; i++) a->entries[i + 1] = array_entry{args[i], cell_from_int32(i + 1)};
    value_cell k1 = cell_ref(name1), k2 = cell_ref(name2);
    value_cell v1 = value1, v2 = value2;
    if (array_key_compare(k2, k1) < 0) {
        std::swap(k1, k2);
        std::swap(v1, v2);
    }
    cell_addref(k1);
    cell_addref(k2);
    a->entries[n + 1] = array_entry{v1, k1};
    a->entries[n + 2] = array_entry{v2, k2};
    a->count = n + 3;
    a->fresh_scope = 1;
    return result;
}

// ---- keywords ----

void array_register() {
    obj_kind_register(OBJ_ARRAY, nullptr, array_destroy);
    obj_kind_register(OBJ_ARRAYREF, nullptr, arrayref_destroy);
}
