/*
 * Takes a keyword's arguments off the script stack and binds names to native handlers. The stack
 * grows downwards: a call's frame is a marker cell with the arguments above it, the first at
 * stack_top[0]. arg_unframe removes the marker and returns the count the dropping helpers need, so
 * a handler calls it before it touches its arguments. keyword_call builds the same kind of frame
 * from native code.
 */
#include "engine/keyword_protocol.h"

#include <cstring>

#include "engine/context.h"
#include "engine/errors.h"

int32_t arg_unframe(script_context* ctx) {
    int32_t depth = ctx->marker_depth;
    int32_t stack_depth = vm_depth(ctx);
    if (depth <= 0 || depth > stack_depth) {
        error_raise(ctx, ERR_STACKCORRUPT);
        return 0;
    }
    value_cell* marker = ctx->stack_base - depth;
    if (!cell_is_marker(*marker)) {
        error_raise(ctx, ERR_STACKCORRUPT);
        return 0;
    }
    int32_t n = static_cast<int32_t>(marker - ctx->stack_top);
    // The marker's lo holds the depth of the enclosing frame's marker, so it has to be read before
    // the move below overwrites that cell.
    ctx->marker_depth = static_cast<int32_t>(marker->lo);
    // Move the arguments up over the marker.
    std::memmove(ctx->stack_top + 1, ctx->stack_top, sizeof(value_cell) * static_cast<size_t>(n));
    ctx->stack_top++;
    return n;
}

void arg_drop(script_context* ctx, int32_t n) {
    for (int32_t i = 0; i < n; i++) vm_pop(ctx);
}

void arg_drop_push_zero(script_context* ctx, int32_t n) {
    arg_drop(ctx, n);
    vm_push_int(ctx, 0);
}

void arg_discard_push_zero(script_context* ctx) { arg_drop_push_zero(ctx, arg_unframe(ctx)); }

void keyword_noop(script_context* ctx) { arg_discard_push_zero(ctx); }

void keyword_noop_void(script_context* ctx) { arg_drop(ctx, arg_unframe(ctx)); }

void keyword_unbuilt(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    arg_drop(ctx, n);
    int32_t len = 0;
    const uint8_t* name = obj_bytes(cell_ref(ctx->call_name), &len);
    char detail[300];
    // At most 256 name bytes are taken, so the leading space and the closing zero, at index 257 at
    // the latest, fit in the 300 bytes.
    int32_t cut = len < 256 ? len : 256;
    detail[0] = ' ';
    if (name && cut > 0) std::memcpy(detail + 1, name, static_cast<size_t>(cut));
    detail[cut + 1] = 0;
    error_report(ctx, ERR_UNKNOWNCOMMAND, detail);
}

void keyword_register_table(const keyword_entry* table, int count) {
    name_bindings_changed();
    for (int i = 0; i < count; i++) {
        const keyword_entry& e = table[i];
        uint32_t h = string_intern_literal(e.name);
        object_slot* s = obj_live_slot(h & CELL_INDEX_MASK);
        if (!s) continue;
        name_clear_common(s);
        name_clear_handler(s);
        s->references++;
        s->flags |= SLOT_HANDLER | SLOT_KEYWORD;
        s->handler = e.handler;
    }
}


void keyword_call(script_context* ctx, keyword_handler h, std::initializer_list<value_cell> args) {
    int32_t depth = vm_depth(ctx);
    vm_push_marker(ctx);
    // Pushed last to first, so that the first argument ends on top, where handlers look for it.
    for (auto it = args.end(); it != args.begin();) vm_push(ctx, *--it);
    h(ctx);
    while (vm_depth(ctx) > depth && ctx->stop_code.load() == 0) {
        if (cell_is_marker(ctx->stack_top[0])) {
            arg_drop(ctx, arg_unframe(ctx));
        } else {
            vm_pop(ctx);
        }
    }
}
