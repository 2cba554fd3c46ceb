// Raw memory from the operating system, for the program heap.
#pragma once
#include <cstddef>

namespace plat {
// Stands in for HeapAlloc: a block of at least `size` bytes, or null.
void* mem_alloc(size_t size);
// Stands in for HeapReAlloc: resizes a block, or returns null leaving it as it was.
void* mem_realloc(void* block, size_t size);
// Stands in for HeapFree.
void mem_free(void* block);
}  // namespace plat
