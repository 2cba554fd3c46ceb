#include "engine/control_words.h"

#include "engine/array.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/variables.h"
#include "engine/yield.h"

uint32_t g_name_retpc = 0;
uint32_t g_name_retsp = 0;

namespace {
library_call_handler library_call = nullptr;
}

void ctl_library_call_set(library_call_handler handler) { library_call = handler; }

uint64_t g_retpc_plain_epoch = 0;

bool retpc_plain_recheck() {
    object_slot* s = obj_live_slot(g_name_retpc & CELL_INDEX_MASK);
    if (!s || (s->flags & SLOT_COMMON)) return false;
    g_retpc_plain_epoch = g_binding_epoch;
    return true;
}

void control_names_init() {
    g_retpc_plain_epoch = 0;
    g_name_retpc = string_intern_literal("_retpc");
    g_name_retsp = string_intern_literal("_retsp");
    for (uint32_t name : {g_name_retpc, g_name_retsp})
        if (object_slot* s = obj_live_slot(name & CELL_INDEX_MASK)) s->flags |= SLOT_CALL_NAME;
}

namespace {

inline bool stack_empty(const script_context* ctx) { return ctx->stack_top >= ctx->stack_base; }



// Whether a label value is a bound library function.
bool label_is_dllfunc(uint32_t label) {
    return (label & CELL_TAG_MASK) == CELL_TAG_REF && obj_live_of_kind(cell_ref(label), OBJ_DLLFUNC);
}

}  // namespace

// Enters a script routine at `target`: a new scope level holding the arguments of
// the current frame under 1..n, their count under 0, the return counter and depth.
void ctl_enter_routine(script_context* ctx, int32_t target) {
    // The usual case in one step: the arguments above the frame marker at the marker
    // depth, and the next level free at the end of the frames ARRAY.
    int32_t n = 0;
    while (ctx->stack_top + n < ctx->stack_base && !cell_is_marker(ctx->stack_top[n])) n++;
    value_cell* marker = ctx->stack_top + n;
    // While call records stand for the top levels the frames stay as they were when
    // the first was made, ready for the next level.
    LM_ASSERT(ctx->call_record_count == 0 || scope_push_ready(ctx));
    if (marker < ctx->stack_base && vm_depth(ctx) - n == ctx->marker_depth &&
        (ctx->call_record_count > 0 || scope_push_ready(ctx))) {
        int32_t depth_after = vm_depth(ctx) - n - 1;
        if (call_record_push(ctx, ctx->stack_top, n, g_name_retpc, ctx->pc, g_name_retsp, depth_after)) {
            ctx->marker_depth = static_cast<int32_t>(marker->lo);
            ctx->stack_top = marker + 1;  // the arguments' references moved into the record
            ctx->pc = target;
            return;
        }
        array_object* record;
        value_cell scope = array_new_call_scope(ctx->stack_top, n, cell_from_int32(n), g_name_retpc,
                                                cell_from_int32(ctx->pc), g_name_retsp, cell_from_int32(depth_after),
                                                &record);
        if (record) {
            ctx->marker_depth = static_cast<int32_t>(marker->lo);
            ctx->stack_top = marker + 1;  // the arguments' references moved into the scope
            scope_push(ctx, scope, record);
            ctx->pc = target;
            return;
        }
    }
    if (!scope_enter(ctx)) return;
    // A call that cannot keep its return address and depth could never come back.
    value_cell* scope = scope_cell_make(ctx, ctx->scope_level);
    if (!scope || !array_set(scope, cell_ref(g_name_retpc), cell_from_int32(ctx->pc)) ||
        !(scope = scope_cell_make(ctx, ctx->scope_level)) ||
        !array_set(scope, cell_ref(g_name_retsp), cell_from_int32(vm_depth(ctx)))) {
        error_out_of_memory(ctx);
        return;
    }
    ctx->pc = target;
}

namespace {

void jump_to(script_context* ctx, uint32_t target) { ctx->pc = static_cast<int32_t>(target); }

// Whether a label value is a jump target; LABELNOTFOUND when it is not.
bool target_ok(script_context* ctx, uint32_t target) {
    if (target != 0 && !label_is_dllfunc(target)) return true;
    error_raise(ctx, ERR_LABELNOTFOUND);
    return false;
}

// The jump target named by the cell on top, or 0 after raising the error.
uint32_t top_target(script_context* ctx) {
    if (stack_empty(ctx)) {
        error_raise(ctx, ERR_STACKUNDERFLOW);
        return 0;
    }
    uint32_t target = name_label(ctx->stack_top[0]);
    return target_ok(ctx, target) ? target : 0;
}

}  // namespace

uint32_t name_label(value_cell name) {
    object_slot* s = obj_live_of_kind(name, OBJ_STRING);
    if (!s || !(s->flags & SLOT_LABEL)) return 0;
    return s->label_or_common_hi;
}

void ctl_call(script_context* ctx) {
    if (stack_empty(ctx)) {
        error_raise(ctx, ERR_STACKUNDERFLOW);
        return;
    }
    value_cell top = ctx->stack_top[0];
    value_cell name;
    if (obj_live_of_kind(top, OBJ_STRING)) {
        name = top;
        ctx->stack_top++;  // the reference moves into `name`
    } else if (array_object* a = array_of(top)) {
        name = a->label;
        cell_addref(name);
        ctx->stack_top++;
        // The values go on the stack from the last entry to the first: entry 0 on top.
        int32_t count = a->count;
        for (int32_t i = count - 1; i >= 0; i--) {
            a = array_of(top);
            if (!a || i >= a->count) break;
            value_cell v = a->entries[i].value;
            cell_addref(v);
            vm_push(ctx, v);
        }
        cell_release(top);
    } else {
        error_raise(ctx, ERR_INVALIDLABEL);
        return;
    }
    object_slot* s = obj_live_of_kind(name, OBJ_STRING);
    uint32_t label = name_label(name);
    if (label != 0 && label_is_dllfunc(label)) {
        if (library_call)
            library_call(ctx, label);
        else
            error_raise(ctx, ERR_UNKNOWNCOMMAND);
    } else if (label != 0) {
        ctl_enter_routine(ctx, static_cast<int32_t>(label));
    } else if (s && (s->flags & SLOT_HANDLER) && s->handler) {
        ctx->call_name = name.hi;
        s->handler(ctx);
    } else {
        error_raise(ctx, ERR_UNKNOWNCOMMAND);
    }
    cell_release(name);
}

void ctl_pop(script_context* ctx) {
    while (true) {
        if (ctx->stop_code != 0) return;
        if (stack_empty(ctx)) {
            error_raise(ctx, ERR_STACKUNDERFLOW);
            return;
        }
        if (cell_is_marker(ctx->stack_top[0])) break;
        vm_pop(ctx);
    }
    if (vm_depth(ctx) != ctx->marker_depth) {
        error_raise(ctx, ERR_STACKCORRUPT);
        return;
    }
    ctx->marker_depth = static_cast<int32_t>(ctx->stack_top[0].lo);
    ctx->stack_top++;
}

void ctl_goto(script_context* ctx) {
    if (stack_empty(ctx)) {
        error_raise(ctx, ERR_STACKUNDERFLOW);
        return;
    }
    value_cell top = ctx->stack_top[0];
    uint32_t target;
    if (obj_live_of_kind(top, OBJ_STRING)) {
        target = name_label(top);
    } else if (array_object* a = array_of(top)) {
        target = name_label(a->label);
        int32_t count = a->count;
        for (int32_t i = 0; i < count; i++) {
            a = array_of(top);
            if (!a || i >= a->count) break;
            value_cell v = a->entries[i].value;
            value_cell* scope = scope_cell_make(ctx, ctx->scope_level);
            if (!scope || !array_set(scope, cell_from_int32(i + 1), v)) {
                error_out_of_memory(ctx);
                return;
            }
        }
        ctx->vars_changed = 1;
    } else {
        error_raise(ctx, ERR_INVALIDLABEL);
        return;
    }
    if (!target_ok(ctx, target)) return;
    vm_pop(ctx);
    jump_to(ctx, target);
}

void ctl_idlegoto(script_context* ctx) {
    uint32_t target = top_target(ctx);
    if (!target) return;
    vm_pop(ctx);
    window_pump_or_sleep();
    jump_to(ctx, target);
}

void ctl_if(script_context* ctx, bool jump_when_true, bool idle) {
    uint32_t target = top_target(ctx);
    if (!target) return;
    vm_pop(ctx);
    if (stack_empty(ctx)) {
        error_raise(ctx, ERR_STACKUNDERFLOW);
        return;
    }
    value_cell cond = ctx->stack_top[0];
    int64_t v = cell_is_int(cond) ? cell_int64(cond) : cell_to_int(ctx, cond);
    vm_pop(ctx);
    if (condition_jumps(v, jump_when_true)) {
        if (idle) window_pump_or_sleep();
        jump_to(ctx, target);
    }
}

void ctl_return(script_context* ctx) {
    // Found in the current level's own scope unless the name was made common.
    // The usual case: the level's scope is a call record holding integers.
    if (return_from_record(ctx)) return;
    value_cell* retpc = nullptr;
    object_slot* rs = obj_live_slot(g_name_retpc & CELL_INDEX_MASK);
    int64_t pc = 0;
    if (rs && !(rs->flags & SLOT_COMMON)) retpc = scope_current_variable(ctx, cell_ref(g_name_retpc));
    if (!retpc) retpc = variable_find(ctx, cell_ref(g_name_retpc));
    if (!retpc || ctx->scope_level <= 1) {
        error_raise(ctx, ERR_RETURNWITHOUTGOSUB);
        return;
    }
    pc = cell_is_int(*retpc) ? cell_int64(*retpc) : cell_to_int(ctx, *retpc);
    scope_leave(ctx);
    ctx->pc = static_cast<int32_t>(pc);
    ctx->vars_changed = 1;
}

void ctl_line(script_context* ctx) {
    if (vm_depth(ctx) < 2) {
        error_raise(ctx, ERR_STACKUNDERFLOW);
        return;
    }
    value_cell line = ctx->stack_top[0];
    value_cell file = ctx->stack_top[1];
    line_enter(ctx, static_cast<int32_t>(line.lo), 0);
    vm_pop(ctx);
    if (line_file_current(ctx, file)) {
        vm_pop(ctx);
        return;
    }
    ctx->stack_top++;  // the file cell's reference moves into the context
    cell_store(&ctx->source_file, file);
}

void ctl_label(script_context* ctx) { vm_pop(ctx); }

void kw_call(script_context* ctx) { ctl_call(ctx); }
void kw_pop_frame(script_context* ctx) { ctl_pop(ctx); }
void kw_goto(script_context* ctx) { ctl_goto(ctx); }
void kw_if(script_context* ctx) { ctl_if(ctx, true, false); }
void kw_ifnot(script_context* ctx) { ctl_if(ctx, false, false); }
void kw_idlegoto(script_context* ctx) { ctl_idlegoto(ctx); }
void kw_idleif(script_context* ctx) { ctl_if(ctx, true, true); }
void kw_idleifnot(script_context* ctx) { ctl_if(ctx, false, true); }
void kw_return(script_context* ctx) { ctl_return(ctx); }
void kw_line(script_context* ctx) { ctl_line(ctx); }
void kw_label(script_context* ctx) { ctl_label(ctx); }
void kw_tail(script_context* ctx) { vm_push_marker(ctx); }

void kw_pop(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    bool all = false;
    int64_t count = 1;
    value_cell label = NIL_CELL;
    uint32_t w_all = string_intern_literal("all");
    uint32_t w_same = string_intern_literal("same");
    uint32_t w_call = string_intern_literal("call");
    for (int32_t i = 0; i < n && i < vm_depth(ctx); i++) {
        value_cell a = ctx->stack_top[i];
        if (a.hi == w_all && a.lo == 0) {
            all = true;
        } else if ((a.hi == w_same || a.hi == w_call) && a.lo == 0) {
        } else if (cell_is_integer(a)) {
            count = cell_to_int(ctx, a);
        } else {
            cell_addref(a);
            cell_store(&label, a);
        }
    }
    arg_drop(ctx, n);
    int32_t start_level = ctx->scope_level;
    while (ctx->scope_level > 1) {
        value_cell* retsp = variable_find(ctx, cell_ref(g_name_retsp));
        int64_t keep = retsp ? cell_to_int(ctx, *retsp) : 0;
        if (keep < 0) keep = 0;
        while (vm_depth(ctx) > keep) vm_pop(ctx);
        scope_leave(ctx);
        scope_with_pop(ctx);
        if (all) continue;
        if (count <= 1) break;
        count--;
    }
    if (!cell_is_nil(label) && ctx->scope_level != start_level) {
        uint32_t target = name_label(label);
        cell_store(&label, NIL_CELL);
        if (target_ok(ctx, target)) jump_to(ctx, target);
    }
    cell_store(&label, NIL_CELL);
    ctx->vars_changed = 1;
}
