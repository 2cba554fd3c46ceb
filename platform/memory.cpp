/*
 * Passes heap requests to the C allocator and routes byte accounting through one process-wide
 * callback held in an atomic pointer.
 */
#include "platform/memory.h"

#include <atomic>
#include <cstdlib>

namespace plat {
void* mem_alloc(size_t size) { return std::malloc(size ? size : 1); }
void* mem_alloc_zeroed(size_t size) { return std::calloc(1, size ? size : 1); }
// Size 0 becomes 1, since realloc to zero may free the block and return null, which callers read
// as failure with the block intact.
void* mem_realloc(void* block, size_t size) { return std::realloc(block, size ? size : 1); }
void mem_free(void* block) { std::free(block); }
void* mem_alloc_aligned(size_t size, size_t alignment) { return std::aligned_alloc(alignment, size); }
void mem_free_aligned(void* block) { std::free(block); }

namespace {
std::atomic<MemoryCharge> g_charge{nullptr};
}
void mem_charge_set(MemoryCharge charge) { g_charge.store(charge); }
bool mem_charge(int64_t bytes) {
    MemoryCharge c = g_charge.load(std::memory_order_relaxed);
    return !c || bytes <= 0 || c(bytes);
}
void mem_uncharge(int64_t bytes) {
    MemoryCharge c = g_charge.load(std::memory_order_relaxed);
    // Flips the sign: giving back 4096 calls the callback with -4096.
    if (c && bytes > 0) c(-bytes);
}
}  // namespace plat
