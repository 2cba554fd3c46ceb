#include "engine/heap.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/memory.h"
#include "platform/process.h"

namespace {

struct heap_block_header {
    void* data;    // the address handed out; recognises our own blocks
    int32_t size;  // requested size; -1 once freed
    int32_t pad;
};
constexpr size_t HEADER = sizeof(heap_block_header);

// The set of live block addresses, so that a foreign or freed address is
// recognised without reading memory that is not ours.
struct live_set {
    void** slots = nullptr;
    size_t capacity = 0;  // power of two
    size_t count = 0;
    size_t tombstones = 0;
};

void* const TOMBSTONE = reinterpret_cast<void*>(1);

struct program_heap {
    bool created = false;
    std::atomic<int32_t> in_use{0};
    std::mutex guard;  // guards the live set only
    live_set live;
};

program_heap heap;

size_t hash_ptr(const void* p, size_t mask) {
    uint64_t x = reinterpret_cast<uintptr_t>(p);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return static_cast<size_t>(x) & mask;
}

bool live_find(const live_set& s, const void* p, size_t* at) {
    if (!s.capacity) return false;
    size_t mask = s.capacity - 1;
    for (size_t i = hash_ptr(p, mask);; i = (i + 1) & mask) {
        void* v = s.slots[i];
        if (v == nullptr) return false;
        if (v == p) {
            *at = i;
            return true;
        }
    }
}

bool live_grow(live_set& s) {
    size_t cap = s.capacity ? s.capacity * 2 : 4096;
    if (s.count * 2 < s.capacity) cap = s.capacity;  // only tombstones to clear
    void** slots = static_cast<void**>(plat::mem_alloc(cap * sizeof(void*)));
    if (!slots) return false;
    std::memset(slots, 0, cap * sizeof(void*));
    size_t mask = cap - 1;
    for (size_t i = 0; i < s.capacity; i++) {
        void* v = s.slots[i];
        if (v == nullptr || v == TOMBSTONE) continue;
        size_t j = hash_ptr(v, mask);
        while (slots[j]) j = (j + 1) & mask;
        slots[j] = v;
    }
    plat::mem_free(s.slots);
    s.slots = slots;
    s.capacity = cap;
    s.tombstones = 0;
    return true;
}

bool live_insert(live_set& s, void* p) {
    if ((s.count + s.tombstones + 1) * 4 >= s.capacity * 3 && !live_grow(s)) return false;
    size_t mask = s.capacity - 1;
    size_t i = hash_ptr(p, mask);
    while (s.slots[i] != nullptr && s.slots[i] != TOMBSTONE) i = (i + 1) & mask;
    if (s.slots[i] == TOMBSTONE) s.tombstones--;
    s.slots[i] = p;
    s.count++;
    return true;
}

void live_erase(live_set& s, size_t at) {
    s.slots[at] = TOMBSTONE;
    s.count--;
    s.tombstones++;
}

heap_block_header* header_of(void* address) {
    return reinterpret_cast<heap_block_header*>(static_cast<char*>(address) - HEADER);
}

}  // namespace

void* heap_alloc(size_t size) {
    if (size > 0x7FFFFFF0u) return nullptr;
    char* block = static_cast<char*>(plat::mem_alloc(size + HEADER));
    if (!block) return nullptr;
    std::memset(block, 0, size + HEADER);
    auto* h = reinterpret_cast<heap_block_header*>(block);
    h->data = block + HEADER;
    h->size = static_cast<int32_t>(size);
    {
        std::lock_guard<std::mutex> g(heap.guard);
        heap.created = true;
        if (!live_insert(heap.live, h->data)) {
            plat::mem_free(block);
            return nullptr;
        }
    }
    heap.in_use.fetch_add(static_cast<int32_t>(size));
    return h->data;
}

void heap_free(void* address) {
    if (!address) return;
    int32_t size;
    {
        std::lock_guard<std::mutex> g(heap.guard);
        size_t at;
        if (!live_find(heap.live, address, &at)) return;
        live_erase(heap.live, at);
        heap_block_header* h = header_of(address);
        size = h->size;
        h->size = -1;
    }
    heap.in_use.fetch_sub(size);
    plat::mem_free(header_of(address));
}

void* heap_realloc(void* address, size_t size) {
    if (!address) return heap_alloc(size);
    if (size > 0x7FFFFFF0u) return nullptr;
    std::lock_guard<std::mutex> g(heap.guard);
    size_t at;
    if (!live_find(heap.live, address, &at)) return nullptr;
    heap_block_header* h = header_of(address);
    int32_t old_size = h->size;
    char* block = static_cast<char*>(plat::mem_realloc(h, size + HEADER));
    if (!block) return nullptr;
    auto* nh = reinterpret_cast<heap_block_header*>(block);
    char* data = block + HEADER;
    if (static_cast<size_t>(old_size) < size) std::memset(data + old_size, 0, size - old_size);
    nh->data = data;
    nh->size = static_cast<int32_t>(size);
    if (data != address) {
        live_erase(heap.live, at);
        live_insert(heap.live, data);  // cannot fail: a slot was just freed
    }
    heap.in_use.fetch_add(static_cast<int32_t>(size) - old_size);
    return data;
}

void heap_free_and_clear(void** block) {
    if (!block || !*block) return;
    heap_free(*block);
    *block = nullptr;
}

void heap_destroy() {
    std::lock_guard<std::mutex> g(heap.guard);
    live_set& s = heap.live;
    for (size_t i = 0; i < s.capacity; i++) {
        void* v = s.slots[i];
        if (v == nullptr || v == TOMBSTONE) continue;
        plat::mem_free(header_of(v));
    }
    plat::mem_free(s.slots);
    s = live_set{};
    heap.created = false;
}

int32_t heap_in_use() { return heap.in_use.load(); }

bool heap_owns(const void* address) {
    if (!address) return false;
    std::lock_guard<std::mutex> g(heap.guard);
    size_t at;
    return live_find(heap.live, address, &at);
}

// ---- lock registry ----

namespace {

struct lock_entry {
    plat::Lock* lock;
    lazy_lock* owner;  // cleared at deletion, so a later first use makes a new lock
};

struct lock_registry {
    lock_entry entries[512] = {};
    int count = 0;
    std::mutex guard;  // two first uses at the same moment both register
};

lock_registry registry;

}  // namespace

void lock_register(plat::Lock* lock) {
    std::lock_guard<std::mutex> g(registry.guard);
    if (registry.count >= 512) plat::process_exit(-1);
    registry.entries[registry.count++] = {lock, nullptr};
}

plat::Lock& lazy_lock_get(lazy_lock& l) {
    // Created under the registry guard, so no two threads create the same lock.
    std::atomic_ref<plat::Lock*> ref(l.lock);
    plat::Lock* p = ref.load(std::memory_order_acquire);
    if (p) return *p;
    std::unique_lock<std::mutex> g(registry.guard);
    p = ref.load(std::memory_order_relaxed);
    if (p) return *p;
    if (registry.count >= 512) plat::process_exit(-1);
    void* mem = heap_alloc(sizeof(plat::Lock));
    if (!mem) plat::process_exit(-1);
    p = new (mem) plat::Lock();
    registry.entries[registry.count++] = {p, &l};
    ref.store(p, std::memory_order_release);
    return *p;
}

void lock_delete_all() {
    std::lock_guard<std::mutex> g(registry.guard);
    while (registry.count > 0) {
        lock_entry e = registry.entries[--registry.count];
        registry.entries[registry.count] = {};
        plat::Lock* lock = e.lock;
        if (e.owner) std::atomic_ref<plat::Lock*>(e.owner->lock).store(nullptr);
        if (heap_owns(lock)) {
            lock->~Lock();
            heap_free(lock);
        }
    }
}

int lock_registered_count() {
    std::lock_guard<std::mutex> g(registry.guard);
    return registry.count;
}
