#include "platform/memory.h"

#include <cstdlib>

namespace plat {
void* mem_alloc(size_t size) { return std::malloc(size ? size : 1); }
void* mem_alloc_zeroed(size_t size) { return std::calloc(1, size ? size : 1); }
void* mem_realloc(void* block, size_t size) { return std::realloc(block, size ? size : 1); }
void mem_free(void* block) { std::free(block); }
void* mem_alloc_aligned(size_t size, size_t alignment) { return std::aligned_alloc(alignment, size); }
void mem_free_aligned(void* block) { std::free(block); }
}  // namespace plat
