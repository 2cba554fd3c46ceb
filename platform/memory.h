// Raw memory from the operating system, for the program heap.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {
// Stands in for HeapAlloc: a block of at least `size` bytes, or null.
void* mem_alloc(size_t size);
// Stands in for HeapAlloc with HEAP_ZERO_MEMORY: a zero-filled block, or null. Fresh
// pages from the system are not written, so a large block costs nothing until used.
void* mem_alloc_zeroed(size_t size);
// Stands in for HeapReAlloc: resizes a block, or returns null leaving it as it was.
void* mem_realloc(void* block, size_t size);
// Stands in for HeapFree.
void mem_free(void* block);
// Stands in for VirtualAlloc: `size` bytes (a multiple of `alignment`, a power of two)
// at an address that is a multiple of `alignment`, or null.
void* mem_alloc_aligned(size_t size, size_t alignment);
// Stands in for VirtualFree: frees a block of mem_alloc_aligned.
void mem_free_aligned(void* block);

// Large blocks kept outside the program heap (pixel surfaces, a window's front
// buffer) count against the heap's ceiling all the same: the heap sets the charge at
// start-up (positive bytes ask, false when refused; negative bytes give back). Until
// it is set nothing is counted.
using MemoryCharge = bool (*)(int64_t bytes);
void mem_charge_set(MemoryCharge charge);
// Asks for `bytes` against the ceiling; false when refused.
bool mem_charge(int64_t bytes);
// Gives back what mem_charge granted.
void mem_uncharge(int64_t bytes);
}  // namespace plat
