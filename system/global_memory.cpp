/*
 * Keeps a table of heap blocks that scripts address by a 32-bit handle, which is also the block's
 * script address. Allocation takes memory first and an address second, and freeing gives them up
 * the other way round. Locking just counts: it neither moves a block nor protects it from being
 * freed. The remaining handlers refresh or supply the memory system variables and pass them to
 * sysvar_int.
 */
#include "system/global_memory.h"

#include <map>

#include "engine/context.h"
#include "engine/heap.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/object_kinds.h"
#include "engine/script_addresses.h"
#include "engine/sysvars.h"

namespace {

// The table's entry owns data, which goes back to the heap when the block is freed or the whole
// table is cleared.
struct global_block {
    void* data;
    uint32_t size;
    uint32_t locks;
};

// The live blocks by handle.
std::map<uint32_t, global_block>& blocks() {
    static std::map<uint32_t, global_block> b;
    return b;
}

global_block* block_of(uint32_t handle) {
    auto it = blocks().find(handle);
    return it == blocks().end() ? nullptr : &it->second;
}

void free_all() {
    for (auto& [handle, b] : blocks()) {
        script_address_remove(handle);
        heap_free(b.data);
    }
    blocks().clear();
}

uint32_t arg_u32(script_context* ctx, value_cell c) {
    // Keeps the low 32 bits, so a handle with its top bit set survives being held as a negative
    // integer: -2147483648 becomes 0x80000000.
    return static_cast<uint32_t>(cell_is_int(c) ? cell_int64(c) : cell_to_int(ctx, c));
}

// Each argument taken as a handle, first to last.
template <class F>
void each_handle(script_context* ctx, F&& f) {
    int32_t n = arg_unframe(ctx);
    for (int32_t i = 0; i < n; i++) f(arg_u32(ctx, ctx->stack_top[i]));
    arg_drop(ctx, n);
}

}  // namespace

uint32_t global_alloc(uint32_t size) {
    if (size == 0) return 0;
    void* data = heap_alloc(size);
    if (!data) return 0;
    uint32_t handle = script_address_add(data, size);
    if (!handle) {
        // Without an address no script could reach or free the block, so the memory goes back at
        // once.
        heap_free(data);
        return 0;
    }
    blocks()[handle] = {data, size, 0};
    return handle;
}

uint32_t global_lock(uint32_t handle) {
    global_block* b = block_of(handle);
    if (!b) return 0;
    b->locks++;
    return handle;
}

bool global_unlock(uint32_t handle) {
    global_block* b = block_of(handle);
    // The zero test keeps the unsigned count from wrapping. After two locks, the first unlock
    // returns true and the second false; a third returns false and changes nothing.
    if (!b || b->locks == 0) return false;
    return --b->locks > 0;
}

uint32_t global_free(uint32_t handle) {
    global_block* b = block_of(handle);
    if (!b) return handle;
    // The address goes before the memory, so it never leads to freed bytes. The entry is erased
    // last because b points into it.
    script_address_remove(handle);
    heap_free(b->data);
    blocks().erase(handle);
    return 0;
}

uint32_t global_size(uint32_t handle) {
    global_block* b = block_of(handle);
    return b ? b->size : 0;
}

uint32_t global_lock_count(uint32_t handle) {
    global_block* b = block_of(handle);
    return b ? b->locks : 0;
}

void kw_wingloballock(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    for (int32_t i = 0; i < n; i++) {
        value_cell* arg = &ctx->stack_top[i];
        // The address or 0 replaces the handle in its own cell, so the arguments become the
        // results and nothing is dropped.
        cell_store(arg, cell_from_int32(static_cast<int32_t>(global_lock(arg_u32(ctx, *arg)))));
    }
}

void kw_winglobalunlock(script_context* ctx) {
    each_handle(ctx, [](uint32_t h) { global_unlock(h); });
}

void kw_winglobalfree(script_context* ctx) {
    each_handle(ctx, [](uint32_t h) { global_free(h); });
}

void kw_var_memused(script_context* ctx) {
    value_cell* cell = &ctx->sysvars[SV_x_memused];
    // The variable is brought up to date before it is passed on. The figure is cut to 32 bits and
    // stored signed, so 2147483648 would show as -2147483648.
    cell_store(cell, cell_from_int32(static_cast<int32_t>(static_cast<uint32_t>(heap_in_use()))));
    sysvar_int(ctx, cell, 0);
}
void kw_var_memavailable(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_memavailable], 2146942976); }
void kw_var_memnear(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_memnear], 557056); }
void kw_var_datacount(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_datacount], 0); }
void kw_var_dbskipdeleted(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_dbskipdeleted], 0); }
void kw_var_dbuseascii(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_dbuseascii], 0); }

void global_memory_register() { obj_table_on_free(free_all); }
