// The program heap: every dynamic block comes from here, zero-filled (save for
// callers that write a block whole, below), with a count of the bytes in use. Also
// the registry of locks deleted at exit.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/lock.h"

void* heap_alloc(size_t size);
// The same block without the zero fill, for a caller that writes every byte of it
// before anything reads it (a copy, a read from a file with the rest cleared).
void* heap_alloc_unzeroed(size_t size);
void* heap_realloc(void* address, size_t size);
void heap_free(void* address);
// Frees *block (when both are non-null) and clears the pointer.
void heap_free_and_clear(void** block);
template <class T>
void heap_free_and_clear(T** block) {
    void* p = *block;
    heap_free_and_clear(&p);
    *block = nullptr;
}
void heap_destroy();
// Bytes handed out and not yet freed (headers not counted).
int64_t heap_in_use();

// The ceiling on the bytes in use: an allocation or growth past it is refused (null),
// as a 32-bit process's were past its address space. Read once, at the first
// allocation, from LUMORA_MEMORY_LIMIT (bytes, or with a K, M or G suffix); 2 GiB
// when unset or unreadable.
inline constexpr int64_t HEAP_LIMIT_DEFAULT = int64_t{2} << 30;
int64_t heap_limit();
// Counts the allocations and growths refused so far (ceiling or system), so that a
// caller can tell a missing result that memory caused from any other.
uint64_t heap_refusals();
// Sets the ceiling (tests); a value below 1 restores the default.
void heap_limit_set(int64_t bytes);
// The ceiling a setting's text gives: the number of bytes, or 0 when the text is no
// positive size ("512M", "2G", "65536").
int64_t heap_limit_parse(const char* text);
// Charges blocks kept outside the heap (pixel surfaces, window buffers) against the
// ceiling: positive bytes are granted when they fit beside the heap's own bytes
// (false when refused, counted as a refusal), negative bytes are given back. The
// platform's charge (plat::mem_charge) is this, from heap_register on.
bool heap_charge_outside(int64_t bytes);
// Bytes charged from outside and not given back.
int64_t heap_charged_outside();
// Makes the platform's large blocks count against the ceiling.
void heap_register();
// Whether the address is a live block of this heap.
bool heap_owns(const void* address);

// A lock made on first use and registered for deletion at exit. Creation is
// guarded, so two threads reaching the first use together make one lock.
struct lazy_lock {
    plat::Lock* lock = nullptr;
};
plat::Lock& lazy_lock_get(lazy_lock& l);

// Records a newly made lock; the 513th registration ends the process.
void lock_register(plat::Lock* lock);
// Deletes every registered lock, the last registered first.
void lock_delete_all();
int lock_registered_count();

// RAII holder of a lazy lock.
class lock_hold {
public:
    explicit lock_hold(lazy_lock& l) : lock_(lazy_lock_get(l)) { lock_.enter(); }
    ~lock_hold() { lock_.leave(); }
    lock_hold(const lock_hold&) = delete;
    lock_hold& operator=(const lock_hold&) = delete;

private:
    plat::Lock& lock_;
};
