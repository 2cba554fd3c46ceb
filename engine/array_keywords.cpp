/*
 * Builds arrays and element references from script call arguments and removes array entries by
 * key. Each keyword first takes its argument count from arg_unframe; the first argument is then at
 * stack_top[0], later ones at higher indexes, and raising stack_top discards them. References
 * either move from the stack into the new object or are dropped with the arguments, so each path
 * must end the stack's hold exactly once. An array can be given directly or by the name of a
 * variable, which the two resolve functions settle.
 */
#include "engine/array_keywords.h"

#include "engine/keyword_protocol.h"
#include "engine/membuf.h"
#include "engine/number_text.h"
#include "engine/variables.h"

// The record is borrowed: no reference is added. A caller that may release the array's holder
// while using it takes its own, as kw_arrayremove does.
array_object* array_resolve(script_context* ctx, value_cell c) {
    if (array_object* a = array_of(c)) return a;
    value_cell* v = variable_find(ctx, c);
    return v ? array_of(*v) : nullptr;
}

// The returned pointer may lie among a scope's entries, so use it before anything changes that
// scope's shape.
value_cell* array_cell_resolve(script_context* ctx, value_cell* c) {
    if (!c) return nullptr;
    if (array_of(*c)) return c;
    value_cell* v = variable_find(ctx, *c);
    return (v && array_of(*v)) ? v : nullptr;
}

void kw_array(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n > vm_depth(ctx)) n = vm_depth(ctx);
    value_cell result = array_new_room(n);
    array_object* a = array_of(result);
    if (!a) {
        arg_drop(ctx, n);
        error_out_of_memory(ctx);
        return;
    }
    // The arguments' references move into the entries, keys 0 .. n-1 in order.
    for (int32_t i = 0; i < n; i++) {
        // Entries are written directly, without a search, which keeps the array sorted because the
        // keys ascend.
        a->entries[i].key = cell_from_int32(i);
        a->entries[i].value = ctx->stack_top[i];
    }
    a->count = n;
    // The stack is only moved past the arguments; dropping them would release references the
    // entries now own.
    ctx->stack_top += n;
    vm_push(ctx, result);
}

void kw_arraylabel(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n > vm_depth(ctx)) n = vm_depth(ctx);
    int32_t values = n > 0 ? n - 1 : 0;
    value_cell result = array_new_room(values);
    array_object* a = array_of(result);
    if (!a) {
        arg_drop(ctx, n);
        error_out_of_memory(ctx);
        return;
    }
    // The first argument becomes the label and the rest shift down by one: three arguments give a
    // label and the keys 0 and 1. With no arguments the array is empty.
    if (n > 0) a->label = ctx->stack_top[0];
    for (int32_t i = 0; i < values; i++) {
        a->entries[i].key = cell_from_int32(i);
        a->entries[i].value = ctx->stack_top[i + 1];
    }
    a->count = values;
    ctx->stack_top += n;
    vm_push(ctx, result);
}

void kw_arrayindex(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    at_push_values(ctx, n, true);
}

namespace {

// The element address of a memory buffer for the index arguments at top[1 .. n-1].
int64_t membuf_element_address(script_context* ctx, const membuf_object* b, int32_t n) {
    int64_t address = static_cast<int64_t>(b->address);
    int32_t dims = static_cast<int32_t>(b->dim_count);
    if (dims < 1) dims = 1;
    if (dims > MEMBUF_MAX_DIMS) dims = MEMBUF_MAX_DIMS;
    // Indexes beyond the buffer's dimensions are ignored.
    for (int32_t k = 1; k < n && k <= dims; k++) {
        int64_t dim = static_cast<int64_t>(b->dims[k - 1]);
        int64_t i = cell_to_int(ctx, ctx->stack_top[k]);
        // The upper bound is applied first, so a dimension of 0 gives -1 here and then 0 below,
        // never a negative offset.
        if (i > dim - 1) i = dim - 1;
        if (i < 0) i = 0;
        int64_t stride = 1;
        // The stride is the product of the later dimensions, so the last index moves fastest. With
        // dimensions 3 and 4, indexes 1 and 2 add 1 * 4 + 2 * 1 = 6.
        for (int32_t j = k; j < dims; j++) stride *= static_cast<int64_t>(b->dims[j]);
        address += i * stride;
    }
    return address;
}

}  // namespace

void kw_arrayref(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n > vm_depth(ctx)) n = vm_depth(ctx);
    if (n == 0) return;
    value_cell first = ctx->stack_top[0];
    if (auto* r = obj_record<arrayref_object>(first, OBJ_ARRAYREF)) {
        // Further indexes extend the object itself; past its 16 they are ignored.
        for (int32_t k = 1; k < n; k++) {
            cell_number_from_string(ctx, &ctx->stack_top[k]);
            arrayref_add_index(r, ctx->stack_top[k]);
        }
        // The extra reference comes before the drop, which may otherwise end the object's last
        // one; it then belongs to the pushed result.
        cell_addref(first);
        arg_drop(ctx, n);
        vm_push(ctx, first);
        return;
    }
    if (value_cell* v = variable_find(ctx, first)) {
        if (const membuf_object* b = membuf_record(*v)) {
            // The indexes are read from the stack, so the address must be computed before the
            // arguments are dropped.
            int64_t address = membuf_element_address(ctx, b, n);
            arg_drop(ctx, n);
            vm_push_int(ctx, address);
            return;
        }
    }
    // Conversion waits until the variable lookup is done, so that the lookup sees the name as it
    // was passed.
    cell_number_from_string(ctx, &ctx->stack_top[0]);
    value_cell result = arrayref_new(ctx->stack_top[0]);
    if (auto* r = obj_record<arrayref_object>(result, OBJ_ARRAYREF)) {
        for (int32_t k = 1; k < n; k++) {
            cell_number_from_string(ctx, &ctx->stack_top[k]);
            arrayref_add_index(r, ctx->stack_top[k]);
        }
    } else {
        arg_drop(ctx, n);
        error_out_of_memory(ctx);
        return;
    }
    arg_drop(ctx, n);
    vm_push(ctx, result);
}

void kw_arrayremove(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n > vm_depth(ctx)) n = vm_depth(ctx);
    if (n == 0) return;
    // The operation holds its own reference to the array, so removals that restore
    // variables, or pop the array's only other holder, cannot pull it away.
    value_cell name = ctx->stack_top[0];
    bool direct = array_of(name) != nullptr;
    value_cell held = NIL_CELL;
    if (array_object* a = array_resolve(ctx, name)) {
        held = cell_ref(a->self);
        cell_addref(held);
    }
    // The name is looked up again after the removals, so it needs a reference that outlives its
    // stack slot.
    cell_addref(name);
    vm_pop(ctx);
    int32_t left = n - 1;
    while (left > 0) {
        // The record is fetched anew for each key, since ending the previous entry can write
        // variables or release other objects.
        array_object* a = array_of(held);
        if (!a || a->count == 0) break;
        int32_t i = array_search(a, ctx->stack_top[0]);
        if (i >= 0) {
            bool restore = a->restore != 0;
            value_cell k, v;
            // The entry is out of the array before its value is restored or released, so whatever
            // that sets off finds the array already consistent. A missing key gives a negative
            // index and is just popped.
            array_entry_take(a, i, &k, &v);
            array_entry_leave(ctx, restore, k, v);
        }
        vm_pop(ctx);
        left--;
    }
    arg_drop(ctx, left);
    if (array_object* a = array_of(held)) {
        if (a->count == 0 && !direct) {
            // The emptied array leaves the variable that held it.
            value_cell* v = variable_find(ctx, name);
            // A restored value may have replaced the variable's content meanwhile, so it is
            // adjusted only if it still holds this same array.
            if (v && cells_equal(*v, held)) array_adjust(v);
        }
    }
    array_adjust(&held);
    cell_release(held);
    cell_release(name);
}

