#include "engine/object_table.h"

#include <cstddef>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>

#include "engine/heap.h"
#include "engine/object_kinds.h"

object_table g_objects;

namespace {

// The table belongs to the script thread: only it makes, counts, interns and destroys
// objects, so the slots, the free list and the intern index need no guard. Other threads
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
        if (p >= g_objects.pages_used) g_objects.pages_used = p + 1;
    }
    return true;
}

// Empties the record. Only the pages in use are cleared, so the untouched rest of the
// page list (most of the record) is never written.
void table_clear() {
    std::memset(g_objects.pages, 0, sizeof g_objects.pages[0] * g_objects.pages_used);
    constexpr size_t rest = offsetof(object_table, intern_entries);
    std::memset(reinterpret_cast<char*>(&g_objects) + rest, 0, sizeof g_objects - rest);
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

inline uint64_t load_u64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline uint64_t load_u32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Folds the 128-bit product of two words into 64 bits.
inline uint64_t mix_product(uint64_t a, uint64_t b) {
    unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(m) ^ static_cast<uint64_t>(m >> 64);
}

// The hash an interned object is filed under in the intern index. Nothing depends on
// its value but where the index files an entry: no order a script sees comes from it.
// Texts of up to 16 bytes (names, numbers, short joined texts: most of what is
// interned) are read as two overlapping words and mixed by one multiplication; longer
// ones go through the standard library's byte hash.
uint32_t intern_hash(const uint8_t* bytes, int32_t length, int32_t kind) {
    size_t n = bytes && length > 0 ? static_cast<size_t>(length) : 0;
    uint64_t seed = static_cast<uint64_t>(static_cast<uint32_t>(kind)) * 0x9E3779B97F4A7C15ull ^ n;
    uint64_t x;
    if (n <= 16) {
        uint64_t a = 0, b = 0;
        if (n >= 8) {
            a = load_u64(bytes);
            b = load_u64(bytes + n - 8);
        } else if (n >= 4) {
            a = load_u32(bytes);
            b = load_u32(bytes + n - 4);
        } else if (n > 0) {
            a = (uint64_t{bytes[0]} << 16) | (uint64_t{bytes[n / 2]} << 8) | bytes[n - 1];
        }
        x = mix_product(a ^ 0x2545F4914F6CDD1Dull, b ^ seed ^ 0x94D049BB133111EBull);
    } else {
        size_t h = std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes), n));
        x = static_cast<uint64_t>(h) ^ seed;
        x ^= x >> 29;
    }
    return static_cast<uint32_t>(x) ^ static_cast<uint32_t>(x >> 32);
}

inline uint32_t entry_slot(uint64_t e) { return static_cast<uint32_t>(e); }
inline uint32_t entry_hash(uint64_t e) { return static_cast<uint32_t>(e >> 32); }

// Places an entry at its first free position from its home and records the position.
void intern_place(uint64_t* entries, uint32_t capacity, uint64_t e) {
    uint32_t mask = capacity - 1;
    uint32_t i = entry_hash(e) & mask;
    while (entries[i]) i = (i + 1) & mask;
    entries[i] = e;
    obj_slot_at(entry_slot(e))->bucket_pos = static_cast<int32_t>(i) + 1;
}

// Room for one more entry, the set at most half full; false when memory runs out.
bool intern_room() {
    if ((g_objects.intern_count + 1) * 2 <= g_objects.intern_capacity) return true;
    uint32_t cap = g_objects.intern_capacity ? g_objects.intern_capacity * 2 : 4096;
    auto* entries = static_cast<uint64_t*>(heap_alloc(sizeof(uint64_t) * cap));
    if (!entries) return false;
    for (uint32_t i = 0; i < g_objects.intern_capacity; i++)
        if (uint64_t e = g_objects.intern_entries[i]) intern_place(entries, cap, e);
    heap_free(g_objects.intern_entries);
    g_objects.intern_entries = entries;
    g_objects.intern_capacity = cap;
    return true;
}

void slot_give_back(uint32_t index, object_slot* s);

void free_list_unlink(uint32_t index, object_slot* s) {
    uint32_t next = static_cast<uint32_t>(s->length);
    uint32_t prev = static_cast<uint32_t>(s->kind);
    if (prev)
        obj_slot_at(prev)->length = static_cast<int32_t>(next);
    else if (g_objects.free_head == static_cast<int32_t>(index))
        g_objects.free_head = static_cast<int32_t>(next);
    if (next) obj_slot_at(next)->kind = static_cast<int32_t>(prev);
}

// Inserts a new slot for the probe's bytes into the intern index. The bytes block
// is already made; returns the index, or 0 when no slot can be had.
uint32_t obj_index_insert(uint8_t* block) {
    if (!intern_room()) return 0;
    uint32_t index = obj_slot_alloc();
    if (!index) return 0;
    object_slot* s = obj_slot_at(index);
    s->data = block;
    s->length = g_objects.probe.length;
    s->kind = g_objects.probe.kind;
    s->references = 0;
    s->pin_count = 0;
    s->storage_flags = 0;
    s->flags = 0;
    s->hash = g_objects.probe.hash;
    intern_place(g_objects.intern_entries, g_objects.intern_capacity,
                 (static_cast<uint64_t>(g_objects.probe_hash) << 32) | index);
    g_objects.intern_count++;
    slot_capacity_fit();
    return index;
}

// Takes the slot out of the intern index. The entries after it that would be found
// past the gap move back into it, so no search ever stops short of its entry.
void obj_index_remove(uint32_t index) {
    object_slot* s = obj_slot_at(index);
    if (!s || s->bucket_pos <= 0 || !g_objects.intern_entries) return;
    uint32_t mask = g_objects.intern_capacity - 1;
    uint32_t hole = static_cast<uint32_t>(s->bucket_pos - 1);
    if (hole > mask || entry_slot(g_objects.intern_entries[hole]) != index) return;
    uint64_t* entries = g_objects.intern_entries;
    for (uint32_t i = (hole + 1) & mask; entries[i]; i = (i + 1) & mask) {
        uint32_t home = entry_hash(entries[i]) & mask;
        if (((i - home) & mask) >= ((i - hole) & mask)) {
            entries[hole] = entries[i];
            obj_slot_at(entry_slot(entries[hole]))->bucket_pos = static_cast<int32_t>(hole) + 1;
            hole = i;
        }
    }
    entries[hole] = 0;
    g_objects.intern_count--;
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
    g_objects.probe_hash = intern_hash(bytes, p.length, kind);
}

int obj_compare(const object_slot& a, const object_slot& b) {
    if (a.kind != b.kind) return a.kind - b.kind;
    if (a.length != b.length) return a.length - b.length;
    if (a.length <= 0) return 0;
    int r = std::memcmp(a.data, b.data, static_cast<size_t>(a.length));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int32_t obj_index_search() {
    if (!g_objects.intern_entries) return -1;
    uint32_t mask = g_objects.intern_capacity - 1;
    uint32_t want = g_objects.probe_hash;
    for (uint32_t i = want & mask;; i = (i + 1) & mask) {
        uint64_t e = g_objects.intern_entries[i];
        if (!e) return -1;
        if (entry_hash(e) == want && obj_compare(*obj_slot_at(entry_slot(e)), g_objects.probe) == 0)
            return static_cast<int32_t>(entry_slot(e));
    }
}

void (*g_obj_settle)() = nullptr;

uint32_t obj_slot_alloc() {
    if (g_obj_settle) [[unlikely]] g_obj_settle();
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
            // The text lives on as a literal does, but keeps its own copy of the bytes:
            // a caller may still hold a pointer to them (a keyword's argument text while
            // it looks up an option word).
            s->storage_flags =
                static_cast<uint8_t>((s->storage_flags & ~STORE_PINNED) | STORE_STATIC | STORE_OWNED);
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

namespace {

// Puts a new block into a fresh slot; 0 (the block freed) when there is none.
uint32_t obj_new_in(uint8_t* block, int32_t length, int32_t kind) {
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

}  // namespace

uint32_t obj_new(const void* bytes, int32_t length, int32_t kind) {
    if (!g_objects.pages[0]) return NIL_HANDLE;  // no table yet
    if (length < 0) length = 0;
    uint8_t* block = copy_block(bytes, length);  // before the guard: it may copy a long text
    if (!block) return NIL_HANDLE;
    return obj_new_in(block, length, kind);
}

uint32_t obj_new_unfilled(int32_t length, int32_t kind) {
    if (!g_objects.pages[0]) return NIL_HANDLE;
    if (length < 0) length = 0;
    auto* block = static_cast<uint8_t*>(heap_alloc_unzeroed(static_cast<size_t>(length) + 4));
    if (!block) return NIL_HANDLE;
    std::memset(block + length, 0, 4);
    return obj_new_in(block, length, kind);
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
    if (g_obj_settle) [[unlikely]] g_obj_settle();
    s->flags |= SLOT_DESTROYING;
    obj_run_destructor(obj_handle(index), s->kind);
    heap_free(s->data);
    s->data = nullptr;
    g_objects.live_count--;
    LM_ASSERT(g_objects.live_count >= 0);
    obj_index_remove(index);
    slot_give_back(index, s);
}

namespace {

// Empties a slot whose object is gone and gives it back: onto the head of the free
// list, or off the top of the table.
void slot_give_back(uint32_t index, object_slot* s) {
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

}  // namespace

uint32_t obj_slot_hold(bool interned) {
    if (interned && !intern_room()) return 0;
    uint32_t index = obj_slot_alloc();
    if (!index) return 0;
    // Counted as the object would be, so that no lowering of the highest index passes it.
    obj_slot_at(index)->references = 1;
    slot_capacity_fit();
    return index;
}

void obj_slot_release_held(uint32_t index) {
    object_slot* s = obj_slot_at(index);
    LM_ASSERT(s && !s->data && s->references == 1 && index <= static_cast<uint32_t>(g_objects.highest));
    if (g_obj_settle) [[unlikely]] g_obj_settle();
    g_objects.live_count--;
    LM_ASSERT(g_objects.live_count >= 0);
    slot_give_back(index, s);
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
    table_clear();
    intern_room();
    g_objects.slot_capacity = obj_capacity_fit(0, 0);
    slot_pages_cover(g_objects.slot_capacity);
    obj_table_run_init_hooks();
}

void obj_table_free_all() {
    lock_hold hold(lock_free_all);
    if (g_obj_settle) g_obj_settle();  // every object exists before the sweep starts
    obj_table_run_sweep_hooks();
    for (int32_t i = g_objects.highest; i >= 1; i--) obj_destroy(obj_handle(static_cast<uint32_t>(i)));
    for (int32_t i = g_objects.highest; i >= 1; i--) {
        object_slot* s = obj_slot_at(static_cast<uint32_t>(i));
        if (s && s->data && (s->storage_flags & STORE_OWNED)) heap_free_and_clear(&s->data);
    }
    for (uint32_t p = 0; p < g_objects.pages_used; p++) heap_free_and_clear(&g_objects.pages[p]);
    heap_free_and_clear(&g_objects.intern_entries);
    table_clear();
    obj_table_run_free_hooks();
}
