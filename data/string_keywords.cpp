#include "data/string_keywords.h"

#include <cstring>

#include "engine/heap.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"

void kw_strcat(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n > vm_depth(ctx)) n = vm_depth(ctx);
    // The cell nearest the marker is the deepest one: top[n-1] first, top[0] last.
    int64_t total = 0;
    for (int32_t i = 0; i < n; i++) {
        value_cell s = cell_to_string(ctx, ctx->stack_top[i]);
        cell_store(&ctx->stack_top[i], s);
        int32_t len = 0;
        obj_bytes(s, &len);
        total += len;
    }
    if (total > 0x7FFFFFF0) total = 0x7FFFFFF0;
    uint32_t joined = obj_new(nullptr, static_cast<int32_t>(total), OBJ_STRING);
    object_slot* js = obj_live_slot(joined & CELL_INDEX_MASK);
    int64_t at = 0;
    for (int32_t i = n - 1; i >= 0 && js; i--) {
        int32_t len = 0;
        const uint8_t* b = obj_bytes(ctx->stack_top[i], &len);
        if (!b || len <= 0) continue;
        if (at + len > total) len = static_cast<int32_t>(total - at);
        std::memcpy(js->data + at, b, static_cast<size_t>(len));
        at += len;
    }
    arg_drop(ctx, n);
    value_cell result = cell_ref(joined);
    cell_normalize_text(ctx, &result);
    vm_push(ctx, result);
}
