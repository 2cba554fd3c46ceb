// Global memory handles: blocks of the program heap with a script address of their
// own and a lock count, handed out by whatever stands in for GlobalAlloc (the
// clipboard, tests) and locked, unlocked and freed by scripts. A block's handle is
// its script address, as for fixed global memory, so locking gives the handle back.
// Also the memory system variables. Script thread only.
#pragma once
#include <cstdint>

struct script_context;

// Stands in for GlobalAlloc: a zeroed block of size bytes (at least 1); its handle,
// or 0 when no memory or no address range is left.
uint32_t global_alloc(uint32_t size);
// Stands in for GlobalLock: the block's address, its lock count raised; 0 for a
// number that is no live handle.
uint32_t global_lock(uint32_t handle);
// Stands in for GlobalUnlock: lowers the lock count; whether the block stays locked.
bool global_unlock(uint32_t handle);
// Stands in for GlobalFree: frees the block, locked or not, and its address; 0 when
// freed, else the handle (no live handle).
uint32_t global_free(uint32_t handle);
// The block's size and lock count (0 for no live handle).
uint32_t global_size(uint32_t handle);
uint32_t global_lock_count(uint32_t handle);

void kw_wingloballock(script_context* ctx);
void kw_winglobalunlock(script_context* ctx);
void kw_winglobalfree(script_context* ctx);

void kw_var_memused(script_context* ctx);
void kw_var_memavailable(script_context* ctx);
void kw_var_memnear(script_context* ctx);
void kw_var_datacount(script_context* ctx);
void kw_var_dbskipdeleted(script_context* ctx);
void kw_var_dbuseascii(script_context* ctx);

// Frees every block when the object table goes.
void global_memory_register();
