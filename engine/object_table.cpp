#include "engine/object_table.h"

#include <cstring>
#include <mutex>

#include "engine/heap.h"
#include "engine/object_kinds.h"

object_table g_objects;

namespace {

// The table belongs to the script thread: only it makes, counts, interns and destroys
// objects, so the slots, the free list and the buckets need no guard. Other threads
// reach the script through queues of plain bytes and atomics (ARCHITECTURE.md). The
// locks of making and freeing the table live outside the record, which both zero.
lazy_lock lock_init, lock_free_all;

inline uint8_t rotl8(uint8_t v, int n) { return static_cast<uint8_t>((v << n) | (v >> (8 - n))); }
inline uint8_t rotr8(uint8_t v, int n) { return static_cast<uint8_t>((v >> n) | (v << (8 - n))); }

// Grows the slot pages so that every index below the capacity has a page. Pages are
// never given back while the table lives, so a slot's address never changes.
bool slot_pages_cover(int32_t capacity) {
    uint32_t pages = (static_cast<uint32_t>(capacity) + OBJ_PAGE_SLOTS - 1) / OBJ_PAGE_SLOTS;
    if (pages > (OBJ_MAX_INDEX + 1) / OBJ_PAGE_SLOTS) pages = (OBJ_MAX_INDEX + 1) / OBJ_PAGE_SLOTS;
    for (uint32_t p = 0; p < pages; p++) {
        if (g_objects.pages[p]) continue;
        auto* page = static_cast<object_slot*>(heap_alloc(sizeof(object_slot) * OBJ_PAGE_SLOTS));
        if (!page) return false;
        g_objects.pages[p] = page;
    }
    return true;
}

void slot_capacity_fit() {
    // Nothing changes while the highest index stays within the margins.
    int32_t cap = g_objects.slot_capacity, n = g_objects.highest;
    if (cap >= 1024 && n + 256 < cap && cap < n + 1792) return;
    cap = obj_capacity_fit(cap, n);
    if (cap != g_objects.slot_capacity) {
        g_objects.slot_capacity = cap;
        slot_pages_cover(cap);
    }
}

bool bucket_fit(int b) {
    int32_t cap = obj_capacity_fit(g_objects.bucket_capacity[b], g_objects.bucket_count[b]);
    if (cap == g_objects.bucket_capacity[b] && g_objects.bucket_index[b]) return true;
    // Entries are 1-based: position 0 is unused.
    auto* arr = static_cast<uint32_t*>(heap_realloc(g_objects.bucket_index[b], sizeof(uint32_t) * (cap + 1)));
    if (!arr) return false;
    if (cap > g_objects.bucket_capacity[b])
        std::memset(arr + g_objects.bucket_capacity[b] + 1, 0,
                    sizeof(uint32_t) * (cap - g_objects.bucket_capacity[b]));
    g_objects.bucket_index[b] = arr;
    g_objects.bucket_capacity[b] = cap;
    return true;
}

void free_list_unlink(uint32_t index, object_slot* s) {
    uint32_t next = static_cast<uint32_t>(s->length);
    uint32_t prev = static_cast<uint32_t>(s->kind);
    if (prev)
        obj_slot_at(prev)->length = static_cast<int32_t>(next);
    else if (g_objects.free_head == static_cast<int32_t>(index))
        g_objects.free_head = static_cast<int32_t>(next);
    if (next) obj_slot_at(next)->kind = static_cast<int32_t>(prev);
}

// The bucket position where the probe would go: first entry not below it.
int32_t bucket_lower_bound(int b) {
    const uint32_t* arr = g_objects.bucket_index[b];
    int32_t lo = 1, hi = g_objects.bucket_count[b] + 1;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (obj_compare(*obj_slot_at(arr[mid]), g_objects.probe) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Inserts a new slot for the probe's bytes into the probe's bucket. The bytes block
// is already made; returns the index, or 0 when no slot can be had.
uint32_t obj_index_insert(uint8_t* block) {
    int b = g_objects.probe.hash;
    if (!bucket_fit(b)) return 0;
    uint32_t index = obj_slot_alloc();
    if (!index) return 0;
    int32_t pos = bucket_lower_bound(b);
    uint32_t* arr = g_objects.bucket_index[b];
    int32_t count = g_objects.bucket_count[b];
    for (int32_t i = count; i >= pos; i--) {
        arr[i + 1] = arr[i];
        obj_slot_at(arr[i + 1])->bucket_pos = i + 1;
    }
    arr[pos] = index;
    g_objects.bucket_count[b] = count + 1;
    object_slot* s = obj_slot_at(index);
    s->data = block;
    s->length = g_objects.probe.length;
    s->kind = g_objects.probe.kind;
    s->references = 0;
    s->pin_count = 0;
    s->storage_flags = 0;
    s->flags = 0;
    s->bucket_pos = pos;
    s->hash = static_cast<uint8_t>(b);
    bucket_fit(b);
    slot_capacity_fit();
    return index;
}

void obj_index_remove(uint32_t index) {
    object_slot* s = obj_slot_at(index);
    if (!s || s->bucket_pos <= 0) return;
    int b = s->hash;
    uint32_t* arr = g_objects.bucket_index[b];
    int32_t count = g_objects.bucket_count[b];
    int32_t pos = s->bucket_pos;
    if (!arr || pos > count || arr[pos] != index) return;
    for (int32_t i = pos; i < count; i++) {
        arr[i] = arr[i + 1];
        obj_slot_at(arr[i])->bucket_pos = i;
    }
    arr[count] = 0;
    g_objects.bucket_count[b] = count - 1;
    s->bucket_pos = 0;
}

uint8_t* copy_block(const void* bytes, int32_t length) {
    auto* block = static_cast<uint8_t*>(heap_alloc(static_cast<size_t>(length) + 4));
    if (block && bytes && length > 0) std::memcpy(block, bytes, static_cast<size_t>(length));
    return block;
}

// Finds the interned object equal to (bytes, length, kind), or creates one with a
// private copy. Returns its index, 0 when out of memory.
uint32_t intern_find_or_make(const void* bytes, int32_t length, int32_t kind, bool* made) {
    obj_probe_set(static_cast<const uint8_t*>(bytes), length, kind);
    int32_t found = obj_index_search();
    *made = false;
    if (found > 0) return static_cast<uint32_t>(found);
    uint8_t* block = copy_block(bytes, length);
    if (!block) return 0;
    uint32_t index = obj_index_insert(block);
    if (!index) {
        heap_free(block);
        return 0;
    }
    *made = true;
    return index;
}

}  // namespace

int32_t obj_capacity_fit(int32_t capacity, int32_t count) {
    while (count + 256 >= capacity) capacity += 1024;
    while (capacity >= count + 1792 && capacity - 1024 >= 1024) capacity -= 1024;
    if (capacity < 1024) capacity = 1024;
    return capacity;
}

uint8_t obj_hash_bytes(const uint8_t* bytes, int32_t length) {
    if (length <= 0 || !bytes) return 0;
    uint8_t last = bytes[length - 1];
    uint8_t mid = bytes[length / 2];
    uint8_t len_lo = static_cast<uint8_t>(length & 0xFF);
    return static_cast<uint8_t>(rotl8(last, 4) ^ rotl8(mid, 2) ^ rotr8(len_lo, 2) ^ bytes[0]);
}

void obj_probe_set(const uint8_t* bytes, int32_t length, int32_t kind) {
    object_slot& p = g_objects.probe;
    if (length < 0) length = 0;
    p.data = const_cast<uint8_t*>(bytes);
    p.length = bytes ? length : 0;
    p.kind = kind;
    p.hash = obj_hash_bytes(bytes, p.length);
}

int obj_compare(const object_slot& a, const object_slot& b) {
    if (a.kind != b.kind) return a.kind - b.kind;
    if (a.length != b.length) return a.length - b.length;
    if (a.length <= 0) return 0;
    int r = std::memcmp(a.data, b.data, static_cast<size_t>(a.length));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int32_t obj_index_search() {
    int b = g_objects.probe.hash;
    const uint32_t* arr = g_objects.bucket_index[b];
    if (!arr) return -1;
    int32_t lo = 1, hi = g_objects.bucket_count[b];
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        int c = obj_compare(*obj_slot_at(arr[mid]), g_objects.probe);
        if (c == 0) return static_cast<int32_t>(arr[mid]);
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -lo;
}

uint32_t obj_slot_alloc() {
    uint32_t index;
    if (g_objects.free_head) {
        index = static_cast<uint32_t>(g_objects.free_head);
        object_slot* s = obj_slot_at(index);
        free_list_unlink(index, s);
        std::memset(s, 0, sizeof *s);
    } else {
        if (static_cast<uint32_t>(g_objects.highest) >= OBJ_MAX_INDEX) return 0;
        index = static_cast<uint32_t>(g_objects.highest) + 1;
        // Pages exist from the first one up, so the page of this index is the one to check.
        if (!g_objects.pages[index / OBJ_PAGE_SLOTS] && !slot_pages_cover(static_cast<int32_t>(index) + 1))
            return 0;
        g_objects.highest = static_cast<int32_t>(index);
        std::memset(obj_slot_at(index), 0, sizeof(object_slot));
    }
    g_objects.live_count++;
    return index;
}

uint32_t string_intern(const void* bytes, int32_t length, int32_t kind) {
    if (!bytes) return NIL_HANDLE;
    if (length < 0) length = 0;
    bool made;
    uint32_t index = intern_find_or_make(bytes, length, kind, &made);
    if (!index) return NIL_HANDLE;
    obj_slot_at(index)->references++;
    return obj_handle(index);
}

uint32_t string_intern_name(const void* bytes, int32_t length, int32_t kind) {
    if (!bytes) return NIL_HANDLE;
    if (length < 0) length = 0;
    bool made;
    uint32_t index = intern_find_or_make(bytes, length, kind, &made);
    if (!index) return NIL_HANDLE;
    object_slot* s = obj_slot_at(index);
    if (!(s->storage_flags & (STORE_PINNED | STORE_STATIC))) s->storage_flags |= STORE_PINNED;
    uint16_t pins = static_cast<uint16_t>(((s->pin_count & PIN_COUNT_MASK) + 1) & PIN_COUNT_MASK);
    s->pin_count = static_cast<uint16_t>((s->pin_count & ~PIN_COUNT_MASK) | pins);
    return obj_handle(index);
}

uint32_t string_intern_static(const void* bytes, int32_t length, int32_t kind) {
    if (!bytes) return NIL_HANDLE;
    if (length < 0) length = 0;
    obj_probe_set(static_cast<const uint8_t*>(bytes), length, kind);
    int32_t found = obj_index_search();
    auto* literal = const_cast<uint8_t*>(static_cast<const uint8_t*>(bytes));
    if (found > 0) {
        object_slot* s = obj_slot_at(static_cast<uint32_t>(found));
        if (!(s->storage_flags & STORE_STATIC)) {
            heap_free(s->data);
            s->data = literal;
            s->storage_flags = static_cast<uint8_t>((s->storage_flags & ~STORE_PINNED) | STORE_STATIC);
        }
        return obj_handle(static_cast<uint32_t>(found));
    }
    uint32_t index = obj_index_insert(literal);
    if (!index) return NIL_HANDLE;
    obj_slot_at(index)->storage_flags = STORE_STATIC;
    return obj_handle(index);
}

uint32_t string_intern_literal(const char* text) {
    static const char empty[1] = {0};
    if (!text) return string_intern_static(empty, 0, OBJ_STRING);
    return string_intern_static(text, static_cast<int32_t>(std::strlen(text)), OBJ_STRING);
}

uint32_t string_lookup(const void* bytes, int32_t length, int32_t kind) {
    if (!bytes) return 0;
    obj_probe_set(static_cast<const uint8_t*>(bytes), length < 0 ? 0 : length, kind);
    int32_t found = obj_index_search();
    if (found <= 0) return 0;
    obj_slot_at(static_cast<uint32_t>(found))->references++;
    return obj_handle(static_cast<uint32_t>(found));
}

uint32_t obj_new(const void* bytes, int32_t length, int32_t kind) {
    if (!g_objects.pages[0]) return NIL_HANDLE;  // no table yet
    if (length < 0) length = 0;
    uint8_t* block = copy_block(bytes, length);  // before the guard: it may copy a long text
    if (!block) return NIL_HANDLE;
    uint32_t index;
    {
            index = obj_slot_alloc();
        if (index) {
            object_slot* s = obj_slot_at(index);
            s->data = block;
            s->length = length;
            s->kind = kind;
            s->references = 1;
            s->flags = SLOT_PRIVATE;
            slot_capacity_fit();
        }
    }
    if (!index) {
        heap_free(block);
        return NIL_HANDLE;
    }
    return obj_handle(index);
}

uint32_t obj_resize(uint32_t handle, int32_t new_length) {
    object_slot* s = obj_live_slot(handle & CELL_INDEX_MASK);
    if (!s) return NIL_HANDLE;
    if (new_length < 0) new_length = 0;
    bool shared = (s->references > 1 && !(s->flags & SLOT_PRIVATE)) ||
                  (s->storage_flags & (STORE_PINNED | STORE_STATIC));
    if (shared) {
        uint32_t copy = obj_new(nullptr, new_length, s->kind);
        object_slot* c = obj_live_slot(copy & CELL_INDEX_MASK);
        if (!c) return NIL_HANDLE;
        s = obj_live_slot(handle & CELL_INDEX_MASK);  // pages never move; re-read for clarity
        int32_t keep = s->length < new_length ? s->length : new_length;
        if (keep > 0) std::memcpy(c->data, s->data, static_cast<size_t>(keep));
        cell_release(cell_ref(handle));
        return copy;
    }
    auto* block = static_cast<uint8_t*>(heap_realloc(s->data, static_cast<size_t>(new_length) + 4));
    if (!block) return NIL_HANDLE;
    if (new_length > s->length) std::memset(block + s->length, 0, static_cast<size_t>(new_length - s->length) + 4);
    else std::memset(block + new_length, 0, 4);
    s->data = block;
    s->length = new_length;
    return handle;
}

void string_unshare(value_cell* cell) {
    object_slot* s = obj_live_cell(*cell);
    if (!s) return;
    uint32_t copy = obj_new(s->data, s->length, s->kind);
    value_cell old = *cell;
    *cell = cell_ref(copy);
    cell_release(old);
}

void string_reintern(value_cell* cell) {
    object_slot* s = obj_live_cell(*cell);
    if (!s) return;
    uint32_t h = string_intern(s->data, s->length, s->kind);
    value_cell old = *cell;
    *cell = cell_ref(h);
    cell_release(old);
}

void obj_destroy(uint32_t handle) {
    uint32_t index = handle & CELL_INDEX_MASK;
    if (index == 0 || index > static_cast<uint32_t>(g_objects.highest)) return;
    object_slot* s = obj_slot_at(index);
    if (!s || !s->data) return;
    if (s->storage_flags & STORE_STATIC) return;
    if (s->flags & SLOT_DESTROYING) return;
    s->flags |= SLOT_DESTROYING;
    obj_run_destructor(obj_handle(index), s->kind);
    heap_free(s->data);
    s->data = nullptr;
    g_objects.live_count--;
    LM_ASSERT(g_objects.live_count >= 0);
    obj_index_remove(index);
    std::memset(s, 0, sizeof *s);
    if (index == static_cast<uint32_t>(g_objects.highest)) {
        // The top slot would go onto the free list only to come off it at once below.
        g_objects.highest--;
    } else {
        // Onto the head of the free list.
        s->length = g_objects.free_head;
        s->kind = 0;
        if (g_objects.free_head) obj_slot_at(static_cast<uint32_t>(g_objects.free_head))->kind = static_cast<int32_t>(index);
        g_objects.free_head = static_cast<int32_t>(index);
    }
    // Lower the highest index past empty slots.
    while (g_objects.highest > 0) {
        uint32_t top = static_cast<uint32_t>(g_objects.highest);
        object_slot* t = obj_slot_at(top);
        if (t->data || t->references || (t->pin_count & PIN_COUNT_MASK)) break;
        free_list_unlink(top, t);
        std::memset(t, 0, sizeof *t);
        g_objects.highest--;
    }
}

uint64_t g_binding_epoch = 1;

void name_clear_common(object_slot* s) {
    if (!(s->flags & SLOT_COMMON)) return;
    name_bindings_changed();
    s->flags &= static_cast<uint8_t>(~SLOT_COMMON);
    value_cell old{s->common_lo, s->label_or_common_hi};
    s->common_lo = 0;
    s->label_or_common_hi = 0;
    s->references--;
    cell_release(old);
}

void name_clear_label(object_slot* s) {
    if (!(s->flags & SLOT_LABEL)) return;
    name_bindings_changed();
    s->flags &= static_cast<uint8_t>(~SLOT_LABEL);
    s->label_or_common_hi = 0;
    s->references--;
}

void name_clear_handler(object_slot* s) {
    if (!(s->flags & SLOT_HANDLER)) return;
    name_bindings_changed();
    s->flags &= static_cast<uint8_t>(~SLOT_HANDLER);
    s->handler = nullptr;
    s->references--;
}

void obj_unpin(uint32_t handle) {
    object_slot* s = obj_live_slot(handle & CELL_INDEX_MASK);
    if (!s) return;
    uint16_t pins = s->pin_count & PIN_COUNT_MASK;
    if (pins) s->pin_count = static_cast<uint16_t>((s->pin_count & ~PIN_COUNT_MASK) | (pins - 1));
    if ((s->pin_count & PIN_COUNT_MASK) == 0) {
        s->storage_flags &= static_cast<uint8_t>(~STORE_PINNED);
        if (s->references <= 0) obj_destroy(handle);
    }
}

namespace {
uint32_t table_generation = 0;
}

uint32_t obj_table_generation() { return table_generation; }

void obj_table_init() {
    lock_hold hold(lock_init);
    table_generation++;
    std::memset(&g_objects, 0, sizeof g_objects);
    for (int b = 0; b < 256; b++) bucket_fit(b);
    g_objects.slot_capacity = obj_capacity_fit(0, 0);
    slot_pages_cover(g_objects.slot_capacity);
    obj_table_run_init_hooks();
}

void obj_table_free_all() {
    lock_hold hold(lock_free_all);
    for (int32_t i = g_objects.highest; i >= 1; i--) obj_destroy(obj_handle(static_cast<uint32_t>(i)));
    for (auto& page : g_objects.pages) heap_free_and_clear(&page);
    for (auto& arr : g_objects.bucket_index) heap_free_and_clear(&arr);
    std::memset(&g_objects, 0, sizeof g_objects);
    obj_table_run_free_hooks();
}
