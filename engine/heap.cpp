#include "engine/heap.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/memory.h"
#include "platform/process.h"

// Blocks of up to POOL_MAX bytes come from pools, one per size class, carved out of
// 64 KiB chunks aligned to their size. A freed pool block goes onto its class's free
// list and is the next one handed out for that class, zero-filled again up to the
// size asked for. Larger blocks are allocated one by one and kept in a hashed set of
// live addresses. Either way an address is recognised as a live block by reading
// only memory the heap owns: a pool address must lie in a registered chunk, on the
// start of a block already carved, and that block's header must say it is live.
//
// Under the address sanitizer every block is allocated on its own, so that the
// sanitizer sees the bounds and the lifetime of each one.

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool POOLS = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool POOLS = false;
#else
constexpr bool POOLS = true;
#endif
#else
constexpr bool POOLS = true;
#endif

constexpr size_t SIZE_MAX_BLOCK = 0x7FFFFFF0u;
constexpr size_t POOL_MAX = 1024;
constexpr int CLASS_COUNT = 32;
constexpr unsigned CHUNK_SHIFT = 16;
constexpr size_t CHUNK_BYTES = size_t{1} << CHUNK_SHIFT;
constexpr size_t HEADER = 16;       // before every block's data, so data is 16-aligned
constexpr size_t FIRST_BLOCK = 48;  // chunk offset of the first block's header

// The header of a pool block.
struct pool_block {
    pool_block* next;  // the next free block of the class, while free
    int32_t size;      // requested size; -1 while free
    int32_t cls;
};

// The start of a chunk.
struct pool_chunk {
    pool_chunk* next;     // every chunk, for heap_destroy
    uint32_t stride;      // header and data of one block
    uint32_t reciprocal;  // 2^32 / stride rounded up: offset / stride by a multiplication
    uint32_t capacity;    // blocks that fit
    uint32_t carved;      // blocks handed out at least once; the rest is untouched
    int32_t cls;
};
static_assert(sizeof(pool_block) == HEADER);
static_assert(sizeof(pool_chunk) <= FIRST_BLOCK);
static_assert((FIRST_BLOCK + HEADER) % 16 == 0);

// Data bytes of a class: steps of 16 up to 256, of 32 up to 512, of 64 up to 1024.
constexpr uint32_t class_bytes(int c) {
    return c < 16 ? 16u * (c + 1) : c < 24 ? 256u + 32u * (c - 15) : 512u + 64u * (c - 23);
}
static_assert(class_bytes(CLASS_COUNT - 1) == POOL_MAX);

struct class_table {
    uint8_t of[POOL_MAX / 16 + 1];  // by size in 16-byte steps, rounded up
};
constexpr class_table make_class_table() {
    class_table t{};
    int c = 0;
    for (size_t q = 0; q <= POOL_MAX / 16; q++) {
        while (class_bytes(c) < q * 16) c++;
        t.of[q] = static_cast<uint8_t>(c);
    }
    return t;
}
constexpr class_table CLASS_OF = make_class_table();

inline int class_of(size_t size) { return CLASS_OF.of[(size + 15) >> 4]; }

// Open-addressed sets with linear probing. Erasing from the live set shifts later
// entries back, so no tombstones build up under a steady alloc/free cycle.
struct live_set {  // addresses of live large blocks
    void** slots = nullptr;
    size_t capacity = 0;  // power of two
    size_t count = 0;
};
struct chunk_set {  // addresses of chunks; only grows until heap_destroy
    uintptr_t* slots = nullptr;
    size_t capacity = 0;  // power of two
    size_t count = 0;
    unsigned shift = 64;  // 64 - log2(capacity)
};

struct pool_class {
    pool_block* free = nullptr;
    pool_chunk* carving = nullptr;  // the newest chunk of the class
};

struct program_heap {
    std::atomic<int64_t> in_use{0};  // written under the guard only
    std::atomic<int64_t> outside{0};  // charged by blocks kept outside the heap
    std::atomic<int64_t> limit{0};   // 0 until the first allocation reads the setting
    std::atomic<uint64_t> refused{0};
    plat::SpinLock guard;            // guards everything else here
    live_set large;
    chunk_set chunks;
    pool_chunk* all_chunks = nullptr;
    pool_class pools[CLASS_COUNT];
};

program_heap heap;

// With the guard held: the guard makes the read-modify-write atomic.
inline void count_in_use(int64_t delta) {
    heap.in_use.store(heap.in_use.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

int64_t limit_now() {
    int64_t l = heap.limit.load(std::memory_order_relaxed);
    if (l > 0) return l;
    const char* text = std::getenv("LUMORA_MEMORY_LIMIT");
    l = text ? heap_limit_parse(text) : 0;
    if (l <= 0) l = HEAP_LIMIT_DEFAULT;
    int64_t unset = 0;
    heap.limit.compare_exchange_strong(unset, l, std::memory_order_relaxed);
    return heap.limit.load(std::memory_order_relaxed);
}

// Whether `grow` more bytes stay within the ceiling. Checked before the system
// allocation, so two threads allocating at once may pass it by one block each.
inline bool within_limit(int64_t grow) {
    if (grow <= 0 ||
        heap.in_use.load(std::memory_order_relaxed) + heap.outside.load(std::memory_order_relaxed) + grow <= limit_now())
        return true;
    heap.refused.fetch_add(1, std::memory_order_relaxed);
    return false;
}

// A null result of the system allocator, counted as refused.
template <class T>
inline T* counted(T* p) {
    if (!p) heap.refused.fetch_add(1, std::memory_order_relaxed);
    return p;
}

inline size_t hash_ptr(const void* p, size_t mask) {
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

bool live_insert(live_set& s, void* p) {
    if ((s.count + 1) * 4 >= s.capacity * 3) {
        size_t cap = s.capacity ? s.capacity * 2 : 1024;
        void** slots = static_cast<void**>(plat::mem_alloc(cap * sizeof(void*)));
        if (!slots) return false;
        std::memset(slots, 0, cap * sizeof(void*));
        for (size_t i = 0; i < s.capacity; i++) {
            void* v = s.slots[i];
            if (!v) continue;
            size_t j = hash_ptr(v, cap - 1);
            while (slots[j]) j = (j + 1) & (cap - 1);
            slots[j] = v;
        }
        plat::mem_free(s.slots);
        s.slots = slots;
        s.capacity = cap;
    }
    size_t mask = s.capacity - 1;
    size_t i = hash_ptr(p, mask);
    while (s.slots[i]) i = (i + 1) & mask;
    s.slots[i] = p;
    s.count++;
    return true;
}

void live_erase(live_set& s, size_t at) {
    size_t mask = s.capacity - 1;
    size_t hole = at;
    for (size_t i = (at + 1) & mask; s.slots[i]; i = (i + 1) & mask) {
        // An entry may fill the hole when the hole lies between its home and it.
        size_t home = hash_ptr(s.slots[i], mask);
        if (((i - home) & mask) >= ((i - hole) & mask)) {
            s.slots[hole] = s.slots[i];
            hole = i;
        }
    }
    s.slots[hole] = nullptr;
    s.count--;
}

// Chunk addresses differ in their high bits only: a Fibonacci hash spreads them.
inline size_t chunk_hash(uintptr_t base, unsigned shift) {
    return static_cast<size_t>((static_cast<uint64_t>(base >> CHUNK_SHIFT) * 0x9E3779B97F4A7C15ull) >> shift);
}

inline bool chunk_known(const chunk_set& s, uintptr_t base) {
    if (!s.capacity) return false;
    size_t mask = s.capacity - 1;
    for (size_t i = chunk_hash(base, s.shift);; i = (i + 1) & mask) {
        uintptr_t v = s.slots[i];
        if (v == 0) return false;  // before the match, so that base 0 is never found
        if (v == base) return true;
    }
}

bool chunk_add(chunk_set& s, uintptr_t base) {
    if ((s.count + 1) * 2 > s.capacity) {
        size_t cap = s.capacity ? s.capacity * 2 : 64;
        unsigned shift = s.capacity ? s.shift - 1 : 58;
        auto* slots = static_cast<uintptr_t*>(plat::mem_alloc(cap * sizeof(uintptr_t)));
        if (!slots) return false;
        std::memset(slots, 0, cap * sizeof(uintptr_t));
        for (size_t i = 0; i < s.capacity; i++) {
            uintptr_t v = s.slots[i];
            if (!v) continue;
            size_t j = chunk_hash(v, shift);
            while (slots[j]) j = (j + 1) & (cap - 1);
            slots[j] = v;
        }
        plat::mem_free(s.slots);
        s.slots = slots;
        s.capacity = cap;
        s.shift = shift;
    }
    size_t mask = s.capacity - 1;
    size_t i = chunk_hash(base, s.shift);
    while (s.slots[i]) i = (i + 1) & mask;
    s.slots[i] = base;
    s.count++;
    return true;
}

// ---- pools (the guard held) ----

pool_chunk* chunk_new(int cls) {
    void* mem = plat::mem_alloc_aligned(CHUNK_BYTES, CHUNK_BYTES);
    if (!mem) return nullptr;
    if (!chunk_add(heap.chunks, reinterpret_cast<uintptr_t>(mem))) {
        plat::mem_free_aligned(mem);
        return nullptr;
    }
    uint32_t stride = class_bytes(cls) + HEADER;
    auto* c = new (mem) pool_chunk{};
    c->next = heap.all_chunks;
    c->stride = stride;
    c->reciprocal = static_cast<uint32_t>(((uint64_t{1} << 32) + stride - 1) / stride);
    c->capacity = static_cast<uint32_t>((CHUNK_BYTES - FIRST_BLOCK) / stride);
    c->carved = 0;
    c->cls = cls;
    heap.all_chunks = c;
    return c;
}

// A block of the class never handed out before, from a new chunk when the newest is full.
pool_block* pool_carve(int cls) {
    pool_class& pc = heap.pools[cls];
    pool_chunk* c = pc.carving;
    if (!c || c->carved == c->capacity) {
        c = chunk_new(cls);
        if (!c) return nullptr;
        pc.carving = c;
    }
    auto* b = new (reinterpret_cast<char*>(c) + FIRST_BLOCK + size_t{c->carved} * c->stride) pool_block{};
    b->cls = cls;
    c->carved++;
    return b;
}

// A block of the class, from the free list or newly carved; its data is not zeroed.
inline pool_block* pool_take(int cls) {
    pool_class& pc = heap.pools[cls];
    if (pool_block* b = pc.free) {
        pc.free = b->next;
        return b;
    }
    return pool_carve(cls);
}

// A pool block for the size, recorded and counted: its data, not zeroed, or null.
inline void* pool_data_take(size_t size) {
    pool_block* b = pool_take(class_of(size));
    if (!b) return nullptr;
    b->size = static_cast<int32_t>(size);
    count_in_use(static_cast<int64_t>(size));
    return b + 1;
}

inline void pool_give_back(pool_block* b) {
    pool_class& pc = heap.pools[b->cls];
    b->size = -1;
    b->next = pc.free;
    pc.free = b;
}

// The header of the carved pool block whose data starts at the address, live or
// free; null when the address is anything else. Reads only the heap's own memory.
inline pool_block* pool_block_at(const void* address) {
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    uintptr_t base = a & ~(CHUNK_BYTES - 1);
    if (!chunk_known(heap.chunks, base)) return nullptr;
    uintptr_t off = a - base;
    if (off < FIRST_BLOCK + HEADER) return nullptr;
    off -= FIRST_BLOCK + HEADER;
    const auto* c = reinterpret_cast<const pool_chunk*>(base);
    // Exact for every offset in a chunk: off < 2^16 and the rounding error < 2^11.
    uint64_t i = (static_cast<uint64_t>(off) * c->reciprocal) >> 32;
    if (i * c->stride != off || i >= c->carved) return nullptr;
    return reinterpret_cast<pool_block*>(a - HEADER);
}

// ---- large blocks (the guard held) ----

struct large_header {
    int32_t size;  // requested size
    int32_t pad[3];
};
static_assert(sizeof(large_header) == HEADER);

large_header* large_header_of(void* address) {
    return reinterpret_cast<large_header*>(static_cast<char*>(address) - HEADER);
}

// A large block, recorded and counted; its data is not zeroed.
void* large_take(size_t size) {
    char* block = static_cast<char*>(plat::mem_alloc(size + HEADER));
    if (!block) return nullptr;
    void* data = block + HEADER;
    if (!live_insert(heap.large, data)) {
        plat::mem_free(block);
        return nullptr;
    }
    reinterpret_cast<large_header*>(block)->size = static_cast<int32_t>(size);
    count_in_use(static_cast<int64_t>(size));
    return data;
}

// A block of either kind, recorded and counted; its data is not zeroed.
void* block_take(size_t size) { return POOLS && size <= POOL_MAX ? pool_data_take(size) : large_take(size); }

// A large block, its system allocation (zero-filled when asked) made outside the guard.
void* large_alloc(size_t size, bool zeroed) {
    size_t total = size + HEADER;
    char* block = counted(static_cast<char*>(zeroed ? plat::mem_alloc_zeroed(total) : plat::mem_alloc(total)));
    if (!block) return nullptr;
    void* data = block + HEADER;
    reinterpret_cast<large_header*>(block)->size = static_cast<int32_t>(size);
    {
        std::lock_guard<plat::SpinLock> g(heap.guard);
        if (live_insert(heap.large, data)) {
            count_in_use(static_cast<int64_t>(size));
            return data;
        }
    }
    plat::mem_free(block);
    return nullptr;
}

}  // namespace

void* heap_alloc(size_t size) {
    if (size > SIZE_MAX_BLOCK || !within_limit(static_cast<int64_t>(size))) return nullptr;
    if (POOLS && size <= POOL_MAX) {
        void* data;
        {
            std::lock_guard<plat::SpinLock> g(heap.guard);
            data = counted(pool_data_take(size));
        }
        if (data) std::memset(data, 0, size);
        return data;
    }
    return large_alloc(size, true);
}

void* heap_alloc_unzeroed(size_t size) {
    if (size > SIZE_MAX_BLOCK || !within_limit(static_cast<int64_t>(size))) return nullptr;
    if (POOLS && size <= POOL_MAX) {
        std::lock_guard<plat::SpinLock> g(heap.guard);
        return counted(pool_data_take(size));
    }
    return large_alloc(size, false);
}

void heap_free(void* address) {
    if (!address) return;
    {
        std::lock_guard<plat::SpinLock> g(heap.guard);
        if (POOLS) {
            if (pool_block* b = pool_block_at(address)) {
                if (b->size < 0) return;  // already freed
                count_in_use(-static_cast<int64_t>(b->size));
                pool_give_back(b);
                return;
            }
        }
        size_t at;
        if (!live_find(heap.large, address, &at)) return;
        live_erase(heap.large, at);
        count_in_use(-static_cast<int64_t>(large_header_of(address)->size));
    }
    plat::mem_free(large_header_of(address));
}

void* heap_realloc(void* address, size_t size) {
    if (!address) return heap_alloc(size);
    if (size > SIZE_MAX_BLOCK) return nullptr;
    std::lock_guard<plat::SpinLock> g(heap.guard);
    if (POOLS) {
        if (pool_block* b = pool_block_at(address)) {
            if (b->size < 0) return nullptr;
            size_t old_size = static_cast<size_t>(b->size);
            if (!within_limit(static_cast<int64_t>(size) - static_cast<int64_t>(old_size))) return nullptr;
            if (size <= POOL_MAX && class_of(size) == b->cls) {
                if (size > old_size) std::memset(static_cast<char*>(address) + old_size, 0, size - old_size);
                b->size = static_cast<int32_t>(size);
                count_in_use(static_cast<int64_t>(size) - static_cast<int64_t>(old_size));
                return address;
            }
            char* moved = counted(static_cast<char*>(block_take(size)));
            if (!moved) return nullptr;
            size_t keep = old_size < size ? old_size : size;
            std::memcpy(moved, address, keep);
            std::memset(moved + keep, 0, size - keep);
            count_in_use(-static_cast<int64_t>(old_size));
            pool_give_back(b);
            return moved;
        }
    }
    size_t at;
    if (!live_find(heap.large, address, &at)) return nullptr;
    large_header* h = large_header_of(address);
    int32_t old_size = h->size;
    if (!within_limit(static_cast<int64_t>(size) - old_size)) return nullptr;
    char* block = counted(static_cast<char*>(plat::mem_realloc(h, size + HEADER)));
    if (!block) return nullptr;
    char* data = block + HEADER;
    if (static_cast<size_t>(old_size) < size) std::memset(data + old_size, 0, size - old_size);
    reinterpret_cast<large_header*>(block)->size = static_cast<int32_t>(size);
    if (data != address) {
        live_erase(heap.large, at);
        live_insert(heap.large, data);  // cannot fail: an entry was just erased
    }
    count_in_use(static_cast<int64_t>(size) - old_size);
    return data;
}

void heap_free_and_clear(void** block) {
    if (!block || !*block) return;
    heap_free(*block);
    *block = nullptr;
}

void heap_destroy() {
    std::lock_guard<plat::SpinLock> g(heap.guard);
    live_set& s = heap.large;
    for (size_t i = 0; i < s.capacity; i++)
        if (s.slots[i]) plat::mem_free(large_header_of(s.slots[i]));
    plat::mem_free(s.slots);
    s = live_set{};
    for (pool_chunk* c = heap.all_chunks; c;) {
        pool_chunk* next = c->next;
        plat::mem_free_aligned(c);
        c = next;
    }
    heap.all_chunks = nullptr;
    plat::mem_free(heap.chunks.slots);
    heap.chunks = chunk_set{};
    for (auto& pc : heap.pools) pc = pool_class{};
}

int64_t heap_in_use() { return heap.in_use.load(); }

int64_t heap_limit() { return limit_now(); }

uint64_t heap_refusals() { return heap.refused.load(std::memory_order_relaxed); }

bool heap_charge_outside(int64_t bytes) {
    if (bytes <= 0) {
        heap.outside.fetch_add(bytes, std::memory_order_relaxed);
        return true;
    }
    int64_t before = heap.outside.fetch_add(bytes, std::memory_order_relaxed);
    if (heap.in_use.load(std::memory_order_relaxed) + before + bytes <= limit_now()) return true;
    heap.outside.fetch_sub(bytes, std::memory_order_relaxed);
    heap.refused.fetch_add(1, std::memory_order_relaxed);
    return false;
}

int64_t heap_charged_outside() { return heap.outside.load(std::memory_order_relaxed); }

void heap_register() { plat::mem_charge_set(heap_charge_outside); }

void heap_limit_set(int64_t bytes) { heap.limit.store(bytes > 0 ? bytes : HEAP_LIMIT_DEFAULT); }

int64_t heap_limit_parse(const char* text) {
    if (!text) return 0;
    int64_t n = 0;
    const char* p = text;
    if (*p < '0' || *p > '9') return 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        if (n > (INT64_MAX - 9) / 10) return 0;
        n = n * 10 + (*p - '0');
    }
    int shift = 0;
    switch (*p) {
    case 'k': case 'K': shift = 10; p++; break;
    case 'm': case 'M': shift = 20; p++; break;
    case 'g': case 'G': shift = 30; p++; break;
    default: break;
    }
    if (*p != 0 || n <= 0 || n > (INT64_MAX >> shift)) return 0;
    return n << shift;
}

bool heap_owns(const void* address) {
    if (!address) return false;
    std::lock_guard<plat::SpinLock> g(heap.guard);
    if (POOLS) {
        if (const pool_block* b = pool_block_at(address)) return b->size >= 0;
    }
    size_t at;
    return live_find(heap.large, address, &at);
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
